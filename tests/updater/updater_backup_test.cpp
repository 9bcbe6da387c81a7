// The backup of the flash: every partition of the directory as one file of "b@ckup", made anew
// for each run, with its progress; and what stops it.
#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "device_tree.h"
#include "file_calls.h"
#include "flash_tree.h"
#include "korv/simctl.h"
#include "korvtest.h"
#include "progress_recorder.h"
#include "updater_flash.h"
#include "updater_patch.h"

namespace ctl = korvsim::ctl;
using updatertest::ProgressValue;

namespace {

// Turns a window's bytes into a string, so they compare directly with what read_file returns and a
// mismatch prints as text.
std::string bytes_of(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

// The progress expected from a backup of the given number of copies: one 'P' value for each, from
// 30 upward in steps of 5. For example, three copies give 30, 35, 40 and eight give 30 up to 65.
std::vector<ProgressValue> backup_values(int entries)
{
    std::vector<ProgressValue> v;
    for (int i = 0; i < entries; ++i)
        v.push_back({'P', 30 + 5 * i});
    return v;
}

// One flash layout to back up, and the copy names it should give: "mtd_" followed by each
// partition name.
struct Layout {
    const char *name;
    bool junior;
    std::vector<std::string> files;
};

void PrintTo(const Layout &l, std::ostream *os)
{
    *os << l.name;
}

class Backup : public testing::TestWithParam<Layout> {};

TEST_P(Backup, EveryPartitionWhole)
{
    const Layout &l = GetParam();
    korvtest::RedBootOptions flash;
    flash.junior = l.junior;
    // The parts returned here are what the copies are checked against, each by the window at its
    // index.
    auto parts = korvtest::build_redboot_flash(flash);
    korvtest::build_package({});
    updatertest::enter_layout(l.junior);
    // What an earlier run left is not kept.
    korvtest::write_file("/volume1/upd@te/b@ckup/mtd_stale", "old");
    // The entries are read after the stale file is written, so the backup starts with something
    // already in "b@ckup".
    auto entries = updatertest::read_directory();
    korvtest::syslog_clear();

    updatertest::ProgressRecorder progress;
    ASSERT_EQ(UPDTBackupOldPartition(entries.data(), static_cast<int>(entries.size())), 0)
        << korvtest::syslog_dump();
    // The recorder collects every progress value reported during the backup, and stop returns them
    // in order.
    EXPECT_EQ(progress.stop(), backup_values(static_cast<int>(l.files.size())));

    EXPECT_FALSE(korvtest::file_exists("/volume1/upd@te/b@ckup/mtd_stale"));
    // Asserted rather than expected, so the loop below checks each expected copy and no more.
    ASSERT_EQ(parts.size(), l.files.size());
    for (const auto &p : parts) {
        std::string file = "/volume1/upd@te/b@ckup/mtd_" + p.name;
        EXPECT_NE(std::find(l.files.begin(), l.files.end(), "mtd_" + p.name), l.files.end()) << p.name;
        EXPECT_EQ(korvtest::read_file(file), bytes_of(ctl::read_window(p.index))) << file;
        // On the disk before the flash changes: a power cut in the write finds it there.
        EXPECT_EQ(korvtest::file_calls(korvtest::FileCall::kFsync, file), 1) << file;
    }
    // ... and so are the copies' names in the folder, and the folder's own in the working folder.
    EXPECT_EQ(korvtest::file_calls(korvtest::FileCall::kFsync, "/volume1/upd@te/b@ckup"), 1);
    EXPECT_EQ(korvtest::file_calls(korvtest::FileCall::kFsync, "/volume1/upd@te"), 1);
    EXPECT_TRUE(korvtest::syslog_has_pattern(
        "szCmd=[/bin/rm -rf /volume1/upd@te/b@ckup; /bin/mkdir -p /volume1/upd@te/b@ckup]"));
    // "RedBoot Config" is fifth of six in the Junior list and seventh of eight in the other.
    // Copied in that order, it reads from mtd4 or mtd6.
    std::string config = l.junior ? "4" : "6";
    EXPECT_TRUE(korvtest::syslog_has_pattern("UPDTBackupOldPartition(<L>): command=[/bin/dd if=\"/dev/mtd" + config +
                                             "\" of=\"/volume1/upd@te/b@ckup/mtd_RedBoot Config\" bs=16384]"))
        << korvtest::syslog_dump();
}

INSTANTIATE_TEST_SUITE_P(Layouts, Backup,
                         testing::Values(Layout{"EightPartitions", false,
                                                {"mtd_RedBoot", "mtd_zImage", "mtd_rd.gz", "mtd_AllLib.tgz",
                                                 "mtd_vendor", "mtd_korvcfg", "mtd_RedBoot Config",
                                                 "mtd_FIS Directory"}},
                                         Layout{"Junior", true,
                                                {"mtd_RedBoot", "mtd_zImage", "mtd_rd.gz", "mtd_vendor",
                                                 "mtd_RedBoot Config", "mtd_FIS Directory"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The shell reads nothing of a working directory's name inside the dd commands.
TEST(BackupPaths, HostileWorkingDirectory)
{
    korvtest::build_redboot_flash();
    korvtest::Package package;
    package.dir = "/volume1/it's \"new\" $(touch /tmp/pwned) `x` \\";
    korvtest::build_package(package);
    updatertest::enter_layout(false);
    // Set after enter_layout, so the backup goes under the hostile folder and not the usual
    // working folder.
    snprintf(gszWorkDir, sizeof gszWorkDir, "%s", package.dir.c_str());
    auto entries = updatertest::read_directory();
    ASSERT_EQ(UPDTBackupOldPartition(entries.data(), static_cast<int>(entries.size())), 0)
        << korvtest::syslog_dump();
    EXPECT_EQ(korvtest::read_file(package.dir + "/b@ckup/mtd_zImage"), bytes_of(ctl::read_window(1)));
    // If the shell had run the $( ) in the folder name, this file would exist.
    EXPECT_FALSE(korvtest::file_exists("/tmp/pwned"));
}

// One way the backup can stop, with what it leaves behind and what it logs.
struct FailCase {
    std::string name;
    std::function<void()> setup;  // after the flash and the package
    int files;                    // backup files made before it stopped
    std::vector<ProgressValue> progress;
    std::string message;          // "<L>": a line number
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<FailCase> FailCases()
{
    // files counts copies on disk, including one that failed its check, while progress counts only
    // copies that passed. For example, a short copy of mtd3 leaves 4 files but 3 values (30, 35,
    // 40).
    return {
        {"DdFailsOnTheFourthDevice", [] { updatertest::install_failing_dd("if=/dev/mtd3"); }, 3, backup_values(3),
         "UPDTExecute(<L>): failed to execute cmd=[/bin/dd if=\"/dev/mtd3\" of=\"/volume1/upd@te/b@ckup/"
         "mtd_AllLib.tgz\" bs=16384], ret = 1"},
        {"DirectoryListsAPartitionWithoutDevice",
         [] {
             auto fis = ctl::read_fis(7);
             // An entry with no device, placed third: the two entries before it are copied, then
             // the lookup fails.
             fis.insert(fis.begin() + 2, {"extra", 0xFF800000, 0xFF800000, 0x10000});
             ASSERT_TRUE(ctl::write_fis(7, fis));
         },
         2, backup_values(2), "UPDTBackupOldPartition(<L>): fail to get device path"},
        {"NameOfSixteenBytesIsNoTemplateName",
         [] {
             auto fis = ctl::read_fis(7);
             // A name of exactly sixteen bytes fails on the first entry, so no copy is made and no
             // progress is reported.
             fis[0].name = "RedBoot.and.more";
             ASSERT_TRUE(ctl::write_fis(7, fis));
         },
         0, {}, "SzUPDTGetDeviceByName(<L>): unknown partition name [RedBoot.and.more]"},
        {"BackupDirectoryCannotBeMade",
         [] {
             // A file stands where the folder goes and the working folder cannot change, so the rm
             // and mkdir command fails before any copy.
             korvtest::write_file("/volume1/upd@te/b@ckup", "a file in the way");
             ASSERT_TRUE(korvtest::mount_read_only("/volume1/upd@te"));
         },
         0, {}, "UPDTExecute(<L>): failed to execute cmd=[/bin/rm -rf /volume1/upd@te/b@ckup; /bin/mkdir -p "
                "/volume1/upd@te/b@ckup], ret = 1"},
        // dd reports success, but the copy is not the whole partition (a full disk): rolled back
        // from it, the partition would end part old, part erased.
        {"CopyCutShort", [] { updatertest::install_short_dd("if=/dev/mtd3", 1); }, 4, backup_values(3),
         "SyncCopy(<L>): the copy [/volume1/upd@te/b@ckup/mtd_AllLib.tgz] holds 16384 bytes of the partition's "
         "2621440: the backup is not whole"},
        {"CopyEmpty", [] { updatertest::install_short_dd("if=/dev/mtd7", 0); }, 8, backup_values(7),
         "SyncCopy(<L>): the copy [/volume1/upd@te/b@ckup/mtd_FIS Directory] holds 0 bytes of the partition's "
         "65536: the backup is not whole"},
        {"CopyCannotBeSynced",
         [] {
             // The zImage copy exists but its sync fails: two files, and only RedBoot's progress
             // value.
             korvtest::fail_file_calls(korvtest::FileCall::kFsync, "/volume1/upd@te/b@ckup/mtd_zImage", EIO);
         },
         2, backup_values(1),
         "SyncCopy(<L>): cannot sync the copy [/volume1/upd@te/b@ckup/mtd_zImage]: Input/output error"},
    };
}

class BackupFails : public testing::TestWithParam<FailCase> {};

TEST_P(BackupFails, StopsAtTheFirstFailure)
{
    const FailCase &c = GetParam();
    korvtest::build_redboot_flash();
    korvtest::build_package({});
    // The fault is set up before the layout is entered and the directory is read, so the read
    // entries already include any change the case made.
    c.setup();
    updatertest::enter_layout(false);
    auto entries = updatertest::read_directory();
    korvtest::syslog_clear();
    updatertest::ProgressRecorder progress;
    EXPECT_EQ(UPDTBackupOldPartition(entries.data(), static_cast<int>(entries.size())), -1);
    // An empty path with no error lifts any fsync fault the case set before the checks below run.
    korvtest::fail_file_calls(korvtest::FileCall::kFsync, "", 0);
    EXPECT_EQ(progress.stop(), c.progress);
    EXPECT_TRUE(korvtest::syslog_has_pattern(c.message)) << korvtest::syslog_dump();
    int made = 0;
    for (const auto &e : entries)
        made += korvtest::file_exists("/volume1/upd@te/b@ckup/mtd_" + UPDTEntryName(e)) ? 1 : 0;
    EXPECT_EQ(made, c.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupFails, testing::ValuesIn(FailCases()),
                         [](const auto &info) { return info.param.name; });

TEST(BackupArguments, AreChecked)
{
    updatertest::enter_layout(false);
    KORVMTDFISENTRY one {};
    // A null list or a count of zero is refused with -1 before anything is done. The check below
    // shows that not even the backup folder is made.
    EXPECT_EQ(UPDTBackupOldPartition(nullptr, 1), -1);
    EXPECT_EQ(UPDTBackupOldPartition(&one, 0), -1);
    EXPECT_TRUE(korvtest::syslog_has_pattern("UPDTBackupOldPartition(<L>): parameter error "));
    EXPECT_FALSE(korvtest::file_exists("/volume1/upd@te/b@ckup"));
}

}  // namespace
