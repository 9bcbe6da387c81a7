// The README's sample unit (`korv-devtree sample`) updated as scripts/demo updates it: its
// migrations read as on a unit, and the system log holds no failure but the ones the demo explains.
#include <ctype.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "device_net.h"
#include "device_tree.h"
#include "korv/backup.h"
#include "korv/group.h"
#include "korv/user.h"
#include "korvtest.h"
#include "updater_run.h"
#include "user_record.h"

namespace {

using korvtest::read_file;
using korvtest::syslog_dump;

// Messages that report a failure: the updater's and the library's own words for one.
bool ReportsFailure(const std::string &message)
{
    std::string lower = message;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return tolower(c); });
    for (const char *word : {"fail", "error", "not found"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

TEST(SampleRun, MigrationsReadAsOnAUnit)
{
    korvtest::build_sample_tree();
    korvtest::build_sample_network();
    updatertest::RunResult run = updatertest::run_updater();
    ASSERT_EQ(run.status, 0) << run.out << syslog_dump();

    // The USB-backup migration backs up the unit's share, which the share database loaded.
    void **array = nullptr;
    int count = KORVBackupConfGetAll(&array, BACKUP_TYPE_LOCALBKP);
    ASSERT_EQ(count, 1) << syslog_dump();
    auto **local = reinterpret_cast<KORVLOCALBKPCONF **>(array);
    EXPECT_STREQ(local[0]->szSection, "MyBackupSet");
    EXPECT_STREQ(local[0]->bkp_shares, "public");
    KORVLocalBkpConfArrayFree(local, count);

    // The one failure the demo explains: the sample, as many units, has no "eventtest" key for
    // its step to remove.
    std::vector<std::string> failures;
    for (const korvtest::SyslogLine &line : korvtest::syslog_lines())
        if (line.tag == "updater" && ReportsFailure(line.message))
            failures.push_back(std::regex_replace(line.message, std::regex("^updater:[0-9]+ "), ""));
    EXPECT_EQ(failures, std::vector<std::string>{"Fail to remove key [eventtest] from /etc/korvinfo.conf, "
                                                 "korverr=[0x2000]"})
        << syslog_dump();
}

// Run by hand at a terminal, the updater prints nothing: what its commands print (dd's statistics
// of the backup copies, find's complaint about a unit without a photo share) is in the system
// log, each line after the command's own line.
TEST(SampleRun, CommandsPrintIntoTheSystemLogNotTheTerminal)
{
    korvtest::build_sample_tree();
    korvtest::build_sample_network();
    korvtest::install_updater();
    std::string out;
    ASSERT_EQ(korvtest::run_shell("cd / && /volume1/upd@te/updater 2>&1", &out), 0) << out << syslog_dump();
    EXPECT_EQ(out, "");
    size_t copies = 0, statistics = 0;
    bool findSaid = false;
    for (const korvtest::SyslogLine &line : korvtest::syslog_lines()) {
        if (line.message.find("command=[/bin/dd if=\"/dev/mtd") != std::string::npos)
            ++copies;
        if (line.message.rfind("[dd] ", 0) == 0 && line.message.find(" records out") != std::string::npos) {
            EXPECT_GT(copies, statistics) << "statistics before their command:\n" << syslog_dump();
            ++statistics;
        }
        findSaid = findSaid || (line.message.rfind("[find] ", 0) == 0 &&
                                line.message.find("/var/services/photo/") != std::string::npos);
    }
    EXPECT_EQ(copies, 8u) << syslog_dump();
    EXPECT_GE(statistics, copies) << syslog_dump();
    EXPECT_TRUE(findSaid) << syslog_dump();
}

// A hand-edited account whose name sorts before the user stores' markers: the account steps list
// the users past it, and the run ends (it once stopped at "C:0" for good, holding lock_pw). The
// alarm ends a run that does not.
TEST(SampleRun, AccountNamedBeforeTheMarkersEnds)
{
    korvtest::build_sample_tree();
    korvtest::build_sample_network();
    const std::string line = "!x:x:3000:100::/nonexist:/bin/sh\n";
    korvtest::write_file("/etc/passwd", korvtest::read_file("/etc/passwd") + line);
    // The user stores are built anew from the edited file.
    for (const char *store : {"name", "misc", "shadow", "smb", "uid"})
        unlink((std::string("/tmp/.db.user.") + store + ".0947").c_str());
    alarm(60);
    updatertest::RunResult run = updatertest::run_updater();
    alarm(0);
    ASSERT_EQ(run.status, 0) << run.out << syslog_dump();
    // The account stays, its home moved as every user's is.
    EXPECT_NE(korvtest::read_file("/etc/passwd").find("\n!x:x:3000:100::"), std::string::npos)
        << korvtest::read_file("/etc/passwd");
}

// The mail accounts step adds its groups to /etc/group in the second the group stores were built:
// the stores must not be taken as current then.
TEST(SampleRun, MailGroupsFoundRightAfterTheRun)
{
    korvtest::build_sample_tree();
    korvtest::build_sample_network();
    updatertest::RunResult run = updatertest::run_updater();
    ASSERT_EQ(run.status, 0) << run.out << syslog_dump();
    for (const char *name : {"dovecot", "postfix", "maildrop"}) {
        KORVGROUP *group = nullptr;
        EXPECT_EQ(0, KORVGroupGet(name, &group)) << name << "\n" << read_file("/etc/group");
        KORVGroupFree(group);
    }
}

// Another process changes a user over and over while the update runs: the mail accounts the
// update added by editing /etc/passwd and /etc/shadow are never dumped over.
TEST(SampleRun, UserChangesBesideTheRunKeepItsAccounts)
{
    korvtest::build_sample_tree();
    korvtest::build_sample_network();
    // A user of the owner's (the reserved ones restart the rsync server on each change).
    KORVUSER carol = korvtest::local_user("carol", "password");
    ASSERT_EQ(0, KORVUserSet(nullptr, &carol)) << syslog_dump();
    const pid_t changer = fork();
    ASSERT_GE(changer, 0);
    if (changer == 0) {
        for (;;) {
            KORVUSER *user = nullptr;
            if (KORVUserGet("carol", &user) == 0)
                KORVUserSet("carol", user);
            KORVUserFree(user);
            usleep(5000);
        }
    }
    updatertest::RunResult run = updatertest::run_updater();
    kill(changer, SIGKILL);
    int status = 0;
    waitpid(changer, &status, 0);
    ASSERT_EQ(run.status, 0) << run.out << syslog_dump();
    // Once more after the run, as the next change on the unit would.
    KORVUSER *user = nullptr;
    ASSERT_EQ(0, KORVUserGet("carol", &user));
    EXPECT_EQ(0, KORVUserSet("carol", user)) << syslog_dump();
    KORVUserFree(user);
    const std::string passwd = read_file("/etc/passwd"), shadow = read_file("/etc/shadow");
    for (const char *name : {"dovecot:", "postfix:"}) {
        EXPECT_NE(std::string::npos, passwd.find(std::string("\n") + name)) << passwd;
        EXPECT_NE(std::string::npos, shadow.find(std::string("\n") + name)) << shadow;
    }
}

}  // namespace
