/*
 * Adds an IPv4 address to the autoblock list by rebuilding the whole list into a temporary file
 * and renaming it over the old one. A file lock shared between processes is held from before the
 * temporary file is made until after the rename, so only one add at a time uses that file. The
 * existing records pass through AutoBlockIMmapProcess into the temporary file, which is given the
 * new address and the expiry span from the configuration. One new record is then appended and
 * synced, an event is logged, a mail notice is sent if enabled, and the file is closed and
 * renamed. TempList removes the temporary file on early failures.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "autoblock_internal.h"
#include "korv/autoblock.h"
#include "korv/eventlog.h"
#include "korv/file_lock.h"
#include "korv/mail.h"
#include "korv/string.h"
#include "korv_internal.h"
#include "korv_lock_retry.h"
#include "korv_sync.h"
#include "korv_sz_holders.h"
#include "korv_unique.h"
#include "korv_io.h"

using namespace korv::autoblock;

namespace {

// Adds of several processes share one temporary file, so they take turns: this lock is held from
// before the temporary file is made until it has replaced the list. It lives with the named locks
// and, like them, is never removed.
constexpr const char kAddLock[] = "/tmp/lock/lock_autoblock";
constexpr int kAddLockWaitMs = 30000;

korv::UniqueFd TakeAddLock()
{
    if (KORLFileLockCheckDir() != 0)
        return korv::UniqueFd();
    korv::UniqueFd fd(open(kAddLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        KORV_LOG("Fail to open [%s], errno=[%d/%m]", kAddLock, errno);
        KORV_ERR(KORL_ERR_LOCK);
        return fd;
    }
    // The lock is tried without blocking, with 50 ms between tries; 30000 / 50 + 1 gives 601
    // tries, about 30 seconds in all.
    korv::LockedFile lock(LOCK_EX | LOCK_NB, {.tries = kAddLockWaitMs / 50 + 1, .pause = 50 * 1000});
    if (lock.Take(std::move(fd)) != korv::LockedFile::Status::Held) {
        // Copying the lock's error into errno lets the log's %m and the caller see why the lock
        // was not taken.
        errno = lock.err();
        KORV_LOG("Open and lock [%s] failed exceeds try count for %d(%m)", kAddLock, errno);
        KORV_ERR(KORL_ERR_LOCK);
        return korv::UniqueFd();
    }
    // The descriptor comes back still holding the flock, and the lock lasts until that descriptor
    // is closed.
    return lock.Release();
}

// The temporary list while it is written: removed when the add fails before its close.
struct TempList {
    korv::UniqueFd fd;
    // The file is unlinked only while the descriptor is still open, which covers every return
    // before the explicit close.
    ~TempList()
    {
        if (fd)
            unlink(KORV_AUTOBLOCK_LIST_TMP);
    }
};

void SendNotice(const char *address, const char *when, const KORVAUTOBLOCKCONF &conf, PKORLSZHASH *ptags)
{
    char attempts[32], minutes[32];
    snprintf(attempts, sizeof attempts, "%d", conf.attempts);
    snprintf(minutes, sizeof minutes, "%d", conf.attemptMin);
    // If any tag cannot be set, no notice is sent, and the add still succeeds.
    if (KORLSzHashSetValue(ptags, "%AUTOBLOCK_TIME%", when) < 0 ||
        KORLSzHashSetValue(ptags, "%CLIENT_IP%", address) < 0 ||
        KORLSzHashSetValue(ptags, "%AUTOBLOCK_ATTEMPTS%", attempts) < 0 ||
        KORLSzHashSetValue(ptags, "%AUTOBLOCK_ATTEMPT_MIN%", minutes) < 0)
        return;
    KORVMailSend("AutoBlockAdd", ptags);
}

}  // namespace

extern "C" int KORVAutoBlockIPAdd(const char *address)
{
    // The time is read once, so the record's timestamp, the scan's reference time and the logged
    // time all agree.
    const time_t now = time(nullptr);
    UmaskClear noUmask;
    if (!address) {
        KORV_ERR(KORL_ERR_BAD_PARAM);
        return -1;
    }
    korv::HashHolder tags(PshKORLSzHashAlloc(512));
    if (!tags) {
        KORV_ERR(KORL_ERR_NO_MEMORY);
        return -1;
    }
    struct in_addr addr;
    // inet_aton returns 0 for text it cannot parse. It also accepts short forms such as "10.1",
    // not only dotted quads.
    if (inet_aton(address, &addr) == 0) {
        KORV_ERR(KORL_ERR_NOT_IPV4);
        return -1;
    }
    // The lock is held until the function returns.
    korv::UniqueFd turn = TakeAddLock();
    if (!turn)
        return -1;

    TempList temp;
    // O_TRUNC discards anything an earlier failed add left behind. O_NOFOLLOW refuses a symlink in
    // the file's place.
    temp.fd.reset(open(KORV_AUTOBLOCK_LIST_TMP, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!temp.fd) {
        KORV_LOG("Fail to open [%s], errno=[%d/%m]", KORV_AUTOBLOCK_LIST_TMP, errno);
        KORV_ERR(KORL_ERR_OPEN);
        return -1;
    }
    struct stat st;
    // A missing list is not an error: the temporary file then holds only the new record.
    bool listed = stat(KORV_AUTOBLOCK_LIST, &st) == 0;
    if (!listed && errno != ENOENT) {
        KORV_LOG("Fail to stat [%s], errno=[%d/%m]", KORV_AUTOBLOCK_LIST, errno);
        KORV_ERR(KORL_ERR_STAT);
        return -1;
    }
    KORVAUTOBLOCKCONF conf = {};
    if (KORVAutoBlockConfGet(&conf) < 0) {
        KORV_LOG("Fail to get original auto block configuration from /etc/korvinfo.conf, korverr=[0x%04X]",
                 KORLErrGet());
        return -1;
    }
    if (listed && st.st_size > 0) {
        KORVAUTOBLOCKSCAN scan = {};
        scan.prot = PROT_READ;
        scan.flags = MAP_SHARED;
        scan.kind = KORV_AUTOBLOCK_SCAN_COPY_UNLESS;
        scan.lockOp = LOCK_EX | LOCK_NB;
        scan.openFlags = O_RDONLY;
        // The size field is an int, so a list larger than 0x7FFFFFFF bytes is scanned only up to
        // that cap.
        scan.size = st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(st.st_size);
        scan.offset = 0;
        scan.now = static_cast<unsigned int>(now);
        // More seconds than 32 bits hold outlive every 32-bit time: the most the field holds
        // expires none either.
        const uint64_t life = conf.expireDays > 0 ? 86400ull * static_cast<uint64_t>(conf.expireDays) : 0;
        // For example, 30 days give 2592000 seconds, and 0 or fewer days give 0.
        scan.expiry = static_cast<unsigned int>(std::min<uint64_t>(life, UINT32_MAX));
        scan.path = KORV_AUTOBLOCK_LIST;
        // The address is in network byte order, the same form the record stores at offset 4.
        uint32_t skip = addr.s_addr;
        if (AutoBlockIMmapProcess(&scan, temp.fd.get(), &skip) < 0) {
            KORV_LOG("AutoBlockIMmapProcess() failed, korverr=[0x%04X]", KORLErrGet());
            return -1;
        }
    }
    uint32_t t = static_cast<uint32_t>(now);
    // The record begins with the 32-bit time in little-endian order (0x01020304 is stored as 04 03
    // 02 01), then the four address bytes. Any further bytes stay zero.
    unsigned char rec[KORV_AUTOBLOCK_REC_SIZE] = {static_cast<unsigned char>(t), static_cast<unsigned char>(t >> 8),
                                                  static_cast<unsigned char>(t >> 16),
                                                  static_cast<unsigned char>(t >> 24)};
    memcpy(rec + 4, &addr.s_addr, 4);
    // The record is synced before the rename, so the new list is not exposed with unsynced data.
    if (!korv::WriteAll(temp.fd.get(), rec, sizeof rec).ok() || fsync(temp.fd.get()) != 0) {
        KORV_LOG("Fail to write [%s], errno=[%d/%m]", KORV_AUTOBLOCK_LIST_TMP, errno);
        KORV_ERR(KORL_ERR_WRITE);
        return -1;
    }

    char when[64] = "";
    char buf[26];
    // ctime_r needs 26 bytes and ends its text with a newline, which the trim removes. A null
    // result leaves the time empty.
    const char *text = ctime_r(&now, buf);
    snprintf(when, sizeof when, "%s", text ? text : "");
    if (KORLStrTrimSpace(when, nullptr) < 0) {
        KORV_LOG("KORLStrTrimSpace() failed! szInput[%s], korverr=[0x%04X]", when, KORLErrGet());
        // A fixed placeholder keeps the event and the notice going out even if trimming fails.
        snprintf(when, sizeof when, "00:00:00");
    }
    // The event and the notice go out before the close and the rename, so they are sent even if
    // replacing the list then fails.
    KORVLogSet1(1, 2, KORV_EVENT_AUTOBLOCK_ADD, address, when, "", "");
    if (conf.notify)
        SendNotice(address, when, conf, tags.addr());

    if (temp.fd.close() != 0) {
        KORV_LOG("Fail to write [%s], errno=[%d/%m]", KORV_AUTOBLOCK_LIST_TMP, errno);
        KORV_ERR(KORL_ERR_WRITE);
        // Failures after the close remove the temporary file here, rather than relying on
        // TempList.
        unlink(KORV_AUTOBLOCK_LIST_TMP);
        return -1;
    }
    // rename replaces the list atomically, so a reader sees either the whole old list or the whole
    // new one.
    if (rename(KORV_AUTOBLOCK_LIST_TMP, KORV_AUTOBLOCK_LIST) != 0) {
        KORV_LOG("Fail to rename [%s], errno=[%d/%m]", KORV_AUTOBLOCK_LIST_TMP, errno);
        KORV_ERR(KORL_ERR_RENAME);
        unlink(KORV_AUTOBLOCK_LIST_TMP);
        return -1;
    }
    // The list is whole either way; synced, a power cut does not bring the old one back.
    if (korv::SyncFolderOf(KORV_AUTOBLOCK_LIST) != 0)
        KORV_LOG("Fail to sync the folder of [%s], errno=[%d/%m]", KORV_AUTOBLOCK_LIST, errno);
    // A failed directory sync is only logged, and the add still reports success.
    return 0;
}
