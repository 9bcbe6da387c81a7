// A program run that is killed at a chosen point: the program and every program it starts are
// traced (ptrace, stopped by a seccomp filter only at the calls a step can count), and at the
// point every one of them gets SIGKILL, as a power cut would end them all there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace updatertest {

// One kind of system call to count.
struct KillStep {
    enum Kind {
        kSyslog,  // a syslog message that contains text
        kWrite,   // a write to the file at path text (any file when text is empty) whose bytes begin with data
        kRename,  // a rename whose new name begins with text (and not with data, when given)
        kExec,    // an exec of the program whose path ends with text
        kUnlink,  // an unlink or rmdir of a path (as given, maybe relative) that ends with text
        kSync,    // "fsync PATH", "fdatasync PATH", "syncfs PATH" or "sync" that begins with text
    };
    Kind kind = kSyslog;
    std::string text;
    std::string data;
    int nth = 1;            // the nth such call (from 1), counted after the steps before it
    bool atReturn = false;  // killed once the call returned; else at its entry (it never runs)
};

// Steps in order: each is counted only once the one before it was reached; the run is killed at
// the last one.
using KillPoint = std::vector<KillStep>;

struct KilledRun {
    bool killed = false;  // the point was reached and every traced process killed there
    bool held = false;    // with at_point: the point was reached and the run held there
    int status = -1;      // the program's exit status when it ended on its own, else -1
    std::string out;      // what it printed
    std::vector<std::string> events;  // with trace_all: every syscall the steps could count, in order
};

// Forks, runs argv[0] with argv in dir as a process group of its own, traced, and kills every
// traced process at the point: those that left the group (setsid) too. With trace_all, also
// lists every countable event as "<kind> <text>". With at_point, nothing is killed: the process
// that reached the point is held there (stopped in that call) while at_point runs, and the run
// then goes on to its end.
KilledRun run_killed(const std::vector<std::string> &argv, const std::string &dir, const KillPoint &point,
                     bool trace_all = false, const std::function<void()> &at_point = {});
// The same, but the process that reached the point is held there while at_point runs, and then
// every traced process is killed, as run_killed kills them: what a run holds at the point (a
// lock, an open file) is there for at_point to meet, and gone as a power cut leaves it.
KilledRun run_held_then_killed(const std::vector<std::string> &argv, const std::string &dir, const KillPoint &point,
                               const std::function<void()> &at_point);
// The same for a forked child that runs body and exits with what it returns.
KilledRun run_killed(const std::function<int()> &body, const std::string &dir, const KillPoint &point);

}  // namespace updatertest
