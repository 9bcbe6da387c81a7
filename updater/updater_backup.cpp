// The backup of the flash before anything changes: every partition of the flash directory as
// one file in "b@ckup", and the end of that directory once the flash is settled.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "korv_sync.h"
#include "korv_unique.h"
#include "updater.h"
#include "updater_flash.h"
#include "updater_patch.h"

namespace {

// A copy is a backup only when it holds the whole partition and is on the disk: a power cut
// after the first erase must find it there whole. A short copy (a full disk, a dd cut short)
// stops the run as a failed one does.
int SyncCopy(const std::string &file, uint32_t size)
{
    korv::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) {
        syslog(LOG_ERR, "%s(%d): cannot open the copy [%s]: %s", __func__, __LINE__, file.c_str(), strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(size)) {
        syslog(LOG_ERR, "%s(%d): the copy [%s] holds %lld bytes of the partition's %u: the backup is not whole",
               __func__, __LINE__, file.c_str(), static_cast<long long>(st.st_size), size);
        return -1;
    }
    if (fsync(fd.get()) != 0 || fd.close() != 0) {
        syslog(LOG_ERR, "%s(%d): cannot sync the copy [%s]: %s", __func__, __LINE__, file.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

int UPDTSyncFolder(const std::string &dir)
{
    if (korv::SyncPath(dir.c_str()) != 0) {
        syslog(LOG_ERR, "%s(%d): cannot sync the folder [%s]: %s", __func__, __LINE__, dir.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

std::string UPDTBackupFile(const std::string &name)
{
    return std::string(gszWorkDir) + "/" UPDT_BACKUP_DIR "/mtd_" + name;
}

int UPDTBackupOldPartition(const KORVMTDFISENTRY *entries, int count, char stage)
{
    if (!entries || count <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    std::string cmd = korv::proc::ShellCommand("/bin/rm -rf %s/%s; /bin/mkdir -p %s/%s",
                                               {gszWorkDir, UPDT_BACKUP_DIR, gszWorkDir, UPDT_BACKUP_DIR});
    syslog(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    if (UPDTExecute(cmd.c_str()) != 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        std::string name = UPDTEntryName(entries[i]);
        const char *device = SzUPDTGetDeviceByName(name.c_str());
        if (!device) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        cmd = UPDTDdCommand(device, UPDTBackupFile(name), 16384);
        syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, cmd.c_str());
        if (UPDTExecute(cmd.c_str()) != 0 || SyncCopy(UPDTBackupFile(name), entries[i].size) != 0)
            return -1;
        UPDTSetProgress(stage, 30 + 5 * i);
    }
    std::string dir = std::string(gszWorkDir) + "/" UPDT_BACKUP_DIR;
    // The copies' names in "b@ckup", and "b@ckup" in the working folder.
    if (UPDTSyncFolder(dir) != 0 || UPDTSyncFolder(gszWorkDir) != 0)
        return -1;
    return 0;
}

int UPDTRemoveBackup(void)
{
    // In one step for any later reader: once renamed aside, the folder is no backup of the flash,
    // whatever a kill or a power cut leaves of it while the command removes it file by file.
    const std::string dir = std::string(gszWorkDir) + "/" UPDT_BACKUP_DIR;
    const std::string aside = std::string(gszWorkDir) + "/" UPDT_BACKUP_ASIDE;
    const char *removed = UPDT_BACKUP_DIR;
    if (rename(dir.c_str(), aside.c_str()) == 0) {
        removed = UPDT_BACKUP_ASIDE;
        UPDTSyncFolder(gszWorkDir);
    } else if (errno != ENOENT) {
        syslog(LOG_ERR, "%s(%d): cannot set [%s] aside as [%s]: %s", __func__, __LINE__, dir.c_str(), aside.c_str(),
               strerror(errno));
    }
    std::string cmd = korv::proc::ShellCommand("/bin/rm -rf %s/%s", {gszWorkDir, removed});
    syslog(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    return UPDTExecute(cmd.c_str());
}

void UPDTClearBackupSetAside(const char *func)
{
    const std::string aside = std::string(gszWorkDir) + "/" UPDT_BACKUP_ASIDE;
    struct stat st;
    if (lstat(aside.c_str(), &st) != 0)
        return;
    // The flash was settled before it was set aside: nothing in it is needed.
    syslog(LOG_ERR, "%s(%d): an earlier run was stopped while it removed its backup; [%s] is removed now", func,
           __LINE__, aside.c_str());
    std::string cmd = korv::proc::ShellCommand("/bin/rm -rf %s/%s", {gszWorkDir, UPDT_BACKUP_ASIDE});
    syslog(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    UPDTExecute(cmd.c_str());
}

void UPDTKeepBackup(const char *func)
{
    // The flash holds neither firmware whole: these files are what can still put it back.
    std::string dir = std::string(gszWorkDir) + "/" UPDT_BACKUP_DIR;
    syslog(LOG_ERR, "%s(%d): the flash could not be restored; its backup is kept in [%s]", func, __LINE__,
           dir.c_str());
    UPDTLogFormat("The flash could not be restored; its backup is kept in %s", dir.c_str());
}

int UPDTRefuseOldBackup(const char *func)
{
    // A "b@ckup" that outlived its run is what a failed rollback or a killed run left: it may be
    // the only copy of the old firmware, and this run would remove it and back up the flash as
    // it now is.
    std::string dir = std::string(gszWorkDir) + "/" UPDT_BACKUP_DIR;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0)
        return 0;
    // What the owner does next, in the same line: only they can tell which firmware the flash holds
    // (the new one after a run killed in stage C, the old one after a failed copy into the folder).
    syslog(LOG_ERR,
           "%s(%d): a backup of the flash from an earlier run is in [%s]; it is kept and nothing is updated: when the "
           "flash holds one firmware whole, the old or the new, remove it, else write the old firmware back from it; "
           "then run the update again",
           func, __LINE__, dir.c_str());
    UPDTLogFormat("A backup of the flash from an earlier run is in %s; it is kept and nothing is updated", dir.c_str());
    std::string sentence = "A copy of the old firmware from an earlier update is kept in " + dir +
                           ". Remove it when the flash holds one firmware whole, the old or the new, else have the "
                           "unit restored from it; then update again.";
    UPDTSetExtraMessage(sentence.c_str());
    return UPDT_ERR_BACKUP;
}
