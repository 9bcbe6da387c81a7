/* A 32-bit x86 program for the kill-point harness of a 64-bit build: one call of each kind a step
   counts, its syslog message sent through socketcall, then a 64-bit program started. */
#include <fcntl.h>
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

int main(void)
{
    static const char text[] = "written by 32 bits\n";
    openlog("killpoint32", 0, LOG_USER);
    syslog(LOG_ERR, "the 32-bit program starts");
    int fd = open("/tmp/m32.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, text, sizeof text - 1) != (ssize_t)(sizeof text - 1) || pwrite(fd, "W", 1, 0) != 1 ||
        close(fd) != 0)
        return 1;
    if (rename("/tmp/m32.tmp", "/tmp/m32.txt") != 0)
        return 2;
    execl("/bin/sh", "sh", "-c", "echo 64 > /tmp/m64.txt", (char *)0);
    return 3;
}
