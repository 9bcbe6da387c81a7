// The account lines the updater adds: for each row of a step's table, each line whose file has no
// entry of the row's name goes in first in that file. The files themselves decide, read as the
// user and group stores read them, never the system's lookups: those may also answer from other
// name services, and the line would then never be added to the local file.
#include <errno.h>
#include <syslog.h>

#include <string_view>

#include "korv/file.h"
#include "korv/group.h"
#include "korv/user.h"
#include "korv_account_store.h"
#include "korv_fields.h"
#include "korv_named_lock.h"
#include "updater_config.h"

namespace {

struct AccountFile {
    UPDTACCOUNTFILE file;
    const char *path;
    const char *UPDTACCOUNTLINES::*line;
};

// Each row's lines are added in this order: the group before the account, the passwd line before
// the shadow line.
const AccountFile kFiles[] = {
    {UPDT_ACCOUNT_GROUP, KORV_GROUP_FILE, &UPDTACCOUNTLINES::group},
    {UPDT_ACCOUNT_PASSWD, KORV_PASSWD_FILE, &UPDTACCOUNTLINES::passwd},
    {UPDT_ACCOUNT_SHADOW, KORV_SHADOW_FILE, &UPDTACCOUNTLINES::shadow},
};

// 1 when a line of path that is no comment has name as its first field, 0 when none has (a
// missing file has none), -1 when the file cannot be read to its end (logged).
int HasEntry(const char *path, const char *name)
{
    korv::bdb::AccountFile fp(path);
    if (!fp) {
        if (errno == ENOENT)
            return 0;
        syslog(LOG_ERR, "%s:%d Failed to open %s, errno=(%d)", "updater", __LINE__, path, errno);
        return -1;
    }
    int found = 0;
    const std::string_view wanted(name);
    int r = korv::bdb::ForEachAccountLine(fp.get(), "Failed to read the account file.", [&](char *line, size_t) {
        std::string_view f[2];
        if (korv::AccountFieldsUpTo(line, 2, f) == 2 && f[0] == wanted) {
            found = 1;
            return -1;  // no need to read on
        }
        return 0;
    });
    return found ? 1 : r;
}

}  // namespace

int UPDTAddAccountLines(const UPDTACCOUNTLINES *rows, size_t count,
                        const std::function<void(UPDTACCOUNTFILE)> &failed)
{
    for (size_t i = 0; i < count; ++i) {
        const UPDTACCOUNTLINES &row = rows[i];
        // The user and group modules edit these files under lock_pw and lock_gr: held from the
        // look at a file to the line added, no other writer comes between.
        unsigned bits = (row.group ? KORL_LOCK_GR : 0) | (row.passwd || row.shadow ? KORL_LOCK_PW : 0);
        korv::NamedLock lock(bits);
        for (const AccountFile &f : kFiles) {
            const char *line = row.*f.line;
            if (!line)
                continue;
            // Taken at the row's first line, held to its end; without it nothing is looked at or added.
            if (lock.Take(LOCK_EX) != 0) {
                failed(f.file);
                return UPDT_STEP_BUSY;
            }
            int has = HasEntry(f.path, row.name);
            if (has == 1)
                continue;
            if (has != 0 || KORLFileAddLine(f.path, nullptr, line, 0) <= 0) {
                failed(f.file);
                return -1;
            }
        }
    }
    return 0;
}
