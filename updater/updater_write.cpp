// The write of the RedBoot flash: each marked partition sized, then up to three attempts of
// unlock, erase, copy and verify, then its flash-directory entry rewritten.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "korv/platform.h"
#include "korv_flash_records.h"
#include "korv_io.h"
#include "korv_malloc_ptr.h"
#include "korv_plat_fd.h"
#include "korv_unique.h"
#include "updater.h"
#include "updater_flash.h"
#include "updater_patch.h"
#include "updater_redboot.h"

namespace {

constexpr int kAttempts = 3;

// The write fills 60 to 100; before there is anything to count it stays at 60.
void WriteProgress(char stage)
{
    uint64_t value = gullTotalBytes ? gullDoneBytes * 40 / gullTotalBytes : 0;
    UPDTSetProgress(stage, 60 + static_cast<int>(value > 40 ? 40 : value));
}

// Bytes of a marked entry that count for the progress: written once and read back once.
uint64_t Weight(const UPDTPATCHINFO &e)
{
    return e.fneedupdate == 1 ? 2 * uint64_t(e.datalen) : 0;
}

// Opens the image (a file) and the device (through the flash driver). false after a message.
bool OpenPair(const char *func, const char *file, const char *device, int deviceFlags, korv::UniqueFd *in,
              korv::PlatFd *out)
{
    in->reset(open(file, O_RDONLY | O_CLOEXEC));
    if (!*in) {
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", UPDT_SOURCE, __LINE__, func, file, errno,
               strerror(errno));
        return false;
    }
    out->reset(korv_plat_open(device, deviceFlags));
    if (!*out) {
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", UPDT_SOURCE, __LINE__, func, device, errno,
               strerror(errno));
        return false;
    }
    return true;
}

bool CheckLength(const char *func, const char *file, uint64_t done, int64_t length)
{
    if (done == static_cast<uint64_t>(length))
        return true;
    syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %llu bytes, %llu bytes needed: (%d) %s.", UPDT_SOURCE, __LINE__,
           func, file, static_cast<unsigned long long>(done), static_cast<unsigned long long>(length), errno,
           strerror(errno));
    return false;
}

// One attempt of writing entry e on device: unlock, erase, copy, verify; messages as func.
bool Attempt(const char *func, const UPDTPATCHINFO &e, const char *device, int attempt, char stage)
{
    if (KORVMTDUnlockPartition(device) != 0) {
        syslog(LOG_ERR, "%s: unlock [%s] fail", func, device);
        return false;
    }
    syslog(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%d/%d]...", UPDT_SOURCE, __LINE__, func, device,
           attempt, kAttempts);
    if (KORVMTDErasePartition(device) != 0) {
        syslog(LOG_ERR, "%s: KORVMTDErasePartition() fail", func);
        return false;
    }
    std::string path = UPDTImagePath(e.file);
    syslog(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%d/%d]...", UPDT_SOURCE, __LINE__, func, device,
           attempt, kAttempts);
    if (UPDTCopyFile(path.c_str(), device, e.datalen, 16384, stage) != 0)
        return false;
    syslog(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%d/%d]...", UPDT_SOURCE, __LINE__, func, device,
           attempt, kAttempts);
    return UPDTVerifyFile(path.c_str(), device, e.datalen, 8192, stage) == 0;
}

