// korv-flashls: lists the flash as the updater reads it, through the library: a RedBoot flash
// by its flash directory, an MSys flash by its partition table.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "korv/mtd.h"
#include "korv/platform.h"
#include "korv_flash_records.h"
#include "sandbox_guard.h"
#include "updater.h"
#include "updater_msys.h"

namespace {

// Prints the flash partitions as the updater library reports them, taking one of two reads chosen
// by the syscall flag. main first rejects a wrong command line, or a run outside the sandbox, with
// exit 2. When KORVSyscallFlagGet returns 1 it hands over to ListMSys, which reads the fixed-size
// MSys table. Otherwise it resolves a flash device, prints its size and erase block, and reads the
// flash directory in two calls: one for its byte length, one into a buffer sized from that. Both
// roads end in PrintEntries, and any failed read exits with 1.
const char kProgram[] = "korv-flashls";

const char kHelp[] =
    "usage: korv-flashls [/dev/mtdN]\n"
    "Lists the unit's flash partitions as the updater reads them: name, place,\n"
    "size and data length (the bytes in use).\n"
    "\n"
    "  /dev/mtdN  the RedBoot flash directory's device (default /dev/mtd7, or\n"
    "             /dev/mtd5 on a junior unit). An MSys flash has no directory:\n"
    "             its partition table on /dev/mtd0 is listed, partition i being\n"
    "             /dev/mtdi.\n"
    "\n"
    "Exit status:\n"
    "  0  listed\n"
    "  1  the flash cannot be read\n"
    "  2  a wrong command line, or run outside a device tree\n";

void PrintEntries(const KORVMTDFISENTRY *entries, int n, const char *placeColumn)
{
    printf("number of partitions = [%d]\n", n);
    printf("%-16s %-10s  %-10s  %-10s\n", "name", placeColumn, "size", "data_length");
    for (int i = 0; i < n; ++i) {
        const KORVMTDFISENTRY &e = entries[i];
        // The precision reads at most 16 bytes of the name, so a name filling its field without a
        // terminator still prints within its column.
        printf("%-16.16s 0x%08X  0x%08X  0x%08X\n", e.name, e.flash_base, e.size, e.data_length);
    }
}

// The partition table the MSys road reads, with the names of the 8-partition layout.
int ListMSys(const char *device)
{
    // The argument only decides this notice; the table is always read from /dev/mtd0.
    if (device && strcmp(device, "/dev/mtd0") != 0)
        printf("%s: an MSys flash has no flash directory; its partition table on /dev/mtd0:\n", device);
    UPDTChooseLayout(0);
    KORVMTDFISENTRY entries[UPDT_MSYS_PARTITIONS];
    // Any count other than exactly UPDT_MSYS_PARTITIONS counts as failure, a short table included.
    if (UPDTMSysGetPartitionInfo(entries) != UPDT_MSYS_PARTITIONS) {
        fprintf(stderr, "%s: cannot read the MSys partition table on /dev/mtd0 (the system log says why)\n",
                kProgram);
        return 1;
    }
    printf("/dev/mtd0: MSys flash, partition table of %d partitions, erase unit 0x%08X\n", UPDT_MSYS_PARTITIONS,
           UPDT_MSYS_UNIT);
    PrintEntries(entries, UPDT_MSYS_PARTITIONS, "offset");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kHelp, stdout);
        return 0;
    }
    // More than one argument, or any other argument starting with a dash, is a usage error.
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        fprintf(stderr, "usage: %s [/dev/mtdN]\n%s --help says more\n", kProgram, kProgram);
        return 2;
    }
    if (!korv_inside_sandbox()) {
        fprintf(stderr, "%s: refusing to run outside the device sandbox\n", kProgram);
        return 2;
    }
    // A given device path is passed on only so ListMSys can say it has no directory.
    if (KORVSyscallFlagGet() == 1)
        return ListMSys(argc == 2 ? argv[1] : nullptr);

    // The 8-partition layout keeps its directory on /dev/mtd7, the junior one on /dev/mtd5.
    const char *given = argc == 2 ? argv[1] : (access("/dev/mtd7", F_OK) == 0 ? "/dev/mtd7" : "/dev/mtd5");
    // Found without opening what the path names: a FIFO there would hold the listing for ever.
    char device[64];
    if (korv_plat_flash_device(given, device, sizeof device) != 0) {
        fprintf(stderr, "%s: %s is no flash device (%s)\n", kProgram, given, strerror(errno));
        return 1;
    }

    uint8_t raw[korv::flash::kMtdInfoSize];
    if (KORVMTDGetDeviceInfo(device, raw, sizeof raw) != 0) {
        fprintf(stderr, "%s: cannot read the MTD information of %s\n", kProgram, device);
        return 1;
    }
    korv::flash::MtdInfo info = korv::flash::UnpackMtdInfo(raw);
    printf("%s: size 0x%08X, erase block 0x%08X\n", device, info.size, info.erase_size);

    int freeOffset = 0;
    // With a null buffer and length 0 the call only reports the directory's byte length in
    // freeOffset.
    if (KORVMTDGetPartitionInfo(device, nullptr, 0, &freeOffset) < 0) {
        fprintf(stderr, "%s: cannot read the flash directory on %s\n", kProgram, device);
        return 1;
    }
    // One entry more than the byte length holds, so a length of 0 still gives a one-entry buffer.
    std::vector<KORVMTDFISENTRY> entries(static_cast<size_t>(freeOffset) / sizeof(KORVMTDFISENTRY) + 1);
    // freeOffset now serves as the buffer's byte length; the return value is the entry count that
    // PrintEntries uses.
    int n = KORVMTDGetPartitionInfo(device, entries.data(), freeOffset, &freeOffset);
    if (n < 0) {
        fprintf(stderr, "%s: cannot read the flash directory on %s\n", kProgram, device);
        return 1;
    }
    PrintEntries(entries.data(), n, "flash_base");
    return 0;
}
