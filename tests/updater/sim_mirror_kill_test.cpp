// The simulated flash survives a kill of the program that brings its mirrors up to date: killed
// while it takes a shell dd's bytes into the chip (as a program starts, or as the session ends) or
// while it puts missing mirrors back, the next program finds the flash as the completed writes
// left it: an MSys partition's data length is the dd's, never the window's size or 0.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_tree.h"
#include "kill_point.h"
#include "korv/simctl.h"
#include "korvtest.h"

namespace ctl = korvsim::ctl;
using korvtest::UpdateTree;
using namespace updatertest;

namespace {

const std::string kFlashls = KORV_BINARY_DIR "/bin/korv-flashls";
constexpr uint32_t kCopied = 0x5000;  // what the shell's dd writes into /dev/mtd1

struct Window {
    ctl::WindowInfo info;
    std::vector<uint8_t> bytes;
};

std::vector<Window> Flash()
{
    std::vector<Window> out;
    for (const auto &w : ctl::windows())
        out.push_back({w, ctl::read_window(w.index)});
    return out;
}

// A small MSys flash; its windows as they stand.
std::vector<Window> LayOut()
{
    UpdateTree t;
    t.flash = UpdateTree::Flash::MSys;
    t.msys.units = {4, 8, 8, 8, 1, 1, 1, 1};
    t.msys.data_lengths = {0x9000, 0x12345, 0x16000, 0x1A000, 0x4000, 0x2000, 0x4000, 0x800};
    korvtest::build_update_tree(t);
    return Flash();
}

void ExpectFlash(const std::vector<Window> &want)
{
    const std::vector<Window> now = Flash();
    ASSERT_EQ(now.size(), want.size());
    for (size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].info.base, want[i].info.base) << "/dev/mtd" << i;
        EXPECT_EQ(now[i].info.size, want[i].info.size) << "/dev/mtd" << i;
        EXPECT_EQ(now[i].info.data_length, want[i].info.data_length) << "/dev/mtd" << i;
        EXPECT_TRUE(now[i].bytes == want[i].bytes) << "the bytes of /dev/mtd" << i;
    }
}

KillStep Write(const std::string &path, int nth, bool atReturn, const std::string &data = "")
{
    return {KillStep::kWrite, path, data, nth, atReturn};
}

struct Moment {
    const char *name;
    KillPoint point;
};

void PrintTo(const Moment &m, std::ostream *os)
{
    *os << m.name;
}

// The program that brings the mirrors up to date: a device program as it starts, or the import
// the sandbox launcher makes as a session ends.
enum class Importer { ProgramStart, SessionEnd };

KilledRun RunKilled(Importer who, const KillPoint &point)
{
    if (who == Importer::ProgramStart)
        return run_killed({kFlashls}, "/", point);
    return run_killed([] {
        ctl::import_mirrors();
        return 0;
    }, "/", point);
}

class DdTakenIn : public testing::TestWithParam<std::tuple<Importer, Moment>> {};

// A shell dd wrote kCopied bytes into /dev/mtd1; the program that takes them in is killed.
TEST_P(DdTakenIn, KilledTakingItLeavesTheDdsBytesAndLength)
{
    const auto &[who, moment] = GetParam();
    std::vector<Window> want = LayOut();
    const std::vector<uint8_t> image = korvtest::image_bytes("dd", kCopied, 1);
    korvtest::write_file("/tmp/image", std::string(image.begin(), image.end()));
    ASSERT_EQ(korvtest::run_shell("/.korvsim/tools/dd if=/tmp/image of=/dev/mtd1 bs=4096 2>/dev/null"), 0);
    std::copy(image.begin(), image.end(), want[1].bytes.begin());
    want[1].info.data_length = kCopied;

    KilledRun run = RunKilled(who, moment.point);
    ASSERT_TRUE(run.killed) << "the point was not reached";
    ExpectFlash(want);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, DdTakenIn,
    testing::Combine(testing::Values(Importer::ProgramStart, Importer::SessionEnd),
                     testing::Values(Moment{"ChipBeforeItsFirstWrite", {Write("/.korvsim/chip.bin", 1, false)}},
                                     Moment{"ChipAfterItsFirstWrite", {Write("/.korvsim/chip.bin", 1, true)}},
                                     Moment{"MirrorBeforeItIsRewritten", {Write("/.korvsim/mtd/1/flash", 1, false)}},
                                     Moment{"MirrorRewritten", {Write("/.korvsim/mtd/1/flash", 1, true)}},
                                     Moment{"ImportLogged",
                                            {Write("/.korvsim/requests.log", 1, false, "/dev/mtd1 IMPORT")}})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param) == Importer::ProgramStart ? "ProgramStart" : "SessionEnd") +
               std::get<1>(info.param).name;
    });

class MirrorsPutBack : public testing::TestWithParam<Moment> {};

// A tree kept for a later session has no mirrors: the first program puts them back from the chip,
// and is killed while it does.
TEST_P(MirrorsPutBack, KilledPuttingThemBackChangesNothing)
{
    const std::vector<Window> want = LayOut();
    for (const auto &w : want) {
        unlink(("/dev/mtd" + std::to_string(w.info.index)).c_str());
        unlink(("/.korvsim/mtd/" + std::to_string(w.info.index) + "/flash").c_str());
    }
    KilledRun run = run_killed({kFlashls}, "/", GetParam().point);
    ASSERT_TRUE(run.killed) << "the point was not reached";
    ExpectFlash(want);
}

INSTANTIATE_TEST_SUITE_P(Moments, MirrorsPutBack,
                         testing::Values(Moment{"FirstBeforeItsWrite", {Write("/.korvsim/mtd/1/flash", 1, false)}},
                                         Moment{"FirstWritten", {Write("/.korvsim/mtd/1/flash", 1, true)}},
                                         Moment{"ThirdBeforeItsWrite", {Write("/.korvsim/mtd/3/flash", 1, false)}}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
