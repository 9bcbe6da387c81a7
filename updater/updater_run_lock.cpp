// One updater at a time: the run holds an exclusive flock on UPDT_RUN_LOCK_FILE from its start to
// its end. The kernel lets it go with the process, however that ends (a kill included), so no
// stale lock is ever left to clear. Only a file of the run's own user (root's, on a unit) is the
// lock: "/tmp" is everyone's, and a file any user made there and held would stop every update and
// every way back.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "korv_unique.h"
#include "updater.h"

namespace {

// Open for the whole run and never closed: the lock goes when the process does. Programs the run
// starts do not inherit it (close-on-exec).
int gRunLockFd = -1;

// Replacing the name can race with another root process that replaces it too, or with the
// maker of a foreign file: a few rounds, then the lock cannot be had.
constexpr int kRounds = 4;

// A file of our own put in place of what is at the lock's name (never followed: a rename replaces
// a link or a FIFO itself). 0, or the errno.
int ReplaceWithRootsOwn()
{
    std::string name = std::string(UPDT_RUN_LOCK_FILE) + ".XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    korv::UniqueFd own(fd);
    int err = fchmod(fd, 0644) == 0 && rename(name.c_str(), UPDT_RUN_LOCK_FILE) == 0 ? 0 : errno;
    if (err != 0)
        unlink(name.c_str());
    return err;
}

// What a round says when the name changed under it: try again.
constexpr int kAgain = -1;

// One round: 0 with the lock in *fd, EWOULDBLOCK while another process holds it, kAgain when the
// name changed under us, another errno when it cannot be had.
int TakeOnce(korv::UniqueFd *fd)
{
    struct stat st;
    if (lstat(UPDT_RUN_LOCK_FILE, &st) == 0 && st.st_uid != geteuid() && !S_ISDIR(st.st_mode)) {
        if (int err = ReplaceWithRootsOwn())
            return err;
    }
    // Read-only is enough for flock; no link is followed, and a FIFO planted there does not
    // block the open.
    fd->reset(open(UPDT_RUN_LOCK_FILE, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!*fd || fstat(fd->get(), &st) != 0)
        return errno == EACCES ? kAgain : errno;  // a foreign file the kernel keeps us from opening
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (st.st_uid != geteuid())
        return kAgain;  // made by someone else between the look and the open
    if (flock(fd->get(), LOCK_EX | LOCK_NB) != 0)
        return errno;
    // Held, and still the file at the name: another root process may have replaced it meanwhile.
    struct stat now;
    if (lstat(UPDT_RUN_LOCK_FILE, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return kAgain;
    return 0;
}

}  // namespace

int UPDTTakeRunLock(const char *function, bool *held)
{
    if (held)
        *held = false;
    if (gRunLockFd >= 0)
        return 0;
    korv::UniqueFd fd;
    int err = kAgain;
    for (int round = 0; round < kRounds && err == kAgain; ++round)
        err = TakeOnce(&fd);
    if (err == kAgain)
        err = EAGAIN;
    if (err == EWOULDBLOCK) {
        if (held)
            *held = true;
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
