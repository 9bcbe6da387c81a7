// The kill-point harness itself, and what a real kill leaves of a record-store build.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../user/user_test_util.h"
#include "kill_point.h"
#include "korv/proc.h"
#include "korvtest.h"

using namespace updatertest;
using korvtest::file_exists;
using korvtest::read_file;

namespace {

// A program started through KORLProcExec runs in a session of its own (setsid), outside the
// traced program's process group; killed at its first write, at the call's entry (the write never
// runs) or at its return, it writes nothing more. run_killed returns once every traced process has
// ended, so a second file that is not there now never comes.
TEST(KillPoint, StartedProgramsDieAtThePoint)
{
    for (bool atReturn : {false, true}) {
        SCOPED_TRACE(atReturn ? "at the return" : "at the entry");
        const std::string one = atReturn ? "/tmp/returned.one" : "/tmp/entered.one";
        const std::string two = atReturn ? "/tmp/returned.two" : "/tmp/entered.two";
        const std::string script = "echo one > " + one + "; echo two > " + two;
        KilledRun r = run_killed(
            [&] { return KORLProcExec("/bin/sh", "-c", script.c_str(), nullptr, nullptr) == 0 ? 0 : 1; }, "/",
            {{KillStep::kWrite, one, "one", 1, atReturn}});
        EXPECT_TRUE(r.killed);
        EXPECT_EQ(read_file(one), atReturn ? "one\n" : "");
        EXPECT_FALSE(file_exists(two));
    }
}

// An unlink or an rmdir counts by the end of the path it is given (rm -rf names the files of the
// folder it walks relative to it): killed at the entry of the second, one file is gone and the
// others and the folder stay.
TEST(KillPoint, UnlinksAreCounted)
{
    korvtest::make_dirs("/tmp/folder");
    for (const char *n : {"a", "b", "c"})
        korvtest::write_file(std::string("/tmp/folder/") + n, n);
    KilledRun r = run_killed({"/bin/rm", "-rf", "/tmp/folder"}, "/", {{KillStep::kUnlink, "", "", 2, false}});
    EXPECT_TRUE(r.killed);
    int left = 0;
    for (const char *n : {"a", "b", "c"})
        left += file_exists(std::string("/tmp/folder/") + n) ? 1 : 0;
    EXPECT_EQ(left, 2);
    r = run_killed({"/bin/rm", "-rf", "/tmp/folder"}, "/", {{KillStep::kUnlink, "folder", "", 1, false}});
    EXPECT_TRUE(r.killed);
    EXPECT_TRUE(file_exists("/tmp/folder"));
    for (const char *n : {"a", "b", "c"})
        EXPECT_FALSE(file_exists(std::string("/tmp/folder/") + n)) << n;
}

ino_t inode(const std::string &path)
{
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A rebuild of the user stores from unchanged account files, killed once two of its five stores
// are in place: the live set mixes two builds whose times both match the files, and only the
// staging names left tell. The next open rebuilds the whole set and clears them.
TEST(KilledStoreSetBuild, NextOpenRebuildsTheWholeSet)
{
    usertest::install();
    {
        usertest::Db built;
        ASSERT_TRUE(built);
    }
    const std::vector<std::string> live = usertest::store_files();
    std::map<std::string, ino_t> first;
    for (const std::string &path : live)
        first[path] = inode(path);

    KilledRun r = run_killed([] { return KORVUserDBRebuild() == 0 ? 0 : 1; }, "/",
                             {{KillStep::kRename, KORV_USER_DB_PREFIX ".", KORV_USER_DB_PREFIX ".tmp.", 2, true}});
    ASSERT_TRUE(r.killed);
    const std::string staging = KORV_USER_DB_PREFIX ".tmp.shadow.0947";
    ASSERT_TRUE(file_exists(staging));
    ASSERT_NE(first[live[1]], inode(live[1]));
    ASSERT_EQ(first[live[2]], inode(live[2]));

    usertest::Db db;
    ASSERT_TRUE(db);
    EXPECT_TRUE(korvtest::syslog_contains(staging + " is left of a build that did not end, so rebuild db."));
    for (const char *suffix : {".name.0947", ".misc.0947", ".shadow.0947", ".smb.0947", ".uid.0947"})
        EXPECT_FALSE(file_exists(KORV_USER_DB_PREFIX ".tmp" + std::string(suffix))) << suffix;
    for (const std::string &path : live)
        EXPECT_NE(first[path], inode(path)) << path << " is left of the first build";
    for (KORVBDB *store : {db->pPWDName, db->pPWDUID, db->pPWDShadow})
        EXPECT_EQ(6u, usertest::records(store).size());
}

#ifdef KORV_KILL_POINT_M32
const std::string kM32 = KORV_BINARY_DIR "/bin/korv-kill-point-m32";

// A 64-bit harness traces a 32-bit program (its syslog message sent through socketcall, a write, a
// pwrite64, a rename, an exec) and the 64-bit program it starts: every call is counted, in order,
// and a point of either kills there.
TEST(KillPoint, ThirtyTwoBitProgramsAreCounted)
{
    KilledRun whole = run_killed({kM32}, "/", {}, true);
    EXPECT_FALSE(whole.killed);
    EXPECT_EQ(whole.status, 0);
    const std::vector<std::string> want = {"exec " + kM32,
                                           "syslog ",
                                           "write /tmp/m32.tmp written by 32 bits\n",
                                           "write /tmp/m32.tmp W",
                                           "rename /tmp/m32.txt",
                                           "exec /bin/sh",
                                           "write /tmp/m64.txt 64\n"};
    ASSERT_EQ(whole.events.size(), want.size()) << testing::PrintToString(whole.events);
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(whole.events[i].substr(0, want[i].size()), want[i]) << i;
    EXPECT_NE(whole.events[1].find("killpoint32: the 32-bit program starts"), std::string::npos);

    const struct {
        const char *name;
        KillStep at;
        const char *m32, *m64;  // what the two files hold after the kill; null: missing
    } cases[] = {
        {"its syslog message", {KillStep::kSyslog, "the 32-bit program starts", "", 1, false}, nullptr, nullptr},
        {"its write, at the entry", {KillStep::kWrite, "/tmp/m32.tmp", "", 1, false}, nullptr, nullptr},
        {"its pwrite, at the return", {KillStep::kWrite, "/tmp/m32.tmp", "W", 1, true}, nullptr, nullptr},
        {"its rename, at the return", {KillStep::kRename, "/tmp/m32.txt", "", 1, true}, "Written by 32 bits\n", nullptr},
        {"the 64-bit write, at the entry", {KillStep::kWrite, "/tmp/m64.txt", "", 1, false}, "Written by 32 bits\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        korvtest::remove_tree("/tmp/m32.txt");
        korvtest::remove_tree("/tmp/m64.txt");
        KilledRun r = run_killed({kM32}, "/", {c.at});
        EXPECT_TRUE(r.killed);
        for (const auto &[path, want] : {std::pair{"/tmp/m32.txt", c.m32}, std::pair{"/tmp/m64.txt", c.m64}}) {
            if (want)
                EXPECT_EQ(read_file(path), want) << path;
            else
                EXPECT_FALSE(file_exists(path)) << path;
        }
    }
}
#endif

}  // namespace