// The image streamed chunk by chunk to the device: opened, read, handed to perChunk (which writes or
// compares the bytes, or logs and returns false), counted for the progress (none when stage is
// 0), and its length checked; then, when given, afterImage has the device where the image ended.
// With wholeFile false only the file's first `length` bytes are streamed.
template <typename PerChunk, typename AfterImage = std::nullptr_t>
int StreamImage(const char *func, const char *file, const char *device, int deviceFlags, int64_t length, int chunk,
                char stage, PerChunk perChunk, AfterImage afterImage = nullptr, bool wholeFile = true)
{
    if (!file || !device || length <= 0 || chunk <= 0)
        return -1;
    korv::UniqueFd in;
    korv::PlatFd dev;
    if (!OpenPair(func, file, device, deviceFlags, &in, &dev))
        return -1;
    korv::MallocPtr<unsigned char> buf(static_cast<unsigned char *>(malloc(static_cast<size_t>(chunk))));
    if (!buf) {
        syslog(LOG_ERR, "%s:%d(%s) malloc [%d] fail: (%d) %s.", UPDT_SOURCE, __LINE__, func, chunk, errno,
               strerror(errno));
        return -1;
    }
    uint64_t done = 0;
    for (;;) {
        size_t ask = static_cast<size_t>(chunk);
        if (!wholeFile) {
            if (done >= static_cast<uint64_t>(length))
                break;
            ask = static_cast<size_t>(std::min<uint64_t>(ask, static_cast<uint64_t>(length) - done));
        }
        errno = 0;
        ssize_t n = read(in.get(), buf.get(), ask);
        if (n == 0)
            break;
        if (n < 0) {
            syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", UPDT_SOURCE, __LINE__, func, file, errno,
                   strerror(errno));
            return -1;
        }
        errno = 0;
        if (!perChunk(dev.get(), buf.get(), static_cast<size_t>(n), done))
            return -1;
        done += static_cast<uint64_t>(n);
        if (stage) {
            gullDoneBytes += static_cast<uint64_t>(n);
            WriteProgress(stage);
        }
    }
    if (!CheckLength(func, file, done, length))
        return -1;
    if constexpr (std::is_same_v<AfterImage, std::nullptr_t>)
        return 0;
    else
        return afterImage(dev.get()) ? 0 : -1;
}

// The names a flash-directory image lists: 256-byte entries up to a free one (0xFF) or the end
// of the image. false when it ends inside an entry or cannot be read.
bool DirectoryNames(const std::string &path, uint32_t length, std::vector<std::string> *names)
{
    korv::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(length) ||
        length % KORV_MTD_FIS_ENTRY_SIZE != 0)
        return false;
    uint8_t raw[korv::flash::kFisEntrySize];
    for (uint32_t at = 0; at < length; at += sizeof raw) {
        if (!korv::ReadFull(fd.get(), raw, sizeof raw, {path.c_str(), at}).ok())
            return false;
        if (korv::flash::FisEntryFree(raw))
            break;
        names->push_back(UPDTEntryName(korv::flash::UnpackFisEntry(raw)));
    }
    return true;
}

// A "FIS Directory" image to be written must read as a flash directory that lists every
// partition of the plan: the entries the write rewrites go into it, and the rollback reads it.
bool DirectoryImageFits(const char *func)
{
    for (int i = 0; i < gnPartition; ++i) {
        const UPDTPATCHINFO &e = gPatchInfo[i];
        if (e.fneedupdate != 1 || strcasecmp(e.name, "FIS Directory") != 0)
            continue;
        std::string path = UPDTImagePath(e.file);
        std::vector<std::string> names;
        if (!DirectoryNames(path, e.datalen, &names)) {
            syslog(LOG_ERR, "%s(%d): the image [%s] does not read as a flash directory", func, __LINE__, path.c_str());
            return false;
        }
        for (int k = 0; k < gnPartition; ++k) {
            bool listed = false;
            for (const std::string &n : names)
                listed = listed || strcasecmp(n.c_str(), gPatchInfo[k].name) == 0;
            if (!listed) {
                syslog(LOG_ERR, "%s(%d): the directory image [%s] does not list the partition [%s]", func, __LINE__,
                       path.c_str(), gPatchInfo[k].name);
                return false;
            }
        }
    }
    return true;
}

