// Every tool and script answers --help on standard output with its usage and its exit codes, and
// does nothing else: no build, no tree laid out.
#include <gtest/gtest.h>

#include <string>

#include "korvtest.h"

namespace {

struct HelpCase {
    const char *name;
    const char *dir;   // KORV_BINARY_DIR or KORV_SOURCE_DIR
    const char *path;  // below it
    const char *usage; // the first line's start
};

const HelpCase kHelpCases[] = {
    {"korv_migrations", KORV_BINARY_DIR, "/bin/korv-migrations", "usage: korv-migrations BUILD"},
    {"korv_devtree", KORV_BINARY_DIR, "/bin/korv-devtree", "usage: korv-devtree sample"},
    {"korv_rollback", KORV_BINARY_DIR, "/bin/korv-rollback", "usage: korv-rollback [-n] [BACKUP]"},
    {"korv_sandbox", KORV_BINARY_DIR, "/bin/korv-sandbox", "usage: korv-sandbox "},
    {"scripts_test", KORV_SOURCE_DIR, "/scripts/test", "usage: scripts/test "},
    {"scripts_fuzz", KORV_SOURCE_DIR, "/scripts/fuzz", "usage: scripts/fuzz "},
    {"scripts_sandbox", KORV_SOURCE_DIR, "/scripts/sandbox", "usage: scripts/sandbox "},
    {"scripts_bootstrap", KORV_SOURCE_DIR, "/scripts/bootstrap", "usage: scripts/bootstrap "},
    {"scripts_demo", KORV_SOURCE_DIR, "/scripts/demo", "usage: scripts/demo "},
};

void PrintTo(const HelpCase &c, std::ostream *os) { *os << c.name; }

class ProgramHelp : public testing::TestWithParam<HelpCase> {};

TEST_P(ProgramHelp, UsageAndExitCodesOnStandardOutput)
{
    const HelpCase &c = GetParam();
    const std::string program = std::string(c.dir) + c.path;
    // A build folder of its own: a script that built or configured anything would make it.
    const std::string command = "KORV_BUILD_DIR=/tmp/no-build KORV_FUZZ_DIR=/tmp/no-build " +
                                korvtest::shell_quote(program) + " --help 2>/tmp/help.err";
    std::string out;
    ASSERT_EQ(korvtest::run_shell("sh -c " + korvtest::shell_quote(command), &out), 0) << out;
    EXPECT_EQ(out.rfind(c.usage, 0), 0u) << out;
    EXPECT_NE(out.find("Exit status"), std::string::npos) << out;
    EXPECT_EQ(korvtest::read_file("/tmp/help.err"), "");
    EXPECT_FALSE(korvtest::file_exists("/tmp/no-build"));
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramHelp, testing::ValuesIn(kHelpCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
