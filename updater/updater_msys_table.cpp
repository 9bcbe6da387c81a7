// The MSys flash's own requests on "/dev/mtd0": its partition table, and the re-partitioning
// of the whole flash.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "korv/platform.h"
#include "korv_le32.h"
#include "korv_io.h"
#include "korv_plat_fd.h"
#include "korv_unique.h"
#include "updater.h"
#include "updater_flash.h"
#include "updater_layout_check.h"
#include "updater_msys.h"
#include "updater_patch.h"

int UPDTMSysGetPartitionInfo(KORVMTDFISENTRY *entries)
{
    unsigned char table[8 * UPDT_MSYS_PARTITIONS] = {};
    korv::PlatFd fd(korv_plat_open("/dev/mtd0", O_RDWR));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): fail to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (korv_plat_ioctl(fd.get(), KORV_MSYS_GET_TABLE, table) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get partition information, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    uint64_t base = 0;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        KORVMTDFISENTRY &e = entries[i];
        memset(&e, 0, sizeof e);
        // A layout of fewer partitions leaves the rest unnamed; the plan refuses it.
        if (i < gnPartition && gPatchInfo[i].name)
            strncpy(e.name, gPatchInfo[i].name, sizeof e.name - 1);
        e.flash_base = static_cast<uint32_t>(base);
        e.size = korv::Le32Get(table + 8 * i);
        e.data_length = korv::Le32Get(table + 8 * i + 4);
        base += e.size;
    }
    // The plan, the re-partitioning and the rollback count in whole units of the flash: a table
    // that is not made of them could not be put back as it was.
    std::string fault = UPDTMSysTableFault(entries);
    if (!fault.empty()) {
        syslog(LOG_ERR, "%s(%d): the partition table cannot be used as it stands: %s", __func__, __LINE__,
               fault.c_str());
        return -1;
    }
    return UPDT_MSYS_PARTITIONS;
}

int UPDTMSysFormat(const uint32_t *blockCounts, int count)
{
    if (!blockCounts || count != UPDT_MSYS_PARTITIONS) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    unsigned char record[4 * UPDT_MSYS_PARTITIONS];
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i)
        korv::Le32Put(record + 4 * i, blockCounts[i]);
    korv::PlatFd fd(korv_plat_open("/dev/mtd0", O_RDWR));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // The format request takes the unit count itself, not its address.
    if (korv_plat_ioctl(fd.get(), KORV_MSYS_FORMAT, reinterpret_cast<void *>(static_cast<uintptr_t>(UPDT_MSYS_UNITS))) !=
        0) {
        syslog(LOG_ERR, "%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (korv_plat_ioctl(fd.get(), KORV_MSYS_PARTITION, record) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

std::string UPDTMSysTableFault(const KORVMTDFISENTRY *entries)
{
    // Each partition follows the one before it: its place is the sum of their sizes.
    std::vector<UPDTFLASHPLACE> places;
    uint64_t base = 0;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        places.push_back({UPDTEntryName(entries[i]), base, entries[i].size, true});
        base += entries[i].size;
    }
    std::string fault = UPDTLayoutFault(places, {0, uint64_t(UPDT_MSYS_UNITS) * UPDT_MSYS_UNIT, UPDT_MSYS_UNIT});
    for (int i = 0; i < UPDT_MSYS_PARTITIONS && fault.empty(); ++i) {
        const KORVMTDFISENTRY &e = entries[i];
        if (e.data_length > e.size) {
            char text[160];
            snprintf(text, sizeof text, "partition [%s] of 0x%08X bytes holds 0x%08X bytes of data",
                     UPDTEntryName(e).c_str(), e.size, e.data_length);
            fault = text;
        }
    }
    return fault;
}

void UPDTMSysUnpackKeptTable(const uint8_t *table, KORVMTDFISENTRY *entries)
{
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        entries[i].size = korv::Le32Get(table + 8 * i);
        entries[i].data_length = korv::Le32Get(table + 8 * i + 4);
    }
}

int UPDTMSysKeepTable(const KORVMTDFISENTRY *entries, int count)
{
    if (!entries || count != UPDT_MSYS_PARTITIONS) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    unsigned char table[UPDT_MSYS_TABLE_SIZE];
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        korv::Le32Put(table + 8 * i, entries[i].size);
        korv::Le32Put(table + 8 * i + 4, entries[i].data_length);
    }
    // Synced with its folder: a power cut after the first change of the flash must find it.
    std::string dir = std::string(gszWorkDir) + "/" UPDT_BACKUP_DIR;
    std::string path = dir + "/" UPDT_MSYS_TABLE_FILE;
    korv::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd || !korv::WriteAll(fd.get(), table, sizeof table, {path.c_str(), 0}).ok() || fsync(fd.get()) != 0 ||
        fd.close() != 0) {
        syslog(LOG_ERR, "%s(%d): cannot keep the partition table in [%s], errno = %d", __func__, __LINE__,
               path.c_str(), errno);
        return -1;
    }
    return UPDTSyncFolder(dir);
}
