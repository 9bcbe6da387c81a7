#include <sys/stat.h>
#include <time.h>

#include <map>
#include <utility>

#include "bdb_internal.h"
#include "korv_bdb.h"
#include "korv_internal.h"
#include "korv_log_at.h"

extern "C" int KORVBDbConfSyncTimeSet(KORVBDB *h, int time)
{
    if (!h) {
        KORV_ERR(KORL_ERR_BAD_PARAM);
        return -1;
    }
    return korv::bdb::MarkerSet(h, KORV_BDB_KEY_SYNC_TIME, KORV_BDB_KEY_SYNC_TIME_LEN, time);
}

namespace korv::bdb {

namespace {

thread_local const StampScope *gScope = nullptr;

bool Before(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool Same(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a text file was when a store was stamped from it in the same second it changed.
struct Stamped {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtim, ctim;
    int32_t syncTime;
};

// By the store file's identity, so that a reopened store finds it.
using StoreId = std::pair<dev_t, ino_t>;

std::map<StoreId, Stamped> &StampedFiles()
{
    static std::map<StoreId, Stamped> m;
    return m;
}

bool StoreIdOf(KORVBDB *h, StoreId &id)
{
    if (!h || !h->pDb)
        return false;
    DB *db = Db(h);
    int fd = db->fd(db);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// The clock the kernel stamps files with: a file changed after this reading gets no earlier time.
struct timespec Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return ts;
}

}  // namespace

StampScope::StampScope() : since_(Now()), outer_(gScope)
{
    gScope = this;
}

StampScope::~StampScope()
{
    gScope = outer_;
}

void StampScope::AwaitTickAfter(const char *const *paths, int count)
{
    struct timespec latest = {0, 0};
    for (int i = 0; i < count; i++) {
        struct stat st;
        if (paths[i] && stat(paths[i], &st) == 0 && Before(latest, st.st_ctim))
            latest = st.st_ctim;
    }
    const struct timespec pause = {0, 1000000};
    for (int i = 0; i < 100 && !Before(latest, Now()); i++)
        nanosleep(&pause, nullptr);
}

struct timespec StampScope::Since()
{
    return gScope ? gScope->since_ : Now();
}

time_t StampScope::PublishedMtime()
{
    return Since().tv_sec - 1;
}

int SyncTimeSet(KORVBDB *h, const struct stat &st, std::source_location loc)
{
    const struct timespec since = StampScope::Since();
    // Changed in the second the store began to follow it (or later): a later change in that same
    // second would leave the time as it is, so the store must not claim to be current.
    const bool racy = st.st_mtime >= since.tv_sec;
    const int32_t syncTime = static_cast<int32_t>(st.st_mtime) - (racy ? 1 : 0);
    if (KORVBDbConfSyncTimeSet(h, syncTime) != 0) {
        LogAt(LOG_ERR, loc, "KORVBDbConfSyncTimeSet() failed!! korverr=0x%04X", KORLErrGet());
        return -1;
    }
    StoreId id;
    if (StoreIdOf(h, id)) {
        // The finer state proves the file unchanged only when it was taken from before the scope
        // began: any later change gets a later change time.
        if (racy && Before(st.st_ctim, since))
            StampedFiles()[id] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, syncTime};
        else
            StampedFiles().erase(id);
    }
    return 0;
}

bool SameAsStamped(KORVBDB *h, const struct stat &st)
{
    StoreId id;
    if (!StoreIdOf(h, id))
        return false;
    auto it = StampedFiles().find(id);
    if (it == StampedFiles().end())
        return false;
    const Stamped &s = it->second;
    int32_t stored;
    if (s.dev != st.st_dev || s.ino != st.st_ino || s.size != st.st_size || !Same(s.mtim, st.st_mtim) ||
        !Same(s.ctim, st.st_ctim) || MarkerGet(h, KORV_BDB_KEY_SYNC_TIME, KORV_BDB_KEY_SYNC_TIME_LEN, &stored) != 0 ||
        stored != s.syncTime) {
        StampedFiles().erase(it);
        return false;
    }
    return true;
}

}  // namespace korv::bdb
