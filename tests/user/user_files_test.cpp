// The account text files loaded into the user stores and written back from them.
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "user_test_util.h"

using namespace korvtest;
using namespace usertest;

namespace {

std::vector<std::string> temp_files()
{
    std::vector<std::string> out;
    for (const char *dir : {"/etc", "/usr/korv/etc/private"}) {
        if (DIR *d = opendir(dir)) {
            while (struct dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0)
                    out.push_back(std::string(dir) + "/" + n);
            }
            closedir(d);
        }
    }
    return out;
}

TEST(UserFiles, RoundTripByteForByte)
{
    install();
    const Accounts before = installed();
    Db db;
    ASSERT_TRUE(db);
    ASSERT_EQ(0, KORVUserDBDump(db.get()));
    EXPECT_EQ(before, installed());
    EXPECT_TRUE(temp_files().empty());
    // The stores now hold the files' new times: nothing is rebuilt at the next open.
    EXPECT_EQ(0, KORVUserDBCheckAndRebuild(db.addr()));
}

struct NormalCase {
    const char *name;
    Accounts in;
    Accounts out;
    std::string logged = {};      // a build's format error, when the input holds one
    std::string unreadable = {};  // the upper-cased name of a user no lookup reads (0x4000)
    bool underNoUid = false;      // and the uid store does not list it
};

// text with its first from replaced by to.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

Accounts with(std::string Accounts::*field, const std::string &text)
{
    Accounts a;
    a.*field = text;
    return a;
}

