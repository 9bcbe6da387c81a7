/*
 * Adds user names from the name store to the caller's string list, filtered by kind. KORVUserEnum
 * checks its arguments, pushes the domain users in use first if asked, then opens the user set
 * under the password lock and has Walk append each matching name. The result is the number of
 * names both steps pushed. Walk skips lines that do not parse, uid 0 for any name but root, and
 * local users below the first user uid, as well as the guest when guest support is off.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "korv_fields.h"
#include "korv_guard.h"
#include "korv_internal.h"
#include "korv_locked_lookup.h"
#include "user_internal.h"

namespace {

// Adds the listed names of the name store to *pList: the count, or -1.
int Walk(KORVUSERDB *set, PKORLSZLIST *pList, int kindMask)
{
    int count = 0;
    bool guest = KORVGuestSupport() == 1;
    int r = korv::user::UserNameWalk(set, [&](const void *key, int keyLen, const std::string &line) {
        // A backslash anywhere in the key marks a domain user; any other key is a local user.
        int kind = memchr(key, '\\', static_cast<size_t>(keyLen)) ? KORV_USER_ENUM_DOMAIN : KORV_USER_ENUM_LOCAL;
        if (!(kindMask & kind))
            return 0;
        // name ":" password ":" uid ...; a line kept whole as a format error (a NUL in it, a uid
        // that does not read) is no user to list.
        std::string_view f[4];
        // Lines with fewer than three fields, or with a NUL kept in them, are skipped without
        // error.
        if (line.find('\0') != std::string::npos || korv::AccountFieldsUpTo(line, 4, f) < 3)
            return 0;
        std::string name(f[0]);
        int uid;
        if (korv::ReadId(f[2], &uid, kind == KORV_USER_ENUM_DOMAIN) != korv::IdText::Id)
            return 0;
        // Uid 0 is listed only for a name that matches "root", ignoring case.
        if (uid == 0 && strcasecmp(name.c_str(), "root") != 0)
            return 0;
        if (kind == KORV_USER_ENUM_LOCAL &&
            (static_cast<unsigned>(uid) < KORV_USER_UID_FIRST || (uid == KORV_USER_UID_GUEST && !guest)))
            return 0;
        if (KORLSzListPush(pList, name.c_str()) < 0)
            return -1;
        ++count;
        return 0;
    });
    // A failed push ends the walk with -1, and the names already pushed stay in the list.
    return r < 0 ? -1 : count;
}

}  // namespace

extern "C" int KORVUserEnum(PKORLSZLIST *pList, int kindMask)
{
    return KORV_GUARDED(-1, {
        if (!pList || !*pList) {
            KORV_ERR(KORL_ERR_BAD_PARAM);
            return -1;
        }
        if (!(kindMask & (KORV_USER_ENUM_LOCAL | KORV_USER_ENUM_DOMAIN | KORV_USER_ENUM_DOMAIN_USED))) {
            KORV_ERR(KORL_ERR_BAD_PARAM);
            return -1;
        }
        int used = 0;
        if (kindMask & KORV_USER_ENUM_DOMAIN_USED) {
            used = KORVUserPushDUserUsed(pList);
            if (used < 0)
                return -1;
        }
        korv::LockedLookup<KORVUSERDB> db(KORL_LOCK_PW, KORVUserDBOpen, KORVUserDBClose);
        if (db.Begin() != 0)
            return -1;
        int count = Walk(db.get(), pList, kindMask);
        return db.End() != 0 || count < 0 ? -1 : used + count;
    });
}