// The directory update the write makes once entry e is written.
KORVMTDFISMOD ModOf(const UPDTPATCHINFO &e)
{
    KORVMTDFISMOD mod {};
    strncpy(mod.name, e.name, sizeof mod.name - 1);
    mod.flash_base = e.start;
    mod.size = e.size;
    mod.data_length = e.datalen;
    return mod;
}

// An entry as the driver leaves it after the updates in mods: the one whose 16-byte name equals
// an update's (both NUL-padded) carries its place, size and data length.
void Rewrite(KORVMTDFISENTRY *entry, const std::vector<KORVMTDFISMOD> &mods)
{
    char have[16] = {};
    memcpy(have, entry->name, strnlen(entry->name, sizeof have));
    for (const KORVMTDFISMOD &m : mods) {
        char want[16] = {};
        memcpy(want, m.name, strnlen(m.name, sizeof want));
        if (memcmp(have, want, sizeof have) == 0) {
            entry->flash_base = m.flash_base;
            entry->size = m.size;
            entry->data_length = m.data_length;
        }
    }
}

// The bytes of a directory image as the write leaves them on the flash: the entries up to the
// first free one rewritten by mods (whole 256-byte entries; the chunks begin on entry bounds).
std::function<void(uint64_t, uint8_t *, size_t)> RewrittenDirectory(std::vector<KORVMTDFISMOD> mods)
{
    return [mods = std::move(mods), ended = false](uint64_t, uint8_t *bytes, size_t n) mutable {
        for (size_t at = 0; !ended && at + korv::flash::kFisEntrySize <= n; at += korv::flash::kFisEntrySize) {
            if (korv::flash::FisEntryFree(bytes + at)) {
                ended = true;
                break;
            }
            KORVMTDFISENTRY entry = korv::flash::UnpackFisEntry(bytes + at);
            Rewrite(&entry, mods);
            korv::flash::PackFisEntry(entry, bytes + at);
        }
    };
}

// The flash directory, read again, lists the entries read before the write with the updates of
// mods, and nothing else. false after a message.
bool DirectoryReadsAsWritten(const char *func, const KORVMTDFISENTRY *entries, int count,
                             const std::vector<KORVMTDFISMOD> &mods)
{
    int size = 0;
    std::vector<KORVMTDFISENTRY> now;
    int n = KORVMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &size);
    if (n >= 0) {
        now.resize(static_cast<size_t>(size) / sizeof(KORVMTDFISENTRY) + 1);
        n = KORVMTDGetPartitionInfo(gszDevMtdPartition, now.data(), size, &size);
    }
    if (n != count) {
        syslog(LOG_ERR, "%s(%d): the flash directory %s reads %d entries after the write, %d before", func, __LINE__,
               gszDevMtdPartition, n, count);
        return false;
    }
    for (int k = 0; k < count; ++k) {
        KORVMTDFISENTRY want = entries[k];
        Rewrite(&want, mods);
        uint8_t a[korv::flash::kFisEntrySize], b[korv::flash::kFisEntrySize];
        korv::flash::PackFisEntry(want, a);
        korv::flash::PackFisEntry(now[static_cast<size_t>(k)], b);
        if (memcmp(a, b, sizeof a) != 0) {
            const KORVMTDFISENTRY &e = now[static_cast<size_t>(k)];
            syslog(LOG_ERR,
                   "%s(%d): the flash directory's entry %d [%s] reads 0x%08X 0x%08X 0x%08X after the write, not "
                   "0x%08X 0x%08X 0x%08X",
                   func, __LINE__, k, UPDTEntryName(e).c_str(), e.flash_base, e.size, e.data_length, want.flash_base,
                   want.size, want.data_length);
            return false;
        }
    }
    return true;
}

}  // namespace

