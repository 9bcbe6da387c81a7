// korv-rollback [-n] [BACKUP]: the way back after an update that did not end, from the "b@ckup"
// it kept (and the package beside it): checks that the backup is whole by its record, says which
// firmware the flash holds, and when it holds neither writes the old one back through the
// updater's own rollback. Run again after a kill or a fault, it finishes the job. A folder without
// a record was never relied on: it says which firmware the flash holds and that the folder goes.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "korv/mtd.h"
#include "korv/platform.h"
#include "korv/raid.h"
#include "korv_flash_records.h"
#include "korv_io.h"
#include "korv_plat_fd.h"
#include "korv_unique.h"
#include "sandbox_guard.h"
#include "updater.h"
#include "updater_backup_record.h"
#include "updater_flash.h"
#include "updater_layout_check.h"
#include "updater_msys.h"
#include "updater_patch.h"
#include "updater_redboot.h"

namespace {

const char kProgram[] = "korv-rollback";
const char kDefaultBackup[] = "/volume1/upd@te/" UPDT_BACKUP_DIR;

enum Exit {
    kWhole = 0,       // the flash holds one firmware whole
    kNeither = 1,     // -n: the flash holds neither (nothing written)
    kUsage = 2,
    kRefused = 3,     // the backup is not whole: nothing changed
    kNotRestored = 4, // the write-back did not end whole: run again
    kBusy = 5,        // an update is running: nothing changed
    kNoRecord = 6,    // no record: the flash was never written, or settled; the folder goes
    kNoLock = 7       // the run lock cannot be had: nothing changed
};

void Usage(FILE *to)
{
    fprintf(to,
            "usage: %s [-n] [BACKUP]\n"
            "Puts the old firmware back on the flash from the backup folder an update kept\n"
            "(BACKUP, default %s) after it was killed or its rollback failed.\n"
            "It checks that the backup is whole by the record the update kept in it (each copy's\n"
            "length and SHA-256, the old layout), says whether the flash holds the old firmware\n"
            "whole, the new one whole (judged from the package beside BACKUP) or neither, naming\n"
            "each partition that differs, and when neither writes the old firmware back as the\n"
            "updater's rollback does. Killed or failed in the middle, run it again.\n"
            "A folder without a record is one whose update never wrote the flash (it stopped while\n"
            "it made the copies) or had settled it: it says which firmware the flash holds.\n"
            "  -n  only say what the flash holds; change nothing\n"
            "Exit status:\n"
            "  0  the flash holds one firmware whole (as found, or after writing the old one back)\n"
            "  1  with -n: the flash holds neither firmware whole; nothing was written\n"
            "  2  wrong arguments, or not inside a device tree\n"
            "  3  no backup folder, or the backup is not whole or cannot be trusted (a copy or the\n"
            "     record damaged, an old layout the flash cannot hold): nothing was changed\n"
            "  4  the write-back did not end with the old firmware whole: run it again\n"
            "  5  an update is running (it holds %s): nothing was changed\n"
            "  6  the folder has no record: its update never wrote the flash, or had settled it;\n"
            "     the flash holds one firmware whole: remove BACKUP and run the update again\n"
            "  7  the update lock %s cannot be had (not a plain file of root's, say): nothing\n"
            "     was changed\n",
            kProgram, kDefaultBackup, UPDT_RUN_LOCK_FILE, UPDT_RUN_LOCK_FILE);
}

// A partition of the layout as the backup knows it and as the flash now holds it.
struct Part {
    int plan = 0;                 // index in gPatchInfo
    std::string name, device;
    KORVMTDFISENTRY old {};       // its old directory entry
    std::vector<uint8_t> backup;  // its "mtd_" file
};

struct Flash {
    bool msys = false;
    std::vector<KORVMTDFISENTRY> oldEntries;
    std::vector<Part> parts;
};

std::string Hex(uint64_t v)
{
    char text[24];
    snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(v));
    return text;
}

// A plain file of at most `most` bytes (exactly, when `exact`), its size looked at before a byte
// is read into memory.
bool ReadFile(const std::string &path, std::vector<uint8_t> *out, std::string *why, uint64_t most, bool exact = false)
{
    korv::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        *why = path + " cannot be read (" + strerror(errno) + ")";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + " is not a plain file";
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > most || (exact && size != most)) {
        *why = path + " holds " + std::to_string(size) + " bytes, " + (exact ? "not " : "more than ") +
               std::to_string(most);
        return false;
    }
    out->resize(static_cast<size_t>(size));
    if (!korv::ReadFull(fd.get(), out->data(), out->size(), {path.c_str(), 0}).ok()) {
        *why = path + " cannot be read (" + strerror(errno) + ")";
        return false;
    }
    return true;
}

