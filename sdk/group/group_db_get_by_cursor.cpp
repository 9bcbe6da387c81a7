/*
 * Steps the group name store's cursor until it reaches a record that the kind mask and the system
 * filter accept, and unpacks that record into *pp. Records that the build kept whole as format
 * errors are passed over. The end of the store gives -1 with the end code left as it is, and any
 * other cursor failure is reported as group not found.
 */
#include <stdlib.h>
#include <string.h>

#include "group_internal.h"
#include "korv_account_store.h"
#include "korv_bdb.h"
#include "korv_guard.h"
#include "korv_internal.h"

using namespace korv::group;

extern "C" int KORVGroupDBGetByCursor(KORVGROUPDB *set, KORVGROUP **pp, int kindMask, int includeSystem)
{
    return KORV_GUARDED(-1, {
        if (!set || !set->pGRPName || !pp) {
            KORV_ERR(KORL_ERR_BAD_PARAM);
            return -1;
        }
        korv::bdb::CursorBuffers b;
        for (;;) {
            if (KORVBDbCursorGet(set->pGRPName, 1, &b.key, &b.cbKey, &b.value, &b.cbValue) != 0) {
                if (KORLErrGet() != KORL_ERR_BDB_END)
                    KORV_ERR(KORV_ERR_GROUP_NOT_FOUND);
                return -1;
            }
            const char *v = static_cast<const char *>(b.value);
            // A value whose last byte is not NUL would let the string reads below run past the
            // buffer.
            if (v[b.cbValue - 1] != '\0') {
                KORV_ERR(KORL_ERR_MALFORMED);
                KORV_LOG("KORVGroupDBUnpack failed. korverr=0x%04X", KORLErrGet());
                return -1;
            }
            // A line the build kept whole as a format error (a NUL in it, a gid that does not
            // read) is that group's alone: the walk goes on past it.
            int gid;
            if (memchr(v, '\0', static_cast<size_t>(b.cbValue) - 1) ||
                !korv::bdb::IdField(v, static_cast<size_t>(b.cbValue) - 1, &gid))
                continue;
            if (KORVGroupDBUnpack(v, pp) != 0) {
                KORV_LOG("KORVGroupDBUnpack failed. korverr=0x%04X", KORLErrGet());
                return -1;
            }
            // A backslash in the key marks a domain group, and any other key marks a local one.
            int kind = memchr(b.key, '\\', static_cast<size_t>(b.cbKey)) ? KORV_GROUP_TYPE_DOMAIN : KORV_GROUP_TYPE_LOCAL;
            if (!(kindMask & kind))
                continue;
            const KORVGROUP *g = *pp;
            // The system filter applies only when local groups are asked for; a gid of -1 is never
            // treated as a system gid, and "users" always passes.
            if (!includeSystem && (kindMask & KORV_GROUP_TYPE_LOCAL) && kind == KORV_GROUP_TYPE_LOCAL && g->gid != -1 &&
                IsSystemGid(g->gid) && strcmp(g->szName, "users") != 0)
                continue;
            return 0;
        }
    });
}
