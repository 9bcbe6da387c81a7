// The end of a flash road: the package's data archive handed over to the new firmware on the
// volume, the clean-shutdown mark of the RedBoot road, and what the run changed put on the disk.
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "korv/raid.h"
#include "korv_sync.h"
#include "updater.h"
#include "updater_flash.h"
#include "updater_main.h"

void UPDTHandOverArchive(const char *func)
{
    std::string archive = std::string(gszWorkDir) + "/hda1.tgz";
    if (access(archive.c_str(), F_OK) != 0)
        return;
    if (UPDTExecute("/bin/mv -f %s/%s %s/%s", {gszWorkDir, "hda1.tgz", gszVolume, "KorvUpgrade.tar.gz"}) != 0)
        syslog(LOG_ERR, "%s(%d): mv %s to %s/%s fail.", func, __LINE__, "hda1.tgz", gszVolume, "KorvUpgrade.tar.gz");
}

int UPDTSyncChanges(const char *func, bool mark)
{
    int result = 0;
    for (const char *root : {"/", static_cast<const char *>(gszVolume), mark && gfInstaller ? "/tmpRoot" : nullptr}) {
        // A folder that is not there holds nothing the run wrote.
        if (root && korv::SyncFileSystemOf(root) != 0 && errno != ENOENT) {
            syslog(LOG_ERR, "%s(%d): cannot sync the file system of [%s]: %m", func, __LINE__, root);
            result = -1;
        }
    }
    return result;
}

void UPDTMarkNormalShutdown(void)
{
    // The new firmware reads the mark on the system partition; the installer has it mounted
    // only once this mount is done. Failures are left to the messages of the commands.
    if (gfInstaller) {
        UPDTExecute(KORVConfSupportRaid() ? "mount /dev/md0 /tmpRoot" : "mount /dev/hda1 /tmpRoot");
        UPDTExecute("touch /tmpRoot/.NormalShutdown");
    } else {
        UPDTExecute("touch /.NormalShutdown");
    }
}
