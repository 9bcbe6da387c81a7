// korv-rollback over a kept "b@ckup": a backup that is not whole, or whose record or old layout
// cannot be trusted, is refused with the flash untouched; one without a record says which
// firmware the flash holds; -n says which firmware the flash holds and changes nothing; the
// write-back puts every window, byte and directory entry back, and a second run finishes a
// write-back that a fault stopped.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_tree.h"
#include "flash_tree.h"
#include "korv/mtd.h"
#include "korv/platform.h"
#include "korv/simctl.h"
#include "korv_flash_records.h"
#include "korv_le32.h"
#include "korvtest.h"
#include "updater.h"
#include "updater_backup_record.h"
#include "updater_msys.h"
#include "updater_run.h"
#include "updater_unit.h"

namespace ctl = korvsim::ctl;
using korvtest::file_exists;
using korvtest::read_file;

namespace {

const char kWork[] = "/volume1/upd@te";
const char kBackup[] = "/volume1/upd@te/b@ckup";
const std::string kTool = KORV_BINARY_DIR "/bin/korv-rollback";
constexpr uint32_t kUnit = 16384;

struct ToolRun {
    int status;
    std::string out;
};

ToolRun rollback(const std::string &args = "")
{
    ToolRun r;
    r.status = korvtest::run_shell(kTool + (args.empty() ? "" : " " + args) + " 2>&1", &r.out);
    return r;
}

// Every window with its place, size, lock, data length and bytes (MSys: the bytes in use).
struct Flash {
    std::vector<ctl::WindowInfo> windows;
    std::vector<std::vector<uint8_t>> bytes;
};

Flash flash(bool msys = false)
{
    Flash f;
    f.windows = ctl::windows();
    for (const auto &w : f.windows) {
        std::vector<uint8_t> b = ctl::read_window(w.index);
        if (msys)
            b.resize(w.data_length);
        f.bytes.push_back(b);
    }
    return f;
}

// "" when the two flashes are the same, else the first window that differs.
std::string differs(const Flash &a, const Flash &b)
{
    if (a.windows.size() != b.windows.size())
        return "window count";
    for (size_t i = 0; i < a.windows.size(); ++i) {
        const auto &x = a.windows[i], &y = b.windows[i];
        if (x.index != y.index || x.base != y.base || x.size != y.size || x.data_length != y.data_length)
            return "/dev/mtd" + std::to_string(x.index) + " window";
        if (a.bytes[i] != b.bytes[i])
            return "/dev/mtd" + std::to_string(x.index) + " bytes";
    }
    return "";
}

const char *const kNames[] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz",
                              "vendor", "korvcfg", "RedBoot Config", "FIS Directory"};

// The record of the "b@ckup" that lies there, as the updater writes it once its copies are made.
void keep_record(bool msys, bool junior)
{
    updatertest::reset_run_state();
    UPDTChooseLayout(junior ? 1 : 0);
    std::vector<KORVMTDFISENTRY> entries(UPDT_MSYS_PARTITIONS);
    if (msys)
        ASSERT_EQ(UPDTMSysGetPartitionInfo(entries.data()), UPDT_MSYS_PARTITIONS);
    else
        entries = updatertest::read_directory();
    gEraseBlockSize = msys ? kUnit : ctl::chip()->erase_size;
    ASSERT_EQ(UPDTKeepBackupRecord(msys ? korv::flash::kBackupMSys : korv::flash::kBackupRedBoot, entries.data(),
                                   static_cast<int>(entries.size())),
              0)
        << korvtest::syslog_dump();
}

// "b@ckup" as the updater's backup leaves it: each window whole as "mtd_NAME", on an MSys flash
// the partition table's sizes and data lengths, and the record of them all.
void keep_backup(bool msys, bool junior = false)
{
    korvtest::make_dirs(kBackup);
    std::string table;
    for (const auto &w : ctl::windows()) {
        std::vector<uint8_t> b = ctl::read_window(w.index);
        const std::string &name = updatertest::layout_parts(junior)[static_cast<size_t>(w.index)].name;
        korvtest::write_file(std::string(kBackup) + "/mtd_" + name, std::string(b.begin(), b.end()));
        uint8_t words[8];
        korv::Le32Put(words, w.size);
        korv::Le32Put(words + 4, w.data_length);
        table.append(reinterpret_cast<char *>(words), 8);
    }
    if (msys)
        korvtest::write_file(std::string(kBackup) + "/msys_table", table);
    keep_record(msys, junior);
}

