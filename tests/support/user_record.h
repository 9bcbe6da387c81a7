// A local user's record as a caller of KORVUserSet fills it: ids left to the library unless
// given, no expiry, the strings not named null.
#pragma once

#include "korv/user.h"

namespace korvtest {

inline KORVUSER local_user(const char *name, const char *passwd, int uid = -1, int gid = -1)
{
    KORVUSER u{};
    u.szName = const_cast<char *>(name);
    u.szPasswd = const_cast<char *>(passwd);
    u.uid = uid;
    u.gid = gid;
    u.expireDay = -1;
    u.userType = KORV_USER_TYPE_LOCAL;
    return u;
}

}  // namespace korvtest
