// The FTP server's system group and accounts (uid and gid 21): a regular group "ftp" and regular
// accounts "ftp" and "anonymous" are renamed out of the way, then each system line is added where
// its file has no entry of that name.
#include <grp.h>
#include <stdio.h>
#include <syslog.h>

#include <memory>

#include "korv/eventlog.h"
#include "korv/group.h"
#include "korv/user.h"
#include "updater_config.h"

namespace {

const char kSource[] = "updater";
// The event of a group renamed by the updater.
constexpr unsigned kGroupRenamedEvent = 0x11800602;

struct GroupFree {
    void operator()(KORVGROUP *g) const { KORVGroupFree(g); }
};

// A regular group "ftp" becomes the first free "ftp1" to "ftp63". 0, or -1 after a message.
int RenameRegularGroup()
{
    const struct group *gr = getgrnam("ftp");
    if (!gr || gr->gr_gid <= 1024)
        return 0;
    char newName[8] = {};
    int n = 1;
    for (; n <= 63; ++n) {
        snprintf(newName, sizeof newName, "ftp%d", n);
        if (!getgrnam(newName))
            break;
    }
    if (n > 63) {
        syslog(LOG_ERR, "%s (%d) No free name to rename group [ftp].", kSource, __LINE__);
        return -1;
    }
    KORVGROUP *got = nullptr;
    if (KORVGroupGet("ftp", &got) != 0 || !got) {
        syslog(LOG_ERR, "%s (%d) Failed to KORVGroupGet() group [ftp].", kSource, __LINE__);
        return -1;
    }
    std::unique_ptr<KORVGROUP, GroupFree> group(got);
    group->szName = newName;
    // Renamed, not copied: the old group would keep the name the system group needs.
    if (KORVGroupSet("ftp", group.get()) < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to KORVGroupSet() group [ftp] as [%s].", kSource, __LINE__, newName);
        return -1;
    }
    KORVLogSet1(2, 1, kGroupRenamedEvent, "ftp", newName, "", "");
    return 0;
}

// The system lines, each added where its file has no entry of that name.
const UPDTACCOUNTLINES kLines[] = {
    {"ftp", "ftp:x:21:nobody,ftp,nobody", nullptr, nullptr},
    {"anonymous", nullptr, "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin",
     "anonymous:*:10933:0:99999:7:::"},
    {"ftp", nullptr, "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin", "ftp:*:10933:0:99999:7:::"},
};

void AddFailed(UPDTACCOUNTFILE file)
{
    if (file == UPDT_ACCOUNT_GROUP)
        syslog(LOG_ERR, "%s:%d Failed to KORLFileAddLine in to /etc/group.", kSource, __LINE__);
    else if (file == UPDT_ACCOUNT_PASSWD)
        syslog(LOG_ERR, "%s:%d Failed to KORLFileAddLine in to /etc/passwd.", kSource, __LINE__);
    else
        syslog(LOG_ERR, "%s (%d) Failed to KORLFileAddLine in to /etc/shadow.", kSource, __LINE__);
}

// 0; UPDT_STEP_BUSY when a group or account lock or lookup could not be had; else -1.
int FtpSystemAccounts()
{
    if (RenameRegularGroup() != 0)
        return UPDTBusyOr(-1);
    if (CheckAndRenameReservedUser("ftp") < 0 || CheckAndRenameReservedUser("anonymous") < 0)
        return UPDTBusyOr(-1);
    return UPDTAddAccountLines(kLines, sizeof kLines / sizeof kLines[0], AddFailed);
}

}  // namespace

int UPDTConfigFtpSystemAccounts(void)
{
    int r = FtpSystemAccounts();
    if (r == 0)
        return 0;
    syslog(LOG_ERR, "%s (%d) Failed to add ftp user/group.", kSource, __LINE__);
    return r;
}
