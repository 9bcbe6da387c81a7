// The public group functions: lookup, create, update, rename into the share lists, the mail group
// and members, under the named locks.
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include "short_lock_waits.h"
#include "../share/share_test_util.h"
#include "group/group_internal.h"
#include "korv/file_lock.h"
#include "file_calls.h"
#include "lock_holder.h"

using namespace grouptest;
using korvtest::Holder;
using korvtest::read_file;
using korvtest::syslog_contains;
using korvtest::write_file;

namespace {

// Tries to take the given named locks exclusively without waiting and releases them at once, so
// the check itself leaves nothing held; success means no caller still holds any of them.
bool lockFree(unsigned bits)
{
    if (ErrKORLFileLock(bits | LOCK_EX | LOCK_NB, 0) != 0)
        return false;
    ErrKORLFileUnlock(bits);
    return true;
}

TEST(GroupGet, AnyLetterCase)
{
    install();
    Group g;
    // The name is matched in any letter case, and the record comes back with the stored spelling,
    // its gid and its members.
    ASSERT_EQ(0, KORVGroupGet("STAFF", &g.p));
    EXPECT_STREQ("staff", g->szName);
    EXPECT_EQ(65600, g->gid);
    EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), g.members());
    struct {
        std::string name;
        int code;
    } cases[] = {
        {"ghost", KORV_ERR_GROUP_NOT_FOUND},
        // A name whose key does not fit its buffer is refused, never looked up cut or emptied.
        {std::string(128, 'g'), KORL_ERR_BAD_PARAM},
    };
    // Each refused lookup must return -1 and leave its own error code; the 128-letter name is
    // refused as a bad parameter, not reported as missing.
    for (const auto &c : cases) {
        mark_error();
        EXPECT_EQ(-1, KORVGroupGet(c.name.c_str(), &g.p)) << c.name;
        EXPECT_EQ(c.code, KORLErrGet()) << c.name;
    }
    // After every lookup, refused ones included, the password and group locks are free again.
    EXPECT_TRUE(lockFree(KORL_LOCK_PW | KORL_LOCK_GR));
}

TEST(GroupSet, CreateWithAFreeGid)
{
    install();
    // A gid of -1 asks for one to be chosen; "ghost" is no user, so the written line keeps only
    // alice.
    Group g = make("Team", -1, {"alice", "ghost"});
    // With 65600 and 65601 taken, the new group gets 65602 and is appended as the last line of the
    // group file.
    ASSERT_EQ(0, KORVGroupSet(nullptr, g.p));
    EXPECT_EQ(65602, g->gid);
    EXPECT_EQ("#$_@GID__INDEX@_$65602$\nroot:x:0:\nftp:x:21:\nsmmsp:x:25:admin\nusers:x:100:\n"
              "staff:x:65600:alice,bob\ndevs:x:65601:bob\nTeam:x:65602:alice\n",
              read_file(KORV_GROUP_FILE));
    // The next one follows it.
    Group h = make("crew", -1);
    // A second creation takes the gid after the one just given.
    ASSERT_EQ(0, KORVGroupSet(nullptr, h.p));
    EXPECT_EQ(65603, h->gid);
    // Creation leaves the share lock free as well as the two account locks.
    EXPECT_TRUE(lockFree(KORL_LOCK_PW | KORL_LOCK_GR | KORL_LOCK_SMB));

    // Snapshot of the installed group files; each refused change below must leave them exactly
    // like this.
    const GroupFiles before = installed();
    struct {
        const char *old;
        const char *name;
        int code;
    } refused[] = {
        {nullptr, "STAFF", KORV_ERR_GROUP_EXISTS},
        {"devs", "staff", KORV_ERR_GROUP_EXISTS},
        {"ghost", "Ghost", KORV_ERR_GROUP_NOT_FOUND},
        {"ghost", "spirit", KORV_ERR_GROUP_NOT_FOUND},
        {"ftp", "files", KORV_ERR_GROUP_SYSTEM},
        {"devs", "bad+name", KORV_ERR_GROUP_INVALID_NAME},
    };
    // Each row reuses gid 65601: a name equal to an existing one except for case, a rename onto an
    // existing name, a missing old name (even when the new name differs from it only in case), the
    // system group ftp, and a name with a refused character.
    for (const auto &c : refused) {
        Group r = make(c.name, 65601);
        mark_error();
        // A null old name creates the group; a given one renames that group.
        EXPECT_EQ(-1, KORVGroupSet(c.old, r.p)) << c.name;
        EXPECT_EQ(c.code, KORLErrGet()) << c.name;
        EXPECT_EQ(before, installed()) << c.name;
    }
    EXPECT_TRUE(lockFree(KORL_LOCK_PW | KORL_LOCK_GR | KORL_LOCK_SMB));
}

