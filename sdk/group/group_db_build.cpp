// The group stores filled from /etc/group and /etc/group_desc.
#include <stdlib.h>
#include <string.h>

#include "group_internal.h"
#include "korv/user.h"
#include "korv_account_store.h"
#include "korv_bdb.h"
#include "korv_command.h"
#include "korv_db_holder.h"
#include "korv_fields.h"
#include "korv_guard.h"
#include "korv_internal.h"
#include "korv_malloc_ptr.h"
#include "korv_rewrite.h"

using namespace korv::group;

namespace {

// The upper-cased key of the text before cut (a ":" of line, put back afterwards), formed in a
// buffer of bufSize bytes.
int KeyBefore(char *line, char *cut, std::string &key, size_t bufSize)
{
    *cut = '\0';
    int r = korv::UpperKey(line, key, bufSize);
    if (r != 0)
        KORV_LOG("KORLUnicodeUTF8StrUpper failed, str=%s.", line);
    *cut = ':';
    return r;
}

int GroupDBLocalBuild(KORVGROUPDB *set, FILE *fp)
{
    korv::UserDbHolder users;
    if (!users.db) {
        KORV_ERR(KORL_ERR_OPEN);
        return -1;
    }
    std::string key;
    korv::bdb::AccountLoad load(set->pGRPName, set->pGRPGID);
    return korv::bdb::ForEachWholeAccountLine(fp, "feof failed.", [&](char *line, size_t len, size_t number) {
        // name ":" password ":" gid ":" members; anything shorter is no group line.
        std::string_view f[4];
        if (!korv::AccountFields({line, len}, 4, f, korv::FieldCount::AtLeast))
            return 0;
        if (f[0].empty()) {
            KORV_LOG("%s format error, group name = %s", KORV_GROUP_FILE, line);
            return 0;
        }
        bool nul = memchr(line, '\0', len) != nullptr;
        if (nul && korv::bdb::NulInName(KORV_GROUP_FILE, number, line, len, f[0].size()))
            return -1;
        // A name with a backslash is a domain group's, which only the domain step loads and no
        // dump writes: stored, the group would vanish from the file at the next dump.
        if (f[0].find('\\') != std::string_view::npos) {
            KORV_LOG("%s is no local group name, skipped", std::string(f[0]).c_str());
            return 0;
        }
        // A gid that is no number fails the build; one that does not read whole and in range is
        // the line's own format error: kept as it is, under no gid.
        int gid;
        korv::IdText read = korv::ReadId(f[2], &gid);
        if (read == korv::IdText::NotANumber) {
            korv::bdb::LineFormatError(KORV_GROUP_FILE, number, "its gid is no number");
            KORV_ERR(KORL_ERR_MALFORMED);
            return -1;
        }
        if (read == korv::IdText::Bad)
            korv::bdb::LineFormatError(KORV_GROUP_FILE, number, "its gid is no number from 0 to 4294967295");
        // A name without a key of its own could never be found or removed.
        char *c1 = line + f[0].size();
        if (KeyBefore(line, c1, key, kLineKeySize) != 0)
            return 0;
        // A line that is a format error is kept byte for byte: its members are not normalised.
        if (nul || read != korv::IdText::Id) {
            if (load.Store(key, line, len, read == korv::IdText::Id ? &gid : nullptr) != 0) {
                KORV_LOG("KORVBDbSet() failed! korverr=0x%04X", KORLErrGet());
                return -1;
            }
            return 0;
        }
        char *members = nullptr;
        int cbMembers = 0;
        int r = KORVUserGetValidUserList2(f[3].data(), &members, &cbMembers, nullptr, users.db);
        korv::MallocPtr<char> owned(members);
        if (r != 0) {
            KORV_LOG("KORVUserGetValidUserList2() failed! korverr=0x%04X", KORLErrGet());
            return -1;
        }
        std::string stored(line, static_cast<size_t>(f[3].data() - line));
        stored += members;
        if (load.Store(key, stored.c_str(), stored.size(), &gid) != 0) {
            KORV_LOG("KORVBDbSet() failed! korverr=0x%04X", KORLErrGet());
            return -1;
        }
        return 0;
    });
}

// "#CURRENT_GID" from the index line of /etc/group, else the highest gid stored.
int GroupDBNextGidBuild(KORVGROUPDB *set, FILE *fp)
{
    rewind(fp);
    return korv::bdb::NextIdBuild(set->pGRPGID, fp, kGidIndexName, KORV_GROUP_GID_FIRST, KORV_GROUP_GID_LAST,
                                  KORV_BDB_KEY_CURRENT_GID);
}

int GroupDBDescBuild(KORVGROUPDB *set)
{
    if (!set->pGRPDesc) {
        KORV_ERR(KORL_ERR_BAD_PARAM);
        return -1;
    }
    const korv::bdb::KeyedLines file = {KORV_GROUP_DESC_FILE, ":", "group name", kDescKeySize, true,
                                        "KORLUnicodeUTF8StrUpper failed", true, true};
    return korv::bdb::KeyedLineBuild(set->pGRPDesc, file);
}

}  // namespace

extern "C" int KORVGroupDBBuild(KORVGROUPDB *set)
{
    return KORV_GUARDED(-1, {
        if (!set || !set->pGRPName || !set->pGRPGID) {
            KORV_ERR(KORL_ERR_BAD_PARAM);
            return -1;
        }
        korv::UniqueFile fp(fopen(KORV_GROUP_FILE, "re"));
        if (!fp) {
            KORV_ERR(KORL_ERR_OPEN);
            return -1;
        }
        if (GroupDBLocalBuild(set, fp.get()) != 0 || GroupDBNextGidBuild(set, fp.get()) != 0)
            return -1;
        if (GroupDBDomainBuild(set->pGRPName) != 0) {
            // The local groups are complete without the domain's; the failure goes to the event log.
            KORV_LOG("GroupDBDomainBuild() failed! korverr=0x%04X", KORLErrGet());
            korv::proc::RunEventLogSet("sys", "err", "0x1180050A");
        }
        if (GroupDBDescBuild(set) != 0)
            return -1;
        return GroupDbConfSyncTimeSet(set, nullptr, nullptr);
    });
}