int UPDTCopyFile(const char *file, const char *device, int64_t length, int chunk, char stage)
{
    const char *func = __func__;
    return StreamImage(func, file, device, O_WRONLY, length, chunk, stage,
                       [&](int fd, const unsigned char *bytes, size_t n, uint64_t offset) {
                           if (korv::PlatWriteAll(fd, bytes, n, {device, offset}).ok())
                               return true;
                           syslog(LOG_ERR, "%s:%d(%s) write file [%s] error: (%d) %s.", UPDT_SOURCE, __LINE__,
                                  func, device, errno, strerror(errno));
                           return false;
                       });
}

int UPDTVerifyFile(const char *file, const char *device, int64_t length, int chunk, char stage)
{
    return UPDTReadBack(__func__, device, {file, length}, chunk, stage);
}

int UPDTReadBack(const char *func, const char *device, const UPDTREADBACK &want, int chunk, char stage)
{
    korv::MallocPtr<unsigned char> have(chunk > 0 ? static_cast<unsigned char *>(malloc(static_cast<size_t>(chunk)))
                                                  : nullptr);
    if (chunk > 0 && !have) {
        syslog(LOG_ERR, "%s:%d(%s) malloc [%d] fail: (%d) %s.", UPDT_SOURCE, __LINE__, func, chunk, errno,
               strerror(errno));
        return -1;
    }
    if (want.deviceSize) {
        uint8_t info[korv::flash::kMtdInfoSize];
        if (KORVMTDGetDeviceInfo(device, info, sizeof info) != 0)
            return -1;
        uint32_t size = korv::flash::UnpackMtdInfo(info).size;
        if (size != want.deviceSize) {
            syslog(LOG_ERR, "%s(%d): [%s] is 0x%08X bytes, not 0x%08llX", func, __LINE__, device, size,
                   static_cast<unsigned long long>(want.deviceSize));
            return -1;
        }
    }
    auto readDevice = [&](int fd, size_t n, uint64_t offset) {
        if (korv::PlatReadFull(fd, have.get(), n, {device, offset}).ok())
            return true;
        syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", UPDT_SOURCE, __LINE__, func, device, errno,
               strerror(errno));
        return false;
    };
    // After the file's bytes, erased flash up to want.erasedTo, as the write leaves a partition.
    auto erasedAfter = [&](int fd) {
        for (uint64_t at = static_cast<uint64_t>(want.length); at < want.erasedTo;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(chunk), want.erasedTo - at));
            if (!readDevice(fd, n, at))
                return false;
            for (size_t k = 0; k < n; ++k)
                if (have.get()[k] != 0xFF) {
                    syslog(LOG_ERR,
                           "%s:%d(%s) [%s] holds data at offset 0x%llX, after [%s], where the write leaves it erased",
                           UPDT_SOURCE, __LINE__, func, device, static_cast<unsigned long long>(at + k), want.file);
                    return false;
                }
            at += n;
        }
        return true;
    };
    if (want.length == 0 && !want.wholeFile) {
        // None of the file's bytes: a partition that held no data (MSys).
        korv::PlatFd dev(korv_plat_open(device, O_RDONLY));
        if (!dev) {
            syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", UPDT_SOURCE, __LINE__, func, device, errno,
                   strerror(errno));
            return -1;
        }
        return erasedAfter(dev.get()) ? 0 : -1;
    }
    return StreamImage(
        func, want.file, device, O_RDONLY, want.length, chunk, stage,
        [&](int fd, unsigned char *expected, size_t n, uint64_t offset) {
            if (want.expected)
                want.expected(offset, expected, n);
            if (!readDevice(fd, n, offset))
                return false;
            if (memcmp(expected, have.get(), n) != 0) {
                syslog(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%llX", UPDT_SOURCE, __LINE__,
                       func, want.file, device, static_cast<unsigned long long>(offset));
                return false;
            }
            return true;
        },
        erasedAfter, want.wholeFile);
}