// What a build and a dump make of files that are not as the dump writes them.
std::vector<NormalCase> normalCases()
{
    Accounts base;
    std::vector<NormalCase> cases;
    cases.push_back({"LastLineWithoutNewline",
                     with(&Accounts::passwd, base.passwd.substr(0, base.passwd.size() - 1)), base});
    {
        // Comments, blank and malformed lines do not survive; users come out in uid order.
        NormalCase c{"CommentsDroppedAndUidOrder", base, base};
        c.in.passwd = "# local accounts\n" + base.passwd.substr(base.passwd.find("bob:")) +
                      base.passwd.substr(0, base.passwd.find("bob:")) + "short:x\n";
        c.in.shadow = base.shadow + "no colon here\n\n";
        c.in.smbpasswd = "#comment\n" + base.smbpasswd;
        cases.push_back(c);
    }
    {
        // A name met twice keeps its last line, listed once.
        NormalCase c{"RepeatedNameKeepsLastLine", base, base};
        c.in.passwd = base.passwd + "alice:x:1040:100:Again:/home/alice:/bin/sh\n";
        c.out.passwd = "root:x:0:0:root:/root:/bin/sh\n"
                       "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                       "guest:x:1025:100:Guest:/nonexistent:/bin/false\n"
                       "bob:x:1031:100::/var/services/homes/bob:/bin/csh\n"
                       "alice:x:1040:100:Again:/home/alice:/bin/sh\n"
                       "nobody:x:65534:65534:nobody:/nonexistent:/bin/false\n";
        c.out.shadow = "root:$1$rt$YZfLEgYL5jQd0NeE1dJbF/:15000:0:99999:7:::\n"
                       "admin:$1$ad$gXqZ2oNhQ9h0uQ5oX9ZlE1:15000:0:99999:7:::\n"
                       "guest:*:15000:0:99999:7:::\n"
                       "bob:$1$Bo$3k9bqV5w7Wn8Bq0b1x4mT/:15500:0:99999:7:::\n"
                       "alice:$1$Al$bH3p8p6N0B5p3a9iQ2Yw1.:15500:100000:99999:7::20000:\n"
                       "nobody:*:15000:0:99999:7:::\n";
        c.out.conf = "#$_@UID__INDEX@_$1031$\n"
                     "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
                     "admin:7:admin@example.com\n"
                     "bob:0:\n"
                     "alice:1:alice@example.com\n";
        c.out.smbpasswd = base.smbpasswd.substr(0, base.smbpasswd.find("alice:")) +
                          base.smbpasswd.substr(base.smbpasswd.find("bob:")) +
                          base.smbpasswd.substr(base.smbpasswd.find("alice:"),
                                                base.smbpasswd.find("bob:") - base.smbpasswd.find("alice:"));
        cases.push_back(c);
    }
    {
        // A user without a misc record is left out of korvuser.conf only.
        NormalCase c{"MissingMiscRecord", base, base};
        c.in.conf = "#$_@UID__INDEX@_$1031$\n"
                    "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
                    "admin:7:admin@example.com\n"
                    "bob:0:\n";
        c.out.conf = c.in.conf;
        cases.push_back(c);
    }
    {
        // A NUL byte after the name: the line is its account's format error, and every dump
        // writes it back byte for byte (never "alice:", an empty password to every reader).
        NormalCase c{"ShadowLineWithANulKept", base, base};
        c.in.shadow = c.out.shadow = replaced(base.shadow, "alice:$1$", std::string("alice:\0$1$", 10));
        c.logged = "/etc/shadow line 4 format error, a NUL byte: the line is kept as it is";
        c.unreadable = "ALICE";
        cases.push_back(c);
    }
    {
        NormalCase c{"PasswdLineWithANulKept", base, base};
        c.in.passwd = c.out.passwd = replaced(base.passwd, "bob:x:1031:100:", std::string("bob:x:1031:100:\0", 16));
        c.logged = "/etc/passwd line 5 format error, a NUL byte: the line is kept as it is";
        c.unreadable = "BOB";
        cases.push_back(c);
    }
    {
        NormalCase c{"SmbAndMiscLinesWithANulKept", base, base};
        c.in.smbpasswd = c.out.smbpasswd = replaced(base.smbpasswd, "alice:1030:E5", std::string("alice:1030:\0E5", 14));
        c.in.conf = c.out.conf = replaced(base.conf, "bob:0:", std::string("bob:0:\0", 7));
        c.logged = "/usr/korv/etc/private/smbpasswd line 2 format error, a NUL byte: the line is kept as it is";
        c.unreadable = "BOB";
        cases.push_back(c);
    }
    {
        // A name met again after a line kept whole: the last line stands, as for any other.
        NormalCase c{"NameMetAgainAfterALineWithANul", base, base};
        c.in.passwd = replaced(base.passwd, "bob:x:1031:100:", std::string("bob:x:1031:100:\0", 16)) +
                      "bob:x:1031:100::/var/services/homes/bob:/bin/csh\n";
        c.logged = "/etc/passwd line 5 format error, a NUL byte: the line is kept as it is";
        cases.push_back(c);
    }
    // A uid that does not read whole and in range is its line's format error: the line is kept,
    // under no uid (after the others), and no lookup sees it wrapped (4294967296 was root's 0).
    for (const auto &[name, uid] : {std::pair{"UidPast32Bits", "4294967296"}, {"UidPast32BitsByOne", "4294967297"},
                                    {"UidWithLetters", "12a"}, {"UidNegative", "-5"}, {"UidWithABlank", " 1050"},
                                    {"UidWithANul", "10\0" "50"}}) {
        NormalCase c{name, base, base};
        const std::string uidText(uid, strcmp(name, "UidWithANul") == 0 ? 5 : strlen(uid));
        const std::string pw = "mallory:x:" + uidText + ":100::/var/services/homes/mallory:/bin/csh\n";
        const std::string sp = "mallory:$1$Ma$3k9bqV5w7Wn8Bq0b1x4mT/:15500:0:99999:7:::\n";
        c.in.passwd = replaced(base.passwd, "alice:", pw + "alice:");
        c.in.shadow = replaced(base.shadow, "alice:", sp + "alice:");
        c.out.passwd = base.passwd + pw;
        c.out.shadow = base.shadow + sp;
        c.logged = "/etc/passwd line 4 format error, its uid is no number from 0 to 4294967295";
        c.unreadable = "MALLORY";
        c.underNoUid = true;
        cases.push_back(c);
    }
    {
        // The gid is only read by lookups: the line stays in place.
        NormalCase c{"GidPast32BitsKept", base, base};
        c.in.passwd = c.out.passwd = replaced(base.passwd, "bob:x:1031:100:", "bob:x:1031:4294967296:");
        c.logged = "/etc/passwd line 5 format error, its gid is no number from 0 to 4294967295";
        c.unreadable = "BOB";
        cases.push_back(c);
    }
    {
        NormalCase c{"SmbUidNoNumberKept", base, base};
        c.in.smbpasswd = c.out.smbpasswd = replaced(base.smbpasswd, "bob:1031:", "bob:10x31:");
        c.logged = "/usr/korv/etc/private/smbpasswd line 3 format error, its id field is no number from 0 to 4294967295";
        cases.push_back(c);
    }
    {
        // No usable uid index: the highest uid in use stands in.
        NormalCase c{"UidIndexOutOfRange", base, base};
        c.in.conf = "#$_@UID__INDEX@_$5000$\n" + base.conf.substr(base.conf.find('\n') + 1);
        c.out.conf = "#$_@UID__INDEX@_$65534$\n" + base.conf.substr(base.conf.find('\n') + 1);
        cases.push_back(c);
    }
    return cases;
}

