// The record a run keeps in "b@ckup" once its copies are synced, before the flash changes: the
// old layout and each copy's length and SHA-256. A folder with it is a whole backup of a flash
// that the run may have changed; one without it was never relied on (the run stopped while it
// made the copies, or had settled the flash before it removed them).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "korv/mtd.h"
#include "korv_flash_records.h"

#define UPDT_BACKUP_RECORD_FILE "record"
// Where the record is written before it is renamed into place: whole or absent.
#define UPDT_BACKUP_RECORD_TEMP "record.new"

// SHA-256 of `size` bytes.
void UPDTDigest(const void *data, size_t size, uint8_t digest[korv::flash::kDigestSize]);
// SHA-256 of a plain file (no link followed, nothing waited on), with its length. false with why.
bool UPDTDigestFile(const std::string &path, uint64_t *length, uint8_t digest[korv::flash::kDigestSize],
                    std::string *why);

// The record of the "b@ckup" of gszWorkDir: the `count` entries of the flash read before the
// backup (`flash`: korv::flash::kBackupRedBoot or kBackupMSys, whose table "msys_table" is named
// too), gEraseBlockSize, and each copy's length and SHA-256 as it lies in the folder; written
// through a temporary name, synced, renamed and the folder synced. 0, or -1 after a message.
int UPDTKeepBackupRecord(uint32_t flash, const KORVMTDFISENTRY *entries, int count);

enum class UPDTRecordState {
    Absent,   // no record in the folder
    Damaged,  // a record that cannot be trusted (why says how)
    Whole,
};
// The record of the backup folder `dir`, its size looked at before it is read, its trailer and
// every field checked (an MSys record's table of its 64 bytes).
UPDTRecordState UPDTReadBackupRecord(const std::string &dir, korv::flash::BackupRecord *record, std::string *why);
// The record's entries as flash-directory entries (name, place, size, data length).
std::vector<KORVMTDFISENTRY> UPDTRecordEntries(const korv::flash::BackupRecord &record);