// The record rewritten whole (its trailer made anew) after `change`: a record that holds together
// but says what `change` made it say.
void change_record(const std::function<void(korv::flash::BackupRecord &)> &change)
{
    korv::flash::BackupRecord record;
    std::string why;
    ASSERT_EQ(UPDTReadBackupRecord(kBackup, &record, &why), UPDTRecordState::Whole) << why;
    change(record);
    std::vector<uint8_t> raw = korv::flash::PackBackupRecord(record);
    uint8_t trailer[korv::flash::kDigestSize];
    UPDTDigest(raw.data(), raw.size(), trailer);
    raw.insert(raw.end(), trailer, trailer + sizeof trailer);
    korvtest::write_file(std::string(kBackup) + "/record", std::string(raw.begin(), raw.end()));
}

korv::flash::BackupEntry &entry_of(korv::flash::BackupRecord &record, const std::string &name)
{
    for (auto &e : record.entries)
        if (name == e.name)
            return e;
    throw std::runtime_error("no entry " + name);
}

void lay_out_redboot()
{
    updatertest::lay_out_unit(100, {{"zImage", 0xA000}, {"rd.bin", 0x9345}});
    keep_backup(false);
}

// What a killed write of a plan that grows zImage by two blocks leaves: zImage's window
// enlarged over rd.gz's first blocks and half written, those blocks erased.
void half_written_growth()
{
    auto w1 = *ctl::window(1);
    uint32_t erase = ctl::chip()->erase_size;
    ASSERT_EQ(KORVMTDModifyPartitionSize("/dev/mtd1", w1.base, w1.size + 2 * erase), 0);
    ASSERT_TRUE(ctl::fill_window(1, 0, w1.size + 2 * erase, 0xFF));
    ASSERT_TRUE(ctl::fill_window(1, 0, 0x3000, 0x00));
}