// A copy the record names: of its recorded length (looked at first) and SHA-256.
bool ReadCopy(const std::string &path, uint32_t length, const uint8_t *digest, std::vector<uint8_t> *out,
              std::string *why)
{
    if (!ReadFile(path, out, why, length, true))
        return false;
    uint8_t got[korv::flash::kDigestSize];
    UPDTDigest(out->data(), out->size(), got);
    if (memcmp(got, digest, sizeof got) != 0) {
        *why = path + " is not the copy the update made (its SHA-256 differs from the record's)";
        return false;
    }
    return true;
}

// The old layout from the backup's record, each copy checked against it; false with the reason
// when the backup is not whole or its layout is none the flash can hold.
bool LoadBackup(const std::string &dir, const korv::flash::BackupRecord &record, Flash *f, std::string *why)
{
    if ((record.flash == korv::flash::kBackupMSys) != f->msys) {
        *why = std::string("its record is of ") + (f->msys ? "a RedBoot" : "an MSys") + " flash, the unit's is " +
               (f->msys ? "MSys" : "RedBoot");
        return false;
    }
    f->oldEntries = UPDTRecordEntries(record);
    const int n = static_cast<int>(f->oldEntries.size());
    // Checked as the updater checks the flash it reads: written back as they stand, entries over
    // each other's blocks, off the erase blocks or outside the flash wreck their neighbours.
    std::string fault =
        f->msys ? UPDTMSysTableFault(f->oldEntries.data())
                : UPDTLayoutFault(UPDTPlacesOf(f->oldEntries.data(), n),
                                  UPDTRedBootChip(f->oldEntries.data(), n, record.erase_block));
    if (!fault.empty()) {
        *why = "the old " + std::string(f->msys ? "partition table" : "flash directory") + " it records cannot be " +
               "put back: " + fault;
        return false;
    }
    if (f->msys) {
        std::vector<uint8_t> table;
        if (!ReadCopy(dir + "/" UPDT_MSYS_TABLE_FILE, record.table_length, record.table_digest, &table, why))
            return false;
    }
    // Every copy as the record has it, before anything is judged or written.
    std::vector<std::vector<uint8_t>> copies(record.entries.size());
    for (size_t k = 0; k < record.entries.size(); ++k) {
        const korv::flash::BackupEntry &e = record.entries[k];
        std::string file = UPDTBackupFile(UPDTEntryName(f->oldEntries[k]));
        if (e.copy_length != e.size) {
            *why = file + " holds " + std::to_string(e.copy_length) + " bytes, its partition " + std::to_string(e.size);
            return false;
        }
        if (!ReadCopy(file, e.copy_length, e.copy_digest, &copies[k], why))
            return false;
    }
    for (int i = 0; i < gnPartition; ++i) {
        Part p;
        p.plan = i;
        p.name = gPatchInfo[i].name;
        int idx = -1;
        for (int k = 0; k < n && idx < 0; ++k)
            if (strcasecmp(UPDTEntryName(f->oldEntries[static_cast<size_t>(k)]).c_str(), p.name.c_str()) == 0)
                idx = k;
        if (idx < 0) {
            *why = "the old flash directory in " + dir + " has no partition " + p.name;
            return false;
        }
        p.old = f->oldEntries[static_cast<size_t>(idx)];
        const char *device = SzUPDTGetDeviceByName(p.name.c_str());
        p.device = device ? device : "";
        p.backup = std::move(copies[static_cast<size_t>(idx)]);
        f->parts.push_back(std::move(p));
    }
    return true;
}

// What a partition now holds: its window's size, its bytes and (MSys) its data length.
struct Now {
    bool readable = false;
    uint32_t size = 0, dataLength = 0;
    std::vector<uint8_t> bytes;
};

Now ReadNow(const Part &p, const std::vector<KORVMTDFISENTRY> &table)
{
    Now now;
    uint8_t raw[korv::flash::kMtdInfoSize];
    if (KORVMTDGetDeviceInfo(p.device.c_str(), raw, sizeof raw) != 0)
        return now;
    now.size = korv::flash::UnpackMtdInfo(raw).size;
    if (static_cast<size_t>(p.plan) < table.size())
        now.dataLength = table[static_cast<size_t>(p.plan)].data_length;
    korv::PlatFd fd(korv_plat_open(p.device.c_str(), O_RDONLY));
    if (!fd)
        return now;
    now.bytes.resize(now.size);
    now.readable = korv::PlatReadFull(fd.get(), now.bytes.data(), now.bytes.size(), {p.device.c_str(), 0}).ok();
    return now;
}

