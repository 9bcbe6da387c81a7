// One updater at a time: the run holds an exclusive flock on UPDT_RUN_LOCK_FILE from its start to
// its end. The kernel lets it go with the process, however that ends (a kill included), so no
// stale lock is ever left to clear.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "korv_unique.h"
#include "updater.h"

namespace {

// Open for the whole run and never closed: the lock goes when the process does. Programs the run
// starts do not inherit it (close-on-exec).
int gRunLockFd = -1;

}  // namespace

int UPDTTakeRunLock(const char *function)
{
    if (gRunLockFd >= 0)
        return 0;
    // Read-only is enough for flock; no link is followed, and a FIFO planted there does not
    // block the open.
    korv::UniqueFd fd(open(UPDT_RUN_LOCK_FILE, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat st;
    int err = 0;
    if (!fd || fstat(fd.get(), &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        err = errno;
    if (err == EWOULDBLOCK) {
        syslog(LOG_ERR, "%s(%d): another update is running (it holds %s); this one stops and changes nothing", function,
               __LINE__, UPDT_RUN_LOCK_FILE);
        return UPDT_ERR_BUSY;
    }
    if (err != 0) {
        syslog(LOG_ERR, "%s(%d): the update lock %s cannot be taken, errno = %d; nothing is updated", function,
               __LINE__, UPDT_RUN_LOCK_FILE, err);
        return UPDT_ERR_BUSY;
    }
    gRunLockFd = fd.release();
    return 0;
}
