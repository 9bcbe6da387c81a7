// The MSys flash engine: a flash of eight partitions cut and reached through requests on
// "/dev/mtd0", written with dd in 16 KiB units.
#pragma once

#include <stdint.h>

#include <string>

#include "korv/mtd.h"

#define UPDT_MSYS_PARTITIONS 8
#define UPDT_MSYS_UNIT 16384u  // the erase unit, and the unit of every block count
#define UPDT_MSYS_UNITS 967    // units of the whole flash

// The eight partitions' sizes and data lengths, with names from the plan and places summed
// from the sizes. 8, or -1.
int UPDTMSysGetPartitionInfo(KORVMTDFISENTRY *entries);
// "" when the eight entries are a table the flash can hold: each partition of whole units, inside
// the flash, holding no more data than its size; else what is wrong with the first that is not.
std::string UPDTMSysTableFault(const KORVMTDFISENTRY *entries);
// Fills gPatchInfo from the eight entries, by position, in 16 KiB units. 0, or -1.
int UPDTMSysInitPatchInfo(const KORVMTDFISENTRY *entries, int count);
// Re-partitions the whole flash into eight partitions of the given unit counts. 0, or -1.
int UPDTMSysFormat(const uint32_t *blockCounts, int count);

// What the partition table alone says and the backup's files cannot: each partition's size and
// data length, kept beside them in "b@ckup" as the 64-byte record the table request fills.
#define UPDT_MSYS_TABLE_FILE "msys_table"
#define UPDT_MSYS_TABLE_SIZE (8 * UPDT_MSYS_PARTITIONS)
// The eight entries' sizes and data lengths into "b@ckup", synced. 0, or -1 after a message.
int UPDTMSysKeepTable(const KORVMTDFISENTRY *entries, int count);
// Entry i's size and data length from the kept record (UPDT_MSYS_TABLE_SIZE bytes); the other
// fields are left as they are.
void UPDTMSysUnpackKeptTable(const uint8_t *table, KORVMTDFISENTRY *entries);
// Re-partitions when an image no longer fits, then writes the images, progress in `stage`.
// *repartitioned is set once the flash has new partitions, *changed (when given) once the flash
// is touched. 0, or -1.
int UPDTMSysDoPatch(const KORVMTDFISENTRY *entries, int count, int *repartitioned, char stage = 'P',
                    bool *changed = nullptr);
// After the write: each partition it wrote read back once more, against its image or (without
// one) the bytes of its backup it was given, to its data length; its size and data length as the
// partition table now gives them. 0, or -1 after a message per partition that differs.
int UPDTMSysReadBackPatch(const KORVMTDFISENTRY *entries, int count, int repartitioned);
// After the rollback: every partition's old size, data length and bytes in use, read back
// against the old table `entries` and "b@ckup". 0, or -1 after a message per partition that
// differs.
int UPDTMSysReadBackRestored(const KORVMTDFISENTRY *entries, int count);
// The old partitioning (when the write changed it) and every partition's old contents, progress
// in `stage` (none when it is 0: korv-rollback, outside a run). 0, or -1.
int UPDTMSysRollBack(const KORVMTDFISENTRY *entries, int count, int repartitioned, char stage = 'P');
