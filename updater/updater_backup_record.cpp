// The backup's record: written once every copy (and the MSys table) is on the disk and before the
// first change of the flash, through a temporary name, so that it is whole or absent; read back
// by korv-rollback, which trusts a copy only when its length and SHA-256 are the recorded ones.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <nettle/sha2.h>

#include "korv_io.h"
#include "korv_unique.h"
#include "updater.h"
#include "updater_backup_record.h"
#include "updater_flash.h"
#include "updater_msys.h"
#include "updater_patch.h"

namespace flash = korv::flash;

namespace {

// Every digest buffer here holds kDigestSize bytes, and sha256_digest writes that many, so the
// record's digest size must be SHA-256's.
static_assert(flash::kDigestSize == SHA256_DIGEST_SIZE);

// The largest record: every entry a directory partition holds, and the trailer.
constexpr size_t kMaxRecord = flash::BackupRecordSize(flash::kBackupMaxEntries) + flash::kDigestSize;

std::string Errno(int err)
{
    return strerror(err);
}

// Writes the record under the temporary name, syncs and closes it, and only then renames it over
// the record, so a cut before the rename leaves just the temporary file. Syncing the folder so
// that the new name lasts is left to the caller.
bool WriteRecord(const std::string &dir, const std::vector<uint8_t> &raw, std::string *why)
{
    const std::string temp = dir + "/" UPDT_BACKUP_RECORD_TEMP;
    const std::string path = dir + "/" UPDT_BACKUP_RECORD_FILE;
    korv::UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    // The close is checked as well, since a failed close can be the only report of a lost write.
    if (!fd || !korv::WriteAll(fd.get(), raw.data(), raw.size(), {temp.c_str(), 0}).ok() || fsync(fd.get()) != 0 ||
        fd.close() != 0) {
        *why = temp + ": " + Errno(errno);
        return false;
    }
    // A failed rename leaves any earlier record in place and the complete temporary file beside
    // it.
    if (rename(temp.c_str(), path.c_str()) != 0) {
        *why = "rename to " + path + ": " + Errno(errno);
        return false;
    }
    return true;
}

}  // namespace

void UPDTDigest(const void *data, size_t size, uint8_t digest[flash::kDigestSize])
{
    struct sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, size, static_cast<const uint8_t *>(data));
    sha256_digest(&ctx, flash::kDigestSize, digest);
}

// The length is counted from the bytes actually hashed, not taken from st_size, so it matches the
// digest even if the file changed after fstat. O_NONBLOCK keeps open from waiting on a FIFO, which
// the S_ISREG test then turns away.
bool UPDTDigestFile(const std::string &path, uint64_t *length, uint8_t digest[flash::kDigestSize], std::string *why)
{
    korv::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        *why = path + " cannot be read (" + Errno(errno) + ")";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + " is not a plain file";
        return false;
    }
    struct sha256_ctx ctx;
    sha256_init(&ctx);
    std::vector<uint8_t> buf(1 << 16);
    uint64_t done = 0;
    for (;;) {
        ssize_t n = read(fd.get(), buf.data(), buf.size());
        // An interrupted read is retried: it is no failure of the file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = path + " cannot be read (" + Errno(errno) + ")";
            return false;
        }
        if (n == 0)
            break;
        sha256_update(&ctx, static_cast<size_t>(n), buf.data());
        done += static_cast<uint64_t>(n);
    }
    sha256_digest(&ctx, flash::kDigestSize, digest);
    *length = done;
    return true;
}

