// The flash engine of a unit whose partitions a RedBoot flash directory lists: the write with
// its three attempts, the copy and the verify, the rollback from "b@ckup", the repair of a known
// broken directory, and the locking of every partition.
#pragma once

#include <stdint.h>

#include <vector>

#include "korv/mtd.h"

// Writes every entry of gPatchInfo marked for it, after the size adjustment when one is needed.
// entries and count are the flash directory read before; the progress goes to `stage`;
// *changed (when given) becomes true once the flash is touched. 0, or -1 after a message.
int UPDTDoPatch(const KORVMTDFISENTRY *entries, int count, char stage = 'P', bool *changed = nullptr);
// The image file onto the device in chunks of `chunk` bytes; exactly `length` bytes. 0 or -1.
int UPDTCopyFile(const char *file, const char *device, int64_t length, int chunk, char stage = 'P');
// The device against the image file in chunks of `chunk` bytes. 0 or -1.
int UPDTVerifyFile(const char *file, const char *device, int64_t length, int chunk, char stage = 'P');
// After the write: every marked entry read back whole (its window's size, its image, then erased
// flash to its end; a directory image with the entries the write rewrote into it), and the flash
// directory, when it was not written from an image, as read before with the written entries'
// updates. entries and count are the directory read before the write. 0, or -1 after a message
// per partition that differs.
int UPDTReadBackPatch(const KORVMTDFISENTRY *entries, int count);
// Puts every marked entry back: its old place, size, contents and directory entry. 0 or -1.
int UPDTRollBack(const KORVMTDFISENTRY *entries, int count);
// The entries of gPatchInfo whose flag in `restore` is set put back from "b@ckup" and the old
// directory `entries`: first every such partition's old place and size, then each one unlocked,
// erased, written from its "mtd_" file and given its old directory entry (the directory itself
// first). Messages as `func`; one that fails does not stop the others. 0, or -1.
int UPDTRestorePartitions(const KORVMTDFISENTRY *entries, int count, const std::vector<bool> &restore,
                          const char *func);
// After UPDTRestorePartitions: each partition flagged in `restore`, and the flash directory, read
// back whole against its "mtd_" copy (the window's size too). Messages as `func`. 0, or -1 after a
// message per partition that differs.
int UPDTReadBackRestored(const KORVMTDFISENTRY *entries, int count, const std::vector<bool> &restore,
                         const char *func);
// Rewrites the directory device gszDevMtdPartition with the built-in junior table. 0 or -1.
int RecoverFISDirTable_410VPlus_V284(void);
// Locks (1) or unlocks (any other value) every partition of gDevMap but "RedBoot Config" and
// "FIS Directory". 0 or -1.
int UPDTLockAll(int lock);
int UPDTUnlockAllPartitions(void);
int UPDTLockAllPartitions(void);