// What stands at a temporary name of the group dump: a file or an empty folder is cleared and the
// group created; a folder that holds files refuses the change before the stores change.
TEST(GroupSet, TemporaryNameInTheWay)
{
    const char *const kGroupTempPath = "/etc/group_tmp", *const kGroupDescTempPath = "/etc/group_desc.tmp";
    struct {
        const char *name, *path;
        bool folder, withAFile;
        int result;
    } cases[] = {
        {"FileLeft", "/etc/group_tmp", false, false, 0},
        {"EmptyFolder", "/etc/group_tmp", true, false, 0},
        {"FolderWithAFile", "/etc/group_tmp", true, true, -1},
        {"DescFolderWithAFile", "/etc/group_desc.tmp", true, true, -1},
    };
    // Every case starts from freshly installed files, with nothing left at either temporary path.
    for (const auto &c : cases) {
        install();
        // Each case's stores are built from its own files.
        for (const char *f : {"/tmp/.db.group.name.0947", "/tmp/.db.group.id.0947", "/tmp/.db.group.desc.0947"})
            unlink(f);
        // Clears anything the previous case left at the two temporary paths.
        unlink(kGroupTempPath);
        unlink(kGroupDescTempPath);
        // Folder cases make the directory; FileLeft puts a plain file at the path, and the
        // WithAFile cases put "kept" inside the folder.
        if (c.folder)
            korvtest::make_dirs(c.path);
        if (c.withAFile || !c.folder)
            write_file(c.withAFile ? std::string(c.path) + "/kept" : std::string(c.path), "kept\n");
        const GroupFiles before = installed();
        korvtest::syslog_clear();
        Group g = make("Team", -1, {"alice"});
        mark_error();
        EXPECT_EQ(c.result, KORVGroupSet(nullptr, g.p)) << c.name;
        const int error = KORLErrGet();
        Group got;
        // Whether Team can be looked up after the call decides which set of checks applies.
        const bool found = KORVGroupGet("Team", &got.p) == 0;
        if (c.result == 0) {
            EXPECT_TRUE(found) << c.name;
            EXPECT_NE(std::string::npos, read_file(KORV_GROUP_FILE).find("\nTeam:x:")) << c.name;
            continue;
        }
        // A refusal is reported as an open error, with a syslog line naming the path, and leaves
        // neither a Team group nor any change to the files.
        EXPECT_EQ(KORL_ERR_OPEN, error) << c.name;
        EXPECT_TRUE(syslog_contains(std::string(c.path) + " is in the way of the rewrite: remove it.")) << c.name;
        EXPECT_FALSE(found) << c.name;
        EXPECT_EQ(before, installed()) << c.name;
        // The file inside the blocking folder is untouched; it and the folder are then removed so
        // that the next case's install is not blocked.
        EXPECT_EQ("kept\n", read_file(std::string(c.path) + "/kept")) << c.name;
        unlink((std::string(c.path) + "/kept").c_str());
        rmdir(c.path);
    }
}

// A change that dumps the account files has their new names on the disk before it returns: the
// folder of "/etc/group" is synced once after the renames, and one that cannot be synced fails the
// change (0x0B00) with the files in place.
TEST(GroupSet, DumpedNamesAreSynced)
{
    // Runs once with the folder sync working and once with it failing with EIO.
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the folder cannot be synced" : "the folder synced");
        install();
        // The number of fsync calls made on /etc so far, so the check after the call can require
        // exactly one more.
        const int before = korvtest::file_calls(korvtest::FileCall::kFsync, "/etc");
        if (fails)
            korvtest::fail_file_calls(korvtest::FileCall::kFsync, "/etc", EIO, true);
        Group g = make(fails ? "Crew" : "Team", -1, {"alice"});
        mark_error();
        EXPECT_EQ(fails ? -1 : 0, KORVGroupSet(nullptr, g.p));
        // An empty path switches the injected failure off before the files are read back.
        korvtest::fail_file_calls(korvtest::FileCall::kFsync, "", 0);
        // Exactly one sync of /etc follows the change, whether it succeeds or fails.
        EXPECT_EQ(before + 1, korvtest::file_calls(korvtest::FileCall::kFsync, "/etc"));
        // The renames happen before the sync, so even the failing run leaves the new group in the
        // file.
        EXPECT_NE(std::string::npos, read_file(KORV_GROUP_FILE).find(fails ? "\nCrew:x:" : "\nTeam:x:"));
        if (fails) {
            EXPECT_EQ(KORL_ERR_WRITE, KORLErrGet());
            EXPECT_TRUE(syslog_contains("fsync() of the folder of /etc/group failed!!")) << korvtest::syslog_dump();
        }
    }
}

