/*
 * Removes from the hosts deny file every line whose second ":" field names one of the given
 * addresses, returning how many lines were dropped, 0 when none, or -1. The addresses become keys
 * of a hash, and the file is copied line by line into a fixed temporary file, leaving out the
 * matching lines. The copy is flushed, synced and given the original's mode, and it is renamed
 * over the file only when something was dropped. A guard object unlinks the copy on every path
 * that does not end in a successful rename.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <vector>

#include "korv/ftp.h"
#include "korv/hash.h"
#include "korv/list.h"
#include "korv/string.h"
#include "korv_guard.h"
#include "korv_internal.h"
#include "korv_rewrite.h"
#include "korv_sync.h"
#include "korv_sz_holders.h"
#include "korv_unique.h"

namespace {

// rename() cannot move a file across file systems, so this name must lie on the same file system
// as the deny file.
const char kTemp[] = "/etc/hosts.deny.tmp";

// True when the line names one of the addresses (its second ":" field, trimmed); false for
// comments, empty lines and lines without that field. -1 in *failed when trimming failed.
bool Denied(const char *line, size_t len, PKORLSZHASH addresses, bool *failed)
{
    // Trimming and cutting work on a private copy, so the reader's buffer is never changed.
    std::vector<char> work(line, line + len + 1);
    if (KORLStrTrimSpace(work.data(), nullptr) < 0) {
        KORV_LOG("KORLStrTrimSpace error!!");
        *failed = true;
        return false;
    }
    if (work[0] == '#' || work[0] == '\0')
        return false;
    char *second = strchr(work.data(), ':');
    if (!second)
        return false;
    ++second;
    second[strcspn(second, ":")] = '\0';
    if (KORLStrTrimSpace(second, nullptr) < 0) {
        KORV_LOG("KORLStrTrimSpace error!!");
        *failed = true;
        return false;
    }
    return SzKORLSzHashGetValue(addresses, second) != nullptr;
}

int DeleteLines(PKORLSZLIST list, PKORLSZHASH *addresses)
{
    // Null and empty entries are skipped, and a duplicate address sets the same key again.
    for (int i = 0; i < list->nItem; ++i) {
        const char *address = SzKORLSzListGet(list, i);
        if (address && *address && KORLSzHashSetValue(addresses, address, "") < 0)
            return -1;
    }
    korv::UniqueFile in(fopen(KORV_HOSTS_DENY, "r"));
    if (!in) {
        KORV_ERR(KORL_ERR_OPEN);
        return -1;
    }
    struct stat st {};
    // The copy is created 0600; it takes the original's permission bits, or 0644 when fstat fails.
    const mode_t mode = fstat(fileno(in.get()), &st) == 0 ? st.st_mode & 07777 : 0644;
    // A link or anything else left at the temporary name is never followed.
    unlink(kTemp);
    korv::UniqueFd fd(open(kTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    korv::UniqueFile out(fd ? fdopen(fd.get(), "w") : nullptr);
    if (!out) {
        KORV_ERR(KORL_ERR_OPEN);
        return -1;
    }
    // The FILE now owns the descriptor, so the holder must not close it a second time.
    fd.release();
    struct RemoveTemp {
        bool armed = true;
        ~RemoveTemp()
        {
            if (armed)
                unlink(kTemp);
        }
    } removeTemp;

    int dropped = 0;
    bool failed = false;
    korv::LineReader line(in.get());
    while (line.Next()) {
        if (Denied(line.data(), strnlen(line.data(), line.size()), *addresses, &failed)) {
            ++dropped;
            continue;
        }
        // Trimming failed on this line, so it is neither kept nor dropped, and the whole run
        // fails.
        if (failed)
            return -1;
        if (fwrite(line.data(), 1, line.size(), out.get()) != line.size()) {
            KORV_ERR(KORL_ERR_WRITE);
            KORV_LOG("fputs(szBuf, pfStreamOut) failed; [szBuf] == [%s]", line.data());
            return -1;
        }
    }
    // The loop must have ended at the end of the input with no read or write error; a partial copy
    // is discarded.
    if (line.Failed() || !feof(in.get()) || ferror(out.get()))
        return -1;
    in.reset();
    bool ok = true;
    if (fflush(out.get()) != 0) {
        KORV_LOG("fflush(pfStreamOut) failed!");
        ok = false;
    }
    if (fsync(fileno(out.get())) != 0) {
        KORV_LOG("fsync(fileno(pfStreamOut)) failed!");
        ok = false;
    }
    fchmod(fileno(out.get()), mode);
    if (out.close() != 0) {
        KORV_LOG("fclose(pfStreamOut) failed!");
        ok = false;
    }
    if (!ok)
        return -1;
    // Nothing dropped: the deny file stays as it is, and the copy goes.
    if (dropped == 0)
        return 0;
    if (rename(kTemp, KORV_HOSTS_DENY) != 0) {
        KORV_ERR(KORL_ERR_RENAME);
        return -1;
    }
    // The copy now is the deny file, so the guard must not unlink it.
    removeTemp.armed = false;
    // The file is whole either way; synced, a power cut does not bring the old rules back.
    if (korv::SyncFolderOf(KORV_HOSTS_DENY) != 0)
        KORV_LOG("Fail to sync the folder of [%s], errno=[%d/%m]", KORV_HOSTS_DENY, errno);
    return dropped;
}

}  // namespace

extern "C" int ConnSecurityDenyIPDelete(PKORLSZLIST list)
{
    if (!list) {
        KORV_ERR(KORL_ERR_BAD_PARAM);
        return -1;
    }
    // The allocator gets 16 slots per address and at least 512: 40 addresses give 640, and 10 give
    // 512.
    const int pool = list->nItem * 16 > 512 ? list->nItem * 16 : 512;
    korv::HashHolder addresses(PshKORLSzHashAlloc(pool));
    if (!addresses) {
        KORV_ERR(KORL_ERR_NO_MEMORY);
        return -1;
    }
    const int result = KORV_GUARDED(-1, { return DeleteLines(list, addresses.addr()); });
    if (result < 0)
        KORV_LOG("NetBackupIModifyConf(&pshHashDel) failed");
    return result;
}