void PrintTo(const NormalCase &c, std::ostream *os)
{
    *os << c.name;
}

class UserFilesNormal : public testing::TestWithParam<NormalCase> {};

TEST_P(UserFilesNormal, BuildThenDump)
{
    const NormalCase &c = GetParam();
    install(c.in);
    syslog_clear();
    Db db;
    ASSERT_TRUE(db);
    if (!c.logged.empty()) {
        EXPECT_TRUE(syslog_contains(c.logged)) << syslog_dump();
    }
    if (!c.unreadable.empty()) {
        // Never read with a cut line or a wrapped id, nor found under one.
        for (const auto &[uid, name] : records(db->pPWDUID))
            EXPECT_TRUE(!c.underNoUid || c.unreadable != name) << uid;
        User u;
        mark_error();
        EXPECT_EQ(-1, KORVUserDBGet(db.get(), c.unreadable.c_str(), &u.p));
        EXPECT_EQ(KORL_ERR_MALFORMED, KORLErrGet());
    }
    ASSERT_EQ(0, KORVUserDBDump(db.get()));
    EXPECT_EQ(c.out, installed());
    if (c.underNoUid) {
        // Nor deleted as the account of a uid it does not have (as a system account, or not).
        mark_error();
        EXPECT_EQ(-1, KORVUserDBDelete(db.get(), c.unreadable.c_str()));
        EXPECT_EQ(KORL_ERR_MALFORMED, KORLErrGet());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UserFilesNormal, testing::ValuesIn(normalCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UserFilesBuild, UidIndexAndUpperCasedKeys)
{
    Accounts a;
    a.conf = "# a comment first\n#$_@UID__INDEX@_$1500$\n";
    a.passwd += "\xC3\xA9mile:x:1040:100:::\n";
    install(a);
    // Files last changed in an earlier second: their times are stored as they are.
    for (const char *f : {KORV_PASSWD_FILE, KORV_SHADOW_FILE, KORV_USER_CONF_FILE, KORV_SMBPASSWD_FILE})
        set_mtime_ago(f, 60);
    Db db;
    ASSERT_TRUE(db);
    EXPECT_EQ(1500, marker(db->pPWDUID, KORV_BDB_KEY_CURRENT_UID, KORV_BDB_KEY_CURRENT_ID_LEN));
    // Keys are the upper-cased names (ICU's, beyond ASCII too); the lines keep the name's case.
    EXPECT_EQ("\xC3\xA9mile:x:1040:100:::", stored(db->pPWDName, "\xC3\x89MILE"));
    EXPECT_EQ("\xC3\x89MILE", stored(db->pPWDUID, "001040"));
    EXPECT_EQ("<absent>", stored(db->pPWDName, "alice"));
    // Every store remembers its file's time; the uid store that of /etc/passwd.
    struct {
        KORVBDB *store;
        const char *file;
    } pairs[] = {{db->pPWDName, KORV_PASSWD_FILE}, {db->pPWDUID, KORV_PASSWD_FILE}, {db->pPWDShadow, KORV_SHADOW_FILE},
                 {db->pPWDKorvser, KORV_USER_CONF_FILE}, {db->pPWDSMB, KORV_SMBPASSWD_FILE}};
    for (const auto &p : pairs) {
        EXPECT_EQ(static_cast<int32_t>(stat_of(p.file).st_mtime),
                  marker(p.store, KORV_BDB_KEY_SYNC_TIME, KORV_BDB_KEY_SYNC_TIME_LEN))
            << p.file;
        EXPECT_EQ(0, KORVBDbDeprecatedGet(p.store)) << p.file;
    }
}

// Thousands of names, some met again (in another case, under another uid) long after the
// first meeting: each name is stored once with its last line, and only its last uid lists it.
TEST(UserFilesBuild, NamesMetAgainAmongMany)
{
    Accounts a;
    std::map<std::string, std::string> names;  // upper-cased name -> last line
    auto add = [&](const std::string &name, int uid) {
        std::string line = name + ":x:" + std::to_string(uid) + ":100::/var/services/homes/" + name + ":/bin/csh";
        a.passwd += line + "\n";
        std::string key = name;
        for (char &c : key)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        names[key] = line;
    };
    for (size_t at = 0, nl; (nl = a.passwd.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = a.passwd.substr(at, nl - at), name = line.substr(0, line.find(':'));
        for (char &c : name)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        names[name] = line;
    }
    for (int i = 0; i < 3000; i++)
        add("user" + std::to_string(i), 2000 + i);
    for (int i = 0; i < 3000; i += 7)
        add("User" + std::to_string(i), 6000 + i);
    add("USER14", 9999);
    add("Alice", 9998);
    install(a);
    Db db;
    ASSERT_TRUE(db);

    std::multimap<std::string, std::string> wantNames, wantIds;
    for (const auto &[key, line] : names) {
        wantNames.emplace(key, line);
        size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1), c3 = line.find(':', c2 + 1);
        char id[16];
        snprintf(id, sizeof id, "%06d", atoi(line.substr(c2 + 1, c3 - c2 - 1).c_str()));
        wantIds.emplace(id, key);
    }
    EXPECT_EQ(wantNames, records(db->pPWDName));
    EXPECT_EQ(wantIds, records(db->pPWDUID));
}

TEST(UserFilesBuild, NameThatCannotBeUpperCasedIsSkipped)
{
    Accounts a;
    a.passwd += "\xff\xfe:x:1060:100:::\n";
    a.shadow += "\xff\xfe:*:1:0:99999:7:::\n";
    install(a);
    Db db;
    ASSERT_TRUE(db);
    EXPECT_TRUE(syslog_contains("KORLUnicodeUTF8StrUpper failed [\xff\xfe]"));
    // Never stored under an empty key, nor listed under its uid.
    EXPECT_EQ("<absent>", stored(db->pPWDUID, "001060"));
    EXPECT_EQ(6u, records(db->pPWDName).size());
    EXPECT_EQ(6u, records(db->pPWDShadow).size());
    ASSERT_EQ(0, KORVUserDBDump(db.get()));
    EXPECT_EQ(Accounts(), installed());
}

// A passwd line whose name holds a backslash names a domain user, which no dump writes back: the
// build leaves it out, so that the stores hold no account that the next dump silently drops (a
// file of only such accounts was dumped empty, and no build of it ever succeeded again).
TEST(UserFilesBuild, NameWithABackslashIsNoLocalAccount)
{
    struct {
        const char *name;
        std::string passwd;
        bool opens;
    } cases[] = {
        {"AmongOthers", Accounts().passwd + "CORP\\eve:x:1040:100::/h:/bin/sh\n", true},
        {"TheOnlyAccount", "CORP\\eve:x:0:0::/:/bin/sh\n", false},
    };
    for (const auto &c : cases) {
        Accounts a;
        a.passwd = c.passwd;
        a.conf = "";
        install(a);
        for (const std::string &f : store_files())
            unlink(f.c_str());
        syslog_clear();
        Db db;
        ASSERT_EQ(c.opens, bool(db)) << c.name;
        EXPECT_TRUE(syslog_contains("CORP\\eve is no local user name, skipped")) << c.name;
        if (!db)
            continue;
        EXPECT_EQ(0, KORVUserDBCheckExists(db.get(), "CORP\\EVE", 9, nullptr, 0)) << c.name;
        ASSERT_EQ(0, KORVUserDBDump(db.get())) << c.name;
        EXPECT_EQ(Accounts().passwd, read_file(KORV_PASSWD_FILE)) << c.name;
    }
}

// A line the build can neither load nor keep: the open fails and nothing is written until a
// person mends it (the log names the line).
TEST(UserFilesBuild, BadUidFailsTheOpen)
{
    const struct {
        const char *name;
        std::string Accounts::*file;
        std::string line;
        const char *logged;
    } cases[] = {
        {"uid of letters", &Accounts::passwd, "mallory:x:abc:100:::\n", "/etc/passwd line 7 format error, its uid is no number"},
        {"empty uid", &Accounts::passwd, "mallory:x::100:::\n", "/etc/passwd line 7 format error, its uid is no number"},
        // No account can be kept under a cut name.
        {"NUL in a passwd name", &Accounts::passwd, std::string("mal\0lory:x:1050:100:::\n", 23),
         "/etc/passwd line 7 format error, a NUL byte in its name"},
        {"NUL in a shadow name", &Accounts::shadow, std::string("al\0ice:$1$Al$x:15500:0:99999:7:::\n", 34),
         "/etc/shadow line 7 format error, a NUL byte in its name"},
        {"NUL in an SMB name", &Accounts::smbpasswd, std::string("\0bob:1031:X:X:[U          ]:LCT-5F000002:\n", 42),
         "/usr/korv/etc/private/smbpasswd line 4 format error, a NUL byte in its name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Accounts a;
        a.*c.file += c.line;
        install(a);
        syslog_clear();
        mark_error();
        KORVUSERDB *set = nullptr;
        EXPECT_EQ(-1, KORVUserDBOpenFile(&set, KORV_USER_DB_PREFIX));
        EXPECT_EQ(KORL_ERR_MALFORMED, KORLErrGet());
        EXPECT_EQ(nullptr, set);
        EXPECT_TRUE(syslog_contains(c.logged)) << syslog_dump();
        EXPECT_TRUE(syslog_contains(c.file == &Accounts::passwd ? "UserDBPasswdBuild() failed! korverr=0x4000"
                                                                : "UserDBGetLineBuild() failed! korverr=0x4000"));
        // Nothing half-built is left under the live or the staging names.
        for (const std::string &f : store_files())
            EXPECT_FALSE(file_exists(f)) << f;
        for (const std::string &f : store_files(std::string(KORV_USER_DB_PREFIX) + ".tmp"))
            EXPECT_FALSE(file_exists(f)) << f;
    }
}

TEST(UserFilesBuild, MissingTextFileFailsTheOpen)
{
    install();
    unlink(KORV_SMBPASSWD_FILE);
    mark_error();
    KORVUSERDB *set = nullptr;
    EXPECT_EQ(-1, KORVUserDBOpenFile(&set, KORV_USER_DB_PREFIX));
    EXPECT_EQ(KORL_ERR_OPEN, KORLErrGet());
    EXPECT_TRUE(syslog_contains("UserDBGetLineBuild() failed! korverr=0x0900"));
}

TEST(UserFilesDump, ModesAndOwnersOfTheFiles)
{
    install();
    ASSERT_EQ(0, chown(KORV_USER_CONF_FILE, 1030, 100));
    ASSERT_EQ(0, chmod(KORV_USER_CONF_FILE, 0640));
    Db db;
    ASSERT_TRUE(db);
    // Files that are new get the modes of their kind.
    unlink(KORV_SMBPASSWD_FILE);
    unlink(KORV_PASSWD_FILE);
    mode_t old = umask(0);
    ASSERT_EQ(0, KORVUserDBDump(db.get()));
    umask(old);
    EXPECT_EQ(0600u, stat_of(KORV_SMBPASSWD_FILE).st_mode & 07777);
    EXPECT_EQ(0644u, stat_of(KORV_PASSWD_FILE).st_mode & 07777);
    EXPECT_EQ(0600u, stat_of(KORV_SHADOW_FILE).st_mode & 07777);
    struct stat conf = stat_of(KORV_USER_CONF_FILE);
    EXPECT_EQ(0640u, conf.st_mode & 07777);
    EXPECT_EQ(1030u, conf.st_uid);
    EXPECT_EQ(100u, conf.st_gid);
    EXPECT_EQ(Accounts(), installed());
    // The stores hold password hashes: only their owner reads them.
    for (const std::string &f : store_files())
        EXPECT_EQ(0600u, stat_of(f).st_mode & 07777) << f;
}

TEST(UserFilesDump, TemporaryNameHeldByALink)
{
    install();
    write_file("/etc/victim", "precious\n");
    ASSERT_EQ(0, symlink("/etc/victim", "/etc/shadow.tmp"));
    ASSERT_EQ(0, symlink("/etc/victim-new", "/etc/passwd.tmp"));
    Db db;
    ASSERT_TRUE(db);
    ASSERT_EQ(0, KORVUserDBDump(db.get()));
    EXPECT_EQ("precious\n", read_file("/etc/victim"));
    EXPECT_FALSE(file_exists("/etc/victim-new"));
    EXPECT_EQ(Accounts(), installed());
    EXPECT_TRUE(temp_files().empty());
}

TEST(UserFilesDump, FullDiskLeavesEveryFileAsItWas)
{
    // /etc on a small disk: the new files do not fit beside the old ones.
    ASSERT_TRUE(mount_small_disk("/etc", 64 * 1024));
    install();
    Db db;
    ASSERT_TRUE(db);
    for (int i = 0; i < 400; i++) {
        User u;
        std::string name = "user" + std::to_string(i);
        ASSERT_EQ(0, KORVUserAlloc(&u.p, name.c_str(), "$1$xx$abcdefghijklmnopqrstuv", 2000 + i, 100,
                                   std::string(100, 'g').c_str(), nullptr, nullptr, -1, 0, nullptr, 0));
        ASSERT_EQ(0, KORVUserDBSet(db.get(), nullptr, 0, u.p)) << name;
    }
    const Accounts before = installed();
    const ino_t passwdIno = stat_of(KORV_PASSWD_FILE).st_ino;
    mark_error();
    EXPECT_EQ(-1, KORVUserDBDump(db.get()));
    EXPECT_EQ(KORL_ERR_WRITE, KORLErrGet());
    EXPECT_EQ(before, installed());
    EXPECT_EQ(passwdIno, stat_of(KORV_PASSWD_FILE).st_ino);
    EXPECT_TRUE(temp_files().empty());
}

TEST(UserFilesDump, DamagedRecordFailsBeforeAnyRename)
{
    install();
    const Accounts before = installed();
    Db db;
    ASSERT_TRUE(db);
    // A uid record whose value is no text: the walk cannot go on, so nothing is published.
    ASSERT_EQ(0, KORVBDbSet(db->pPWDUID, "001027", 7, "ZED", 3));
    mark_error();
    EXPECT_EQ(-1, KORVUserDBDump(db.get()));
    EXPECT_EQ(KORL_ERR_MALFORMED, KORLErrGet());
    EXPECT_EQ(before, installed());
    EXPECT_TRUE(temp_files().empty());
}

TEST(UserFilesDump, DomainUsersStayInTheStores)
{
    install();
    write_file("/usr/korv/etc/smb.conf", "[global]\n\tworkgroup = CORP\n\tsecurity = domain\n");
    write_file("/etc/korvinfo.conf", "codepage=\"enu\"\nrunsamba=\"yes\"\n");
    write_file(KORV_DOMAIN_USER_FILE, "CORP\\dave:1\nCORP\\erin:x:2\nno separator\nCORP\\frank:3");
    Db db;
    ASSERT_TRUE(db);
    EXPECT_EQ("CORP\\dave:x:-1:-1:::", stored(db->pPWDName, "CORP\\DAVE"));
    // The name is the text before the line's last ":".
    EXPECT_EQ("CORP\\erin:x:x:-1:-1:::", stored(db->pPWDName, "CORP\\ERIN:X"));
    EXPECT_EQ("CORP\\frank:x:-1:-1:::", stored(db->pPWDName, "CORP\\FRANK"));
    EXPECT_EQ(0, KORVBDbDomainIsNeedToRebuild(db->pPWDName));
    User u;
    ASSERT_EQ(0, KORVUserDBGet(db.get(), "CORP\\DAVE", &u.p));
    EXPECT_EQ(-1, u->uid);
    EXPECT_EQ(3, u->privilege);
    EXPECT_STREQ("", u->szPasswd);
    EXPECT_EQ(KORV_USER_TYPE_DOMAIN, u->userType);

    ASSERT_EQ(0, KORVUserDBDump(db.get()));
    EXPECT_EQ(Accounts().passwd, read_file(KORV_PASSWD_FILE));

    PKORLSZLIST list = PslKORLSzListAlloc(0);
    // erin's record reads as uid 0 under a name that is not root, and is skipped.
    EXPECT_EQ(2, KORVUserEnum(&list, KORV_USER_ENUM_DOMAIN));
    EXPECT_STREQ("CORP\\dave", SzKORLSzListGet(list, 0));
    EXPECT_STREQ("CORP\\frank", SzKORLSzListGet(list, 1));
    KORLSzListFree(list);
}

}  // namespace
