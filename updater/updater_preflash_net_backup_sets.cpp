// The network backup sets: each set backs up the share named after it, and its configuration
// backup moves into the set's "@app" folder.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <memory>

#include "korv/backup.h"
#include "korv/error.h"
#include "korv_sync.h"
#include "updater.h"
#include "updater_preflash.h"

namespace {

const char kNetBackupDir[] = "/var/services/NetBackup";
const char kConfigBackup[] = "configbackup.dss";
// Every path is built with snprintf into buffers of this size. A name too long to fit skips its
// set rather than being cut short.
constexpr size_t kPathSize = 1024;

// Lets unique_ptr close the directory stream on every way out of the scan.
struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

}  // namespace

// A missing NetBackup folder is a silent no-op. A failure on one set is logged, and the scan goes
// on with the next entry.
void UpdateNetBackupConfigPath(void)
{
    std::unique_ptr<DIR, DirCloser> dir(opendir(kNetBackupDir));
    if (!dir)
        return;
    while (const dirent *e = readdir(dir.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        char setDir[kPathSize], file[kPathSize], app[kPathSize], target[kPathSize];
        struct stat st;
        // Only the sets' own folders: a link could lead the move anywhere.
        if (snprintf(setDir, sizeof setDir, "%s/%s", kNetBackupDir, e->d_name) >= static_cast<int>(sizeof setDir) ||
            lstat(setDir, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (snprintf(file, sizeof file, "%s/%s", setDir, kConfigBackup) >= static_cast<int>(sizeof file) ||
            snprintf(app, sizeof app, "%s/@app", setDir) >= static_cast<int>(sizeof app) ||
            snprintf(target, sizeof target, "%s/%s", app, kConfigBackup) >= static_cast<int>(sizeof target))
            continue;
        // A set with no configuration backup has nothing to move. This stat follows links; only
        // the set folder itself was checked with lstat.
        if (stat(file, &st) != 0)
            continue;
        // Only a missing @app is created. Any other stat failure is logged and skips the set, and
        // an existing @app is used as found.
        if (stat(app, &st) != 0) {
            if (errno != ENOENT) {
                syslog(LOG_ERR, "%s:%d Failed to stat [%s], errno=[%d/%m]", UPDT_SOURCE, __LINE__, app, errno);
                continue;
            }
            if (mkdir(app, 0777) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to mkdir!! szPath=[%s], errno=[%d/%m]", UPDT_SOURCE, __LINE__, app,
                       errno);
                continue;
            }
            // The mode given to mkdir is reduced by the umask, hence the explicit chmod. A failed
            // chmod is only logged, and the move still goes ahead.
            if (chmod(app, 0777) != 0)
                syslog(LOG_ERR, "%s:%d Failed to chmod!! szPath=[%s], errno=[%d/%m]", UPDT_SOURCE, __LINE__, app,
                       errno);
        }
        // A rename in place of "mv" through a shell: a set's name is never a command.
        if (rename(file, target) != 0)
            syslog(LOG_ERR, "%s:%d Failed to move [%s] into [%s], errno=[%d/%m]", UPDT_SOURCE, __LINE__, file, app,
                   errno);
        // Both folders' entries on the disk: a power cut leaves the file in one of them.
        else if (korv::SyncFolderOf(target) != 0 || korv::SyncFolderOf(file) != 0)
            syslog(LOG_ERR, "%s:%d Failed to sync the move of [%s], errno=[%d/%m]", UPDT_SOURCE, __LINE__, file,
                   errno);
    }
}

// Replaces each set's bkp_shares with a copy of its section name and saves the sets back one at a
// time. Every failure is only logged, so the result is always 0.
int UpdateNetBackupSets(void)
{
    void **array = nullptr;
    int count = KORVBackupConfGetAll(&array, BACKUP_TYPE_NETBKP);
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d KORVBackupConfGetAll() failed!! bkptype=[BACKUP_TYPE_NETBKP], korverr=[0x%04X]",
               UPDT_SOURCE, __LINE__, KORLErrGet());
    } else {
        auto **sets = reinterpret_cast<KORVNETBKPCONF **>(array);
        for (int i = 0; i < count; ++i) {
            KORVNETBKPCONF *set = sets[i];
            if (!set || !set->szSection)
                continue;
            // strdup keeps bkp_shares a separately allocated string like the one freed next. On
            // out of memory, the set keeps its old shares and is not saved.
            char *shares = strdup(set->szSection);
            if (!shares) {
                syslog(LOG_ERR, "%s:%d out of memory!! szOldBkpset=[%s]", UPDT_SOURCE, __LINE__, set->szSection);
                continue;
            }
            free(set->bkp_shares);
            set->bkp_shares = shares;
            if (KORVNetBkpConfSetOne(set->szSection, set) < 0)
                syslog(LOG_ERR, "%s:%d KORVNetBkpConfSetOne() failed!! szOldBkpset=[%s], korverr=[0x%04X]",
                       UPDT_SOURCE, __LINE__, set->szSection, KORLErrGet());
        }
        // Freed once, after the loop, with the count it was listed with, including the sets
        // skipped.
        KORVNetBkpConfArrayFree(sets, count);
    }
    // Runs even when listing the sets failed, so the configuration backups still move.
    UpdateNetBackupConfigPath();
    return 0;
}
