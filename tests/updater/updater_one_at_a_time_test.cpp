// One updater at a time: a second updater started while the first runs is refused with code 14
// before it writes anything, whatever stage the first has reached; the first then ends as it
// ends alone. The first is a real process held at a point of its run (kill_point.h), the second
// another real process of the same program; a kill of the first lets the lock go.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "device_tree.h"
#include "kill_point.h"
#include "lock_holder.h"
#include "korv/simctl.h"
#include "korvtest.h"
#include "updater.h"
#include "updater_run.h"
#include "updater_unit.h"

namespace ctl = korvsim::ctl;
using namespace updatertest;

namespace {

const char kWorkDir[] = "/volume1/upd@te";
const char kRefused[] =
    "main(<L>): another update is running (it holds /tmp/update.lock); this one stops and changes nothing";

// Everything a run changes besides the flash, for putting the unit back between runs.
const std::vector<std::string> kRunRoots = {"/etc", "/etc.defaults", "/usr/korv", "/var", "/volume1", "/tmp",
                                            "/.NormalShutdown", "/.korvsim/kernel.conf", "/.korvsim/net.conf"};
// The files the running update writes besides the unit's own.
const std::vector<std::string> kRunFiles = {"/tmp/update.progress", "/tmp/update.message", UPDT_LOG_FILE,
                                            UPDT_STAGING_FILE, "/volume1/upd@te/b@ckup"};

std::vector<std::vector<uint8_t>> flash()
{
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto &w : ctl::windows())
        bytes.push_back(ctl::read_window(w.index));
    return bytes;
}

void put_back(const std::vector<std::vector<uint8_t>> &bytes)
{
    const auto windows = ctl::windows();
    for (size_t i = 0; i < windows.size(); ++i)
        ASSERT_TRUE(ctl::fill_window(windows[i].index, 0, bytes[i]));
}

// The update log's messages, without their time stamps.
std::vector<std::string> update_log()
{
    std::vector<std::string> lines;
    std::istringstream in(korvtest::read_file(UPDT_LOG_FILE));
    for (std::string l; std::getline(in, l);)
        lines.push_back(l.substr(l.find('\t') + 1));
    return lines;
}

