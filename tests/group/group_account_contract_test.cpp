// What the user and the group database both promise, run over each: create, read back, rename,
// delete, a missing name, a broken record, the free-id search, the domain step and what reaches
// the text files. Each row is one scenario written once against a small adapter per store.
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "group_test_util.h"

using korvtest::read_file;
using korvtest::write_file;
using usertest::mark_error;
using usertest::stored;

namespace {

std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// One account store behind the calls the rows make.
class Store {
public:
    // Virtual so that the unique_ptr<Store> the fixture holds destroys the concrete adapter, and
    // with it the database handle it keeps in db_.
    virtual ~Store() = default;
    virtual const char *name() const = 0;
    virtual void install() = 0;
    // True when the database opened; the fixture asserts this before a row runs, so rows may use
    // names() and ids() without a null check.
    virtual bool open() = 0;
    // The raw record stores, which rows write and delete in directly to damage or prepare records
    // behind the adapter's back.
    virtual KORVBDB *names() = 0;
    virtual KORVBDB *ids() = 0;
    // An account of the fixture, and its id.
    virtual std::string existing() const = 0;
    virtual int existingId() const = 0;
    // A new account under name with id: 0 / -1.
    virtual int create(const std::string &name, int id) = 0;
    // The account's name and id as read back: 0 / -1.
    virtual int read(const std::string &name, std::string *stored, int *id) = 0;
    // 0 / -1, like create: -1 when from is not stored or its record cannot be read back.
    virtual int rename(const std::string &from, const std::string &to) = 0;
    virtual int remove(const std::string &name) = 0;
    // The check's own result, which rows expect as 1 for a stored name and 0 for a missing one;
    // storedName gets the name in its stored letter case.
    virtual int exists(const std::string &name, std::string *storedName) = 0;
    virtual int freeId() = 0;
    virtual int dump() = 0;
    // The code KORLErrGet gives after a read, check or delete of a name that is not stored.
    virtual int notFound() const = 0;
    // A stored line of the wrong shape for name.
    virtual std::string brokenLine(const std::string &name) const = 0;
    virtual const char *textFile() const = 0;
    virtual const char *domainFile() const = 0;
    // Key of the remembered id in the id store, whose value set_id_marker writes as a 4-byte
    // little-endian word.
    virtual const char *idMarker() const = 0;
    virtual int idFirst() const = 0;  // the first id of new accounts
    virtual int idLast() const = 0;
    virtual int noFreeId() const = 0;
    virtual const char *domainStep() const = 0;  // the build's domain step, as its failure names it
};

class UserStore : public Store {
public:
    const char *name() const override { return "User"; }
    void install() override { usertest::install(); }
    bool open() override
    {
        // bool(db_) afterwards tells whether the open succeeded.
        db_.open();
        return bool(db_);
    }
    KORVBDB *names() override { return db_->pPWDName; }
    KORVBDB *ids() override { return db_->pPWDUID; }
    std::string existing() const override { return "alice"; }
    int existingId() const override { return 1030; }
    int create(const std::string &n, int id) override
    {
        usertest::User u;
        // Password "pw" and gid 100; the remaining fields are left empty or at their defaults. A
        // failed alloc gives -1 without touching the database.
        if (KORVUserAlloc(&u.p, n.c_str(), "pw", id, 100, nullptr, nullptr, nullptr, -1, 0, nullptr, 0) != 0)
            return -1;
        // A null key of length 0 sets the record as a new account; rename instead passes the old
        // key.
        return KORVUserDBSet(db_.get(), nullptr, 0, u.p);
    }
    int read(const std::string &n, std::string *s, int *id) override
    {
        usertest::User u;
        // The store is keyed by the upper-cased name, so "NEWBIE", "Newbie" and "newbie" all reach
        // the same record.
        if (KORVUserDBGet(db_.get(), upper(n).c_str(), &u.p) != 0)
            return -1;
        *s = u->szName;
        *id = u->uid;
        return 0;
    }
    int rename(const std::string &from, const std::string &to) override
    {
        usertest::User u;
        // The old key goes to the set call, which lets the set replace the record stored under it;
        // RenameKeepsTheIdAndDropsTheOldName checks that the old name is then gone.
        std::string key = upper(from);
        if (KORVUserDBGet(db_.get(), key.c_str(), &u.p) != 0)
            return -1;
        usertest::User renamed;
        // Every field of the old record is carried over except the name, so the uid, and with it
        // the id record, stays the same.
        if (KORVUserAlloc(&renamed.p, to.c_str(), u->szPasswd, u->uid, u->gid, u->szGecos, u->szHomeDir, u->szShell,
                          u->expireDay, u->cannotChangePasswd, u->szMail, u->privilege) != 0)
            return -1;
        // The key length excludes the NUL here, while the raw KORVBDbSet calls in the rows add one
        // for it.
        return KORVUserDBSet(db_.get(), key.c_str(), static_cast<int>(key.size()), renamed.p);
    }
    int remove(const std::string &n) override { return KORVUserDBDelete(db_.get(), upper(n).c_str()); }
    int exists(const std::string &n, std::string *s) override
    {
        char buf[256] = "";
        std::string key = upper(n);
        // buf starts empty, so *s is "" whenever the check writes no name.
        int r = KORVUserDBCheckExists(db_.get(), key.c_str(), static_cast<int>(key.size()), buf, sizeof buf);
        *s = buf;
        return r;
    }
    int freeId() override { return KORVUserGetFreeUid(db_.get()); }
    int dump() override { return KORVUserDBDump(db_.get()); }
    int notFound() const override { return KORV_ERR_USER_NOT_FOUND; }
    // Six colon-separated fields, one fewer than a passwd line's seven; reading it back must fail
    // with KORL_ERR_MALFORMED.
    std::string brokenLine(const std::string &n) const override { return n + ":x:1030:100::/home"; }
    const char *textFile() const override { return KORV_PASSWD_FILE; }
    const char *domainFile() const override { return KORV_DOMAIN_USER_FILE; }
    const char *idMarker() const override { return KORV_BDB_KEY_CURRENT_UID; }
    int idFirst() const override { return KORV_USER_UID_FIRST; }
    int idLast() const override { return KORV_USER_UID_LAST; }
    int noFreeId() const override { return KORV_ERR_USER_NO_FREE_UID; }
    const char *domainStep() const override { return "UserDBDomainBuild"; }

private:
    usertest::Db db_{false};
};

class GroupStore : public Store {
public:
    const char *name() const override { return "Group"; }
    void install() override { grouptest::install(); }
    bool open() override
    {
        db_.open();
        return bool(db_);
    }
    KORVBDB *names() override { return db_->pGRPName; }
    KORVBDB *ids() override { return db_->pGRPGID; }
    std::string existing() const override { return "staff"; }
    int existingId() const override { return 65600; }
    int create(const std::string &n, int id) override
    {
        grouptest::Group g;
        // An empty member list: its only element is the null that ends it.
        char *none[] = {nullptr};
        if (KORVGroupAlloc2(&g.p, n.c_str(), id, none) != 0)
            return -1;
        return KORVGroupDBSet(db_.get(), nullptr, 0, g.p);
    }
    int read(const std::string &n, std::string *s, int *id) override
    {
        // The group adapter reads the raw stored line and unpacks it itself. It sets the not-found
        // error on its own, so MissingName's error check holds for groups just as it does for
        // users.
        std::string line = stored(db_->pGRPName, upper(n));
        if (line == "<absent>") {
            KORLErrSet(KORV_ERR_GROUP_NOT_FOUND);
            return -1;
        }
        grouptest::Group g;
        // A line of the wrong shape fails here, which BrokenRecordIsRefused relies on.
        if (KORVGroupDBUnpack(line.c_str(), &g.p) != 0)
            return -1;
        *s = g->szName;
        *id = g->gid;
        return 0;
    }
    int rename(const std::string &from, const std::string &to) override
    {
        std::string line = stored(db_->pGRPName, upper(from));
        grouptest::Group g;
        if (line == "<absent>" || KORVGroupDBUnpack(line.c_str(), &g.p) != 0)
            return -1;
        grouptest::Group renamed;
        // Only the name changes; the gid and the members come from the old record.
        if (KORVGroupAlloc2(&renamed.p, to.c_str(), g->gid, g->ppszMembers) != 0)
            return -1;
        std::string key = upper(from);
        return KORVGroupDBSet(db_.get(), key.c_str(), static_cast<int>(key.size()), renamed.p);
    }
    int remove(const std::string &n) override
    {
        std::string key = upper(n);
        return KORVGroupDBDelete(db_.get(), key.c_str(), static_cast<int>(key.size()));
    }
    int exists(const std::string &n, std::string *s) override
    {
        char buf[256] = "";
        std::string key = upper(n);
        int r = KORVGroupDBCheckExists(db_.get(), key.c_str(), static_cast<int>(key.size()), buf, sizeof buf);
        *s = buf;
        return r;
    }
    int freeId() override { return KORVGroupGetFreeGid(db_.get()); }
    int dump() override { return KORVGroupDBDump(db_.get()); }
    int notFound() const override { return KORV_ERR_GROUP_NOT_FOUND; }
    // Only three fields, with the members field missing.
    std::string brokenLine(const std::string &n) const override { return n + ":x:65600"; }
    const char *textFile() const override { return KORV_GROUP_FILE; }
    const char *domainFile() const override { return KORV_DOMAIN_GROUP_FILE; }
    const char *idMarker() const override { return KORV_BDB_KEY_CURRENT_GID; }
    int idFirst() const override { return KORV_GROUP_GID_FIRST; }
    int idLast() const override { return KORV_GROUP_GID_LAST; }
    int noFreeId() const override { return KORV_ERR_GROUP_NO_FREE_GID; }
    const char *domainStep() const override { return "GroupDBDomainBuild"; }

private:
    grouptest::Db db_{false};
};

// Pairs the test-name part with a factory, so that every test builds a fresh adapter and database
// handle.
struct Kind {
    const char *name;
    std::function<std::unique_ptr<Store>()> make;
};

void PrintTo(const Kind &k, std::ostream *os)
{
    *os << k.name;
}

const Kind kKinds[] = {
    {"User", [] { return std::unique_ptr<Store>(new UserStore); }},
    {"Group", [] { return std::unique_ptr<Store>(new GroupStore); }},
};

// One scenario: runs against an installed, opened store.
struct Row {
    // The part of the test name after the store kind, such as "MissingName".
    const char *name;
    std::function<void(Store &)> run;
};

void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name;
}

