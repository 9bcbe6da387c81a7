// Putting what was written on the disk: files, folders and file systems.
#include "korv_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "korv_unique.h"

namespace korv {

namespace {

// fsync or syncfs of what path opens as; 0, or -1 with errno as the failed call left it.
int SyncOpened(const char *path, bool fileSystem)
{
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    // Without blocking: a FIFO planted there is synced without waiting for a writer.
    UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return -1;
    int r = fileSystem ? syncfs(fd.get()) : fsync(fd.get());
    int err = errno;
    if (fd.close() != 0 && r == 0)
        return -1;
    errno = err;
    return r == 0 ? 0 : -1;
}

}  // namespace

int SyncPath(const char *path)
{
    return SyncOpened(path, false);
}

int SyncFolderOf(const char *path)
{
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    const char *slash = strrchr(path, '/');
    if (!slash)
        return SyncOpened(".", false);
    std::string folder(path, static_cast<size_t>(slash - path));
    return SyncOpened(folder.empty() ? "/" : folder.c_str(), false);
}

int SyncFileSystemOf(const char *path)
{
    return SyncOpened(path, true);
}

}  // namespace korv