// Fixture that stores two shares whose lists name the staff group in different ways, then dumps
// the share store so a rename finds them in the share config.
class GroupRename : public testing::Test {
protected:
    void SetUp() override
    {
        sharetest::install();
        sharetest::Db db;
        ASSERT_TRUE(db);
        // Lists as the share step meets them; the whole store then published.
        struct {
            const char *name, *invalid, *write, *read;
        } shares[] = {
            {"Data", "bob", "alice,@staff", "@staff,@staffers"},
            {"public", "@Staff", "CORP\\x@staff", "@staffer,@staff"},
        };
        // Data names @staff in its write and read lists; public names it only as @Staff, after a
        // domain prefix and after @staffer.
        for (const auto &s : shares) {
            KORVSHARE r = sharetest::in({.name = s.name, .path = "/volume1/x", .invalid = s.invalid,
                                         .write = s.write, .read = s.read});
            ASSERT_EQ(0, KORVShareDBSet(db.get(), s.name, &r));
        }
        ASSERT_EQ(0, KORVShareDBDump(db.get()));
    }
    static std::string lists(const char *share)
    {
        sharetest::Share s = sharetest::get(share);
        return s.p ? std::string(s->szInvalidUsers) + "|" + s->szWriteList + "|" + s->szReadList : "<none>";
    }
};

TEST_F(GroupRename, ReachesTheShareLists)
{
    // Renames staff to team, keeping gid 65600 and both members.
    Group team = make("team", 65600, {"alice", "bob"});
    ASSERT_EQ(0, KORVGroupSet("staff", team.p));
    EXPECT_NE(std::string::npos, read_file(KORV_GROUP_FILE).find("\nteam:x:65600:alice,bob\n"));
    // The description entry moves to the new name and keeps its text.
    EXPECT_EQ("team:The staff\ndevs:Developers: all of them\n", read_file(KORV_GROUP_DESC_FILE));
    // Only whole entries of the group, and only the first in each list; another case is another name.
    EXPECT_EQ("bob|alice,@team|@team,@staffers", lists("Data"));
    EXPECT_EQ("@Staff|CORP\\x@staff|@staffer,@team", lists("public"));
    // usbshare1, which the fixture did not store, also ends with @team as its read list.
    EXPECT_EQ("||@team", lists("usbshare1"));
    // The share config written out carries the renamed entries in its write and read list lines.
    const std::string conf = read_file(KORV_SMB_CONF);
    EXPECT_NE(std::string::npos, conf.find("\twrite list=nobody,alice,@team,nobody\n")) << conf;
    EXPECT_NE(std::string::npos, conf.find("\tread list=nobody,@staffer,@team,nobody\n")) << conf;
    EXPECT_TRUE(lockFree(KORL_LOCK_PW | KORL_LOCK_GR | KORL_LOCK_SMB));
}

TEST_F(GroupRename, ChangeOfLetterCaseIsAnUpdateThatReachesTheShares)
{
    // The old name STAFF differs from the new one only in case; the members are replaced by alice
    // alone.
    Group staff = make("Staff", 65600, {"alice"});
    ASSERT_EQ(0, KORVGroupSet("STAFF", staff.p));
    EXPECT_NE(std::string::npos, read_file(KORV_GROUP_FILE).find("\nStaff:x:65600:alice\n"));
    EXPECT_EQ("bob|alice,@Staff|@Staff,@staffers", lists("Data"));
    // The same name again changes no share.
    const std::string conf = read_file(KORV_SMB_CONF);
    // Setting the group again under its current name must rewrite nothing in the share config.
    ASSERT_EQ(0, KORVGroupSet("Staff", staff.p));
    EXPECT_EQ(conf, read_file(KORV_SMB_CONF));
}

