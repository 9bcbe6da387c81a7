// The backup's record and its end: once every copy is made the run records the old layout and
// each copy's length and SHA-256 before the flash first changes, on both flashes; it stops with
// code 15 when it cannot; at the end "b@ckup" is set aside in one rename and removed, and what a
// killed removal left is cleared by the next run.
#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_tree.h"
#include "file_calls.h"
#include "flash_tree.h"
#include "kill_point.h"
#include "korv/simctl.h"
#include "korv_flash_records.h"
#include "korvtest.h"
#include "updater.h"
#include "updater_backup_record.h"
#include "updater_flash.h"
#include "updater_msys.h"
#include "updater_patch.h"
#include "updater_run.h"

namespace ctl = korvsim::ctl;
namespace flash = korv::flash;
using korvtest::file_exists;
using korvtest::UpdateTree;

namespace {

const char kWork[] = "/volume1/upd@te";
const char kBackup[] = "/volume1/upd@te/b@ckup";
const char kAside[] = "/volume1/upd@te/b@ckup.removed";

struct Shape {
    const char *name;
    UpdateTree tree;
};

void PrintTo(const Shape &s, std::ostream *os)
{
    *os << s.name;
}

UpdateTree shape(bool junior, bool msys, size_t kernel)
{
    UpdateTree t;
    t.junior_hw = junior;
    if (msys)
        t.flash = UpdateTree::Flash::MSys;
    t.package.images = {{"zImage", kernel}};
    return t;
}

class RecordBeforeTheFirstErase : public testing::TestWithParam<Shape> {};

// Killed where the flash first changes: the record is there, whole, and says what the flash held
// and what each copy holds.
TEST_P(RecordBeforeTheFirstErase, HoldsTheOldLayoutAndEachCopy)
{
    const UpdateTree &tree = GetParam().tree;
    const bool msys = tree.flash == UpdateTree::Flash::MSys;
    korvtest::build_update_tree(tree);
    korvtest::install_updater();
    const std::vector<ctl::WindowInfo> windows = ctl::windows();
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto &w : windows)
        bytes.push_back(ctl::read_window(w.index));
    const std::vector<ctl::FisEntry> directory =
        msys ? std::vector<ctl::FisEntry>{} : ctl::read_fis(updatertest::directory_index(tree.junior_hw));

    updatertest::KilledRun killed = updatertest::run_killed(
        {std::string(kWork) + "/updater"}, "/",
        {updatertest::KillStep{updatertest::KillStep::kSyslog, "Try to Erase MTD Partition(", "", 1, false}});
    ASSERT_TRUE(killed.killed) << korvtest::syslog_dump();
    for (size_t i = 0; i < windows.size(); ++i)
        ASSERT_EQ(ctl::read_window(windows[i].index), bytes[i]) << "the flash changed before the point";

