// The enumerations' walk over the user name store.
#include <string.h>

#include "korv_bdb.h"
#include "korv_internal.h"
#include "korv_rewrite.h"
#include "user_internal.h"

namespace korv::user {

int UserNameWalk(KORVUSERDB *set, const std::function<int(const void *key, int keyLen, const std::string &line)> &visit,
                 std::source_location loc)
{
    if (KORVBDbCursorSetType(set->pPWDName, KORV_BDB_CURSOR_FIRST) != 0) {
        korv::ErrAt(KORV_ERR_USER_ENUM, loc);
        return -1;
    }
    korv::bdb::CursorBuffers b;
    for (bool first = true;; first = false) {
        if (KORVBDbCursorGet(set->pPWDName, 1, &b.key, &b.cbKey, &b.value, &b.cbValue) != 0) {
            if (KORLErrGet() == KORL_ERR_BDB_END)
                return 0;
            korv::ErrAt(KORV_ERR_USER_ENUM, loc);
            return -1;
        }
        // The cursor moves on after its first record, whatever that record is: a name that sorts
        // before the markers ("\r", " ", "!") would otherwise be read for ever.
        if (first && KORVBDbCursorSetType(set->pPWDName, KORV_BDB_CURSOR_NEXT) != 0) {
            korv::ErrAt(KORV_ERR_USER_ENUM, loc);
            return -1;
        }
        // The whole stored line, a NUL of a line the build kept whole included.
        const char *value = static_cast<const char *>(b.value);
        size_t n = b.cbValue > 0 && value[b.cbValue - 1] == '\0' ? static_cast<size_t>(b.cbValue) - 1
                                                                 : strnlen(value, static_cast<size_t>(b.cbValue));
        std::string line(value, n);
        if (visit(b.key, b.cbKey, line) != 0)
            return -1;
    }
}

}  // namespace korv::user