// Every id record gone, markers kept.
void clear_ids(Store &s)
{
    // The key length counts the NUL, matching the 7 bytes take_id writes for a six-digit key.
    for (const auto &[key, value] : usertest::records(s.ids()))
        KORVBDbDelete(s.ids(), key.c_str(), static_cast<int>(key.size()) + 1);
}

void take_id(Store &s, int id)
{
    char key[16];
    // Six digits, zero-padded: id 65700 becomes "065700", stored as 7 bytes with its NUL. The
    // value is "X" with its NUL, which marks the id as taken.
    snprintf(key, sizeof key, "%06d", id);
    ASSERT_EQ(0, KORVBDbSet(s.ids(), key, 7, "X", 2));
}

void set_id_marker(Store &s, int id)
{
    // Little-endian byte order: id 1030 (0x406) becomes {0x06, 0x04, 0x00, 0x00}.
    const unsigned char w[4] = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                                static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
    ASSERT_EQ(0, KORVBDbSet(s.ids(), s.idMarker(), KORV_BDB_KEY_CURRENT_ID_LEN, w, 4));
}

void remove_stores()
{
    // With the store files gone, the next open builds the stores again from the text files.
    for (const std::string &f : usertest::store_files())
        unlink(f.c_str());
    for (const char *f : {"/tmp/.db.group.name.0947", "/tmp/.db.group.id.0947", "/tmp/.db.group.desc.0947"})
        unlink(f);
}