// "" when the bytes begin with want (then `rest` bytes of 0xFF when asked), else how they differ.
std::string Compare(const std::vector<uint8_t> &have, const uint8_t *want, size_t length, size_t erasedAfter = 0)
{
    if (have.size() < length + erasedAfter)
        return "is shorter than " + Hex(length + erasedAfter) + " bytes";
    size_t at = 0;
    while (at < length && have[at] == want[at])
        ++at;
    if (at == length) {
        for (size_t k = length; k < length + erasedAfter; ++k)
            if (have[k] != 0xFF)
                return "holds data after byte " + Hex(length);
        return "";
    }
    bool erased = true;
    for (size_t k = 0; k < length && erased; ++k)
        erased = have[k] == 0xFF;
    if (erased)
        return "is erased";
    return "differs from byte " + Hex(at);
}

// How a partition differs from its old state; "" when it holds it.
std::string DiffersFromOld(const Flash &f, const Part &p, const Now &now)
{
    if (!now.readable)
        return "cannot be read";
    if (now.size != p.old.size)
        return "is " + Hex(now.size) + " bytes, the old partition " + Hex(p.old.size);
    if (f.msys) {
        if (now.dataLength != p.old.data_length)
            return "holds " + Hex(now.dataLength) + " bytes of data, the old partition " + Hex(p.old.data_length);
        return Compare(now.bytes, p.backup.data(), p.old.data_length);
    }
    return Compare(now.bytes, p.backup.data(), p.backup.size());
}

// The new firmware as the package and the updater's plan make it, per partition of the layout.
struct Expected {
    uint32_t size = 0, dataLength = 0;
    std::vector<uint8_t> data;  // then 0xFF to the end (RedBoot) / the data length (MSys)
};

// The plan of the package beside the backup; nullopt when no image of it is there.
std::optional<std::vector<Expected>> NewFirmware(const Flash &f)
{
    const int n = static_cast<int>(f.oldEntries.size());
    int planned = f.msys ? UPDTMSysInitPatchInfo(f.oldEntries.data(), n) : UPDTInitPatchInfo(f.oldEntries.data(), n);
    if (planned != 0)
        return std::nullopt;
    bool anyImage = false;
    for (int i = 0; i < gnPartition; ++i)
        anyImage = anyImage || gPatchInfo[i].fneedupdate == 1;
    if (!anyImage)
        return std::nullopt;
    bool repartitioned = UPDTIsNeedResize(gPatchInfo, gnPartition) == 1;
    if (repartitioned && ErrUPDTAdjustPartitionSize(gPatchInfo, gnPartition) != 0)
        return std::nullopt;
    std::vector<Expected> want;
    for (const Part &p : f.parts) {
        const UPDTPATCHINFO &e = gPatchInfo[p.plan];
        Expected x;
        bool written = e.fneedupdate == 1 || (f.msys && repartitioned);
        std::string why, image = UPDTImagePath(e.file);
        struct stat st {};
        bool present = lstat(image.c_str(), &st) == 0;
        // An image the partition cannot hold is never written whole: no new firmware to find.
        if (written && present && !ReadFile(image, &x.data, &why, e.size))
            return std::nullopt;
        if (written && present) {
            x.dataLength = static_cast<uint32_t>(x.data.size());
        } else if (written && f.msys) {
            // Written from its backup: the bytes that were in use.
            uint32_t length = p.old.data_length < e.size ? p.old.data_length : e.size;
            x.data.assign(p.backup.begin(), p.backup.begin() + length);
            x.dataLength = length;
        } else if (written) {
            return std::nullopt;  // a partition the plan moves without an image: the write fails
        } else {
            x.data = f.msys ? std::vector<uint8_t>(p.backup.begin(), p.backup.begin() + p.old.data_length) : p.backup;
            x.dataLength = p.old.data_length;
        }
        x.size = f.msys && repartitioned ? ((e.size + UPDT_MSYS_UNIT - 1) / UPDT_MSYS_UNIT) * UPDT_MSYS_UNIT
                 : written               ? e.size
                                         : p.old.size;
        want.push_back(std::move(x));
    }
    if (!f.msys) {
        // The directory as the write leaves it: the old one with each written entry's new place.
        for (size_t d = 0; d < f.parts.size(); ++d) {
            const Part &dir = f.parts[d];
            if (strcasecmp(dir.name.c_str(), "FIS Directory") != 0 || gPatchInfo[dir.plan].fneedupdate == 1)
                continue;
            std::vector<uint8_t> &bytes = want[d].data;
            for (size_t at = 0; at + korv::flash::kFisEntrySize <= bytes.size() &&
                                !korv::flash::FisEntryFree(bytes.data() + at);
                 at += korv::flash::kFisEntrySize) {
                KORVMTDFISENTRY entry = korv::flash::UnpackFisEntry(bytes.data() + at);
                for (int i = 0; i < gnPartition; ++i) {
                    const UPDTPATCHINFO &e = gPatchInfo[i];
                    if (e.fneedupdate == 1 && strcasecmp(UPDTEntryName(entry).c_str(), e.name) == 0) {
                        entry.flash_base = e.start;
                        entry.size = e.size;
                        entry.data_length = e.datalen;
                        korv::flash::PackFisEntry(entry, bytes.data() + at);
                    }
                }
            }
        }
    }
    return want;
}

