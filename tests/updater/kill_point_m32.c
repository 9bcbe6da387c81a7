/* A 32-bit x86 program for the kill-point harness of a 64-bit build: one call of each kind a step
   counts, its syslog message sent through socketcall, then a 64-bit program started. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: scripts/sandbox TREE -- build/bin/korv-kill-point-m32\n\n"
               "A 32-bit x86 program that the 64-bit kill-point harness traces, for the test case\n"
               "updater.KillPoint.ThirtyTwoBitProgramsAreCounted (tests/updater/kill_point_test.cpp,\n"
               "which runs it): it sends a system-log message, writes /tmp/m32.tmp, renames it to\n"
               "/tmp/m32.txt and runs /bin/sh, which writes /tmp/m64.txt. Those are the device's\n"
               "paths: run it only inside a device tree (scripts/sandbox, or ctest). No options.\n\n"
               "Exit status: 0 when every call succeeded; 1 (write), 2 (rename) or 3 (exec) at the\n"
               "call that failed.\n");
        return 0;
    }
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
