#include "kill_point.h"

#include "updater_run.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/net.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <stdexcept>
#include <thread>

namespace updatertest {

namespace {

// The numbers of the calls a step counts, for each kind of call a traced program may make: a
// 64-bit harness traces 32-bit programs and a 32-bit one the host's 64-bit tools. -1: no such call.
struct Abi {
    uint32_t arch;  // seccomp_data.arch and __ptrace_syscall_info.arch
    long write, pwrite64, sendto, rename, renameat, renameat2, execve;
    long socketcall;  // where the libc sends through socketcall (32-bit x86)
    long unlink, unlinkat, rmdir;
    long fsync, fdatasync, syncfs, sync;
};

constexpr Abi kAbis[] = {
    {AUDIT_ARCH_X86_64, 1, 18, 44, 82, 264, 316, 59, -1, 87, 263, 84, 74, 75, 306, 162},
    {AUDIT_ARCH_I386, 4, 181, 369, 38, 302, 353, 11, 102, 10, 301, 40, 118, 148, 344, 36},
    {AUDIT_ARCH_AARCH64, 64, 68, 206, -1, 38, 276, 221, -1, -1, 35, -1, 82, 83, 267, 81},
};

#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)
// The table agrees with the system's headers for the harness's own kind.
constexpr const Abi &kOwn = kAbis[
#if defined(__x86_64__)
    0
#elif defined(__i386__)
    1
#else
    2
#endif
];
static_assert(kOwn.write == SYS_write && kOwn.pwrite64 == SYS_pwrite64 && kOwn.sendto == SYS_sendto &&
              kOwn.renameat == SYS_renameat && kOwn.renameat2 == SYS_renameat2 && kOwn.execve == SYS_execve &&
              kOwn.unlinkat == SYS_unlinkat && kOwn.fsync == SYS_fsync && kOwn.fdatasync == SYS_fdatasync &&
              kOwn.syncfs == SYS_syncfs && kOwn.sync == SYS_sync);
#ifdef SYS_unlink
static_assert(kOwn.unlink == SYS_unlink && kOwn.rmdir == SYS_rmdir);
#endif
#ifdef SYS_rename
static_assert(kOwn.rename == SYS_rename);
#endif
#ifdef SYS_socketcall
static_assert(kOwn.socketcall == SYS_socketcall);
#endif
#else
#error "the kill-point harness knows x86_64, 32-bit x86 and aarch64"
#endif

const Abi *AbiOf(uint32_t arch)
{
    for (const Abi &a : kAbis)
        if (a.arch == arch)
            return &a;
    return nullptr;
}

// The filter the traced program runs under: a stop (SECCOMP_RET_TRACE) at each call a step may
// count, of every kind above; every other call runs without the tracer.
std::vector<struct sock_filter> Filter()
{
    std::vector<struct sock_filter> f;
    auto jump = [&](uint32_t k) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0));
        return f.size() - 1;
    };
    auto load = [&](uint32_t at) { f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at)); };
    auto offset = [](size_t from, size_t to) { return static_cast<uint8_t>(to - from - 1); };
    for (const Abi &abi : kAbis) {
        const size_t start = f.size();
        load(offsetof(struct seccomp_data, arch));
        const size_t other = jump(abi.arch);
        load(offsetof(struct seccomp_data, nr));
        std::vector<size_t> traced, allowed;
        for (long nr : {abi.write, abi.pwrite64, abi.sendto, abi.rename, abi.renameat, abi.renameat2, abi.execve,
                        abi.unlink, abi.unlinkat, abi.rmdir, abi.fsync, abi.fdatasync, abi.syncfs, abi.sync})
            if (nr >= 0)
                traced.push_back(jump(static_cast<uint32_t>(nr)));
        if (abi.socketcall >= 0) {
            allowed.push_back(jump(static_cast<uint32_t>(abi.socketcall)));
            load(offsetof(struct seccomp_data, args[0]));  // the call; little-endian low half
            traced.push_back(jump(SYS_SEND));
            traced.push_back(jump(SYS_SENDTO));
        }
        const size_t allow = f.size();
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        const size_t trace = f.size();
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
        for (size_t at : traced)
            f[at].jt = offset(at, trace);
        for (size_t at : allowed)
            f[at].jf = offset(at, allow);
        f[other].jf = offset(other, f.size());
        if (f.size() - start > 255)
            throw std::logic_error("kill-point filter too long to jump over");
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

// Bytes of the tracee's memory from addr, up to max (fewer where its memory ends). Read through
// /proc/PID/mem, whose 64-bit offsets reach a 64-bit tracee from a 32-bit harness too.
std::string Peek(pid_t pid, uint64_t addr, size_t max)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/mem", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string out;
    char buf[512];
    while (out.size() < max) {
        size_t n = std::min(sizeof buf, max - out.size());
        // Never across a page: the next one may not be mapped.
        size_t page = 4096 - ((addr + out.size()) % 4096);
        n = std::min(n, page);
        ssize_t got = pread64(fd, buf, n, static_cast<off64_t>(addr + out.size()));
        if (got <= 0)
            break;
        out.append(buf, static_cast<size_t>(got));
    }
    close(fd);
    return out;
}

