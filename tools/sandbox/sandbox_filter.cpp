// The system-call filter of the command: no typing into a terminal.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "sandbox.h"

namespace sandbox {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// An x86 machine runs both 64-bit and 32-bit programs (a 32-bit build, or the host's 64-bit
// tools under a 32-bit launcher), and each architecture numbers its calls its own way.
constexpr uint32_t kIoctlX86_64 = 16;
constexpr uint32_t kIoctlI386 = 54;
#if defined(__x86_64__)
static_assert(__NR_ioctl == kIoctlX86_64);
#else
static_assert(__NR_ioctl == kIoctlI386);
#endif
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "the sandbox's filter knows x86 (64-bit and 32-bit) and aarch64"
#endif

}  // namespace

// TIOCSTI pushes bytes into a terminal's input, TIOCLINUX (its selection paste) does the same on
// a console: either would type into a terminal the command shares, to be run after it ends.
// On x86 the 64-bit and the 32-bit calls are judged each by its own numbers; x32 calls and
// calls of any other architecture end the process.
void forbid_terminal_typing()
{
    constexpr uint32_t kArgLow = offsetof(struct seccomp_data, args[1]);  // little-endian low half
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
#if defined(__x86_64__) || defined(__i386__)
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIoctlI386, 7, 0),  // to the request's check
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1),  // the x32 calls
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIoctlX86_64, 0, 3),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
#endif
        // The request's check: ioctl's second argument.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgLow),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCLINUX, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0)
        die("system-call filter");
}

}  // namespace sandbox
