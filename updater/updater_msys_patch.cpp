// The write of an MSys flash and its rollback: the whole flash re-partitioned when an image no
// longer fits, then each partition written with dd from its image or from its backup.
#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "updater.h"
#include "updater_flash.h"
#include "updater_msys.h"
#include "updater_patch.h"

namespace {

int Units(uint32_t bytes)
{
    return static_cast<int>((static_cast<uint64_t>(bytes) + UPDT_MSYS_UNIT - 1) / UPDT_MSYS_UNIT);
}

std::string Device(int i)
{
    return "/dev/mtd" + std::to_string(i);
}

int ProgressOf(int i)
{
    return 65 + 5 * i;
}

// A partition's old data put back from its backup, which holds the whole old partition: only
// the bytes that were in use (at most `room`), in 16 KiB blocks, since an MSys partition's data
// length is what its last write stored. Written whole, every restored partition would report
// its full size as data in use.
uint32_t RestoredLength(const KORVMTDFISENTRY &old, uint32_t room)
{
    return old.data_length < room ? old.data_length : room;
}

std::string RestoreCommand(const KORVMTDFISENTRY &old, int i, uint32_t room)
{
    uint32_t length = RestoredLength(old, room);
    return korv::proc::ShellCommand("/bin/dd if=\"%s\" of=\"%s\" bs=%d count=%d iflag=count_bytes",
                                    {UPDTBackupFile(UPDTEntryName(old)), Device(i), static_cast<int>(UPDT_MSYS_UNIT),
                                     static_cast<int>(length)});
}

// Every entry's image in the package, for a group update that has no backup to fall back on.
bool AllImagesPresent(const char *func)
{
    for (int i = 0; i < gnPartition; ++i) {
        struct stat st;
        if (stat(UPDTImagePath(gPatchInfo[i].file).c_str(), &st) != 0) {
            syslog(LOG_ERR, "%s(%d): failed to update. [%s] does not exist", func, __LINE__, gPatchInfo[i].file);
            return false;
        }
    }
    return true;
}

// Every image of the package as the RedBoot road takes it: a regular file, not empty, that fits
// the partition it goes to. A FIFO would hold dd for ever, an empty file "succeeds" with nothing.
bool ImagesFit(const char *func)
{
    for (int i = 0; i < gnPartition; ++i) {
        const UPDTPATCHINFO &p = gPatchInfo[i];
        std::string image = UPDTImagePath(p.file);
        struct stat st;
        if (lstat(image.c_str(), &st) != 0 && errno == ENOENT)
            continue;  // written from its backup when it must be written at all
        if (stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
            static_cast<uint64_t>(st.st_size) > p.size) {
            syslog(LOG_ERR, "%s(%d): the image [%s] is not a regular file of 1 to 0x%08X bytes", func, __LINE__,
                   image.c_str(), p.size);
            return false;
        }
    }
    return true;
}

// The new partitioning: the adjusted plan, once it is known to fit the flash as it stands.
bool Repartition(const char *func, const KORVMTDFISENTRY *entries, int count, bool *changed)
{
    if (ErrUPDTAdjustPartitionSize(gPatchInfo, gnPartition) != 0 ||
        ErrUPDTCheckPatchPlan(gPatchInfo, gnPartition, entries, count) != 0 || !ImagesFit(func))
        return false;
    uint32_t counts[UPDT_MSYS_PARTITIONS];
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i)
        counts[i] = static_cast<uint32_t>(Units(gPatchInfo[i].size));
    if (changed)
        *changed = true;
    // The format erases every partition: logged per partition as the RedBoot road logs an erase.
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i)
        syslog(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%d/%d]...", UPDT_SOURCE, __LINE__, func,
               Device(i).c_str(), 0, 1);
    return UPDTMSysFormat(counts, UPDT_MSYS_PARTITIONS) == 0;
}

// What partition i must read back as: the file its bytes came from (kept in *file, which *want
// names) and its size. false: the partition was not written.
using UPDTREADBACKOF = std::function<bool(int i, std::string *file, UPDTREADBACK *want, uint32_t *size)>;

// Every partition `of` names read back against what it must hold, and its size and data length
// in the table as read now. 0, or -1 after a message for each that differs.
int ReadBackEach(const char *func, const KORVMTDFISENTRY *entries, int count, const UPDTREADBACKOF &of)
{
    KORVMTDFISENTRY now[UPDT_MSYS_PARTITIONS];
    if (!entries || count <= 0 || UPDTMSysGetPartitionInfo(now) != UPDT_MSYS_PARTITIONS) {
        syslog(LOG_ERR, "%s(%d): the partitions cannot be read back", func, __LINE__);
        return -1;
    }
    int result = 0;
    for (int i = 0; i < gnPartition && i < count; ++i) {
        std::string file;
        UPDTREADBACK want {};
        uint32_t size = 0;
        if (!of(i, &file, &want, &size))
            continue;
        want.file = file.c_str();
        const std::string device = Device(i);
        if (now[i].size != size || now[i].data_length != static_cast<uint64_t>(want.length)) {
            syslog(LOG_ERR, "%s(%d): [%s] is 0x%08X bytes holding 0x%08X, not 0x%08X holding 0x%08llX", func,
                   __LINE__, device.c_str(), now[i].size, now[i].data_length, size,
                   static_cast<unsigned long long>(want.length));
            result = -1;
        } else if (UPDTReadBack(func, device.c_str(), want, UPDT_READ_BACK_CHUNK) != 0) {
            syslog(LOG_ERR, "%s(%d): [%s] does not read back as [%s]", func, __LINE__, device.c_str(), want.file);
            result = -1;
        }
    }
    return result;
}

}  // namespace

