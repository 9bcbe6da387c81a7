// The flash's binary records, packed and unpacked field by field in the device's little-endian
// words whatever the host: the 256-byte RedBoot flash-directory entry, the 32-byte MTD
// information record of MEMGETINFO, and the record an update keeps in its backup folder of the
// flash it copied. The library's flash functions, the updater and the simulator's control tool
// all go through these.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "korv/mtd.h"
#include "korv_le32.h"

namespace korv::flash {

constexpr size_t kFisEntrySize = KORV_MTD_FIS_ENTRY_SIZE;
constexpr size_t kMtdInfoSize = KORV_MTD_INFO_SIZE;

// Byte offsets of the directory entry's fields.
enum FisField : size_t {
    kFisName = 0,
    kFisFlashBase = 16,
    kFisMemBase = 20,
    kFisSize = 24,
    kFisEntryPoint = 28,
    kFisDataLength = 32,
    kFisPadding = 36,
    kFisDescCksum = 248,
    kFisFileCksum = 252,
};

// A free directory slot begins with an erased byte.
inline bool FisEntryFree(const uint8_t *raw)
{
    return raw[0] == 0xFF;
}

inline KORVMTDFISENTRY UnpackFisEntry(const uint8_t *raw)
{
    KORVMTDFISENTRY e;
    memcpy(e.name, raw + kFisName, sizeof e.name);
    e.flash_base = Le32Get(raw + kFisFlashBase);
    e.mem_base = Le32Get(raw + kFisMemBase);
    e.size = Le32Get(raw + kFisSize);
    e.entry_point = Le32Get(raw + kFisEntryPoint);
    e.data_length = Le32Get(raw + kFisDataLength);
    memcpy(e.padding, raw + kFisPadding, sizeof e.padding);
    e.desc_cksum = Le32Get(raw + kFisDescCksum);
    e.file_cksum = Le32Get(raw + kFisFileCksum);
    return e;
}

// All 256 bytes are written: the name as given (NUL-padded by its builder), the padding carried.
inline void PackFisEntry(const KORVMTDFISENTRY &e, uint8_t *raw)
{
    memcpy(raw + kFisName, e.name, sizeof e.name);
    Le32Put(raw + kFisFlashBase, e.flash_base);
    Le32Put(raw + kFisMemBase, e.mem_base);
    Le32Put(raw + kFisSize, e.size);
    Le32Put(raw + kFisEntryPoint, e.entry_point);
    Le32Put(raw + kFisDataLength, e.data_length);
    memcpy(raw + kFisPadding, e.padding, sizeof e.padding);
    Le32Put(raw + kFisDescCksum, e.desc_cksum);
    Le32Put(raw + kFisFileCksum, e.file_cksum);
}

// MEMGETINFO's record: type, flags, size, erase size, write size, OOB size, 8 bytes reserved.
struct MtdInfo {
    uint8_t type = 0;
    uint32_t flags = 0;
    uint32_t size = 0;
    uint32_t erase_size = 0;
    uint32_t write_size = 0;
    uint32_t oob_size = 0;
};

enum MtdInfoField : size_t {
    kInfoType = 0,
    kInfoFlags = 4,
    kInfoSize = 8,
    kInfoEraseSize = 12,
    kInfoWriteSize = 16,
    kInfoOobSize = 20,
};

inline MtdInfo UnpackMtdInfo(const uint8_t *raw)
{
    MtdInfo info;
    info.type = raw[kInfoType];
    info.flags = Le32Get(raw + kInfoFlags);
    info.size = Le32Get(raw + kInfoSize);
    info.erase_size = Le32Get(raw + kInfoEraseSize);
    info.write_size = Le32Get(raw + kInfoWriteSize);
    info.oob_size = Le32Get(raw + kInfoOobSize);
    return info;
}

// All 32 bytes are written; the padding between the type and the flags and the reserved tail are 0.
inline void PackMtdInfo(const MtdInfo &info, uint8_t *raw)
{
    memset(raw, 0, kMtdInfoSize);
    raw[kInfoType] = info.type;
    Le32Put(raw + kInfoFlags, info.flags);
    Le32Put(raw + kInfoSize, info.size);
    Le32Put(raw + kInfoEraseSize, info.erase_size);
    Le32Put(raw + kInfoWriteSize, info.write_size);
    Le32Put(raw + kInfoOobSize, info.oob_size);
}

// The backup's record: what the flash held when an update copied it (each directory entry's name,
// place, size and data length, or the MSys table), and each copy's length and SHA-256, so that a
// later reader can tell a whole backup from a damaged one. Stored as a header, one 64-byte entry
// per partition, then the SHA-256 of all that (the trailer, which the writer adds and the reader
// checks: this codec knows no hash).
constexpr uint32_t kBackupMagic = 0x4B52424B;  // the bytes "KBRK"
constexpr uint32_t kBackupVersion = 1;
constexpr size_t kDigestSize = 32;
constexpr size_t kBackupHeaderSize = 56;
constexpr size_t kBackupEntrySize = 64;
// A directory partition of 64 KiB holds 256 entries.
constexpr uint32_t kBackupMaxEntries = 256;

enum BackupFlash : uint32_t {
    kBackupRedBoot = 1,  // the entries are the flash directory's
    kBackupMSys = 2,     // the entries are the MSys table's, with the table's own copy
};

enum BackupField : size_t {
    kBackupFieldMagic = 0,
    kBackupFieldVersion = 4,
    kBackupFieldFlash = 8,
    kBackupFieldEraseBlock = 12,
    kBackupFieldCount = 16,
    kBackupFieldTableLength = 20,
    kBackupFieldTableDigest = 24,
};

// Byte offsets within one entry.
enum BackupEntryField : size_t {
    kBackupEntryName = 0,
    kBackupEntryFlashBase = 16,
    kBackupEntryPartSize = 20,
    kBackupEntryDataLength = 24,
    kBackupEntryCopyLength = 28,
    kBackupEntryCopyDigest = 32,
};

struct BackupEntry {
    char name[16] = {};  // as the directory spells it, NUL-padded
    uint32_t flash_base = 0, size = 0, data_length = 0;
    uint32_t copy_length = 0;               // bytes of its copy "mtd_NAME"
    uint8_t copy_digest[kDigestSize] = {};  // SHA-256 of that copy
};

struct BackupRecord {
    uint32_t flash = 0;  // BackupFlash
    uint32_t erase_block = 0;
    uint32_t table_length = 0;               // MSys: bytes of the copy of the table; else 0
    uint8_t table_digest[kDigestSize] = {};  // MSys: its SHA-256; else zero
    std::vector<BackupEntry> entries;
};

constexpr size_t BackupRecordSize(size_t entries)
{
    return kBackupHeaderSize + entries * kBackupEntrySize;
}

// Every byte written: the names as their builder padded them.
inline std::vector<uint8_t> PackBackupRecord(const BackupRecord &r)
{
    std::vector<uint8_t> raw(BackupRecordSize(r.entries.size()), 0);
    Le32Put(&raw[kBackupFieldMagic], kBackupMagic);
    Le32Put(&raw[kBackupFieldVersion], kBackupVersion);
    Le32Put(&raw[kBackupFieldFlash], r.flash);
    Le32Put(&raw[kBackupFieldEraseBlock], r.erase_block);
    Le32Put(&raw[kBackupFieldCount], static_cast<uint32_t>(r.entries.size()));
    Le32Put(&raw[kBackupFieldTableLength], r.table_length);
    memcpy(&raw[kBackupFieldTableDigest], r.table_digest, kDigestSize);
    for (size_t i = 0; i < r.entries.size(); ++i) {
        uint8_t *at = &raw[kBackupHeaderSize + i * kBackupEntrySize];
        const BackupEntry &e = r.entries[i];
        memcpy(at + kBackupEntryName, e.name, sizeof e.name);
        Le32Put(at + kBackupEntryFlashBase, e.flash_base);
        Le32Put(at + kBackupEntryPartSize, e.size);
        Le32Put(at + kBackupEntryDataLength, e.data_length);
        Le32Put(at + kBackupEntryCopyLength, e.copy_length);
        memcpy(at + kBackupEntryCopyDigest, e.copy_digest, kDigestSize);
    }
    return raw;
}

// The record from its stored bytes (without the trailer), each field checked: false with what is
// wrong in *why.
inline bool UnpackBackupRecord(const uint8_t *raw, size_t size, BackupRecord *r, std::string *why)
{
    auto word = [&](size_t at) { return Le32Get(raw + at); };
    if (size < kBackupHeaderSize) {
        *why = "it holds " + std::to_string(size) + " bytes, fewer than a record's header";
        return false;
    }
    if (word(kBackupFieldMagic) != kBackupMagic || word(kBackupFieldVersion) != kBackupVersion) {
        *why = "it is no record of version " + std::to_string(kBackupVersion);
        return false;
    }
    BackupRecord out;
    out.flash = word(kBackupFieldFlash);
    out.erase_block = word(kBackupFieldEraseBlock);
    uint32_t count = word(kBackupFieldCount);
    out.table_length = word(kBackupFieldTableLength);
    memcpy(out.table_digest, raw + kBackupFieldTableDigest, kDigestSize);
    if (out.flash != kBackupRedBoot && out.flash != kBackupMSys) {
        *why = "its flash kind " + std::to_string(out.flash) + " is none of RedBoot (1) and MSys (2)";
        return false;
    }
    if (out.erase_block < 4096 || (out.erase_block & (out.erase_block - 1)) != 0) {
        *why = "its erase block of " + std::to_string(out.erase_block) + " bytes is no power of two of 4 KiB or more";
        return false;
    }
    if (count == 0 || count > kBackupMaxEntries || size != BackupRecordSize(count)) {
        *why = "it holds " + std::to_string(size) + " bytes for " + std::to_string(count) + " entries";
        return false;
    }
    bool noTable = out.table_length == 0;
    for (size_t k = 0; k < kDigestSize && noTable; ++k)
        noTable = out.table_digest[k] == 0;
    if ((out.flash == kBackupRedBoot) != noTable) {
        *why = out.flash == kBackupRedBoot ? "a RedBoot record names a partition table"
                                           : "an MSys record names no partition table";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *at = raw + kBackupHeaderSize + size_t(i) * kBackupEntrySize;
        BackupEntry e;
        memcpy(e.name, at + kBackupEntryName, sizeof e.name);
        size_t len = strnlen(e.name, sizeof e.name);
        bool padded = true;
        for (size_t k = len; k < sizeof e.name; ++k)
            padded = padded && e.name[k] == '\0';
        if (len == 0 || !padded || memchr(e.name, '/', len)) {
            *why = "entry " + std::to_string(i) + " has no name of a partition";
            return false;
        }
        e.flash_base = Le32Get(at + kBackupEntryFlashBase);
        e.size = Le32Get(at + kBackupEntryPartSize);
        e.data_length = Le32Get(at + kBackupEntryDataLength);
        e.copy_length = Le32Get(at + kBackupEntryCopyLength);
        memcpy(e.copy_digest, at + kBackupEntryCopyDigest, kDigestSize);
        out.entries.push_back(e);
    }
    *r = std::move(out);
    return true;
}

}  // namespace korv::flash