std::string DiffersFromNew(const Flash &f, const Expected &x, const Now &now)
{
    if (!now.readable)
        return "cannot be read";
    if (now.size != x.size)
        return "is " + Hex(now.size) + " bytes";
    if (f.msys) {
        if (now.dataLength != x.dataLength)
            return "holds " + Hex(now.dataLength) + " bytes of data";
        return Compare(now.bytes, x.data.data(), x.data.size());
    }
    size_t rest = x.size > x.data.size() ? x.size - x.data.size() : 0;
    return Compare(now.bytes, x.data.data(), x.data.size(), rest);
}

// What the flash holds, said on standard output: 'O' old whole, 'N' new whole, '-' neither; the
// partitions that differ from the old firmware in `differ` (by plan index).
char Judge(const Flash &f, const std::optional<std::vector<Expected>> &want, std::vector<bool> *differ, bool say)
{
    std::vector<KORVMTDFISENTRY> table;
    if (f.msys) {
        table.resize(UPDT_MSYS_PARTITIONS);
        if (UPDTMSysGetPartitionInfo(table.data()) < 0)
            table.clear();
    }
    differ->assign(static_cast<size_t>(gnPartition), false);
    bool oldWhole = true, newWhole = want.has_value();
    for (size_t i = 0; i < f.parts.size(); ++i) {
        const Part &p = f.parts[i];
        Now now = ReadNow(p, table);
        std::string fromOld = DiffersFromOld(f, p, now);
        std::string fromNew = want ? DiffersFromNew(f, (*want)[i], now) : "?";
        if (!fromNew.empty())
            newWhole = false;
        if (fromOld.empty())
            continue;
        oldWhole = false;
        (*differ)[static_cast<size_t>(p.plan)] = true;
        if (say)
            printf("%s (%s) %s%s\n", p.device.c_str(), p.name.c_str(), fromOld.c_str(),
                   !want ? "" : fromNew.empty() ? "; it holds the new firmware's" : "; it holds neither firmware's");
    }
    return oldWhole ? 'O' : newWhole ? 'N' : '-';
}