std::string PeekString(pid_t pid, uint64_t addr)
{
    std::string s;
    for (size_t at = 0; at < 4096; at += 256) {
        std::string part = Peek(pid, addr + at, 256);
        size_t nul = part.find('\0');
        if (nul != std::string::npos)
            return s + part.substr(0, nul);
        s += part;
        if (part.size() < 256)
            break;
    }
    return s;
}

std::string FdPath(pid_t pid, uint64_t fd)
{
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/%d/fd/%llu", pid, static_cast<unsigned long long>(fd));
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// What a system call is, for the steps: its kind and its text (and the data written), or false
// when no step counts it.
struct Event {
    KillStep::Kind kind;
    std::string text;
    std::string data;
};

bool Describe(pid_t pid, uint32_t arch, uint64_t nr, const uint64_t *args, Event *e)
{
    const Abi *abi = AbiOf(arch);
    if (!abi)
        return false;
    const auto is = [&](long n) { return n >= 0 && nr == static_cast<uint64_t>(n); };
    uint64_t a[3] = {args[0], args[1], args[2]};
    bool send = is(abi->sendto);
    if (is(abi->socketcall)) {
        // socketcall(call, words): the send's own arguments are 32-bit words in the tracee.
        if (a[0] != SYS_SEND && a[0] != SYS_SENDTO)
            return false;
        std::string words = Peek(pid, a[1], 12);
        if (words.size() < 12)
            return false;
        uint32_t w[3];
        memcpy(w, words.data(), sizeof w);
        a[0] = w[0], a[1] = w[1], a[2] = w[2];
        send = true;
    }
    if (send || is(abi->write) || is(abi->pwrite64)) {
        std::string path = FdPath(pid, a[0]);
        std::string data = Peek(pid, a[1], std::min<uint64_t>(a[2], 1024));
        if (path.rfind("socket:", 0) == 0) {
            *e = {KillStep::kSyslog, data, ""};
            return true;
        }
        if (send || path.empty())
            return false;
        *e = {KillStep::kWrite, path, data};
        return true;
    }
    std::string renamed;
    if (is(abi->rename))
        renamed = PeekString(pid, a[1]);
    if (is(abi->renameat) || is(abi->renameat2))
        renamed = PeekString(pid, args[3]);
    // The simulator's own files are the device's state, not the unit's.
    if (!renamed.empty() && renamed.rfind("/.korvsim/", 0) != 0) {
        *e = {KillStep::kRename, renamed, ""};
        return true;
    }
    if (is(abi->execve)) {
        *e = {KillStep::kExec, PeekString(pid, a[0]), ""};
        return true;
    }
    if (is(abi->unlink) || is(abi->rmdir) || is(abi->unlinkat)) {
        *e = {KillStep::kUnlink, PeekString(pid, is(abi->unlinkat) ? a[1] : a[0]), ""};
        return true;
    }
    if (is(abi->sync)) {
        *e = {KillStep::kSync, "sync", ""};
        return true;
    }
    const char *syncCall = is(abi->fsync) ? "fsync" : is(abi->fdatasync) ? "fdatasync" : is(abi->syncfs) ? "syncfs" : nullptr;
    if (syncCall) {
        *e = {KillStep::kSync, std::string(syncCall) + " " + FdPath(pid, a[0]), ""};
        return true;
    }
    return false;
}

bool Matches(const KillStep &s, const Event &e)
{
    if (s.kind != e.kind)
        return false;
    switch (s.kind) {
    case KillStep::kSyslog:
        return e.text.find(s.text) != std::string::npos;
    case KillStep::kWrite:
        return (s.text.empty() || e.text == s.text) && e.data.rfind(s.data, 0) == 0;
    case KillStep::kRename:
        return e.text.rfind(s.text, 0) == 0 && (s.data.empty() || e.text.rfind(s.data, 0) != 0);
    case KillStep::kExec:
    case KillStep::kUnlink:
        return e.text.size() >= s.text.size() && e.text.compare(e.text.size() - s.text.size(), s.text.size(), s.text) == 0;
    case KillStep::kSync:
        return e.text.rfind(s.text, 0) == 0;
    }
    return false;
}

const char *KindName(KillStep::Kind k)
{
    switch (k) {
    case KillStep::kSyslog:
        return "syslog";
    case KillStep::kWrite:
        return "write";
    case KillStep::kRename:
        return "rename";
    case KillStep::kExec:
        return "exec";
    case KillStep::kUnlink:
        return "unlink";
    case KillStep::kSync:
        return "sync";
    }
    return "?";
}

// The steps as they are reached.
class Counter {
public:
    explicit Counter(const KillPoint &point) : point_(point) {}
    // True when this call, at this moment (entry or return), is the point.
    bool Hit(const Event &e, bool atReturn)
    {
        if (step_ >= point_.size())
            return false;
        const KillStep &s = point_[step_];
        if (s.atReturn != atReturn || !Matches(s, e))
            return false;
        if (++seen_ < s.nth)
            return false;
        ++step_;
        seen_ = 0;
        return step_ == point_.size();
    }

private:
    const KillPoint &point_;
    size_t step_ = 0;
    int seen_ = 0;
};

// Forks a traced child that runs in_child (an exec or a body that ends in _exit) in dir under
// the filter, and kills every process it and its descendants make at the point (or, with
// at_point, holds the one that reached it while at_point runs, then kills them all when
// killAfter is set).
KilledRun Trace(const std::string &dir, const KillPoint &point, bool trace_all, const std::function<void()> &in_child,
                const std::function<void()> &at_point, bool killAfter = false)
{
    const std::vector<struct sock_filter> code = Filter();
    int out = -1;
    pid_t pid = fork_with_output(&out, [&] {
        if (chdir(dir.c_str()) != 0 || setpgid(0, 0) != 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(120);
#if defined(__SANITIZE_ADDRESS__)
        // LeakSanitizer's check at the end stops the world through ptrace, which fails in a traced
        // process (and fails its run): the traced programs leave it out.
        const char *options = getenv("ASAN_OPTIONS");
        const std::string asan = options && *options ? std::string(options) + ":" : "";
        if (setenv("ASAN_OPTIONS", (asan + "detect_leaks=0").c_str(), 1) != 0)
            _exit(123);
#endif
        // The tracer sets its options (the filter's stops among them) meanwhile.
        raise(SIGSTOP);
        struct sock_fprog prog = {static_cast<unsigned short>(code.size()),
                                  const_cast<struct sock_filter *>(code.data())};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0)
            _exit(122);
        in_child();
        _exit(121);
    });
    KilledRun r;
    // The output is read beside the tracing, which must answer every stop at once.
    std::thread reader([&r, out] { r.out = read_to_end(out); });

    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) {
        reader.join();
        throw std::runtime_error("the traced child did not stop");
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
               PTRACE_O_TRACEEXEC | PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);

    Counter counter(point);
    std::set<pid_t> live = {pid};
    // What each traced call is, from its filter stop to its return. A process with one is resumed
    // so that it stops again at the return (PTRACE_SYSCALL); every other runs on (PTRACE_CONT).
    std::map<pid_t, Event> pending;
    // At the point every process traced is killed, not only the program's process group:
    // programs it started may have left the group (setsid) and would run on.
    auto reached = [&] {
        if (at_point) {
            r.held = true;
            at_point();
            if (!killAfter)
                return;
        }
        r.killed = true;
        for (pid_t p : live)
            kill(p, SIGKILL);
    };
    while (!live.empty()) {
        pid_t t = waitpid(-1, &st, __WALL);
        if (t < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            live.erase(t);
            pending.erase(t);
            if (t == pid && WIFEXITED(st))
                r.status = WEXITSTATUS(st);
            continue;
        }
        if (!WIFSTOPPED(st))
            continue;
        int sig = WSTOPSIG(st);
        int event = st >> 16;
        long deliver = 0;
        if (!live.count(t)) {
            // A new child's first stop, maybe before its parent's event.
            live.insert(t);
        } else if (sig == SIGTRAP && event == PTRACE_EVENT_SECCOMP) {
            struct __ptrace_syscall_info info = {};
            ptrace(PTRACE_GET_SYSCALL_INFO, t, reinterpret_cast<void *>(sizeof info), &info);
            pending.erase(t);
            Event e;
            if (info.op == PTRACE_SYSCALL_INFO_SECCOMP &&
                Describe(t, info.arch, info.seccomp.nr, info.seccomp.args, &e)) {
                if (trace_all)
                    r.events.push_back(std::string(KindName(e.kind)) + " " +
                                       (e.kind == KillStep::kWrite ? e.text + " " + e.data.substr(0, 60) : e.text));
                if (!r.killed && !r.held && counter.Hit(e, false))
                    reached();
                pending[t] = e;
            }
        } else if (sig == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info = {};
            ptrace(PTRACE_GET_SYSCALL_INFO, t, reinterpret_cast<void *>(sizeof info), &info);
            auto it = pending.find(t);
            if (info.op == PTRACE_SYSCALL_INFO_EXIT && it != pending.end()) {
                Event e = it->second;
                pending.erase(it);
                if (!r.killed && !r.held && counter.Hit(e, true))
                    reached();
            }
        } else if (sig == SIGTRAP && event != 0) {
            if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
                unsigned long child = 0;
                ptrace(PTRACE_GETEVENTMSG, t, nullptr, &child);
                live.insert(static_cast<pid_t>(child));
            }
        } else if (sig != SIGSTOP) {
            // A signal for the tracee; the stops of a new child are never passed on.
            deliver = sig;
        }
        // One that appears after the kill (a child its parent made just before) goes too.
        if (r.killed)
            kill(t, SIGKILL);
        ptrace(pending.count(t) ? PTRACE_SYSCALL : PTRACE_CONT, t, nullptr, reinterpret_cast<void *>(deliver));
    }
    if (r.killed)
        r.status = -1;
    reader.join();
    return r;
}

}  // namespace

KilledRun run_killed(const std::vector<std::string> &argv, const std::string &dir, const KillPoint &point,
                     bool trace_all, const std::function<void()> &at_point)
{
    std::vector<std::string> words = argv;
    std::vector<char *> args;
    for (auto &w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    return Trace(dir, point, trace_all, [&] { execv(args[0], args.data()); }, at_point);
}

KilledRun run_held_then_killed(const std::vector<std::string> &argv, const std::string &dir, const KillPoint &point,
                               const std::function<void()> &at_point)
{
    std::vector<std::string> words = argv;
    std::vector<char *> args;
    for (auto &w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    return Trace(dir, point, false, [&] { execv(args[0], args.data()); }, at_point, true);
}

KilledRun run_killed(const std::function<int()> &body, const std::string &dir, const KillPoint &point)
{
    return Trace(dir, point, false, [&] { _exit(body()); }, {});
}

}  // namespace updatertest
