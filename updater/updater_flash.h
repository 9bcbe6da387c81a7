// What both flash engines share: the backup of the partitions in "b@ckup", its removal or
// keeping at the end, the signals ignored while the flash changes, and the hand-over of the
// package's data archive.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "korv/mtd.h"

#define UPDT_BACKUP_DIR "b@ckup"
// Where "b@ckup" goes at the end of a run, in one rename, before it is removed: a folder at this
// name is never a backup, and the next run clears what a kill left of it.
#define UPDT_BACKUP_ASIDE "b@ckup.removed"

// "%s/b@ckup/mtd_%s" of gszWorkDir and a partition name as the flash directory spells it.
std::string UPDTBackupFile(const std::string &name);

// A folder's entries on the disk (fsync of the folder itself), so that the files named in it are
// found after a power cut. 0, or -1 after a message.
int UPDTSyncFolder(const std::string &dir);

// Copies every partition of the flash directory into a new "b@ckup" of the working directory,
// progress 30, 35, ... of `stage`, one value per entry. 0, or -1 after a message.
int UPDTBackupOldPartition(const KORVMTDFISENTRY *entries, int count, char stage = 'P');

// A "b@ckup" already in the working directory: where it is, in syslog, the update log and the
// message file, as `func`, and the code 15; else 0.
int UPDTRefuseOldBackup(const char *func);

// "b@ckup" removed (after a successful write or rollback): renamed aside at once (the working
// folder synced), then removed by the command; the command's result.
int UPDTRemoveBackup(void);
// What a run killed while it removed its backup left at UPDT_BACKUP_ASIDE, removed, with
// messages as `func`; nothing when there is none.
void UPDTClearBackupSetAside(const char *func);
// "b@ckup" kept (after a failed rollback): where it is, in syslog and the update log, as `func`.
void UPDTKeepBackup(const char *func);

// From the first flash change on, a lost terminal or a dead poller must not end the run with the
// flash half-written: SIGHUP, SIGINT, SIGTERM and SIGPIPE are ignored for the rest of it.
void UPDTIgnoreSignals(void);

// "hda1.tgz" of the working directory moved to the volume as "KorvUpgrade.tar.gz", when there is
// one; a failure is logged as `func` and the run goes on.
void UPDTHandOverArchive(const char *func);

// What a partition must read back as: the first `length` bytes of `file` (which must end there
// when wholeFile), each chunk of them first passed through `expected` when given (a directory
// whose entries the write rewrote), then erased flash (0xFF) up to byte `erasedTo` of the
// partition when that lies further; the device, when deviceSize is not 0, of that size.
struct UPDTREADBACK {
    const char *file;
    int64_t length;
    bool wholeFile = true;
    uint64_t erasedTo = 0;
    uint64_t deviceSize = 0;
    std::function<void(uint64_t offset, uint8_t *bytes, size_t n)> expected = {};
};
// The chunk of the read-backs after a write or a rollback.
#define UPDT_READ_BACK_CHUNK 65536
// Reads `device` back in chunks of `chunk` bytes and compares it with `want`; the progress as the
// write's verify counts it in `stage` (none when it is 0). Messages as `func`. 0, or -1 after a
// message naming the chunk (or the byte after the file) that differs.
int UPDTReadBack(const char *func, const char *device, const UPDTREADBACK &want, int chunk, char stage = 0);

// What the run changed besides the flash put on the disk: the file systems of the system
// partition ("/": the settings and account files), of the volume (the hand-over, the database
// dumps, the saved configurations) and, with mark inside the installer, of "/tmpRoot" (the
// shutdown mark, once it is mounted there) synced; a folder that is not there is passed over.
// 0, or -1 after a message naming `func` and the folder whose file system failed.
int UPDTSyncChanges(const char *func, bool mark = false);