TEST(KorvRollback, HelpSaysWhatItDoesAndItsExitCodes)
{
    ToolRun r = rollback("--help");
    EXPECT_EQ(r.status, 0);
    for (const char *part : {"usage: korv-rollback [-n] [BACKUP]", "/volume1/upd@te/b@ckup", "-n ",
                             "  3  no backup folder", "  6  the folder has no record"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    EXPECT_EQ(rollback("-x").status, 2);
    EXPECT_EQ(rollback("/volume1/upd@te/backup").status, 2);
}

// A backup that is not whole, or that cannot be trusted: each refused with code 3, the flash left
// as the kill left it.
struct Refusal {
    const char *name;
    std::function<void()> spoil;
    const char *says;
    bool msys = false;
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

void lay_out_msys();
void repartition(const std::vector<uint32_t> &units);

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, ChangeNothing)
{
    const Refusal &c = GetParam();
    if (c.msys) {
        lay_out_msys();
        repartition({4, 11, 5, 8, 1, 1, 1, 1});
        ASSERT_TRUE(ctl::fill_window(1, 0, 0x8000, 0x5A));
    } else {
        lay_out_redboot();
        half_written_growth();
    }
    c.spoil();
    const Flash before = flash(c.msys);
    ctl::clear_requests();
    ToolRun r = rollback();
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nothing is changed"), std::string::npos) << r.out;
    EXPECT_EQ(differs(before, flash(c.msys)), "");
    for (const char *request : {"MEMERASE", "MTD_SET_PARTITION", "MTD_SET_FIS_ENTRY", "MSYS_FORMAT"})
        EXPECT_TRUE(ctl::requests("", request).empty()) << request;
}

const std::string kCopy = std::string(kBackup) + "/mtd_";
constexpr off_t kTiB = off_t(1) << 40;

INSTANTIATE_TEST_SUITE_P(
    Backup, Refusals,
    testing::Values(
        Refusal{"NoBackupFolder", [] { korvtest::remove_tree(kBackup); }, "there is no backup folder"},
        // A power cut before the copies reached the disk leaves them empty.
        Refusal{"CopiesCutToNothing",
                [] {
                    for (const char *n : kNames) {
                        if (std::string(n) != "FIS Directory") {
                            ASSERT_EQ(truncate((kCopy + n).c_str(), 0), 0);
                        }
                    }
                },
                "holds 0 bytes, not "},
        Refusal{"DirectoryCopyEmpty", [] { ASSERT_EQ(truncate((kCopy + "FIS Directory").c_str(), 0), 0); },
                "mtd_FIS Directory holds 0 bytes, not 65536"},
        Refusal{"DirectoryCopyErased",
                [] { korvtest::write_file(kCopy + "FIS Directory", std::string(0x10000, '\xff')); },
                "mtd_FIS Directory is not the copy the update made"},
        Refusal{"CopyShort", [] { ASSERT_EQ(truncate((kCopy + "rd.gz").c_str(), 100), 0); },
                "mtd_rd.gz holds 100 bytes"},
        Refusal{"CopyMissing", [] { ASSERT_EQ(unlink((kCopy + "korvcfg").c_str()), 0); }, "mtd_korvcfg cannot be read"},
        Refusal{"CopyIsAFifo",
                [] {
                    ASSERT_EQ(unlink((kCopy + "vendor").c_str()), 0);
                    ASSERT_EQ(mkfifo((kCopy + "vendor").c_str(), 0644), 0);
                },
                "mtd_vendor is not a plain file"},
        // Damaged within their sizes: written back, they would be read back equal to themselves.
        Refusal{"CopyWith16BytesChanged",
                [] {
                    std::string copy = read_file(kCopy + "vendor");
                    for (size_t i = 0x200; i < 0x210; ++i)
                        copy[i] = static_cast<char>(copy[i] ^ 0x5A);
                    korvtest::write_file(kCopy + "vendor", copy);
                },
                "mtd_vendor is not the copy the update made"},
        Refusal{"CopyWhoseSecondHalfIsZeros",
                [] {
                    std::string copy = read_file(kCopy + "rd.gz");
                    std::fill(copy.begin() + static_cast<long>(copy.size() / 2), copy.end(), '\0');
                    korvtest::write_file(kCopy + "rd.gz", copy);
                },
                "mtd_rd.gz is not the copy the update made"},
        // Read into memory only once its size is the record's.
        Refusal{"SparseCopyOf1TiB", [] { ASSERT_EQ(truncate((kCopy + "zImage").c_str(), kTiB), 0); },
                "mtd_zImage holds 1099511627776 bytes, not "},
        Refusal{"RecordDamaged",
                [] {
                    std::string record = read_file(std::string(kBackup) + "/record");
                    record[20] = static_cast<char>(record[20] ^ 1);
                    korvtest::write_file(std::string(kBackup) + "/record", record);
                },
                "record is damaged (its SHA-256 differs)"},
        Refusal{"SparseRecordOf1TiB", [] { ASSERT_EQ(truncate((std::string(kBackup) + "/record").c_str(), kTiB), 0); },
                "record holds 1099511627776 bytes, no record's size"},
        // An old directory the flash cannot hold, in a record that holds together: written back,
        // rd.gz's window would be moved over zImage and erased through it.
        Refusal{"DirectoryEntriesOverlap",
                [] {
                    change_record([](korv::flash::BackupRecord &r) {
                        const auto &kernel = entry_of(r, "zImage");
                        entry_of(r, "rd.gz").flash_base = kernel.flash_base + kernel.size / 2;
                    });
                },
                "partition [zImage] at 0xFF800000 of 0x00200000 bytes overlaps [rd.gz]"},
        Refusal{"DirectoryEntryUnaligned",
                [] { change_record([](korv::flash::BackupRecord &r) { entry_of(r, "rd.gz").size -= 0x1000; }); },
                "partition [rd.gz] at 0xFFA00000 of 0x002FF000 bytes is not on the bounds of its 0x00010000-byte "
                "erase blocks"},
        Refusal{"DirectoryEntryOutsideTheChip",
                [] {
                    change_record([](korv::flash::BackupRecord &r) {
                        auto &part = entry_of(r, "AllLib.tgz");
                        part.flash_base = entry_of(r, "zImage").flash_base - part.size;
                    });
                },
                "partition [AllLib.tgz] at 0xFF580000 of 0x00280000 bytes leaves the flash"},
        Refusal{"DirectoryEntryOfSizeZero",
                [] { change_record([](korv::flash::BackupRecord &r) { entry_of(r, "korvcfg").size = 0; }); },
                "partition [korvcfg] at 0xFFF90000 of 0x00000000 bytes has no erase block"},
        Refusal{"MSysTableOf1TiB",
                [] { ASSERT_EQ(truncate((std::string(kBackup) + "/msys_table").c_str(), kTiB), 0); },
                "msys_table holds 1099511627776 bytes, not 64", true},
        Refusal{"MSysSparseCopyOf1TiB", [] { ASSERT_EQ(truncate((kCopy + "AllLib.tgz").c_str(), kTiB), 0); },
                "mtd_AllLib.tgz holds 1099511627776 bytes, not 131072", true},
        Refusal{"MSysTableOfPartUnits",
                [] {
                    change_record([](korv::flash::BackupRecord &r) {
                        r.entries[2].size -= 0x200;
                        r.entries[2].copy_length -= 0x200;
                    });
                },
                "partition [rd.gz] at 0x00030000 of 0x0001FE00 bytes is not on the bounds", true}),
    [](const testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// A folder without a record was never relied on: its run stopped while it made the copies, or had
// settled the flash. The command says which firmware the flash holds and that the folder goes,
// with its own exit code, and writes nothing; a flash that holds neither cannot come from such a
// run and is refused.
struct Recordless {
    const char *name;
    std::function<void()> leave;
    int status;
    const char *says;
    bool msys = false;
};

void PrintTo(const Recordless &r, std::ostream *os)
{
    *os << r.name;
}

void remove_record()
{
    ASSERT_EQ(unlink((std::string(kBackup) + "/record").c_str()), 0);
}

class WithoutRecord : public testing::TestWithParam<Recordless> {};

TEST_P(WithoutRecord, SaysWhichFirmwareTheFlashHoldsAndWritesNothing)
{
    const Recordless &c = GetParam();
    c.leave();
    const Flash before = flash(c.msys);
    ctl::clear_requests();
    for (const char *args : {"-n", ""}) {
        ToolRun r = rollback(args);
        EXPECT_EQ(r.status, c.status) << args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    EXPECT_EQ(differs(before, flash(c.msys)), "");
    for (const char *request : {"MEMERASE", "MTD_SET_PARTITION", "MTD_SET_FIS_ENTRY", "MSYS_FORMAT"})
        EXPECT_TRUE(ctl::requests("", request).empty()) << request;
}

const char kOld[] = "has no record: its update never wrote the flash, or had settled it. The flash holds the old "
                    "firmware";
const char kNew[] = "has no record: its update never wrote the flash, or had settled it. The flash holds the new "
                    "firmware whole";

INSTANTIATE_TEST_SUITE_P(
    Backup, WithoutRecord,
    testing::Values(
        // Stopped in the copy of rd.gz: its copy part made, the later ones missing.
        Recordless{"StoppedWhileCopying",
                   [] {
                       lay_out_redboot();
                       remove_record();
                       ASSERT_EQ(truncate((kCopy + "rd.gz").c_str(), 0x10000), 0);
                       for (const char *n : {"AllLib.tgz", "vendor", "korvcfg", "RedBoot Config", "RedBoot",
                                             "FIS Directory"})
                           ASSERT_EQ(unlink((kCopy + n).c_str()), 0);
                   },
                   6, kOld},
        Recordless{"MSysStoppedWhileCopying",
                   [] {
                       lay_out_msys();
                       remove_record();
                       ASSERT_EQ(unlink((std::string(kBackup) + "/msys_table").c_str()), 0);
                       ASSERT_EQ(unlink((kCopy + "FIS Directory").c_str()), 0);
                   },
                   6, kOld, true},
        // Stopped as it removed the backup of an update that ended well: copies gone.
        Recordless{"SettledWithTheNewFirmware",
                   [] {
                       lay_out_redboot();
                       korvtest::remove_tree(kBackup);
                       korvtest::install_updater();
                       updatertest::install_keeping_rm();
                       ASSERT_EQ(updatertest::run_updater().status, 0) << korvtest::syslog_dump();
                       ASSERT_EQ(korvtest::run_shell(std::string("/.korvsim/tools/cp -a ") + updatertest::kKeptBackup +
                                                     " " + kBackup),
                                 0);
                       remove_record();
                       for (const char *n : {"zImage", "korvcfg"})
                           ASSERT_EQ(unlink((kCopy + n).c_str()), 0);
                   },
                   6, kNew},
        // zImage's window moved and its first bytes written: no update leaves that without a record.
        Recordless{"FlashHoldsNeither",
                   [] {
                       lay_out_redboot();
                       half_written_growth();
                       remove_record();
                   },
                   3, "has no record, and the flash holds neither the firmware of its copies nor the package's"}),
    [](const testing::TestParamInfo<Recordless> &i) { return std::string(i.param.name); });

TEST(KorvRollback, ReportOnlySaysWhatTheFlashHolds)
{
    lay_out_redboot();
    ToolRun r = rollback("-n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("The flash holds the old firmware whole: remove /volume1/upd@te/b@ckup"), std::string::npos)
        << r.out;

    half_written_growth();
    const Flash before = flash();
    r = rollback("-n " + std::string(kBackup));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("/dev/mtd1 (zImage) is 0x"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("/dev/mtd5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The flash holds neither firmware whole"), std::string::npos) << r.out;
    EXPECT_EQ(differs(before, flash()), "");
}

TEST(KorvRollback, NewFirmwareWholeIsLeftAsItIs)
{
    lay_out_redboot();
    korvtest::remove_tree(kBackup);
    korvtest::install_updater();
    updatertest::install_keeping_rm();
    ASSERT_EQ(updatertest::run_updater().status, 0) << korvtest::syslog_dump();
    ASSERT_EQ(korvtest::run_shell(std::string("/.korvsim/tools/cp -a ") + updatertest::kKeptBackup + " " + kBackup), 0);
    const Flash before = flash();
    for (const char *args : {"-n", ""}) {
        ToolRun r = rollback(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("/dev/mtd1 (zImage) differs from byte"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("it holds the new firmware's"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("The flash holds the new firmware whole"), std::string::npos) << r.out;
    }
    EXPECT_EQ(differs(before, flash()), "");
}

TEST(KorvRollback, WritesTheOldFirmwareBackAndFinishesAfterAFault)
{
    lay_out_redboot();
    const Flash old = flash();
    half_written_growth();
    // The first run stops at the erase of rd.gz: its window is back, its bytes not.
    ctl::fail_request("/dev/mtd2", "MEMERASE", EIO, true);
    ToolRun first = rollback();
    EXPECT_EQ(first.status, 4) << first.out;
    EXPECT_NE(first.out.find("run korv-rollback /volume1/upd@te/b@ckup again"), std::string::npos) << first.out;
    EXPECT_NE(differs(old, flash()), "");

    ToolRun second = rollback();
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("writing back /dev/mtd2 (rd.gz)"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("The old firmware is written back whole: remove /volume1/upd@te/b@ckup (rm -rf) and "
                              "run the update again."),
              std::string::npos)
        << second.out;
    EXPECT_EQ(differs(old, flash()), "");
    // dd's statistics of the write-back are in the system log, not among the tool's lines.
    EXPECT_EQ(second.out.find("records"), std::string::npos) << second.out;
    EXPECT_TRUE(korvtest::syslog_contains("[dd] ")) << korvtest::syslog_dump();
    // Only what differed was written: the fixed partitions saw no erase.
    EXPECT_TRUE(ctl::requests("/dev/mtd5", "MEMERASE").empty());
    EXPECT_EQ(rollback("-n").status, 0);
}

// A junior unit: six partitions, the directory on /dev/mtd5.
TEST(KorvRollback, JuniorUnitGetsItsSixPartitionsBack)
{
    korvtest::UpdateTree t;
    t.junior_hw = true;
    t.package.images = {{"zImage", 0xA000}};
    korvtest::build_update_tree(t);
    keep_backup(false, true);
    const Flash old = flash();
    ASSERT_TRUE(ctl::fill_window(3, 0, 0x100, 0x00));  // vendor
    ASSERT_TRUE(ctl::fill_window(5, 0x20, 0x10, 0xFF));  // a directory entry cut
    ToolRun r = rollback();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("RedBoot flash of 6 partitions"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("writing back /dev/mtd3 (vendor)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("writing back /dev/mtd5 (FIS Directory)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("writing back /dev/mtd1"), std::string::npos) << r.out;
    EXPECT_EQ(differs(old, flash()), "");
}

// An update that holds its lock is neither judged nor written over.
TEST(KorvRollback, RefusedWhileAnUpdateRuns)
{
    lay_out_redboot();
    half_written_growth();
    const Flash before = flash();
    int fd = open("/tmp/update.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    for (const char *args : {"-n", ""}) {
        ToolRun r = rollback(args);
        EXPECT_EQ(r.status, 5) << r.out;
        EXPECT_NE(r.out.find("an update is running"), std::string::npos) << r.out;
    }
    EXPECT_EQ(differs(before, flash()), "");
    close(fd);
    EXPECT_EQ(rollback().status, 0);
}

// An MSys flash of 32 units, cut anew by a write that did not end.
void lay_out_msys()
{
    korvtest::UpdateTree t;
    t.flash = korvtest::UpdateTree::Flash::MSys;
    t.msys.units = {4, 8, 8, 8, 1, 1, 1, 1};
    t.msys.data_lengths = {0x9000, 0x12345, 0x16000, 0x1A000, 0x4000, 0x2000, 0x4000, 0x800};
    t.package.images = {{"zImage", 0x22100}};
    korvtest::build_update_tree(t);
    keep_backup(true);
}

void repartition(const std::vector<uint32_t> &units)
{
    int fd = korv_plat_open("/dev/mtd0", O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t record[32];
    for (size_t i = 0; i < 8; ++i)
        korv::Le32Put(record + 4 * i, units[i]);
    EXPECT_EQ(korv_plat_ioctl(fd, KORV_MSYS_FORMAT, reinterpret_cast<void *>(uintptr_t{967})), 0);
    EXPECT_EQ(korv_plat_ioctl(fd, KORV_MSYS_PARTITION, record), 0);
    korv_plat_close(fd);
}

TEST(KorvRollback, MSysGetsItsOldTableAndDataLengthsBack)
{
    lay_out_msys();
    const Flash old = flash(true);
    repartition({4, 11, 5, 8, 1, 1, 1, 1});
    ASSERT_TRUE(ctl::fill_window(1, 0, 0x8000, 0x5A));

    ToolRun report = rollback("-n");
    EXPECT_EQ(report.status, 1) << report.out;
    EXPECT_NE(report.out.find("MSys flash of 8 partitions"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("/dev/mtd0 (RedBoot) holds 0x00000000 bytes of data"), std::string::npos)
        << report.out;
    EXPECT_NE(report.out.find("/dev/mtd2 (rd.gz) is 0x00014000 bytes"), std::string::npos) << report.out;

    ctl::fail_request("/dev/mtd0", "MSYS_PARTITION", EIO, true);
    EXPECT_EQ(rollback().status, 4);
    ToolRun r = rollback();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(differs(old, flash(true)), "");
    EXPECT_EQ(rollback("-n").status, 0);
}

TEST(KorvRollback, MSysBackupWithoutItsTableIsRefused)
{
    lay_out_msys();
    ASSERT_EQ(unlink((std::string(kBackup) + "/msys_table").c_str()), 0);
    repartition({4, 11, 5, 8, 1, 1, 1, 1});
    const Flash before = flash(true);
    ToolRun r = rollback();
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("msys_table cannot be read"), std::string::npos) << r.out;
    EXPECT_EQ(differs(before, flash(true)), "");
}

// The table the copies cannot hold is part of the backup: when it cannot be kept the run stops
// with code 15 before the flash is touched.
TEST(KorvRollback, MSysRunThatCannotKeepItsTableStopsBeforeTheFlash)
{
    lay_out_msys();
    korvtest::remove_tree(kBackup);
    korvtest::install_updater();
    korvtest::install_program("/bin/dd", "#!/bin/sh\n"
                                         "mkdir -p /volume1/upd@te/b@ckup/msys_table\n"
                                         "exec /.korvsim/tools/dd \"$@\"\n");
    const Flash before = flash(true);
    auto r = updatertest::run_updater();
    EXPECT_EQ(r.status, 15);
    EXPECT_TRUE(korvtest::syslog_has_pattern("UPDTMSysKeepTable(<L>): cannot keep the partition table in "
                                             "[/volume1/upd@te/b@ckup/msys_table], errno = 21"))
        << korvtest::syslog_dump();
    EXPECT_EQ(differs(before, flash(true)), "");
}

// A run that ends well leaves no sentence of an earlier one (a kept backup, a reboot to make).
TEST(KorvRollback, AWellEndedRunClearsTheSentenceOfAnEarlierOne)
{
    lay_out_redboot();
    korvtest::remove_tree(kBackup);
    korvtest::install_updater();
    korvtest::write_file("/tmp/update.message",
                         "extramsg=\"A copy of the old firmware from an earlier update is kept in "
                         "/volume1/upd@te/b@ckup.\"\n");
    ASSERT_EQ(updatertest::run_updater().status, 0) << korvtest::syslog_dump();
    EXPECT_EQ(read_file("/tmp/update.message").find("extramsg"), std::string::npos);
}

}  // namespace

namespace {

// A write-back whose dd ends 0 but leaves 16 wrong bytes in zImage is not the old firmware: the
// flash read back after it says so, exit 4, and the backup is to be kept.
TEST(KorvRollback, WriteBackThatReadsBackWrongIsNotWhole)
{
    for (bool msys : {false, true}) {
        SCOPED_TRACE(msys ? "MSys" : "RedBoot");
        if (msys) {
            lay_out_msys();
            repartition({4, 11, 5, 8, 1, 1, 1, 1});
        } else {
            lay_out_redboot();
            half_written_growth();
        }
        korvtest::install_program("/bin/dd", "#!/bin/sh\n"
                                             "/.korvsim/tools/dd \"$@\" || exit\n"
                                             "for arg; do\n"
                                             "  case \"$arg\" in if=*/b@ckup/mtd_zImage)\n"
                                             "    printf 0123456789abcdef |"
                                             " /.korvsim/tools/dd of=/dev/mtd1 bs=1 seek=32 conv=notrunc 2>/dev/null ;;\n"
                                             "  esac\n"
                                             "done\n"
                                             "exit 0\n");
        ToolRun r = rollback();
        EXPECT_EQ(r.status, 4) << r.out;
        EXPECT_NE(r.out.find("/dev/mtd1 (zImage) differs from byte 0x00000020"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("The flash still holds neither firmware whole (the write-back did not hold)"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("written back whole"), std::string::npos) << r.out;
        EXPECT_TRUE(file_exists(std::string(kBackup) + "/mtd_zImage"));
    }
}

// Something at the lock's name that cannot be locked is not a running update: its own sentence
// and exit 7, nothing changed.
TEST(KorvRollback, LockThatCannotBeHadIsNotARunningUpdate)
{
    lay_out_redboot();
    half_written_growth();
    const Flash before = flash();
    korvtest::make_dirs("/tmp/update.lock");
    for (const char *args : {"-n", ""}) {
        ToolRun r = rollback(args);
        EXPECT_EQ(r.status, 7) << r.out;
        EXPECT_NE(r.out.find("the update lock /tmp/update.lock cannot be had"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("an update is running"), std::string::npos) << r.out;
    }
    EXPECT_EQ(differs(before, flash()), "");
    korvtest::remove_tree("/tmp/update.lock");
    EXPECT_EQ(rollback().status, 0);
}

}  // namespace
