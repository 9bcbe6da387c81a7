// korv-flashls on both kinds of flash, and what the two flash tools answer to --help.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_tree.h"
#include "korv/simctl.h"
#include "korvtest.h"

namespace ctl = korvsim::ctl;

namespace {

const std::string kBin = KORV_BINARY_DIR "/bin/";

// An MSys flash has no flash directory: its partition table, by the names the updater gives it.
TEST(Flashls, ListsAnMSysFlashByItsPartitionTable)
{
    korvtest::MSysOptions o;
    o.units = {4, 8, 8, 8, 1, 1, 1, 1};
    o.data_lengths = {0x9000, 0x12345, 0x16000, 0x1A000, 0x4000, 0x2000, 0x4000, 0x800};
    korvtest::build_msys_flash(o);
    const char *const names[] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz",
                                 "vendor", "korvcfg", "RedBoot Config", "FIS Directory"};
    for (const char *args : {"", " /dev/mtd7"}) {
        SCOPED_TRACE(args);
        std::string out;
        ASSERT_EQ(korvtest::run_shell(korvtest::shell_quote(kBin + "korv-flashls") + args + " 2>&1", &out), 0)
            << out;
        EXPECT_NE(out.find("MSys flash, partition table of 8 partitions"), std::string::npos) << out;
        EXPECT_NE(out.find("number of partitions = [8]"), std::string::npos) << out;
        for (int i = 0; i < 8; ++i) {
            char row[128];
            snprintf(row, sizeof row, "\n%-16.16s 0x%08X  0x%08X  0x%08X\n", names[i], ctl::window(i)->base,
                     ctl::window(i)->size, ctl::window(i)->data_length);
            EXPECT_NE(out.find(row), std::string::npos) << row << out;
        }
    }
}

struct HelpCase {
    const char *name;
    const char *tool;
    std::vector<std::string> says;  // parts of the help
};

void PrintTo(const HelpCase &c, std::ostream *os)
{
    *os << c.name;
}

class ToolHelp : public testing::TestWithParam<HelpCase> {};

// Help is printed, whatever the flash, and the flash is not asked anything.
TEST_P(ToolHelp, SaysWhatItDoesItsArgumentsAndExitCodes)
{
    const HelpCase &c = GetParam();
    korvtest::build_sample_tree();
    ctl::clear_requests();
    for (const char *flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        std::string out;
        EXPECT_EQ(korvtest::run_shell(korvtest::shell_quote(kBin + c.tool) + " " + flag + " 2>&1", &out), 0) << out;
        for (const auto &part : c.says)
            EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
        EXPECT_EQ(out.find(KORV_BINARY_DIR), std::string::npos) << out;
    }
    EXPECT_TRUE(ctl::requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolHelp,
    testing::Values(HelpCase{"Flashcp",
                             "korv-flashcp",
                             {"usage: korv-flashcp FILE /dev/mtdN\n", "Writes FILE onto the flash partition",
                              "only to the partition NAME", "Exit status:\n  0  written and verified\n  1  refused"}},
                    HelpCase{"Flashls",
                             "korv-flashls",
                             {"usage: korv-flashls [/dev/mtdN]\n", "Lists the unit's flash partitions",
                              "partition table on /dev/mtd0", "Exit status:\n  0  listed\n  1  the flash cannot be read"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A FIFO given as the device is no flash device: said at once, never opened (it would hold the
// listing until a writer came).
TEST(Flashls, FifoIsNoFlashDevice)
{
    korvtest::build_update_tree();
    ASSERT_EQ(mkfifo("/tmp/mtd7", 0644), 0);
    std::string out;
    EXPECT_EQ(korvtest::run_shell("/.korvsim/tools/timeout 20 " + korvtest::shell_quote(kBin + "korv-flashls") +
                                      " /tmp/mtd7 2>&1",
                                  &out),
              1)
        << out;
    EXPECT_NE(out.find("korv-flashls: /tmp/mtd7 is no flash device (No such device)"), std::string::npos) << out;
}

}  // namespace