TEST(GroupRenameWithoutShares, LeavesSmbConfAlone)
{
    // The config holds only a [global] section, so no share list can name the group.
    sharetest::install("[global]\n\tsecurity=user\n");
    // The inode is read before the rename; the same inode afterwards shows that the file was not
    // replaced.
    const ino_t ino = usertest::stat_of(KORV_SMB_CONF).st_ino;
    Group team = make("team", 65600);
    ASSERT_EQ(0, KORVGroupSet("staff", team.p));
    EXPECT_EQ(ino, usertest::stat_of(KORV_SMB_CONF).st_ino);
}

TEST(GroupRenameShareStep, FailureKeepsTheRenamedGroup)
{
    // No smb.conf: the share database cannot be built, the group is renamed all the same.
    install();
    Group team = make("team", 65600);
    mark_error();
    // The call reports failure, yet the group file already shows team, with no members because
    // none were given, and all three locks are released.
    EXPECT_EQ(-1, KORVGroupSet("staff", team.p));
    EXPECT_TRUE(syslog_contains("Rename group in smb.conf failed."));
    EXPECT_NE(std::string::npos, read_file(KORV_GROUP_FILE).find("\nteam:x:65600:\n"));
    EXPECT_TRUE(lockFree(KORL_LOCK_PW | KORL_LOCK_GR | KORL_LOCK_SMB));
}

TEST(GroupLocks, ASecondProcessHoldingThemKeepsTheSetOut)
{
    korvtest::ShortLockWaits shortWaits;
    install();
    const GroupFiles before = installed();
    // Holder takes a shared group lock without waiting and keeps it for the rest of the test.
    Holder reader(KORL_LOCK_GR | LOCK_SH | LOCK_NB);
    ASSERT_TRUE(reader.obtained());
    // Readers still come in beside another reader.
    Group g;
    // A lookup succeeds beside the shared lock.
    ASSERT_EQ(0, KORVGroupGet("staff", &g.p));
    Group team = make("team", -1);
    mark_error();
    // Creation cannot take the group lock while another holder shares it: the call fails with a
    // lock error before any gid is chosen, so team's gid stays -1 and the files stay as installed.
    EXPECT_EQ(-1, KORVGroupSet(nullptr, team.p));
    EXPECT_EQ(KORL_ERR_LOCK, KORLErrGet());
    EXPECT_EQ(-1, team->gid);
    EXPECT_EQ(before, installed());
}

TEST(GroupReplace, WholeFirstEntryOnly)
{
    using korv::group::ReplaceGrpInString;
    struct {
        const char *list;
        int result;
        const char *out;
    } cases[] = {
        {"", 0, nullptr},
        {"alice,bob", 0, nullptr},
        {"@staff", 1, "@team"},
        {"alice,@staff", 1, "alice,@team"},
        {"@staff,@staffers", 1, "@team,@staffers"},
        {"@staffers,@staff,@staff", 1, "@staffers,@team,@staff"},
        {"@Staff", 0, nullptr},
        {"CORP\\x@staff,bob", 0, nullptr},
    };
    for (const auto &c : cases) {
        // With no whole entry "@staff" (none at all, a case variant, or one behind a domain
        // prefix) the result is 0 and out is set to the input pointer itself; otherwise the result
        // is 1 and out is a new string, with only the first whole entry replaced, that the caller
        // frees.
        char *out = nullptr;
        EXPECT_EQ(c.result, ReplaceGrpInString(c.list, &out, "staff", "team")) << c.list;
        if (c.result == 0) {
            // Compares pointers: out must be the very list that was passed in.
            EXPECT_EQ(c.list, out) << c.list;
        } else {
            EXPECT_STREQ(c.out, out) << c.list;
            free(out);
        }
    }
    // An out pointer that already points somewhere is refused as a bad parameter.
    char held[] = "x";
    char *out = held;
    mark_error();
    EXPECT_EQ(-1, ReplaceGrpInString("@staff", &out, "staff", "team"));
    EXPECT_EQ(KORL_ERR_BAD_PARAM, KORLErrGet());
}

class Smmsp : public testing::Test {
protected:
    // Adds the smmsp and rsync users, then swaps the default smmsp group line for one listing
    // smmsp and admin, or drops it when withGroup is false; the default group text must contain
    // that exact line for the replace to hit it.
    void install(bool withGroup)
    {
        usertest::Accounts a;
        a.passwd += "smmsp:x:25:25::/var/spool/mqueue:/bin/false\nrsync:x:1026:100::/:/bin/false\n";
        a.shadow += "smmsp:*:15000:0:99999:7:::\nrsync:*:15000:0:99999:7:::\n";
        usertest::install(a);
        GroupFiles g;
        std::string &group = g.group;
        size_t at = group.find("smmsp:x:25:admin\n");
        group.replace(at, strlen("smmsp:x:25:admin\n"), withGroup ? "smmsp:x:25:smmsp,admin\n" : "");
        korvtest::write_file(KORV_GROUP_FILE, g.group);
        korvtest::write_file(KORV_GROUP_DESC_FILE, g.desc);
    }
    static std::vector<std::string> members()
    {
        Group g;
        EXPECT_EQ(0, KORVGroupGet("smmsp", &g.p));
        EXPECT_EQ(KORV_SMMSP_GID, g.p ? g->gid : -2);
        return g.p ? g.members() : std::vector<std::string>{"<none>"};
    }
};