// What the first run has made so far, as another process sees it.
struct Snapshot {
    Picture unit, files;
    std::vector<std::vector<uint8_t>> flash;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot()
{
    return {unit_picture(), picture_of(kRunFiles), flash()};
}

struct Stage {
    std::string name;
    KillPoint at;
};

void PrintTo(const Stage &s, std::ostream *os)
{
    *os << s.name;
}

KillStep Log(const std::string &text)
{
    return {KillStep::kSyslog, text, "", 1, false};
}

std::vector<Stage> Stages()
{
    return {
        // The update log's first line written: the analysis is to come.
        {"StageA", {{KillStep::kWrite, UPDT_LOG_FILE, "", 1, true}}},
        {"AnalysisDone", {{KillStep::kWrite, "/tmp/update.progress", "A:100:", 1, true}}},
        {"Backup", {Log("UPDTBackupOldPartition"), {KillStep::kExec, "/bin/dd", "", 3, true}}},
        {"Write", {Log("Try to Write MTD Partition(/dev/mtd2)")}},
        {"StageC", {Log("Turn on the reinstall library flag")}},
    };
}

class OneUpdaterAtATime : public testing::TestWithParam<Stage> {
protected:
    void SetUp() override
    {
        lay_out_unit(100, {{"zImage", 0xA000}, {"rd.bin", 0x9345}, {"AllLib.tgz", 0x8800}});
        korvtest::install_updater();
        start_ = picture_of(kRunRoots);
        startFlash_ = flash();
    }
    void BackToTheStart()
    {
        restore(start_, kRunRoots);
        put_back(startFlash_);
        korvtest::syslog_clear();
    }
    Picture start_;
    std::vector<std::vector<uint8_t>> startFlash_;
};

TEST_P(OneUpdaterAtATime, SecondIsRefusedAndTheFirstEndsAsAlone)
{
    const RunResult alone = run_updater();
    ASSERT_EQ(alone.status, 0) << korvtest::syslog_dump();
    const Picture aloneUnit = unit_picture();
    const auto aloneFlash = flash();
    const auto aloneLog = update_log();
    BackToTheStart();

    RunResult second;
    Snapshot before, after;
    std::vector<std::string> secondLog;
    bool refusalLogged = false;
    KilledRun first = run_killed({std::string(kWorkDir) + "/updater"}, "/", GetParam().at, false, [&] {
        before = snapshot();
        korvtest::syslog_clear();
        second = run_updater();
        after = snapshot();
        for (const auto &l : korvtest::syslog_lines())
            secondLog.push_back(l.message);
        refusalLogged = korvtest::syslog_has_pattern(kRefused);
    });
    ASSERT_TRUE(first.held) << "the first run ended (status " << first.status << ") before the point";

    EXPECT_EQ(second.status, UPDT_ERR_BUSY);
    EXPECT_EQ(second.out, "");
    EXPECT_TRUE(after == before) << differences(before.unit, after.unit) << differences(before.files, after.files)
                                 << (after.flash == before.flash ? "" : "the flash changed");
    // Its start and the refusal, nothing else.
    EXPECT_EQ(secondLog.size(), 2u) << testing::PrintToString(secondLog);
    EXPECT_TRUE(refusalLogged) << testing::PrintToString(secondLog);

    EXPECT_EQ(first.status, 0) << korvtest::syslog_dump();
    EXPECT_EQ(differences(aloneUnit, unit_picture()), "");
    EXPECT_TRUE(flash() == aloneFlash);
    EXPECT_EQ(update_log(), aloneLog);
    EXPECT_EQ(korvtest::read_file("/tmp/update.progress"), alone.progress);
    EXPECT_FALSE(korvtest::file_exists(std::string(kWorkDir) + "/b@ckup"));
}

INSTANTIATE_TEST_SUITE_P(Stages, OneUpdaterAtATime, testing::ValuesIn(Stages()),
                         [](const testing::TestParamInfo<Stage> &i) { return i.param.name; });

// The kernel lets the lock go with a killed updater: a run started while it lives is refused, the
// next run once it is killed takes the lock and updates.
TEST(UpdateLock, FreedByAKill)
{
    lay_out_unit(100, {{"zImage", 0xA000}, {"rd.bin", 0x9345}, {"AllLib.tgz", 0x8800}});
    korvtest::install_updater();
    RunResult second;
    KilledRun killed = run_held_then_killed({std::string(kWorkDir) + "/updater"}, "/",
                                            {{KillStep::kWrite, "/tmp/update.progress", "A:100:", 1, true}},
                                            [&] { second = run_updater(); });
    ASSERT_TRUE(killed.killed);
    EXPECT_EQ(second.status, UPDT_ERR_BUSY) << "the lock was not held while the first run lived";
    korvtest::syslog_clear();
    const RunResult third = run_updater();
    EXPECT_EQ(third.status, 0) << korvtest::syslog_dump();
    EXPECT_FALSE(korvtest::syslog_has_pattern(kRefused));
}

// A lock file that is no plain file (a link, a FIFO) is never followed or waited on: the run
// stops before it changes anything.
TEST(UpdateLock, NoPlainFileIsRefused)
{
    korvtest::build_update_tree();
    const struct {
        const char *kind;
        int err;
    } cases[] = {{"link", ELOOP}, {"fifo", EINVAL}, {"folder", EISDIR}};
    for (const auto &[kind, err] : cases) {
        SCOPED_TRACE(kind);
        korvtest::remove_tree(UPDT_RUN_LOCK_FILE);
        korvtest::write_file("/tmp/target", "kept\n");
        if (kind == std::string("link"))
            ASSERT_EQ(symlink("/tmp/target", UPDT_RUN_LOCK_FILE), 0);
        else if (kind == std::string("fifo"))
            ASSERT_EQ(mkfifo(UPDT_RUN_LOCK_FILE, 0644), 0);
        else
            korvtest::make_dirs(UPDT_RUN_LOCK_FILE);
        korvtest::remove_tree("/tmp/update.progress");
        korvtest::syslog_clear();
        const RunResult r = run_updater();
        EXPECT_EQ(r.status, UPDT_ERR_BUSY);
        EXPECT_FALSE(korvtest::file_exists("/tmp/update.progress"));
        const std::string refused = "main(<L>): the update lock /tmp/update.lock cannot be taken, errno = " +
                                    std::to_string(err) + "; nothing is updated";
        EXPECT_TRUE(korvtest::syslog_has_pattern(refused))
            << korvtest::syslog_dump();
        EXPECT_EQ(korvtest::read_file("/tmp/target"), "kept\n");
    }
}

// A lock file another user made stops nothing: whatever is at the name (a file that user's process
// holds, a link, a FIFO) is replaced by a file of root's, which the run then holds.
TEST(UpdateLock, AnotherUsersFileIsReplaced)
{
    korvtest::build_update_tree();
    korvtest::install_updater();
    constexpr uid_t kUser = 1024;
    for (const char *kind : {"held", "link", "fifo"}) {
        SCOPED_TRACE(kind);
        korvtest::remove_tree(UPDT_RUN_LOCK_FILE);
        korvtest::write_file("/tmp/target", "kept\n");
        if (kind == std::string("link"))
            ASSERT_EQ(symlink("/tmp/target", UPDT_RUN_LOCK_FILE), 0);
        else if (kind == std::string("fifo"))
            ASSERT_EQ(mkfifo(UPDT_RUN_LOCK_FILE, 0644), 0);
        else
            korvtest::write_file(UPDT_RUN_LOCK_FILE, "");
        ASSERT_EQ(lchown(UPDT_RUN_LOCK_FILE, kUser, kUser), 0) << strerror(errno);
        korvtest::FlockHolder holder(kind == std::string("held") ? UPDT_RUN_LOCK_FILE : "/tmp/target");
        ASSERT_TRUE(holder.obtained());
        korvtest::syslog_clear();
        const RunResult r = run_updater();
        EXPECT_EQ(r.status, 0) << korvtest::syslog_dump();
        struct stat st {};
        ASSERT_EQ(lstat(UPDT_RUN_LOCK_FILE, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(korvtest::read_file("/tmp/target"), "kept\n");
        korvtest::remove_tree("/volume1/upd@te/b@ckup");
    }
}

}  // namespace
