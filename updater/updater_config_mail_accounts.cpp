// The mail service's system groups and accounts, each line added where its file has no entry of
// that name.
#include <syslog.h>

#include "korv/group.h"
#include "korv/user.h"
#include "updater_config.h"

namespace {

// Group rows come first, so each account's gid already has its group line when its passwd line is
// added; each row's name is what its files are searched for.
const UPDTACCOUNTLINES kLines[] = {
    {"postfix", "postfix:x:125:postfix", nullptr, nullptr},
    {"maildrop", "maildrop:x:126:", nullptr, nullptr},
    {"dovecot", "dovecot:x:143:dovecot", nullptr, nullptr},
    {"postfix", nullptr, "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin", "postfix:*:10933:0:99999:7:::"},
    {"dovecot", nullptr, "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin", "dovecot:*:10933:0:99999:7:::"},
};

}  // namespace

int UPDTConfigMailAccounts(void)
{
    // The callback names the file whose check or line failed; the first failure stops the
    // remaining rows, and UPDT_STEP_BUSY passes through to the caller unchanged.
    int r = UPDTAddAccountLines(kLines, sizeof kLines / sizeof kLines[0], [](UPDTACCOUNTFILE file) {
        const char *path = file == UPDT_ACCOUNT_GROUP    ? KORV_GROUP_FILE
                           : file == UPDT_ACCOUNT_PASSWD ? KORV_PASSWD_FILE
                                                         : KORV_SHADOW_FILE;
        syslog(LOG_ERR, "%s:%d Failed to KORLFileAddLine in to %s.", "updater", __LINE__, path);
    });
    if (r == 0)
        return 0;
    syslog(LOG_ERR, "%s(%d) Create mail quarn users failed.", "updater", __LINE__);
    return r;
}