int UPDTKeepBackupRecord(uint32_t kind, const KORVMTDFISENTRY *entries, int count)
{
    // The limit keeps every written record within kMaxRecord, the largest size the reader accepts.
    if (!entries || count <= 0 || static_cast<uint32_t>(count) > flash::kBackupMaxEntries) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    const std::string dir = std::string(gszWorkDir) + "/" UPDT_BACKUP_DIR;
    flash::BackupRecord record;
    record.flash = kind;
    record.erase_block = gEraseBlockSize;
    std::string why;
    bool ok = true;
    // The loop stops at the first copy that cannot be hashed or is too long. Nothing is then
    // written and `why` names that copy.
    for (int i = 0; i < count && ok; ++i) {
        flash::BackupEntry e;
        const std::string name = UPDTEntryName(entries[i]);
        memcpy(e.name, name.data(), name.size());
        e.flash_base = entries[i].flash_base;
        e.size = entries[i].size;
        e.data_length = entries[i].data_length;
        uint64_t length = 0;
        ok = UPDTDigestFile(UPDTBackupFile(name), &length, e.copy_digest, &why);
        // copy_length has 32 bits: a copy of 4 GiB plus 1 byte would otherwise be recorded as 1.
        if (ok && length > UINT32_MAX) {
            why = UPDTBackupFile(name) + " is larger than any partition";
            ok = false;
        }
        e.copy_length = static_cast<uint32_t>(length);
        record.entries.push_back(e);
    }
    // Only an MSys backup has the table file, and it must be exactly UPDT_MSYS_TABLE_SIZE bytes
    // long.
    if (ok && kind == flash::kBackupMSys) {
        uint64_t length = 0;
        ok = UPDTDigestFile(dir + "/" UPDT_MSYS_TABLE_FILE, &length, record.table_digest, &why);
        record.table_length = static_cast<uint32_t>(length);
        if (ok && length != UPDT_MSYS_TABLE_SIZE) {
            why = dir + "/" UPDT_MSYS_TABLE_FILE " holds " + std::to_string(length) + " bytes";
            ok = false;
        }
    }
    if (ok) {
        // The trailer is the SHA-256 of the packed body, appended after it. The reader recomputes
        // it over every byte but the last kDigestSize.
        std::vector<uint8_t> raw = flash::PackBackupRecord(record);
        uint8_t trailer[flash::kDigestSize];
        UPDTDigest(raw.data(), raw.size(), trailer);
        raw.insert(raw.end(), trailer, trailer + sizeof trailer);
        ok = WriteRecord(dir, raw, &why);
    }
    if (!ok) {
        syslog(LOG_ERR, "%s(%d): cannot keep the record of the backup in [%s]: %s", __func__, __LINE__, dir.c_str(),
               why.c_str());
        return -1;
    }
    // Its name in the folder, before the first erase.
    return UPDTSyncFolder(dir);
}

UPDTRecordState UPDTReadBackupRecord(const std::string &dir, flash::BackupRecord *record, std::string *why)
{
    const std::string path = dir + "/" UPDT_BACKUP_RECORD_FILE;
    struct stat st {};
    // Only a missing file counts as Absent. Any other lstat failure goes on to open, which then
    // reports Damaged with its errno.
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        return UPDTRecordState::Absent;
    korv::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || fstat(fd.get(), &st) != 0) {
        *why = path + " cannot be read (" + Errno(errno) + ")";
        return UPDTRecordState::Damaged;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + " is not a plain file";
        return UPDTRecordState::Damaged;
    }
    // Its size before a byte is read into memory.
    if (st.st_size < static_cast<off_t>(flash::kBackupHeaderSize + flash::kDigestSize) ||
        st.st_size > static_cast<off_t>(kMaxRecord)) {
        *why = path + " holds " + std::to_string(st.st_size) + " bytes, no record's size";
        return UPDTRecordState::Damaged;
    }
    // The size was bounded above, so this allocation is at most kMaxRecord bytes.
    std::vector<uint8_t> raw(static_cast<size_t>(st.st_size));
    if (!korv::ReadFull(fd.get(), raw.data(), raw.size(), {path.c_str(), 0}).ok()) {
        *why = path + " cannot be read (" + Errno(errno) + ")";
        return UPDTRecordState::Damaged;
    }
    // This cannot underflow: the size check above proved the file holds at least a header and a
    // digest.
    const size_t body = raw.size() - flash::kDigestSize;
    uint8_t digest[flash::kDigestSize];
    UPDTDigest(raw.data(), body, digest);
    // The trailer is checked before any field is unpacked, so a torn or altered record is never
    // parsed.
    if (memcmp(digest, raw.data() + body, sizeof digest) != 0) {
        *why = path + " is damaged (its SHA-256 differs)";
        return UPDTRecordState::Damaged;
    }
    std::string fault;
    if (!flash::UnpackBackupRecord(raw.data(), body, record, &fault)) {
        *why = path + " cannot be used: " + fault;
        return UPDTRecordState::Damaged;
    }
    // A record that unpacks cleanly is still refused if it claims MSys without exactly
    // UPDT_MSYS_PARTITIONS entries and a table of UPDT_MSYS_TABLE_SIZE bytes.
    if (record->flash == flash::kBackupMSys &&
        (record->entries.size() != UPDT_MSYS_PARTITIONS || record->table_length != UPDT_MSYS_TABLE_SIZE)) {
        *why = path + " names no MSys table of eight partitions";
        return UPDTRecordState::Damaged;
    }
    return UPDTRecordState::Whole;
}

// Gives one entry per recorded copy, in record order. Every field the record lacks is zeroed, and
// mem_base takes the flash base.
std::vector<KORVMTDFISENTRY> UPDTRecordEntries(const flash::BackupRecord &record)
{
    std::vector<KORVMTDFISENTRY> entries;
    for (const flash::BackupEntry &e : record.entries) {
        KORVMTDFISENTRY d;
        memset(&d, 0, sizeof d);
        memcpy(d.name, e.name, sizeof d.name);
        d.flash_base = e.flash_base;
        d.mem_base = e.flash_base;
        d.size = e.size;
        d.data_length = e.data_length;
        entries.push_back(d);
    }
    return entries;
}
