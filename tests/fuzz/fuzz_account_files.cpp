// The account files as a person may leave them: built into the user and group stores, written
// back, built again from what was written, and a user created and looked up. The input is split
// at 0xFF bytes into "/etc/passwd", "/etc/shadow", "/etc/korvuser.conf", the SMB password file,
// "/etc/group" and "/etc/group_desc".
//
// What must hold: the user lists end; a dump either writes every file or leaves every one as it
// was (no temporary file behind); every account line the first dump writes is a line of the
// input byte for byte (a group line up to its members, which the build normalises): a line is
// kept or left out, never cut or changed; what a dump wrote builds again and dumps to the same
// bytes; a user change reaches the stores and the files, or neither.
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_files.h"
#include "korv/group.h"
#include "korv/list.h"
#include "korv/user.h"
#include "../support/user_record.h"

namespace {

using korvfuzz::split;

using korvfuzz::read_file;
using korvfuzz::require;

const char *const kUserFiles[] = {KORV_PASSWD_FILE, KORV_SHADOW_FILE, KORV_USER_CONF_FILE, KORV_SMBPASSWD_FILE};
const char *const kGroupFiles[] = {KORV_GROUP_FILE, KORV_GROUP_DESC_FILE};
const char *const kUserStores[] = {".name.0947", ".misc.0947", ".shadow.0947", ".smb.0947", ".uid.0947"};
const char *const kGroupStores[] = {".name.0947", ".id.0947", ".desc.0947"};

template <size_t N>
std::vector<std::string> snapshot(const char *const (&files)[N])
{
    std::vector<std::string> out;
    for (const char *f : files)
        out.push_back(read_file(f));
    return out;
}

template <size_t N>
bool no_temporary_file(const char *const (&files)[N])
{
    for (const char *f : files) {
        if (access((std::string(f) + ".tmp").c_str(), F_OK) == 0)
            return false;
    }
    return true;
}

// The stores are made anew from the text files at the next open.
template <size_t N>
void drop_stores(const char *prefix, const char *const (&stores)[N])
{
    for (const char *s : stores)
        unlink((std::string(prefix) + s).c_str());
}

void users_listed()
{
    PKORLSZLIST list = PslKORLSzListAlloc(0);
    if (list)
        KORVUserEnum(&list, KORV_USER_ENUM_LOCAL);
    KORLSzListFree(list);
    KORVLOCALUSERINFO *head = nullptr;
    KORVLocalUserInfoEnum(&head);
    KORVLocalUserInfoFree(&head);
}

// The lines of a text, NUL bytes and all.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return out;
}

// The first three fields of a group line with the ":" after them; the line itself without them.
std::string up_to_members(const std::string &line)
{
    size_t at = std::string::npos;
    for (int i = 0; i < 3; i++) {
        at = line.find(':', at + 1);  // from 0 the first time
        if (at == std::string::npos)
            return line;
    }
    return line.substr(0, at + 1);
}

// Every line of each written file but the index and comment lines ("#" first) is a line of the
// file as it was read, byte for byte; with members, a group line's first three fields are.
template <size_t F>
void lines_kept(const std::vector<std::string> &read, const std::vector<std::string> &written,
                const char *const (&files)[F])
{
    for (size_t i = 0; i < F; i++) {
        const bool group = strcmp(files[i], KORV_GROUP_FILE) == 0;
        std::vector<std::string> in = lines_of(read[i]);
        for (const std::string &line : lines_of(written[i])) {
            if (line.empty() || line[0] == '#')
                continue;
            bool found = false;
            for (const std::string &was : in) {
                if (was == line || (group && up_to_members(was) == up_to_members(line))) {
                    found = true;
                    break;
                }
            }
            require(found, "a line the first dump writes is a line of the input, byte for byte");
        }
    }
}

// Dump, build again from what was written, dump again: the same bytes. kind names the set in
// the failure's text.
template <size_t F, size_t S, class Open, class Dump, class Close>
void round_trip(const std::string &kind, const char *prefix, const char *const (&files)[F],
                const char *const (&stores)[S], Open open, Dump dump, Close close)
{
    auto said = [&](const char *before, const char *after) { return before + kind + after; };
    drop_stores(prefix, stores);
    auto *db = open();
    if (!db)
        return;
    const std::vector<std::string> before = snapshot(files);
    const int dumped = dump(db);
    close(db);
    require(no_temporary_file(files), said("a ", " dump leaves no temporary file").c_str());
    if (dumped != 0) {
        require(snapshot(files) == before, said("a failed ", " dump leaves every file as it was").c_str());
        return;
    }
    const std::vector<std::string> first = snapshot(files);
    lines_kept(before, first, files);
    drop_stores(prefix, stores);
    db = open();
    require(db != nullptr, said("what the ", " dump wrote builds again").c_str());
    require(dump(db) == 0, said("what the ", " dump wrote dumps again").c_str());
    close(db);
    require(snapshot(files) == first, said("a ", " dump of a rebuild writes the same bytes").c_str());
}

// Whether "/etc/passwd" has a line that begins with the name, any letter case.
bool in_passwd(const char *name)
{
    std::string text = "\n" + read_file(KORV_PASSWD_FILE);
    for (char &c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text.find("\n" + std::string(name)) != std::string::npos;
}

// A user created through the public call is in the stores exactly when it is in "/etc/passwd",
// also after the stores are built again from the files.
void user_created()
{
    // An input that names the user already says nothing of where the change went.
    if (in_passwd("fuzzuser"))
        return;
    drop_stores(KORV_USER_DB_PREFIX, kUserStores);
    KORVUSER u = korvtest::local_user("fuzzuser", "password");
    KORVUserSet(nullptr, &u);
    KORVUSER *got = nullptr;
    const bool listed = KORVUserGet("fuzzuser", &got) == 0;
    KORVUserFree(got);
    require(listed == in_passwd("fuzzuser"), "a user change reaches the stores and the files, or neither");
    drop_stores(KORV_USER_DB_PREFIX, kUserStores);
    got = nullptr;
    const bool again = KORVUserGet("fuzzuser", &got) == 0;
    KORVUserFree(got);
    require(!listed || again, "a created user is found after the stores are built again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool laid = [] {
        korvfuzz::write_file("/etc/korvinfo.conf", "codepage=\"enu\"\n");
        return true;
    }();
    (void)laid;
    const std::vector<std::string> parts = split(data, size, 6);
    const char *const files[] = {KORV_PASSWD_FILE, KORV_SHADOW_FILE, KORV_USER_CONF_FILE,
                                 KORV_SMBPASSWD_FILE, KORV_GROUP_FILE, KORV_GROUP_DESC_FILE};
    for (size_t i = 0; i < parts.size(); i++) {
        if (!korvfuzz::write_file(files[i], parts[i]))
            return 0;
    }
    drop_stores(KORV_USER_DB_PREFIX, kUserStores);
    drop_stores(KORV_GROUP_DB_PREFIX, kGroupStores);
    users_listed();
    round_trip("user", KORV_USER_DB_PREFIX, kUserFiles, kUserStores, KORVUserDBOpen, KORVUserDBDump, KORVUserDBClose);
    round_trip("group", KORV_GROUP_DB_PREFIX, kGroupFiles, kGroupStores, KORVGroupDBOpen, KORVGroupDBDump,
               KORVGroupDBClose);
    user_created();
    return 0;
}
