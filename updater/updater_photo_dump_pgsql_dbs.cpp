// The service databases dumped for the new firmware, which restores them. pg_dump runs as the
// caller and connects as the database user "admin".
#include <syslog.h>

#include <string>

#include "korv_sync.h"
#include "updater.h"
#include "updater_photo.h"

namespace {

// A dump and the folders that name it on the disk: the new firmware restores from them after the
// reboot, and a power cut must not leave it an empty or missing dump of a database it dropped.
void SyncDump(const std::string &path)
{
    if (korv::SyncPath(path.c_str()) != 0)
        syslog(LOG_ERR, "%s(%d): cannot sync [%s]: %m", __func__, __LINE__, path.c_str());
}

}  // namespace

int DumpPgsqlDbs(void)
{
    static const char *const kDatabases[] = {"photo", "download", "surveillance", "roundcubemail"};
    const std::string dir = std::string(gszVolume) + "/" UPDT_PGSQL_DUMP_DIR;
    UPDTRunCommand("mkdir %s/" UPDT_PGSQL_DUMP_DIR, {gszVolume});
    for (const char *db : kDatabases) {
        UPDTRunCommand("/usr/korv/pgsql/bin/pg_dump -C -o -U admin %s > %s/" UPDT_PGSQL_DUMP_DIR "/%s.sql",
                       {db, gszVolume, db});
        SyncDump(dir + "/" + db + ".sql");
    }
    SyncDump(dir);
    SyncDump(gszVolume);
    return 0;
}