int UPDTMSysDoPatch(const KORVMTDFISENTRY *entries, int count, int *repartitioned, char stage, bool *changed)
{
    if (!entries || count <= 0 || !repartitioned) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (UPDTIsNeedResize(gPatchInfo, gnPartition)) {
        syslog(LOG_ERR, "%s(%d): NEED RE-PARTITION!!", __func__, __LINE__);
        if (gfGroupUpdate && !AllImagesPresent(__func__))
            return -1;
        // A format that fails may already have cut the flash: from here on there is work for the
        // rollback.
        if (!Repartition(__func__, entries, count, changed)) {
            syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
        *repartitioned = 1;
    } else if (!ImagesFit(__func__)) {
        return -1;
    }
    for (int i = 0; i < gnPartition && i < count; ++i) {
        const UPDTPATCHINFO &p = gPatchInfo[i];
        if (!*repartitioned && p.fneedupdate != 1) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, p.name);
            continue;
        }
        std::string image = UPDTImagePath(p.file);
        std::string cmd = access(image.c_str(), F_OK) == 0 ? UPDTDdCommand(image, Device(i), UPDT_MSYS_UNIT)
                                                           : RestoreCommand(entries[i], i, p.size);
        syslog(LOG_ERR, "szCmd=[%s]", cmd.c_str());
        // Where the partition's write begins, in the RedBoot road's words (one attempt): an erase
        // line before its first change, which dd makes unless the format already erased it.
        if (!*repartitioned)
            syslog(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%d/%d]...", UPDT_SOURCE, __LINE__, __func__,
                   Device(i).c_str(), 0, 1);
        syslog(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%d/%d]...", UPDT_SOURCE, __LINE__, __func__,
               Device(i).c_str(), 0, 1);
        if (changed)
            *changed = true;
        if (UPDTExecute(cmd.c_str()) != 0)
            return -1;
        UPDTSetProgress(stage, ProgressOf(i));
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, p.name);
    }
    return 0;
}

int UPDTMSysRollBack(const KORVMTDFISENTRY *entries, int count, int repartitioned, char stage)
{
    if (!entries || count <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (repartitioned == 1) {
        uint32_t counts[UPDT_MSYS_PARTITIONS] = {};
        for (int i = 0; i < UPDT_MSYS_PARTITIONS && i < count; ++i)
            counts[i] = static_cast<uint32_t>(Units(entries[i].size));
        if (UPDTMSysFormat(counts, UPDT_MSYS_PARTITIONS) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }
    // A partition that cannot be put back does not stop the others.
    int result = 0;
    for (int i = 0; i < gnPartition && i < count; ++i) {
        std::string cmd = RestoreCommand(entries[i], i, entries[i].size);
        syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, cmd.c_str());
        if (UPDTExecute(cmd.c_str()) != 0) {
            result = -1;
            continue;
        }
        if (stage)
            UPDTSetProgress(stage, ProgressOf(i));
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, gPatchInfo[i].name);
    }
    return result;
}

int UPDTMSysReadBackPatch(const KORVMTDFISENTRY *entries, int count, int repartitioned)
{
    return ReadBackEach(__func__, entries, count, [&](int i, std::string *file, UPDTREADBACK *want, uint32_t *size) {
        const UPDTPATCHINFO &p = gPatchInfo[i];
        if (!repartitioned && p.fneedupdate != 1)
            return false;
        // As the write chose: the image when the package has it, else the bytes in use of the backup.
        std::string image = UPDTImagePath(p.file);
        struct stat st {};
        want->wholeFile = stat(image.c_str(), &st) == 0;
        *file = want->wholeFile ? image : UPDTBackupFile(UPDTEntryName(entries[i]));
        want->length = want->wholeFile ? static_cast<int64_t>(st.st_size) : RestoredLength(entries[i], p.size);
        *size = repartitioned ? static_cast<uint32_t>(Units(p.size)) * UPDT_MSYS_UNIT : entries[i].size;
        return true;
    });
}

int UPDTMSysReadBackRestored(const KORVMTDFISENTRY *entries, int count)
{
    return ReadBackEach(__func__, entries, count, [&](int i, std::string *file, UPDTREADBACK *want, uint32_t *size) {
        *file = UPDTBackupFile(UPDTEntryName(entries[i]));
        want->length = RestoredLength(entries[i], entries[i].size);
        want->wholeFile = false;
        *size = entries[i].size;
        return true;
    });
}
