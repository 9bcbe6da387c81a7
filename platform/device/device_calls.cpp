// The device build: the real system calls and requests of the device's kernel.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "korv/platform.h"
#include "korv/platform_store.h"

// Passes word straight to the device's flag call; the result is the system call's own: 0, or -1
// with errno.
extern "C" int korv_plat_flag_get(uint32_t *word)
{
    return static_cast<int>(syscall(KORV_SYS_FLAG_GET, word));
}

extern "C" int korv_plat_driver_buffer(int allocate)
{
    return static_cast<int>(syscall(KORV_SYS_DRIVER_BUFFER, allocate));
}

extern "C" long korv_plat_lock_second_ms(void)
{
    // On a unit a lock's second is a real second, so this is a constant 1000; the host build asks
    // its simulated kernel instead.
    return 1000;
}

extern "C" int korv_plat_uptime(long *seconds)
{
    struct sysinfo info {};
    // When sysinfo fails, *seconds is left untouched and errno is sysinfo's.
    if (sysinfo(&info) != 0)
        return -1;
    *seconds = info.uptime;
    return 0;
}

// The MTD character devices' major number.
constexpr unsigned kMtdMajor = 90;

extern "C" int korv_plat_flash_device(const char *path, char *name, size_t size)
{
    char real[PATH_MAX];
    struct stat st {};
    // realpath follows links and stat only looks at the node, so a link to "/dev/mtdN" resolves
    // and a FIFO is never opened.
    if (!path || !realpath(path, real) || stat(real, &st) != 0)
        return -1;
    // Only character devices of the MTD major qualify; a disk's block node fails with ENODEV.
    if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != kMtdMajor) {
        errno = ENODEV;
        return -1;
    }
    // name needs room for the NUL too: "/dev/mtd0" is 9 characters, so size 9 fails with ERANGE
    // and 10 succeeds.
    if (strlen(real) >= size) {
        errno = ERANGE;
        return -1;
    }
    strcpy(name, real);
    return 0;
}

extern "C" int korv_plat_open(const char *path, int flags)
{
    // O_CLOEXEC is always added, so descriptors never stay open across an exec.
    return open(path, flags | O_CLOEXEC, 0666);
}

extern "C" int korv_plat_close(int fd)
{
    return close(fd);
}

extern "C" ssize_t korv_plat_read(int fd, void *buf, size_t count)
{
    return read(fd, buf, count);
}

extern "C" ssize_t korv_plat_write(int fd, const void *buf, size_t count)
{
    return write(fd, buf, count);
}

extern "C" off_t korv_plat_lseek(int fd, off_t offset, int whence)
{
    return lseek(fd, offset, whence);
}

extern "C" int korv_plat_ioctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

extern "C" int korv_plat_socket(int domain, int type, int protocol)
{
    return socket(domain, type | SOCK_CLOEXEC, protocol);
}

extern "C" DB *korv_plat_dbopen(const char *path, int flags, int mode, DBTYPE type, const void *openinfo)
{
    return dbopen(path, flags, mode, type, openinfo);
}