// A folder without a record: its update never relied on it, since the record is on the disk
// before the first change of the flash and goes first when the folder is removed. So the flash
// holds the old firmware (the run stopped while it copied it) or the one the run settled: the
// package's when each of its images is in its partition, else the old one, which every whole copy
// there must then agree with. Nothing is written.
int WithoutRecord(const std::string &dir, bool msys)
{
    std::vector<KORVMTDFISENTRY> live;
    if (msys) {
        live.resize(UPDT_MSYS_PARTITIONS);
        if (UPDTMSysGetPartitionInfo(live.data()) < 0)
            live.clear();
    } else {
        int size = 0;
        if (KORVMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &size) >= 0 && size > 0) {
            live.resize(static_cast<size_t>(size) / sizeof(KORVMTDFISENTRY));
            int n = KORVMTDGetPartitionInfo(gszDevMtdPartition, live.data(), size, &size);
            live.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
    }
    printf("%s: %s flash of %d partitions, backup %s without a record\n", kProgram, msys ? "MSys" : "RedBoot",
           gnPartition, dir.c_str());
    int images = 0, imagesHeld = 0, copies = 0;
    bool readable = !live.empty(), moved = false, copyDiffers = false;
    for (int i = 0; i < gnPartition && readable; ++i) {
        Part p;
        p.plan = i;
        p.name = gPatchInfo[i].name;
        const char *device = SzUPDTGetDeviceByName(p.name.c_str());
        p.device = device ? device : "";
        const KORVMTDFISENTRY *entry = nullptr;
        for (size_t k = 0; k < live.size(); ++k)
            if (msys ? k == static_cast<size_t>(i) : strcasecmp(UPDTEntryName(live[k]).c_str(), p.name.c_str()) == 0)
                entry = &live[k];
        Now now = ReadNow(p, msys ? live : std::vector<KORVMTDFISENTRY>());
        if (!entry || !now.readable) {
            readable = false;
            break;
        }
        // A window the directory does not describe is one a write was moving.
        if (!msys && now.size != entry->size) {
            moved = true;
            printf("%s (%s) is %s bytes, its directory entry %s\n", p.device.c_str(), p.name.c_str(),
                   Hex(now.size).c_str(), Hex(entry->size).c_str());
            continue;
        }
        const size_t inUse = msys ? now.dataLength : now.bytes.size();
        std::vector<uint8_t> bytes;
        std::string err;
        struct stat st {};
        const std::string image = UPDTImagePath(gPatchInfo[i].file);
        if (lstat(image.c_str(), &st) == 0) {
            ++images;
            // As the write leaves it: the image, then erased flash (RedBoot), and its length as the
            // partition's data length.
            const uint32_t length = msys ? now.dataLength : entry->data_length;
            if (ReadFile(image, &bytes, &err, now.size) && bytes.size() == length &&
                Compare(now.bytes, bytes.data(), bytes.size(), msys ? 0 : now.bytes.size() - bytes.size()).empty())
                ++imagesHeld;
        }
        // A copy is judged only when it is whole: one the run was making when it stopped is not.
        const std::string copy = UPDTBackupFile(UPDTEntryName(*entry));
        if (stat(copy.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == now.size &&
            ReadFile(copy, &bytes, &err, now.size, true)) {
            ++copies;
            std::string differs = Compare(now.bytes, bytes.data(), inUse);
            if (!differs.empty()) {
                copyDiffers = true;
                printf("%s (%s) differs from its copy: it %s\n", p.device.c_str(), p.name.c_str(), differs.c_str());
            }
        }
    }
    if (readable && !moved && images > 0 && imagesHeld == images) {
        printf("%s has no record: its update never wrote the flash, or had settled it. The flash holds the new "
               "firmware whole (each image of the package is in its partition): remove %s (rm -rf) and run the update "
               "again.\n",
               dir.c_str(), dir.c_str());
        return kNoRecord;
    }
    if (readable && !moved && !copyDiffers) {
        printf("%s has no record: its update never wrote the flash, or had settled it. The flash holds the old "
               "firmware (no partition differs from its copy among the %d whole ones there): remove %s (rm -rf) and "
               "run the update again.\n",
               dir.c_str(), copies, dir.c_str());
        return kNoRecord;
    }
    fprintf(stderr, "%s: %s has no record, and the flash holds neither the firmware of its copies nor the package's%s: "
                    "no update of this unit leaves that; nothing is changed, and it must not be written back: have the "
                    "unit restored by other means\n",
            kProgram, dir.c_str(), readable ? "" : " (the flash cannot be read)");
    return kRefused;
}

}  // namespace