    flash::BackupRecord record;
    std::string why;
    ASSERT_EQ(UPDTReadBackupRecord(kBackup, &record, &why), UPDTRecordState::Whole) << why;
    EXPECT_FALSE(file_exists(std::string(kBackup) + "/" UPDT_BACKUP_RECORD_TEMP));
    EXPECT_EQ(record.flash, msys ? flash::kBackupMSys : flash::kBackupRedBoot);
    EXPECT_EQ(record.erase_block, msys ? UPDT_MSYS_UNIT : ctl::chip()->erase_size);
    ASSERT_EQ(record.entries.size(), windows.size());
    const auto &parts = updatertest::layout_parts(tree.junior_hw);
    for (const auto &e : record.entries) {
        SCOPED_TRACE(e.name);
        const updatertest::PartitionRef &part = updatertest::part_named(tree.junior_hw, e.name);
        const std::vector<uint8_t> &old = bytes[static_cast<size_t>(part.index)];
        const ctl::WindowInfo &w = windows[static_cast<size_t>(part.index)];
        EXPECT_EQ(e.size, w.size);
        EXPECT_EQ(e.copy_length, old.size());
        uint8_t digest[flash::kDigestSize];
        UPDTDigest(old.data(), old.size(), digest);
        EXPECT_EQ(memcmp(digest, e.copy_digest, sizeof digest), 0);
        if (msys) {
            EXPECT_EQ(e.flash_base, w.base);
            EXPECT_EQ(e.data_length, w.data_length);
        } else {
            bool listed = false;
            for (const auto &d : directory)
                listed = listed || (d.name == e.name && d.flash_base == e.flash_base && d.size == e.size &&
                                    d.data_length == e.data_length);
            EXPECT_TRUE(listed);
        }
    }
    EXPECT_EQ(parts.size(), record.entries.size());
    if (msys) {
        std::string table = korvtest::read_file(std::string(kBackup) + "/" UPDT_MSYS_TABLE_FILE);
        uint8_t digest[flash::kDigestSize];
        UPDTDigest(table.data(), table.size(), digest);
        EXPECT_EQ(record.table_length, UPDT_MSYS_TABLE_SIZE);
        EXPECT_EQ(memcmp(digest, record.table_digest, sizeof digest), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Flashes, RecordBeforeTheFirstErase,
                         testing::Values(Shape{"RedBoot", shape(false, false, 0x100000)},
                                         Shape{"Junior", shape(true, false, 0xA000)},
                                         Shape{"MSys", shape(false, true, 0x10000)}),
                         [](const auto &info) { return std::string(info.param.name); });

// A record that cannot be written stops the run as a failed copy does: code 15, the flash as it
// was, the folder kept.
TEST(BackupRecordFails, StopsTheRunBeforeTheFlashChanges)
{
    korvtest::build_update_tree(shape(false, false, 0x100000));
    korvtest::install_updater();
    korvtest::install_program("/bin/dd", "#!/bin/sh\n"
                                         "mkdir -p /volume1/upd@te/b@ckup/record.new\n"
                                         "exec /.korvsim/tools/dd \"$@\"\n");
    updatertest::FlashPicture before = updatertest::picture(false);
    ctl::clear_requests();
    auto r = updatertest::run_updater();
    EXPECT_EQ(r.status, 15) << korvtest::syslog_dump();
    EXPECT_TRUE(korvtest::syslog_has_pattern("UPDTKeepBackupRecord(<L>): cannot keep the record of the backup in "
                                             "[/volume1/upd@te/b@ckup]: /volume1/upd@te/b@ckup/record.new: Is a "
                                             "directory"))
        << korvtest::syslog_dump();
    EXPECT_TRUE(ctl::requests("", "MEMERASE").empty());
    updatertest::FlashPicture after = updatertest::picture(false);
    for (const auto &part : updatertest::layout_parts(false))
        EXPECT_EQ(updatertest::holds_old(before, after, part), "") << part.name;
    EXPECT_TRUE(file_exists(kBackup));
    EXPECT_FALSE(file_exists(std::string(kBackup) + "/" UPDT_BACKUP_RECORD_FILE));
}

// The end of the backup: renamed aside and the working folder synced before the command removes
// it, so that no later reader finds a "b@ckup" with copies gone.
TEST(BackupRemoval, SetAsideInOneStepThenRemoved)
{
    updatertest::enter_layout(false);
    korvtest::make_dirs(kBackup);
    korvtest::write_file(std::string(kBackup) + "/mtd_zImage", "the old kernel");
    korvtest::syslog_clear();
    EXPECT_EQ(UPDTRemoveBackup(), 0);
    EXPECT_FALSE(file_exists(kBackup));
    EXPECT_FALSE(file_exists(kAside));
    EXPECT_EQ(korvtest::file_calls(korvtest::FileCall::kFsync, kWork), 1);
    EXPECT_TRUE(korvtest::syslog_has_pattern("szCmd=[/bin/rm -rf /volume1/upd@te/b@ckup.removed]"))
        << korvtest::syslog_dump();

    // With nothing to set aside (a group update made none), the command as it always was.
    korvtest::syslog_clear();
    EXPECT_EQ(UPDTRemoveBackup(), 0);
    EXPECT_TRUE(korvtest::syslog_has_pattern("szCmd=[/bin/rm -rf /volume1/upd@te/b@ckup]")) << korvtest::syslog_dump();

    // A folder in the way of the rename: the backup is removed where it is, and the reason said.
    korvtest::make_dirs(kBackup);
    korvtest::write_file(std::string(kAside) + "/left", "x");
    korvtest::syslog_clear();
    EXPECT_EQ(UPDTRemoveBackup(), 0);
    EXPECT_FALSE(file_exists(kBackup));
    EXPECT_TRUE(korvtest::syslog_has_pattern("UPDTRemoveBackup(<L>): cannot set [/volume1/upd@te/b@ckup] aside as "
                                             "[/volume1/upd@te/b@ckup.removed]: Directory not empty"))
        << korvtest::syslog_dump();
    EXPECT_TRUE(korvtest::syslog_has_pattern("szCmd=[/bin/rm -rf /volume1/upd@te/b@ckup]"));
}

// What a run killed in that removal left is no backup: the next run removes it and updates.
TEST(BackupRemoval, LeftoverOfAKilledRemovalIsClearedByTheNextRun)
{
    korvtest::build_update_tree(shape(false, false, 0x100000));
    korvtest::install_updater();
    korvtest::write_file(std::string(kAside) + "/mtd_rd.gz", "part of an old copy");
    auto r = updatertest::run_updater();
    EXPECT_EQ(r.status, 0) << korvtest::syslog_dump();
    EXPECT_FALSE(file_exists(kAside));
    EXPECT_FALSE(file_exists(kBackup));
    EXPECT_TRUE(korvtest::syslog_has_pattern("main(<L>): an earlier run was stopped while it removed its backup; "
                                             "[/volume1/upd@te/b@ckup.removed] is removed now"))
        << korvtest::syslog_dump();
}

}  // namespace
