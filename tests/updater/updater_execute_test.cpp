// The command builder and UPDTExecute: paths quoted only where they must be (escaped inside the
// double quotes of the dd commands), commands never cut, and only a normal exit with status 0
// counted as done.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvtest.h"
#include "updater.h"

namespace {

struct QuoteCase {
    const char *name;
    std::string command;
    std::string expected;
};

const std::string kLong(300, 'd');

std::vector<QuoteCase> QuoteCases()
{
    return {
        {"OrdinaryPathsAsWritten",
         korv::proc::ShellCommand("/bin/mv -f %s/%s %s/%s", {"/volume1/upd@te", "hda1.tgz", "/volume1",
                                                             "KorvUpgrade.tar.gz"}),
         "/bin/mv -f /volume1/upd@te/hda1.tgz /volume1/KorvUpgrade.tar.gz"},
        {"NumbersAndPercent",
         korv::proc::ShellCommand("/bin/dd if=%s of=/dev/mtd%d bs=16384 # 100%%", {"/a/zImage", 3}),
         "/bin/dd if=/a/zImage of=/dev/mtd3 bs=16384 # 100%"},
        {"BlankIsQuoted", korv::proc::ShellCommand("/bin/rm -rf %s/%s", {"/volume1/upd ate", "b@ckup"}),
         "/bin/rm -rf '/volume1/upd ate'/b@ckup"},
        {"QuoteIsEscaped", korv::proc::ShellCommand("/bin/rm -rf %s", {"/v/it's"}), "/bin/rm -rf '/v/it'\\''s'"},
        {"ShellSyntaxStaysData", korv::proc::ShellCommand("/bin/rm -rf %s", {"/v/$(reboot);`x`|y>z&"}),
         "/bin/rm -rf '/v/$(reboot);`x`|y>z&'"},
        {"DoubleQuotedOrdinaryAsWritten",
         korv::proc::ShellCommand("/bin/dd if=\"%s\" of=\"/dev/mtd%d\" bs=16384", {"/volume1/upd@te/zImage", 1}),
         "/bin/dd if=\"/volume1/upd@te/zImage\" of=\"/dev/mtd1\" bs=16384"},
        {"DoubleQuotedKeepsBlanks",
         korv::proc::ShellCommand("/bin/dd if=\"%s/%s/mtd_%s\" of=\"%s\" bs=131072",
                                  {"/volume1/upd@te", "b@ckup", "RedBoot Config", "/dev/mtd6"}),
         "/bin/dd if=\"/volume1/upd@te/b@ckup/mtd_RedBoot Config\" of=\"/dev/mtd6\" bs=131072"},
        {"DoubleQuotedEscapesWhatTheShellReads",
         korv::proc::ShellCommand("/bin/dd if=\"%s\" of=\"/dev/mtd%d\"", {"/v/$x `y` \\z \"q\" 's'", 6}),
         "/bin/dd if=\"/v/\\$x \\`y\\` \\\\z \\\"q\\\" 's'\" of=\"/dev/mtd6\""},
        {"UnbalancedDoubleQuote", korv::proc::ShellCommand("/bin/dd if=\"%s", {"/a"}), ""},
        {"NulInsideAText", korv::proc::ShellCommand("/bin/rm %s", {std::string("/a\0b", 4)}), ""},
        {"DdCommand", UPDTDdCommand("/dev/mtd1", "/v/b@ckup/mtd_zImage", 16384),
         "/bin/dd if=\"/dev/mtd1\" of=\"/v/b@ckup/mtd_zImage\" bs=16384"},
        {"DdCommandWithCount", UPDTDdCommand("/v/b@ckup/mtd_rd.gz", "/dev/mtd2", 16384, 176),
         "/bin/dd if=\"/v/b@ckup/mtd_rd.gz\" of=\"/dev/mtd2\" bs=16384 count=176"},
        {"LongPathsAreNotCut", korv::proc::ShellCommand("/bin/rm -rf %s/%s", {"/" + kLong, kLong}),
         "/bin/rm -rf /" + kLong + "/" + kLong},
        {"TooFewArguments", korv::proc::ShellCommand("/bin/mv %s %s", {"a"}), ""},
        {"TooManyArguments", korv::proc::ShellCommand("/bin/mv %s", {"a", "b"}), ""},
        {"NumberForText", korv::proc::ShellCommand("/bin/rm %s", {3}), ""},
        {"TextForNumber", korv::proc::ShellCommand("of=/dev/mtd%d", {"3; reboot"}), ""},
    };
}

class ShellCommand : public testing::TestWithParam<QuoteCase> {};

TEST_P(ShellCommand, IsBuiltWhole)
{
    EXPECT_EQ(GetParam().command, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellCommand, testing::ValuesIn(QuoteCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// What the shell does with a built command: every name reaches the program as one argument.
TEST(ShellCommandRun, HostileNamesStayOneArgument)
{
    const std::string dir = "/tmp/a b'c\"$(touch /tmp/pwned)`touch /tmp/pwned`;d";
    korvtest::make_dirs(dir);
    korvtest::write_file(dir + "/hda1.tgz", "archive");
    korvtest::make_dirs("/volume1");
    EXPECT_EQ(UPDTExecute("/bin/mv -f %s/%s %s/%s", {dir, "hda1.tgz", "/volume1", "KorvUpgrade.tar.gz"}), 0);
    EXPECT_EQ(korvtest::read_file("/volume1/KorvUpgrade.tar.gz"), "archive");
    EXPECT_FALSE(korvtest::file_exists(dir + "/hda1.tgz"));
    EXPECT_FALSE(korvtest::file_exists("/tmp/pwned"));
}

// Inside the double quotes of a dd command the same names reach dd as they are.
TEST(ShellCommandRun, HostileNamesInsideDoubleQuotes)
{
    const std::string dir = "/tmp/a b'c\"$(touch /tmp/pwned)`touch /tmp/pwned`\\;d";
    korvtest::make_dirs(dir);
    korvtest::write_file(dir + "/mtd_RedBoot Config", "flash bytes");
    std::string cmd = UPDTDdCommand(dir + "/mtd_RedBoot Config", dir + "/copy $HOME", 16384);
    EXPECT_EQ(UPDTExecute(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(korvtest::read_file(dir + "/copy $HOME"), "flash bytes");
    EXPECT_FALSE(korvtest::file_exists("/tmp/pwned"));
}

TEST(Execute, OnlyExitStatusZeroIsSuccess)
{
    struct Case {
        const char *cmd;
        int result;
        const char *message;  // nullptr: none
    };
    const Case cases[] = {
        {"exit 0", 0, nullptr},
        {"exit 3", -1, "UPDTExecute(<L>): failed to execute cmd=[exit 3], ret = 3"},
        {"/no/such/program", -1, "UPDTExecute(<L>): failed to execute cmd=[/no/such/program], ret = 127"},
        // Ended by a signal, not by an exit: not done (the shell itself is killed).
        {"kill -KILL $$", -1, "UPDTExecute(<L>): failed to execute cmd=[kill -KILL $$], ret = 137"},
        {"kill -TERM $$", -1, "UPDTExecute(<L>): failed to execute cmd=[kill -TERM $$], ret = 143"},
    };
    for (const Case &c : cases) {
        korvtest::syslog_clear();
        EXPECT_EQ(UPDTExecute(c.cmd), c.result) << c.cmd;
        if (c.message)
            EXPECT_TRUE(korvtest::syslog_has_pattern(c.message)) << korvtest::syslog_dump();
        else
            EXPECT_TRUE(korvtest::syslog_lines().empty()) << korvtest::syslog_dump();
    }
    korvtest::syslog_clear();
    EXPECT_EQ(UPDTExecute(nullptr), -1);
    EXPECT_TRUE(korvtest::syslog_lines().empty());
}

// What a command prints, on its output or its error, goes into the system log, one line each in
// the order written, tagged with the program's name, before the line of a failure; nothing
// reaches the updater's own output. A program the command leaves running with the same output
// does not hold the updater up.
TEST(Execute, OutputGoesToTheSystemLog)
{
    const std::string longLine(5000, 'x');
    struct Case {
        const char *name;
        std::function<int()> run;
        int result;
        std::vector<std::string> lines;  // "<L>" a source line number
    };
    const Case cases[] = {
        {"DdStatistics", [] { return UPDTExecute("/bin/dd if=/dev/zero of=/tmp/z bs=512 count=2"); }, 0,
         {"[dd] 2+0 records in", "[dd] 2+0 records out"}},
        {"OutputAndErrorInOrderThenTheFailure",
         [] { return UPDTExecute("/bin/sh -c 'echo one; echo two >&2; echo three; exit 3'"); }, -1,
         {"[sh] one", "[sh] two", "[sh] three",
          "UPDTExecute(<L>): failed to execute cmd=[/bin/sh -c 'echo one; echo two >&2; echo three; exit 3'], ret = 3"}},
        {"ProgramThatCannotStart", [] { return UPDTExecute("/no/such/program"); }, -1,
         {"UPDTExecute(<L>): failed to execute cmd=[/no/such/program], ret = 127"}},
        {"LastLineWithoutNewline", [] { return UPDTExecute("printf 'a\\nb'"); }, 0, {"[printf] a", "[printf] b"}},
        {"LongLineInPieces", [&] { return UPDTExecute(("echo " + longLine).c_str()); }, 0,
         {"[echo] " + longLine.substr(0, 4096), "[echo] " + longLine.substr(4096)}},
        {"QuietRunnerToo", [] { return UPDTRunCommand("/bin/sh -c 'echo no such folder >&2; exit 1'"); }, 256,
         {"[sh] no such folder"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        korvtest::syslog_clear();
        std::string out;
        // The command's own output, were it to leak, would land in this file.
        fflush(stdout);
        fflush(stderr);
        int saved1 = dup(1), saved2 = dup(2);
        int sink = open("/tmp/terminal", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(sink, 0);
        dup2(sink, 1);
        dup2(sink, 2);
        int result = c.run();
        dup2(saved1, 1);
        dup2(saved2, 2);
        close(saved1);
        close(saved2);
        close(sink);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(korvtest::read_file("/tmp/terminal"), "");
        std::vector<std::string> got;
        for (const auto &l : korvtest::syslog_lines())
            got.push_back(l.message);
        // The program that cannot start: the shell's words, whatever they are, come first.
        if (std::string(c.name) == "ProgramThatCannotStart" && got.size() == 2 && got[0].rfind("[program] ", 0) == 0)
            got.erase(got.begin());
        // dd's last line (bytes and speed) differs by machine: the first two are compared.
        if (std::string(c.name) == "DdStatistics" && got.size() == 3 && got[2].rfind("[dd] 1024 bytes", 0) == 0)
            got.pop_back();
        ASSERT_EQ(got.size(), c.lines.size()) << korvtest::syslog_dump();
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(korvtest::syslog_has_pattern(c.lines[i])) << c.lines[i] << "\n" << korvtest::syslog_dump();
    }

    // A daemon started by the command keeps the output open: the run ends with the command.
    korvtest::syslog_clear();
    EXPECT_EQ(UPDTExecute("/bin/sh -c 'sleep 30 & echo $! > /tmp/daemon.pid; echo started'"), 0);
    const pid_t daemon = atoi(korvtest::read_file("/tmp/daemon.pid").c_str());
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(kill(daemon, 0), 0) << "the run waited for the daemon to end";
    kill(daemon, SIGKILL);
    EXPECT_TRUE(korvtest::syslog_has("[sh] started")) << korvtest::syslog_dump();
}

// A command the builder refuses is never run, and never counts as done: the shell would run an
// empty one and exit 0.
TEST(Execute, RefusedCommandsFailWithoutRunning)
{
    korvtest::make_dirs("/volume1");
    struct Case {
        const char *name;
        std::function<int()> run;
        int result;
    };
    const Case cases[] = {
        {"EmptyCommand", [] { return UPDTExecute(""); }, -1},
        {"TooFewArguments", [] { return UPDTExecute("/bin/touch %s %s", {"/volume1/ran"}); }, -1},
        {"NulInAnArgument", [] { return UPDTExecute("/bin/touch %s", {std::string("/volume1/ran\0x", 14)}); }, -1},
        {"QuietTooFewArguments", [] { return UPDTRunCommand("/bin/touch %s %s", {"/volume1/ran"}); }, -1},
        {"QuietRuns", [] { return UPDTRunCommand("/bin/touch %s", {"/volume1/ran"}) == 0 ? 1 : 0; }, 1},
    };
    for (const Case &c : cases) {
        korvtest::syslog_clear();
        unlink("/volume1/ran");
        EXPECT_EQ(c.run(), c.result) << c.name;
        EXPECT_EQ(korvtest::file_exists("/volume1/ran"), c.result == 1) << c.name;
        EXPECT_TRUE(korvtest::syslog_lines().empty()) << c.name << "\n" << korvtest::syslog_dump();
    }
    // The quiet runner hands the command it built, and the status of a failed one.
    std::string cmd;
    EXPECT_EQ(korv::proc::ExitCode(UPDTRunCommand("exit %d", {4}, &cmd)), 4);
    EXPECT_EQ(cmd, "exit 4");
    EXPECT_EQ(UPDTRunCommand("exit %s", {4}, &cmd), -1);
    EXPECT_EQ(cmd, "");
}

TEST(CompareVersion, FieldByField)
{
    struct Case {
        const char *a, *b;
        int result;
    };
    const Case cases[] = {
        {"2.0.1", "2.0.1rc", 0},   // both third fields read 1
        {"2.rc", "2.beta", 1},
        {"2.beta", "2.alpha", 1},
        {"2.ALPHA", "2.rc", -1},
        {"2.0", "2.0.1", -1},
        {"2.0.", "2.0.1", -1},     // an empty field against 1
        {"2.0.1", "2.0", 1},
        {"2.0", "2.0.", 0},
        {"2.0", "2.0", 0},
        {"3", "2.9.9", 1},
        {"2.10", "2.9", 1},
        {"", "1", -1},
        {"1", "", 1},
        {"", "", 0},
        {"2.x", "2.0", 0},         // a text that is no stage ranks as 0
    };
    for (const Case &c : cases)
        EXPECT_EQ(UPDTCompareVersion(c.a, c.b), c.result) << c.a << " vs " << c.b;
    EXPECT_EQ(UPDTCompareVersion(nullptr, "1"), 0);
    EXPECT_EQ(UPDTCompareVersion("1", nullptr), 0);
    // Texts longer than 31 characters are compared on their first 31.
    std::string a = "2." + std::string(29, '0') + "1";  // the 1 is the 32nd character
    EXPECT_EQ(UPDTCompareVersion(a.c_str(), "2.0"), 0);
}

}  // namespace