int UPDTDoPatch(const KORVMTDFISENTRY *entries, int count, char stage, bool *changed)
{
    if (!entries || count <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (UPDTIsNeedResize(gPatchInfo, gnPartition)) {
        syslog(LOG_ERR, "%s(%d): NEED RESIZE THE PARTITION", __func__, __LINE__);
        // A plan that cannot be written as it stands is refused before anything is erased.
        if (ErrUPDTAdjustPartitionSize(gPatchInfo, gnPartition) != 0 ||
            ErrUPDTCheckPatchPlan(gPatchInfo, gnPartition, entries, count) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }
    if (!DirectoryImageFits(__func__))
        return -1;
    gullTotalBytes = 0;
    for (int i = 0; i < gnPartition; ++i)
        gullTotalBytes += Weight(gPatchInfo[i]);

    uint64_t before = 0;  // progress bytes of the marked entries before this one
    for (int i = 0; i < gnPartition; ++i) {
        const UPDTPATCHINFO &e = gPatchInfo[i];
        if (e.fneedupdate != 1) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, e.name);
            continue;
        }
        const char *device = SzUPDTGetDeviceByName(e.name);
        if (!device) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        if (e.datalen > e.size) {
            syslog(LOG_ERR, "%s(%d): the image [%s] of 0x%08X bytes does not fit the partition [%s] of 0x%08X bytes",
                   __func__, __LINE__, e.file, e.datalen, e.name, e.size);
            return -1;
        }
        UPDTIgnoreSignals();
        if (changed)
            *changed = true;
        if (KORVMTDModifyPartitionSize(device, e.start, e.size) != 0) {
            syslog(LOG_ERR, "%s: KORVMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        bool written = false;
        for (int attempt = 0; attempt < kAttempts && !written; ++attempt) {
            gullDoneBytes = before;  // a new attempt counts this partition again
            WriteProgress(stage);
            written = Attempt(__func__, e, device, attempt, stage);
        }
        if (!written) {
            syslog(LOG_ERR, "%s:%d(%s) Try to Update [%s] %d counts failed ...", UPDT_SOURCE, __LINE__, __func__,
                   device, kAttempts);
            return -1;
        }
        KORVMTDFISMOD mod = ModOf(e);
        if (KORVMTDModifyFISEntry(gszDevMtdPartition, &mod) != 0) {
            syslog(LOG_ERR, "%s: KORVMTDModifyFISEntry() fail", __func__);
            return -1;
        }
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, e.name);
        before += Weight(e);
    }
    return 0;
}

int UPDTReadBackPatch(const KORVMTDFISENTRY *entries, int count)
{
    if (!entries || count <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    // The entries rewritten into the directory the flash now holds: every written one, or when
    // the directory itself was written from its image, its own and those written after it.
    std::vector<KORVMTDFISMOD> rewritten;
    int directory = -1;
    for (int i = 0; i < gnPartition; ++i) {
        if (gPatchInfo[i].fneedupdate != 1)
            continue;
        if (strcasecmp(gPatchInfo[i].name, "FIS Directory") == 0) {
            directory = i;
            rewritten.clear();
        }
        rewritten.push_back(ModOf(gPatchInfo[i]));
    }
    int result = 0;
    for (int i = 0; i < gnPartition; ++i) {
        const UPDTPATCHINFO &e = gPatchInfo[i];
        if (e.fneedupdate != 1)
            continue;
        const char *device = SzUPDTGetDeviceByName(e.name);
        if (!device) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        std::string path = UPDTImagePath(e.file);
        UPDTREADBACK want {path.c_str(), e.datalen};
        want.deviceSize = want.erasedTo = e.size;
        if (i == directory)
            want.expected = RewrittenDirectory(rewritten);
        if (UPDTReadBack(__func__, device, want, UPDT_READ_BACK_CHUNK) != 0) {
            syslog(LOG_ERR, "%s(%d): [%s] does not read back as written", __func__, __LINE__, e.name);
            result = -1;
        }
    }
    if (directory < 0 && !DirectoryReadsAsWritten(__func__, entries, count, rewritten))
        result = -1;
    return result;
}
