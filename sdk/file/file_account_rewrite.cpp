// The account-file rewrite shared by the account databases' dumps.
#include "korv_account_rewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korv/error.h"
#include "korv_log_at.h"
#include "korv_rewrite.h"
#include "korv_sync.h"

namespace korv {

// Uses the file's own temporary name when it has one, else the path with ".tmp" added. A name that
// does not fit gives -1 rather than a cut name: with size 4096 and a 4092-character path, n is
// 4096, so the call fails.
int AccountTempPath(const AccountFile &file, char *out, size_t size)
{
    int n = file.temp ? snprintf(out, size, "%s", file.temp) : snprintf(out, size, "%s.tmp", file.path);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

namespace {

// Clears one temporary name: 0, or -1 with errno.
int ClearTemp(const char *tmp)
{
    // A missing name counts as cleared. A directory of that name makes unlink fail, so lstat,
    // which does not follow a link, checks for one and rmdir tries it.
    if (unlink(tmp) == 0 || errno == ENOENT)
        return 0;
    // Kept because lstat and rmdir can overwrite errno before it is restored for the caller.
    int err = errno;
    struct stat st;
    if (lstat(tmp, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (rmdir(tmp) == 0 || errno == ENOENT)
            return 0;
        err = errno;
    }
    errno = err;
    return -1;
}

// Logs a temporary name that could not be cleared.
void LogInTheWay(const char *tmp, int err, std::source_location loc)
{
    // %m prints the text for the current errno, so errno is set to err first.
    errno = err;
    LogAt(LOG_ERR, loc, "%s is in the way of the rewrite: remove it. errno=%d/%m", tmp, err);
}

// Whether two paths name entries of one folder.
bool SameFolder(const char *a, const char *b)
{
    // Compares everything before the last slash, so "a/x" and "a/y" give la = lb = 1 and match.
    // Two names without any slash both give length 0 and count as one folder.
    const char *sa = strrchr(a, '/'), *sb = strrchr(b, '/');
    size_t la = sa ? static_cast<size_t>(sa - a) : 0, lb = sb ? static_cast<size_t>(sb - b) : 0;
    return la == lb && strncmp(a, b, la) == 0;
}

}  // namespace

// Stops at the first name that cannot be built or cleared; temporaries cleared before it stay
// cleared.
int AccountClearTemps(const AccountFile *files, int count, std::source_location loc)
{
    for (int i = 0; i < count; i++) {
        char tmp[4096];
        if (AccountTempPath(files[i], tmp, sizeof tmp) != 0) {
            ErrAt(KORL_ERR_BAD_PARAM, loc);
            return -1;
        }
        if (ClearTemp(tmp) != 0) {
            LogInTheWay(tmp, errno, loc);
            ErrAt(KORL_ERR_OPEN, loc);
            return -1;
        }
    }
    return 0;
}

void AccountSetTempMtimes(const AccountFile *files, int count, time_t mtime)
{
    // UTIME_OMIT leaves the access time alone; the modification time becomes mtime with zero
    // nanoseconds. A name that cannot be built, or a failed utimensat, is skipped silently.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
    for (int i = 0; i < count; i++) {
        char tmp[4096];
        if (AccountTempPath(files[i], tmp, sizeof tmp) == 0)
            utimensat(AT_FDCWD, tmp, times, AT_SYMLINK_NOFOLLOW);
    }
}

int AccountRewrite::Open(std::source_location loc)
{
    // made_ and out_ hold kMaxFiles entries, so a larger count is refused before any index is
    // used.
    if (count_ > kMaxFiles) {
        ErrAt(KORL_ERR_BAD_PARAM, loc);
        return -1;
    }
    for (int i = 0; i < count_; i++) {
        char tmp[4096] = "";
        const AccountFile &f = files_[i];
        int fd = -1;
        // When the name does not fit, fd stays -1 and the failure message shows the empty tmp.
        bool named = AccountTempPath(f, tmp, sizeof tmp) == 0;
        if (named && ClearTemp(tmp) != 0) {
            LogInTheWay(tmp, errno, loc);
        } else if (named) {
            // Made afresh, never through a link, and readable by nobody else until its mode is set.
            fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        if (fd >= 0) {
            // Set before owner and mode are copied, so Abandon also removes a temporary whose
            // later setup fails.
            made_[i] = true;
            struct stat st;
            int r;
            // An existing target passes on its owner, group and permission bits. A missing one
            // gets f.newMode. Any other stat error fails.
            if (stat(f.path, &st) == 0)
                r = (fchown(fd, st.st_uid, st.st_gid) == 0 && fchmod(fd, st.st_mode & 07777) == 0) ? 0 : -1;
            else
                r = errno == ENOENT && fchmod(fd, f.newMode) == 0 ? 0 : -1;
            // On success fp owns the descriptor; otherwise it is closed here.
            FILE *fp = r == 0 ? fdopen(fd, "w") : nullptr;
            if (fp) {
                out_[i].reset(fp);
                continue;
            }
            close(fd);
        }
        LogAt(LOG_ERR, loc, "%s[%s]", messages_.openFailed, tmp);
        ErrAt(KORL_ERR_OPEN, loc);
        // Removes every temporary made so far, this one included.
        Abandon();
        return -1;
    }
    return 0;
}

int AccountRewrite::PutLine(int i, const char *text, size_t len, std::source_location loc)
{
    // An index out of range, or a file not open, is reported like a failed write.
    FILE *fp = i >= 0 && i < count_ ? out_[i].get() : nullptr;
    if (!fp || fwrite(text, 1, len, fp) != len || putc('\n', fp) == EOF) {
        ErrAt(messages_.noSpaceCode && errno == ENOSPC ? KORL_ERR_NO_SPACE : KORL_ERR_WRITE, loc);
        return -1;
    }
    return 0;
}

int AccountRewrite::PutRecord(int i, const char *text, size_t len, const char *what, std::source_location loc)
{
    // Each record must stay one line, so an embedded break is refused before anything is written.
    if (memchr(text, '\n', len)) {
        ErrAt(KORL_ERR_MALFORMED, loc);
        LogAt(LOG_ERR, loc, "record [%s] holds a line break, korverr=0x%04X", what, KORL_ERR_MALFORMED);
        return -1;
    }
    return PutLine(i, text, len, loc);
}

int AccountRewrite::PutLine(int i, const char *text, std::source_location loc)
{
    return PutLine(i, text, strlen(text), loc);
}

int AccountRewrite::Finish(std::source_location loc)
{
    for (int i = 0; i < count_; i++) {
        FILE *fp = out_[i].get();
        // ferror also catches a write that failed earlier without being reported.
        if (!fp || fflush(fp) != 0 || ferror(fp)) {
            int err = errno;
            LogAt(LOG_ERR, loc, "%s errno=%d/%m", messages_.flushFailed, err);
            ErrAt(messages_.noSpaceCode && err == ENOSPC ? KORL_ERR_NO_SPACE : KORL_ERR_WRITE, loc);
            Abandon();
            return -1;
        }
        if (fsync(fileno(fp)) != 0) {
            LogAt(LOG_ERR, loc, "fsync() failed!! errno=%d/%m", errno);
            ErrAt(KORL_ERR_WRITE, loc);
            Abandon();
            return -1;
        }
        if (out_[i].close() != 0) {
            ErrAt(KORL_ERR_WRITE, loc);
            Abandon();
            return -1;
        }
    }
    // Later Abandon calls then do nothing, so the closed temporaries remain for renaming.
    finished_ = true;
    return 0;
}

void AccountRewrite::Abandon()
{
    if (finished_)
        return;
    // The i < kMaxFiles bound covers a count that Open refused.
    for (int i = 0; i < count_ && i < kMaxFiles; i++) {
        out_[i].reset();
        char tmp[4096];
        if (made_[i] && AccountTempPath(files_[i], tmp, sizeof tmp) == 0)
            unlink(tmp);
        made_[i] = false;
    }
}

int AccountRenameTemps(const AccountFile *files, int count, std::source_location loc, bool log, int *failed)
{
    bool renamed[AccountRewrite::kMaxFiles] = {};
    for (int i = 0; i < count; i++) {
        char tmp[4096];
        struct stat st;
        // A temporary that cannot be named or does not exist is skipped, so only files actually
        // written are moved.
        if (AccountTempPath(files[i], tmp, sizeof tmp) != 0 || lstat(tmp, &st) != 0)
            continue;
        // Stops at the first failed rename. Renames already done stay in place, *failed gets the
        // index, and errno is restored after logging.
        if (rename(tmp, files[i].path) != 0) {
            int err = errno;
            if (log)
                LogAt(LOG_WARNING, loc, "rename %s file failed!", tmp);
            if (failed)
                *failed = i;
            ErrAt(KORL_ERR_RENAME, loc);
            errno = err;
            return -1;
        }
        if (i < AccountRewrite::kMaxFiles)
            renamed[i] = true;
    }
    // The new names are on the disk once their folders are: each folder synced once.
    for (int i = 0; i < count && i < AccountRewrite::kMaxFiles; i++) {
        if (!renamed[i])
            continue;
        // A folder is synced only at the first renamed file in it. With a/x, a/y and b/z all
        // renamed, "a" is synced at i=0 and "b" at i=2.
        bool synced = false;
        for (int j = 0; j < i && !synced; j++)
            synced = renamed[j] && SameFolder(files[j].path, files[i].path);
        if (!synced && SyncFolderOf(files[i].path) != 0) {
            int err = errno;
            LogAt(LOG_ERR, loc, "fsync() of the folder of %s failed!! errno=%d/%m", files[i].path, err);
            ErrAt(KORL_ERR_WRITE, loc);
            errno = err;
            return -1;
        }
    }
    return 0;
}

int AccountRemoveTemps(const AccountFile *files, int count, std::source_location loc, bool log,
                       void (*report)(int index, int err))
{
    // Carries on past a failed unlink and returns -1 if any failed. When log is set, report is not
    // called.
    int result = 0;
    for (int i = 0; i < count; i++) {
        char tmp[4096];
        struct stat st;
        if (AccountTempPath(files[i], tmp, sizeof tmp) != 0 || lstat(tmp, &st) != 0)
            continue;
        if (unlink(tmp) != 0) {
            if (log)
                LogAt(LOG_WARNING, loc, "remove %s file failed!", tmp);
            else if (report)
                report(i, errno);
            ErrAt(KORL_ERR_UNLINK_TEMP, loc);
            result = -1;
        }
    }
    return result;
}

}  // namespace korv