void set_domain_mode()
{
    // Workgroup CORP matches the "CORP\\" prefix of the domain lines in
    // DomainLineWithoutBackslashLeavesTheLocalAccount.
    write_file("/usr/korv/etc/smb.conf", "[global]\n\tworkgroup=CORP\n\tsecurity=domain\n");
    write_file("/etc/korvinfo.conf", "codepage=\"enu\"\nrunsamba=\"yes\"\n");
}

const Row kRows[] = {
    {"CreateThenReadBack",
     [](Store &s) {
         // An id inside the range used for new accounts.
         const int id = s.idFirst() + 700;
         ASSERT_EQ(0, s.create("Newbie", id));
         std::string name;
         int got = 0;
         // Read back under the all-upper name: the stored name must still keep the letter case it
         // was created with.
         ASSERT_EQ(0, s.read("NEWBIE", &name, &got));
         EXPECT_EQ("Newbie", name);
         EXPECT_EQ(id, got);
         // The id store lists it under its id.
         char key[16];
         snprintf(key, sizeof key, "%06d", id);
         // The id store maps the six-digit id to the upper-cased name.
         EXPECT_EQ("NEWBIE", stored(s.ids(), key));
         ASSERT_EQ(0, s.dump());
         // The leading "\n" anchors the match at the start of a line, so the tail of some other
         // line cannot satisfy it.
         EXPECT_NE(std::string::npos, read_file(s.textFile()).find("\nNewbie:x:" + std::to_string(id) + ":"));
     }},
    {"ExistsGivesTheStoredLetterCase",
     [](Store &s) {
         std::string name;
         EXPECT_EQ(1, s.exists(upper(s.existing()), &name));
         EXPECT_EQ(s.existing(), name);
     }},
    {"RenameKeepsTheIdAndDropsTheOldName",
     [](Store &s) {
         ASSERT_EQ(0, s.rename(s.existing(), "Renamed"));
         std::string name;
         int id = 0;
         ASSERT_EQ(0, s.read("renamed", &name, &id));
         EXPECT_EQ("Renamed", name);
         EXPECT_EQ(s.existingId(), id);
         mark_error();
         EXPECT_EQ(-1, s.read(s.existing(), &name, &id));
         // The rename left no record under the old name.
         EXPECT_EQ(0, s.exists(s.existing(), &name));
         ASSERT_EQ(0, s.dump());
         const std::string text = read_file(s.textFile());
         EXPECT_NE(std::string::npos, text.find("\nRenamed:x:" + std::to_string(s.existingId()) + ":"));
         EXPECT_EQ(std::string::npos, text.find("\n" + s.existing() + ":"));
     }},
    {"DeleteRemovesTheNameAndTheId",
     [](Store &s) {
         ASSERT_EQ(0, s.remove(s.existing()));
         std::string name;
         int id;
         mark_error();
         EXPECT_EQ(-1, s.read(s.existing(), &name, &id));
         EXPECT_EQ(s.notFound(), KORLErrGet());
         char key[16];
         snprintf(key, sizeof key, "%06d", s.existingId());
         // The delete removed the id record along with the name record.
         EXPECT_EQ("<absent>", stored(s.ids(), key));
         ASSERT_EQ(0, s.dump());
         EXPECT_EQ(std::string::npos, read_file(s.textFile()).find("\n" + s.existing() + ":"));
     }},
    {"MissingName",
     [](Store &s) {
         std::string name = "kept";
         int id;
         mark_error();
         EXPECT_EQ(-1, s.read("ghost", &name, &id));
         EXPECT_EQ(s.notFound(), KORLErrGet());
         mark_error();
         EXPECT_EQ(0, s.exists("ghost", &name));
         EXPECT_EQ(s.notFound(), KORLErrGet());
         mark_error();
         EXPECT_EQ(-1, s.remove("ghost"));
         EXPECT_EQ(s.notFound(), KORLErrGet());
         mark_error();
         // Only the -1 is checked here, not the error code.
         EXPECT_EQ(-1, s.rename("ghost", "other"));
     }},
    {"BrokenRecordIsRefused",
     [](Store &s) {
         const std::string key = upper(s.existing());
         const std::string line = s.brokenLine(s.existing());
         // The +1 on both lengths stores the key and the line with their NULs, replacing the good
         // record under the same key.
         ASSERT_EQ(0, KORVBDbSet(s.names(), key.c_str(), static_cast<int>(key.size()) + 1, line.c_str(),
                                 static_cast<int>(line.size()) + 1));
         std::string name;
         int id;
         mark_error();
         EXPECT_EQ(-1, s.read(s.existing(), &name, &id));
         EXPECT_EQ(KORL_ERR_MALFORMED, KORLErrGet());
         mark_error();
         EXPECT_EQ(-1, s.rename(s.existing(), "other"));
         // The refused rename left nothing stored under the new name.
         EXPECT_EQ(0, s.exists("other", &name));
     }},
    {"LineBreakInAStoredLineIsNeverPublished",
     [](Store &s) {
         const std::string before = read_file(s.textFile());
         const std::string key = upper(s.existing());
         std::string line = stored(s.names(), key);
         ASSERT_NE("<absent>", line);
         // Published as it stands, this would add a second line, an account with uid 0, to the
         // text file. The dump must refuse it as malformed and leave the file byte for byte as it
         // was.
         line += "\nroot2:x:0:0:::";
         ASSERT_EQ(0, KORVBDbSet(s.names(), key.c_str(), static_cast<int>(key.size()) + 1, line.c_str(),
                                 static_cast<int>(line.size()) + 1));
         mark_error();
         EXPECT_EQ(-1, s.dump());
         EXPECT_EQ(KORL_ERR_MALFORMED, KORLErrGet());
         EXPECT_EQ(before, read_file(s.textFile()));
     }},
    // From the marker's next id, skipping taken ones, wrapping within the range; without a marker
    // from the highest id stored; every id taken is the store's own code.
    {"FreeIdSearch",
     [](Store &s) {
         clear_ids(s);
         const int base = s.idFirst() + 100;
         set_id_marker(s, base);
         take_id(s, base + 1);
         take_id(s, base + 2);
         // Marker at base; base+1 and base+2 are taken, so the search steps past both to base+3.
         EXPECT_EQ(base + 3, s.freeId());
         set_id_marker(s, s.idLast());
         // The marker sits at the last id, so the search wraps around to the first.
         EXPECT_EQ(s.idFirst(), s.freeId());
         // The largest and a negative stored word start over from the first id too. The largest
         // one's successor does not fit the word: a sum made before the range check overflows,
         // which the sanitized suite stops on (plain builds wrap it to the same first id).
         set_id_marker(s, INT32_MAX);
         EXPECT_EQ(s.idFirst(), s.freeId());
         set_id_marker(s, -5);
         EXPECT_EQ(s.idFirst(), s.freeId());
         set_id_marker(s, s.idLast() - 1);
         take_id(s, s.idLast());
         take_id(s, s.idFirst());
         // From idLast-1, idLast is taken, the search wraps, idFirst is taken too, so the result
         // is idFirst+1.
         EXPECT_EQ(s.idFirst() + 1, s.freeId());
         ASSERT_EQ(0, KORVBDbDelete(s.ids(), s.idMarker(), KORV_BDB_KEY_CURRENT_ID_LEN));
         // Deletes idLast's record: for ids below a million, 1000000+id minus its leading "1" is
         // the six-digit key, e.g. 65535 becomes "065535".
         ASSERT_EQ(0, KORVBDbDelete(s.ids(), std::to_string(1000000 + s.idLast()).substr(1).c_str(), 7));
         // With no marker, the search starts from base+2, now the highest id stored, so the result
         // is base+3 again.
         EXPECT_EQ(base + 3, s.freeId());
         // Taking every id of the range leaves no id free.
         for (int id = s.idFirst(); id <= s.idLast(); id++)
             take_id(s, id);
         mark_error();
         EXPECT_EQ(-1, s.freeId());
         EXPECT_EQ(s.noFreeId(), KORLErrGet());
     }},
    // A damaged id store whose last key lacks its NUL, and no marker: the search reads the key
    // within its own bytes.
    {"IdKeyWithoutItsNul",
     [](Store &s) {
         ASSERT_EQ(0, KORVBDbDelete(s.ids(), s.idMarker(), KORV_BDB_KEY_CURRENT_ID_LEN));
         // The damaged key is the last one: the search starts from it.
         clear_ids(s);
         const int id = s.idFirst() + 500;
         char key[16];
         snprintf(key, sizeof key, "%06d", id);
         // Length 6 stores the six digits without their NUL.
         ASSERT_EQ(0, KORVBDbSet(s.ids(), key, 6, "X", 2));
         EXPECT_EQ(id + 1, s.freeId());
     }},
    // In domain mode a line of the domain file without a backslash names no domain account: it
    // never replaces the local account of that name, nor reaches the text file.
    {"DomainLineWithoutBackslashLeavesTheLocalAccount",
     [](Store &s) {
         set_domain_mode();
         // The first line, "name:1", has no backslash; the second names CORP's account of the same
         // name.
         write_file(s.domainFile(), s.existing() + ":1\nCORP\\" + s.existing() + ":2\n");
         const std::string text = read_file(s.textFile());
         // Removing the stores makes the open build them with domain mode in effect.
         remove_stores();
         ASSERT_TRUE(s.open());
         std::string name;
         int id = 0;
         ASSERT_EQ(0, s.read(s.existing(), &name, &id));
         EXPECT_EQ(s.existingId(), id);
         ASSERT_EQ(0, s.read("CORP\\" + s.existing(), &name, &id));
         // The domain account reads back with id -1, while the local one keeps its fixture id.
         EXPECT_EQ(-1, id);
         EXPECT_TRUE(korvtest::syslog_contains("is no domain name, skipped"));
         ASSERT_EQ(0, s.dump());
         // The dump leaves the text file exactly as before the domain build.
         EXPECT_EQ(text, read_file(s.textFile()));
     }},
    // Samba in domain mode without the domain file: the build goes on with the local accounts
    // and tells the event log.
    {"DomainStepWithoutItsFileGoesOn",
     [](Store &s) {
         // Domain mode through security = ads, with runsamba set in upper case; no domain file is
         // written for this row.
         write_file("/usr/korv/etc/smb.conf", "[global]\nsecurity = ads\nrealm = CORP.EXAMPLE\n");
         write_file("/etc/korvinfo.conf", "codepage=\"enu\"\nrunsamba=\"YES\"\n");
         write_file("/usr/korv/bin/korvlogset1", "#!/bin/sh\necho \"$@\" > /tmp/korvlogset1.args\n", 0755);
         remove_stores();
         ASSERT_TRUE(s.open());
         EXPECT_TRUE(korvtest::syslog_contains(std::string(s.domainStep()) + "() failed! korverr=0x0900"));
         EXPECT_EQ("sys err 0x1180050A\n", read_file("/tmp/korvlogset1.args"));
         std::string name;
         int id = 0;
         EXPECT_EQ(0, s.read(s.existing(), &name, &id));
     }},
};

class AccountStore : public testing::TestWithParam<std::tuple<Kind, Row>> {};

TEST_P(AccountStore, Contract)
{
    const auto &[kind, row] = GetParam();
    // Each test gets a fresh adapter, which installs the fixture files before the store is opened.
    std::unique_ptr<Store> s = kind.make();
    s->install();
    ASSERT_TRUE(s->open());
    row.run(*s);
}

// Every kind paired with every row; the test names join the two parts, e.g. "User_MissingName".
INSTANTIATE_TEST_SUITE_P(Stores, AccountStore, testing::Combine(testing::ValuesIn(kKinds), testing::ValuesIn(kRows)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