TEST_F(Smmsp, AddRenameRemove)
{
    install(true);
    // Adding puts the user after the existing members.
    ASSERT_EQ(0, KORVSmmspGroupSet(nullptr, "rsync", KORV_SMMSP_ADD));
    EXPECT_EQ((std::vector<std::string>{"smmsp", "admin", "rsync"}), members());
    // Renaming replaces the member where it stands.
    ASSERT_EQ(0, KORVSmmspGroupSet("admin", "root", KORV_SMMSP_RENAME));
    EXPECT_EQ((std::vector<std::string>{"smmsp", "root", "rsync"}), members());
    // Removal finds the member by name in any letter case.
    ASSERT_EQ(0, KORVSmmspGroupSet("RSYNC", nullptr, KORV_SMMSP_REMOVE));
    EXPECT_EQ((std::vector<std::string>{"smmsp", "root"}), members());
    // A name that is no user does not stay.
    ASSERT_EQ(0, KORVSmmspGroupSet(nullptr, "ghost", KORV_SMMSP_ADD));
    EXPECT_EQ((std::vector<std::string>{"smmsp", "root"}), members());
    struct {
        const char *name, *newName;
        int mode;
    } bad[] = {{"a", nullptr, 1}, {nullptr, "b", 2}, {"a", nullptr, 2}, {nullptr, nullptr, 3}};
    // Each of these name and mode pairings is refused as a bad parameter.
    for (const auto &c : bad) {
        mark_error();
        EXPECT_EQ(-1, KORVSmmspGroupSet(c.name, c.newName, c.mode)) << c.mode;
        EXPECT_EQ(KORL_ERR_BAD_PARAM, KORLErrGet()) << c.mode;
    }
}

TEST_F(Smmsp, CreatedWhenMissing)
{
    install(false);
    // With no smmsp group present, adding creates it with smmsp itself as the first member,
    // followed by the added user.
    ASSERT_EQ(0, KORVSmmspGroupSet(nullptr, "rsync", KORV_SMMSP_ADD));
    EXPECT_EQ((std::vector<std::string>{"smmsp", "rsync"}), members());
    EXPECT_NE(std::string::npos, read_file(KORV_GROUP_FILE).find("\nsmmsp:x:25:smmsp,rsync\n"));
}

TEST(GroupListMember, UsersAndOtherGroups)
{
    GroupFiles g;
    // An extra group whose listed members are nobody and casper.
    g.group += "ghosts:x:70000:nobody,casper\n";
    install(g);
    struct {
        const char *group;
        std::vector<std::string> members;
    } cases[] = {
        {"USERS", {"admin", "alice", "bob", "guest", "nobody"}},
        {"Staff", {"alice", "bob"}},
        {"ghosts", {}},
    };
    // Each list starts with "kept" so the test sees members appended after existing items; reading
    // starts at index 1.
    for (const auto &c : cases) {
        PKORLSZLIST list = PslKORLSzListAlloc(0);
        ASSERT_EQ(0, KORLSzListPush(&list, "kept"));
        ASSERT_EQ(0, KORVGroupListMember(c.group, &list)) << c.group;
        std::vector<std::string> got;
        for (int i = 1; i < list->nItem; i++)
            got.push_back(SzKORLSzListGet(list, i));
        EXPECT_EQ(c.members, got) << c.group;
        KORLSzListFree(list);
    }
    // An unknown group returns -1 with a not-found code and adds nothing to the list.
    PKORLSZLIST list = PslKORLSzListAlloc(0);
    mark_error();
    EXPECT_EQ(-1, KORVGroupListMember("nosuch", &list));
    EXPECT_EQ(KORV_ERR_GROUP_NOT_FOUND, KORLErrGet());
    EXPECT_EQ(0, list->nItem);
    KORLSzListFree(list);
}

}  // namespace
