// The user stores filled from the account text files.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "korv_account_store.h"
#include "korv_bdb.h"
#include "korv_command.h"
#include "korv_guard.h"
#include "korv_internal.h"
#include "korv_rewrite.h"
#include "user_internal.h"

using namespace korv::user;

namespace {

// The upper-cased key of the text before cut (a delimiter of line, put back afterwards).
int KeyBefore(char *line, char *cut, std::string &key)
{
    char saved = *cut;
    *cut = '\0';
    int r = UpperKey(line, key);
    if (r != 0)
        KORV_LOG("KORLUnicodeUTF8StrUpper failed [%s]", line);
    *cut = saved;
    return r;
}

int UserDBPasswdBuild(KORVUSERDB *set)
{
    if (!set->pPWDName || !set->pPWDUID) {
        KORV_ERR(KORL_ERR_BAD_PARAM);
        return -1;
    }
    korv::bdb::AccountFile fp(KORV_PASSWD_FILE);
    if (!fp) {
        KORV_ERR(KORL_ERR_OPEN);
        return -1;
    }
    std::string key;
    korv::bdb::AccountLoad load(set->pPWDName, set->pPWDUID);
    return korv::bdb::ForEachWholeAccountLine(fp.get(), "feof failed.", [&](char *line, size_t len, size_t number) {
        // name ":" password ":" uid ":" ...; anything shorter is no account line.
        std::string_view f[5];
        if (korv::AccountFieldsUpTo({line, len}, 5, f) < 4)
            return 0;
        if (korv::bdb::NulInName(KORV_PASSWD_FILE, number, line, len, f[0].size()))
            return -1;
        // A name with a backslash is a domain user's, which only the domain step loads and no dump
        // writes: stored, the account would vanish from the file at the next dump.
        if (f[0].find('\\') != std::string_view::npos) {
            KORV_LOG("%s is no local user name, skipped", std::string(f[0]).c_str());
            return 0;
        }
        // A uid that is no number fails the build; one that does not read whole and in range is
        // the line's own format error: the line is kept as it is, under no uid, and no lookup
        // finds a uid in it. A gid is only looked at.
        int uid;
        korv::IdText read = korv::ReadId(f[2], &uid);
        if (read == korv::IdText::NotANumber) {
            korv::bdb::LineFormatError(KORV_PASSWD_FILE, number, "its uid is no number");
            KORV_ERR(KORL_ERR_MALFORMED);
            return -1;
        }
        if (read == korv::IdText::Bad)
            korv::bdb::LineFormatError(KORV_PASSWD_FILE, number, "its uid is no number from 0 to 4294967295");
        int gid;
        if (korv::ReadId(f[3], &gid) != korv::IdText::Id)
            korv::bdb::LineFormatError(KORV_PASSWD_FILE, number, "its gid is no number from 0 to 4294967295");
        if (KeyBefore(line, line + f[0].size(), key) != 0)
            return 0;
        if (len >= 0x7fffffff || load.Store(key, line, len, read == korv::IdText::Id ? &uid : nullptr) != 0) {
            KORV_LOG("KORVBDbSet() failed! korverr=0x%04X", KORLErrGet());
            return -1;
        }
        return 0;
    });
}

int UserDBNextUidBuild(KORVUSERDB *set)
{
    if (!set->pPWDUID) {
        KORV_ERR(KORL_ERR_BAD_PARAM);
        return -1;
    }
    korv::UniqueFile fp(fopen(KORV_USER_CONF_FILE, "re"));
    if (!fp) {
        KORV_ERR(KORL_ERR_OPEN);
        return -1;
    }
    return korv::bdb::NextIdBuild(set->pPWDUID, fp.get(), kUidIndexName, KORV_USER_UID_FIRST, KORV_USER_UID_LAST,
                                  KORV_BDB_KEY_CURRENT_UID);
}

}  // namespace

namespace korv::user {

int UserDBGetLineBuild(KORVBDB *store, const char *path, const char *delimiters)
{
    // The SMB password file's second field is the uid.
    const int idField = path && strcmp(path, KORV_SMBPASSWD_FILE) == 0 ? 1 : -1;
    const korv::bdb::KeyedLines file = {path,  delimiters, "user name", 0, false, "KORLUnicodeUTF8StrUpper failed",
                                        false, false,      idField};
    return korv::bdb::KeyedLineBuild(store, file);
}

}  // namespace korv::user

extern "C" int KORVUserDBBuild(KORVUSERDB *set)
{
    return KORV_GUARDED(-1, {
        if (!set) {
            KORV_ERR(KORL_ERR_BAD_PARAM);
            return -1;
        }
        if (UserDBPasswdBuild(set) != 0) {
            KORV_LOG("UserDBPasswdBuild() failed! korverr=0x%04X", KORLErrGet());
            return -1;
        }
        if (UserDBNextUidBuild(set) != 0) {
            KORV_LOG("UserDBNextUidBuild() failed! korverr=0x%04X", KORLErrGet());
            return -1;
        }
        if (UserDBDomainBuild(set->pPWDName) != 0) {
            // The local users are complete without the domain's; the failure goes to the event log.
            KORV_LOG("UserDBDomainBuild() failed! korverr=0x%04X", KORLErrGet());
            korv::proc::RunEventLogSet("sys", "err", "0x1180050A");
        }
        if (UserDBGetLineBuild(set->pPWDShadow, KORV_SHADOW_FILE, ":") != 0 ||
            UserDBGetLineBuild(set->pPWDKorvser, KORV_USER_CONF_FILE, ":") != 0 ||
            UserDBGetLineBuild(set->pPWDSMB, KORV_SMBPASSWD_FILE, ":") != 0) {
            KORV_LOG("UserDBGetLineBuild() failed! korverr=0x%04X", KORLErrGet());
            return -1;
        }
        if (UserDbConfSyncTimeSet(set) != 0) {
            KORV_LOG("UserDbConfSyncTimeSet() failed! korverr=0x%04X", KORLErrGet());
            return -1;
        }
        return 0;
    });
}
