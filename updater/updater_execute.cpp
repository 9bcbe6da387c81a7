// Shell commands of the updater: built whole by the library's command builder with every path
// quoted that needs it, run through the shell, and counted as done only when they exited with
// status 0. What a command prints (dd's statistics, a program's complaint) goes to the system log,
// the run's detailed record, one line each after the command's own line: the person or the
// interface that runs the updater reads its progress, message and update log, not the commands'.
#include <syslog.h>

#include "updater.h"

namespace {

// The program's name as the command gives it ("dd" of "/bin/dd if=..."), to tag its lines.
std::string ProgramName(const std::string &command)
{
    std::string first = command.substr(0, command.find(' '));
    return first.substr(first.rfind('/') + 1);
}

// command through the library's runner, each line of its output into the system log.
int RunLogged(const char *command)
{
    const std::string name = ProgramName(command);
    return korv::proc::RunShell(command, [&name](const std::string &line) {
        syslog(LOG_INFO, "[%s] %s", name.c_str(), line.c_str());
    });
}

}  // namespace

std::string UPDTDdCommand(const std::string &input, const std::string &output, int blockSize, int count)
{
    if (count < 0)
        return korv::proc::ShellCommand("/bin/dd if=\"%s\" of=\"%s\" bs=%d", {input, output, blockSize});
    return korv::proc::ShellCommand("/bin/dd if=\"%s\" of=\"%s\" bs=%d count=%d", {input, output, blockSize, count});
}

int UPDTRunCommand(const char *format, std::initializer_list<korv::proc::ShellArg> args, std::string *cmd)
{
    std::string built = korv::proc::ShellCommand(format, args);
    int status = built.empty() ? -1 : RunLogged(built.c_str());
    if (cmd)
        *cmd = std::move(built);
    return status;
}

int UPDTExecute(const char *cmd)
{
    // An empty command is one the builder refused: the shell would report it done.
    if (!cmd || !*cmd)
        return -1;
    int status = RunLogged(cmd);
    // A command ended by a signal did not finish: it reports as the shell would, 128 + signal.
    if (!korv::proc::Succeeded(status)) {
        syslog(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, cmd,
               korv::proc::ExitCode(status));
        return -1;
    }
    return 0;
}

int UPDTExecute(const char *format, std::initializer_list<korv::proc::ShellArg> args)
{
    return UPDTExecute(korv::proc::ShellCommand(format, args).c_str());
}
