// What the write and the rollback leave is read back before the run believes it: a partition that
// a later write changed fails the write (code 20, rolled back), and a rollback whose dd ended 0
// with wrong bytes keeps "b@ckup" (code 20, the kept-backup sentence). Both flashes.
#include <errno.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_tree.h"
#include "kill_point.h"
#include "korv/simctl.h"
#include "korvtest.h"
#include "updater_run.h"

namespace ctl = korvsim::ctl;
using korvtest::UpdateTree;
using namespace updatertest;

namespace {

const char kWork[] = "/volume1/upd@te";
const char kBackup[] = "/volume1/upd@te/b@ckup";
const char kKept[] = "The flash could not be restored; its backup is kept in /volume1/upd@te/b@ckup";

struct Road {
    const char *name;
    bool msys;
};

void PrintTo(const Road &r, std::ostream *os)
{
    *os << r.name;
}

const Road kRoads[] = {{"RedBoot", false}, {"MSys", true}};

// A unit whose package brings zImage and rd.gz ("rd.bin"), on either flash.
void Build(bool msys)
{
    UpdateTree t;
    if (msys) {
        t.flash = UpdateTree::Flash::MSys;
        t.msys.units = {4, 8, 8, 8, 1, 1, 1, 1};
        t.msys.data_lengths = {0x9000, 0x12345, 0x16000, 0x1A000, 0x4000, 0x2000, 0x4000, 0x800};
        t.package.images = {{"zImage", 0x15000}, {"rd.bin", 0x11000}};
    } else {
        t.package.images = {{"zImage", 0x31123}, {"rd.bin", 0x20077}};
    }
    korvtest::build_update_tree(t);
    korvtest::install_updater();
}

// Each window's place, size, data length and bytes in use (the whole window on RedBoot).
std::vector<std::string> Flash(bool msys)
{
    std::vector<std::string> out;
    for (const auto &w : ctl::windows()) {
        std::vector<uint8_t> b = ctl::read_window(w.index);
        if (msys)
            b.resize(w.data_length);
        out.push_back(std::to_string(w.index) + ":" + std::to_string(w.base) + "," + std::to_string(w.size) + "," +
                      std::to_string(w.data_length) + "," + std::string(b.begin(), b.end()));
    }
    return out;
}

class ReadBack : public testing::TestWithParam<Road> {};

// A later write that lands in an earlier partition, here 16 bytes of zImage changed once rd.gz is
// written: each partition was verified as it was written, only a read-back after the last one
// sees it. The write fails and is rolled back; the old firmware reads back whole and "b@ckup" goes.
TEST_P(ReadBack, LaterWriteIntoAnEarlierPartitionFailsTheWrite)
{
    const bool msys = GetParam().msys;
    Build(msys);
    const auto old = Flash(msys);
    const std::string finished = msys ? "UPDTMSysDoPatch: Finish updating [rd.gz]" : "UPDTDoPatch: Finish updating [rd.gz]";
    KilledRun run = run_killed({std::string(kWork) + "/updater"}, "/", {{KillStep::kSyslog, finished, "", 1, false}},
                               false, [] { ASSERT_TRUE(ctl::fill_window(1, 0x100, 16, 0x00)); });
    ASSERT_TRUE(run.held) << korvtest::syslog_dump();
    EXPECT_EQ(run.status, 20) << korvtest::syslog_dump();
    EXPECT_FALSE(korvtest::syslog_contains("Congratulation!!"));
    EXPECT_TRUE(korvtest::syslog_has_pattern(msys ? "UPDTMSysReadBackPatch(<L>): [/dev/mtd1] does not read back as "
                                                    "[/volume1/upd@te/zImage]"
                                                  : "UPDTReadBackPatch(<L>): [zImage] does not read back as written"))
        << korvtest::syslog_dump();
    EXPECT_TRUE(Flash(msys) == old) << "the old firmware is not back";
    EXPECT_FALSE(korvtest::file_exists(kBackup));
}

// A rollback whose dd writes 16 wrong bytes into zImage and ends 0: the backup is all that is
// left of the old firmware, so it stays and the run says so.
TEST_P(ReadBack, RollbackThatWritesWrongBytesKeepsTheBackup)
{
    const bool msys = GetParam().msys;
    Build(msys);
    // The write of rd.gz fails (MSys: its dd; RedBoot: each of the three attempts' writes), and
    // zImage's write-back leaves 16 wrong bytes.
    korvtest::install_program("/bin/dd", "#!/bin/sh\n"
                                         "for arg; do\n"
                                         "  case \"$arg\" in\n"
                                         "  if=/volume1/upd@te/rd.bin) exit 1 ;;\n"
                                         "  if=*/b@ckup/mtd_zImage) back=1 ;;\n"
                                         "  esac\n"
                                         "done\n"
                                         "/.korvsim/tools/dd \"$@\" || exit\n"
                                         "[ -z \"$back\" ] && exit 0\n"
                                         "printf 0123456789abcdef |"
                                         " /.korvsim/tools/dd of=/dev/mtd1 bs=1 seek=32 conv=notrunc 2>/dev/null\n"
                                         "exit 0\n");
    if (!msys)
        for (int attempt = 0; attempt < 3; ++attempt)
            ctl::fail_request("/dev/mtd2", "WRITE", EIO, true);
    const RunResult r = run_updater();
    EXPECT_EQ(r.status, 20) << korvtest::syslog_dump();
    EXPECT_TRUE(korvtest::file_exists(std::string(kBackup) + "/mtd_zImage"));
    const std::string func = msys ? "UPDTMSysUpdate" : "main";
    EXPECT_TRUE(korvtest::syslog_has_pattern(func + "(<L>): the rollback does not read back as the backup"))
        << korvtest::syslog_dump();
    EXPECT_TRUE(korvtest::syslog_has_pattern(func + "(<L>): the flash could not be restored; its backup is kept in "
                                                    "[/volume1/upd@te/b@ckup]"));
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), kKept), r.log.end()) << testing::PrintToString(r.log);
}

INSTANTIATE_TEST_SUITE_P(Roads, ReadBack, testing::ValuesIn(kRoads),
                         [](const testing::TestParamInfo<Road> &i) { return std::string(i.param.name); });

}  // namespace