int main(int argc, char **argv)
{
    bool dryRun = false;
    std::string backup;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        if (a == "-n")
            dryRun = true;
        else if (!a.empty() && a[0] != '-' && backup.empty())
            backup = a;
        else {
            Usage(stderr);
            return kUsage;
        }
    }
    if (backup.empty())
        backup = kDefaultBackup;
    while (backup.size() > 1 && backup.back() == '/')
        backup.pop_back();
    // The updater's rollback finds the backup as "b@ckup" of its working folder.
    size_t slash = backup.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : backup.substr(0, slash);
    if (backup.substr(slash == std::string::npos ? 0 : slash + 1) != UPDT_BACKUP_DIR) {
        fprintf(stderr, "%s: %s is not a backup folder of the updater (named %s)\n", kProgram, backup.c_str(),
                UPDT_BACKUP_DIR);
        return kUsage;
    }
    if (!korv_inside_sandbox()) {
        fprintf(stderr, "%s: refusing to run outside the device sandbox\n", kProgram);
        return kUsage;
    }

    UPDTResetRunState();
    // The updater's own lock, for as long as this runs: a running update is neither judged nor
    // written over, and none starts while the flash is written back.
    if (bool held = false; UPDTTakeRunLock(kProgram, &held) != 0) {
        if (held) {
            fprintf(stderr,
                    "%s: an update is running (it holds %s); nothing is changed: run %s again once it has ended\n",
                    kProgram, UPDT_RUN_LOCK_FILE, kProgram);
            return kBusy;
        }
        fprintf(stderr,
                "%s: the update lock %s cannot be had (the system log says why); nothing is changed: make it a "
                "plain file of root's, or remove it, then run %s again\n",
                kProgram, UPDT_RUN_LOCK_FILE, kProgram);
        return kNoLock;
    }
    gfJunior = KORVIsJuniorModel() ? 1 : 0;
    UPDTChooseLayout(gfJunior);
    char real[PATH_MAX];
    if (!realpath(folder.c_str(), real) || strlen(real) >= sizeof gszWorkDir || chdir(real) != 0) {
        fprintf(stderr, "%s: the folder of %s cannot be entered; nothing is changed\n", kProgram, backup.c_str());
        return kRefused;
    }
    strcpy(gszWorkDir, real);
    const std::string dir = std::string(gszWorkDir) + "/" UPDT_BACKUP_DIR;

    Flash f;
    f.msys = KORVSyscallFlagGet() == 1;
    if (f.msys && gnPartition != UPDT_MSYS_PARTITIONS) {
        fprintf(stderr, "%s: an MSys flash needs the layout of eight partitions; nothing is changed\n", kProgram);
        return kRefused;
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "%s: there is no backup folder %s; nothing is changed\n", kProgram, dir.c_str());
        return kRefused;
    }
    std::string why;
    korv::flash::BackupRecord record;
    switch (UPDTReadBackupRecord(dir, &record, &why)) {
    case UPDTRecordState::Absent:
        return WithoutRecord(dir, f.msys);
    case UPDTRecordState::Damaged:
        fprintf(stderr, "%s: the backup in %s cannot be trusted: %s; nothing is changed, and it must not be written "
                        "back\n",
                kProgram, dir.c_str(), why.c_str());
        return kRefused;
    case UPDTRecordState::Whole:
        break;
    }
    if (!LoadBackup(dir, record, &f, &why)) {
        fprintf(stderr, "%s: the backup in %s is not whole: %s; nothing is changed, and it must not be written back\n",
                kProgram, dir.c_str(), why.c_str());
        return kRefused;
    }
    auto want = NewFirmware(f);
    printf("%s: %s flash of %d partitions, backup %s, package %s\n", kProgram, f.msys ? "MSys" : "RedBoot",
           gnPartition, dir.c_str(), want ? "beside it" : "not beside it");

    std::vector<bool> differ;
    char holds = Judge(f, want, &differ, true);
    if (holds == 'O') {
        printf("The flash holds the old firmware whole: remove %s (rm -rf) and run the update again.\n", dir.c_str());
        return kWhole;
    }
    if (holds == 'N') {
        printf("The flash holds the new firmware whole: remove %s (rm -rf) and run the update again.\n", dir.c_str());
        return kWhole;
    }
    if (dryRun) {
        printf("The flash holds neither firmware whole: run %s %s to write the old one back; nothing was written.\n",
               kProgram, dir.c_str());
        return kNeither;
    }

    for (size_t i = 0; i < f.parts.size(); ++i)
        if (f.msys || differ[static_cast<size_t>(f.parts[i].plan)])
            printf("writing back %s (%s) from %s\n", f.parts[i].device.c_str(), f.parts[i].name.c_str(),
                   UPDTBackupFile(UPDTEntryName(f.parts[i].old)).c_str());
    fflush(stdout);
    // MSys: the old table first (a re-partition, each partition then written to its old length).
    int restored = f.msys ? UPDTMSysRollBack(f.oldEntries.data(), UPDT_MSYS_PARTITIONS, 1, 0)
                          : UPDTRestorePartitions(f.oldEntries.data(), static_cast<int>(f.oldEntries.size()),
                                                  differ, kProgram);
    // Read back and compared, every partition.
    holds = Judge(f, want, &differ, true);
    if (holds == 'O') {
        printf("The old firmware is written back whole: remove %s (rm -rf) and run the update again.\n", dir.c_str());
        return kWhole;
    }
    printf("The flash still holds neither firmware whole (the write-back %s): run %s %s again; keep %s.\n",
           restored == 0 ? "did not hold" : "failed", kProgram, dir.c_str(), dir.c_str());
    return kNotRestored;
}
