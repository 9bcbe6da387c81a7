// An account file edited twice within one second, a store built between the edits: the next
// lookup sees the second edit and the next change keeps it. Each step runs in a process of its
// own, as on a unit, so that no process knows more than the stores and the files tell it.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "../share/share_test_util.h"

using korvtest::read_file;
using korvtest::write_file;
using usertest::stored;

namespace {

enum class Kind { Users, Groups, Shares };

struct SameSecondCase {
    const char *name;
    const char *file;
    const char *before;  // a line of the fixture, replaced by each edit
    const char *first;   // the edit the store is built from
    const char *second;  // the edit made in the same second after the build
    Kind kind;           // the database the file belongs to
    const char *key;     // the store's key of the line
};

const SameSecondCase kCases[] = {
    {"Passwd", KORV_PASSWD_FILE, "bob:x:1031:100::", "bob:x:1031:100:first:", "bob:x:1031:100:second:", Kind::Users,
     "BOB"},
    {"Shadow", KORV_SHADOW_FILE, "bob:$1$Bo$3k9bqV5w7Wn8Bq0b1x4mT/:15500", "bob:$1$Bo$3k9bqV5w7Wn8Bq0b1x4mT/:15501",
     "bob:$1$Bo$3k9bqV5w7Wn8Bq0b1x4mT/:15502", Kind::Users, "BOB"},
    {"KorvuserConf", KORV_USER_CONF_FILE, "bob:0:", "bob:0:first@example.com", "bob:0:second@example.com", Kind::Users,
     "BOB"},
    {"Smbpasswd", KORV_SMBPASSWD_FILE, "LCT-5F000002", "LCT-5F000012", "LCT-5F000022", Kind::Users, "BOB"},
    {"Group", KORV_GROUP_FILE, "staff:x:65600:alice,bob", "staff:x:65600:admin", "staff:x:65600:bob", Kind::Groups, "STAFF"},
    {"GroupDesc", KORV_GROUP_DESC_FILE, "staff:The staff", "staff:First staff", "staff:Second staff", Kind::Groups, "STAFF"},
    {"SmbConf", KORV_SMB_CONF, "comment=\"Team data\"", "comment=\"First data\"", "comment=\"Second data\"",
     Kind::Shares, "Data"},
};

void PrintTo(const SameSecondCase &c, std::ostream *os)
{
    *os << c.name;
}

// Runs body in a child process: its exit status (0 when body returned true).
int in_process(const std::function<bool()> &body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body() ? 0 : 1);
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The stored line of the case's key, read through the database's own open and check.
std::string looked_up(const SameSecondCase &c)
{
    std::string line;
    if (c.kind == Kind::Shares) {
        sharetest::Share share = sharetest::get(c.key);
        if (share.p)
            line = std::string("comment=\"") + share->szComment + "\"";
    } else if (c.kind == Kind::Groups) {
        KORVGROUPDB *set = KORVGroupDBOpen();
        if (set)
            line = stored(strcmp(c.file, KORV_GROUP_FILE) == 0 ? set->pGRPName : set->pGRPDesc, c.key);
        KORVGroupDBClose(set);
    } else {
        KORVUSERDB *set = KORVUserDBOpen();
        if (set) {
            KORVBDB *store = strcmp(c.file, KORV_PASSWD_FILE) == 0 ? set->pPWDName
                             : strcmp(c.file, KORV_SHADOW_FILE) == 0 ? set->pPWDShadow
                             : strcmp(c.file, KORV_USER_CONF_FILE) == 0 ? set->pPWDKorvser
                                                                         : set->pPWDSMB;
            line = stored(store, c.key);
        }
        KORVUserDBClose(set);
    }
    return line;
}

// A change of another account of the same database, which publishes the files again.
bool change_another(const SameSecondCase &c)
{
    if (c.kind == Kind::Shares) {
        KORVSHAREDB *db = KORVShareDBOpen();
        sharetest::Share share = db ? sharetest::get(db, "public") : sharetest::Share();
        bool ok = share.p && KORVShareDBSet(db, "public", share.p) == 0 && KORVShareDBDump(db) == 0;
        KORVShareDBClose(db);
        return ok;
    }
    if (c.kind == Kind::Groups) {
        KORVGROUP *group = nullptr;
        bool ok = KORVGroupGet("devs", &group) == 0 && KORVGroupSet("devs", group) == 0;
        KORVGroupFree(group);
        return ok;
    }
    KORVUSER *user = nullptr;
    bool ok = KORVUserGet("alice", &user) == 0 && KORVUserSet("alice", user) == 0;
    KORVUserFree(user);
    return ok;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Sleeps into the first tenth of the next second, so that a few steps fit in one second.
void await_second_start()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    usleep(static_cast<useconds_t>((1000000000L - now.tv_nsec) / 1000 + 20000));
}

// The account files and smb.conf, each dated a minute back: a build now is not in their second.
void install_dated_back()
{
    sharetest::install();
    for (const char *f : {KORV_PASSWD_FILE, KORV_SHADOW_FILE, KORV_USER_CONF_FILE, KORV_SMBPASSWD_FILE,
                          KORV_GROUP_FILE, KORV_GROUP_DESC_FILE, KORV_SMB_CONF})
        usertest::set_mtime_ago(f, 60);
}

// Writes the case's first edit, has another process look it up (which builds the stores), then
// writes the second edit, all in one second; before() runs ahead of each try. False when five
// tries each crossed into the next second.
template <typename Before>
bool edited_twice_in_one_second(const SameSecondCase &c, Before before)
{
    const std::string original = read_file(c.file);
    const std::string first = replaced(original, c.before, c.first), second = replaced(original, c.before, c.second);
    const mode_t mode = usertest::stat_of(c.file).st_mode & 07777;
    for (int attempt = 0; attempt < 5; attempt++) {
        before(original, mode);
        await_second_start();
        const time_t start = time(nullptr);
        write_file(c.file, first, mode);
        if (in_process([&] { return looked_up(c).find(c.first) != std::string::npos; }) != 0)
            return false;
        write_file(c.file, second, mode);
        if (time(nullptr) == start && usertest::stat_of(c.file).st_mtime == start)
            return true;
    }
    return false;
}

class SameSecondEdit : public testing::TestWithParam<SameSecondCase> {};

TEST_P(SameSecondEdit, SeenByTheNextLookupAndKeptByTheNextChange)
{
    const SameSecondCase &c = GetParam();
    install_dated_back();
    // A store built from the old file first; the three steps after it share one second.
    ASSERT_TRUE(edited_twice_in_one_second(c, [&](const std::string &original, mode_t mode) {
        write_file(c.file, original, mode);
        usertest::set_mtime_ago(c.file, 60);
        EXPECT_EQ(0, in_process([&] { return looked_up(c) != "<absent>"; }));
    }));

    EXPECT_EQ(0, in_process([&] { return looked_up(c).find(c.second) != std::string::npos; }));
    EXPECT_EQ(0, in_process([&] { return change_another(c); }));
    EXPECT_NE(std::string::npos, read_file(c.file).find(c.second)) << read_file(c.file);
}

// Without the lookup between: the change itself must not dump the store built before the edit.
TEST_P(SameSecondEdit, KeptByAChangeRightAfter)
{
    const SameSecondCase &c = GetParam();
    install_dated_back();
    ASSERT_TRUE(edited_twice_in_one_second(c, [](const std::string &, mode_t) {}));

    EXPECT_EQ(0, in_process([&] { return change_another(c); }));
    EXPECT_NE(std::string::npos, read_file(c.file).find(c.second)) << read_file(c.file);
    EXPECT_EQ(0, in_process([&] { return looked_up(c).find(c.second) != std::string::npos; }));
}

// An edit in the same second as a change that published the files: seen, and kept by the next change.
TEST_P(SameSecondEdit, MadeRightAfterAChangeIsSeen)
{
    const SameSecondCase &c = GetParam();
    install_dated_back();
    ASSERT_EQ(0, in_process([&] { return looked_up(c) != "<absent>"; }));

    bool sameSecond = false;
    for (int attempt = 0; attempt < 5 && !sameSecond; attempt++) {
        await_second_start();
        const time_t start = time(nullptr);
        ASSERT_EQ(0, in_process([&] { return change_another(c); }));
        const std::string published = read_file(c.file);
        write_file(c.file, replaced(published, c.before, c.second), usertest::stat_of(c.file).st_mode & 07777);
        sameSecond = time(nullptr) == start;
        if (!sameSecond)
            write_file(c.file, published, usertest::stat_of(c.file).st_mode & 07777);
    }
    ASSERT_TRUE(sameSecond);

    EXPECT_EQ(0, in_process([&] { return looked_up(c).find(c.second) != std::string::npos; }));
    EXPECT_EQ(0, in_process([&] { return change_another(c); }));
    EXPECT_NE(std::string::npos, read_file(c.file).find(c.second)) << read_file(c.file);
}

// What a change publishes is dated a second before the change began, so that the store it wrote
// stays current for every process: the next lookup elsewhere rebuilds nothing.
TEST_P(SameSecondEdit, PublishedFilesNeedNoRebuild)
{
    const SameSecondCase &c = GetParam();
    sharetest::install();
    ASSERT_EQ(0, in_process([&] { return looked_up(c) != "<absent>"; }));
    const char *store = c.kind == Kind::Users    ? KORV_USER_DB_PREFIX ".name.0947"
                        : c.kind == Kind::Groups ? KORV_GROUP_DB_PREFIX ".name.0947"
                                                 : KORV_SHARE_DB_FILE;
    const time_t start = time(nullptr);
    ASSERT_EQ(0, in_process([&] { return change_another(c); }));
    EXPECT_LT(usertest::stat_of(c.file).st_mtime, start);
    const ino_t live = usertest::stat_of(store).st_ino;
    EXPECT_EQ(0, in_process([&] { return looked_up(c) != "<absent>"; }));
    EXPECT_EQ(live, usertest::stat_of(store).st_ino);
}

INSTANTIATE_TEST_SUITE_P(Files, SameSecondEdit, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
