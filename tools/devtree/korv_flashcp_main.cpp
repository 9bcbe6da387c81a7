// korv-flashcp FILE DEVICE: writes a file onto a flash partition as the updater's rollback puts
// a partition back: unlocked, erased, written, then read back and compared, through the
// library's flash calls. A plain copy (dd) onto NOR flash only clears bits, so the partition
// would end neither old nor new.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "korv/mtd.h"
#include "korv/platform.h"
#include "korv/raid.h"
#include "korv_flash_records.h"
#include "korv_io.h"
#include "korv_plat_fd.h"
#include "korv_unique.h"
#include "sandbox_guard.h"
#include "updater.h"
#include "updater_msys.h"
#include "updater_patch.h"

namespace {

constexpr size_t kChunk = 16384;
const char kProgram[] = "korv-flashcp";
const char kAgain[] = "run the same command again";

const char kHelp[] =
    "usage: korv-flashcp FILE /dev/mtdN\n"
    "Writes FILE onto the flash partition /dev/mtdN as the updater's rollback\n"
    "puts a partition back: unlocks the partition, erases it whole, writes FILE,\n"
    "then reads it back and compares. A plain dd onto NOR flash only clears bits,\n"
    "so the partition would end neither old nor new.\n"
    "\n"
    "  FILE       a plain file of 1 byte up to the partition's size. A backup\n"
    "             file \"mtd_NAME\" (the updater keeps them in \"b@ckup\") goes\n"
    "             only to the partition NAME; a link is judged by the file it\n"
    "             names.\n"
    "  /dev/mtdN  the partition's flash device (or a link to it); korv-flashls\n"
    "             lists the flash.\n"
    "\n"
    "The partition then holds FILE, then erased flash. On an MSys flash its data\n"
    "length becomes FILE's length, which the command prints.\n"
    "\n"
    "It holds the updater's lock (/tmp/update.lock) while it runs: no update and\n"
    "no korv-rollback writes the flash beside it, nor it beside them.\n"
    "\n"
    "Exit status:\n"
    "  0  written and verified\n"
    "  1  refused, nothing written; or failed: the message says what to do (after\n"
    "     a failed erase, write or read-back, run the same command again)\n"
    "  2  a wrong command line, or run outside a device tree\n"
    "  3  an update or korv-rollback is running (it holds /tmp/update.lock):\n"
    "     nothing written; run the same command again once it has ended\n"
    "  4  the update lock /tmp/update.lock cannot be had (not a plain file of\n"
    "     root's, say): nothing written\n";

// The reason on standard error, and the exit status of a failure.
int Fail(const std::string &why)
{
    fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    return 1;
}

// The reason of a failure once the partition may have changed: the command starts it over.
int FailWriting(const std::string &why)
{
    return Fail(why + "; the partition may be erased or partly written: " + kAgain);
}

// The partition the unit's layout puts on device (the MSys table names its partitions by the
// same positions), or "" for a device of no partition.
std::string PartitionOf(const char *device)
{
    for (int i = 0; i < UPDT_MAX_PARTITIONS && gDevMap[i].device; ++i)
        if (strcmp(gDevMap[i].device, device) == 0)
            return gDevMap[i].name;
    return "";
}

// A backup file names its partition ("mtd_NAME"): it goes there and nowhere else. The name that
// counts is the file's own (`real`, links resolved), not the one given. "" when the file may go to
// device.
std::string WrongPartition(const char *file, const std::string &real, const char *device)
{
    const char *base = strrchr(real.c_str(), '/');
    base = base ? base + 1 : real.c_str();
    if (strncmp(base, "mtd_", 4) != 0)
        return "";
    const std::string name = base + 4;
    const std::string here = PartitionOf(device);
    // Names as the updater matches them, in any case.
    if (strcasecmp(name.c_str(), here.c_str()) == 0)
        return "";
    std::string why = std::string(file) + (real == file ? "" : " (" + real + ")") + " is the backup of the partition " +
                      name + ", but " + device +
                      " is " + (here.empty() ? std::string("no partition of this unit") : "the partition " + here) +
                      "; nothing is written: ";
    if (const char *there = SzUPDTGetDeviceByName(name.c_str()))
        return why + "write it to " + there + (here.empty() ? "" : ", and mtd_" + here + " to " + device);
    return why + "no partition of this unit is named " + name + (here.empty() ? "" : "; give mtd_" + here);
}

// The MSys table's data length of partition `device`, or -1.
long long MSysDataLength(const char *device)
{
    if (strncmp(device, "/dev/mtd", 8) != 0)
        return -1;
    KORVMTDFISENTRY entries[UPDT_MSYS_PARTITIONS];
    if (UPDTMSysGetPartitionInfo(entries) != UPDT_MSYS_PARTITIONS)
        return -1;
    char *end = nullptr;
    long i = strtol(device + 8, &end, 10);
    if (*end || i < 0 || i >= UPDT_MSYS_PARTITIONS)
        return -1;
    return entries[i].data_length;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kHelp, stdout);
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE /dev/mtdN\n%s --help says more\n", kProgram, kProgram);
        return 2;
    }
    if (!korv_inside_sandbox()) {
        fprintf(stderr, "%s: refusing to run outside the device sandbox\n", kProgram);
        return 2;
    }
    const char *file = argv[1], *given = argv[2];
    UPDTChooseLayout(KORVIsJuniorModel());
    const bool msys = KORVSyscallFlagGet() == 1;

    // The updater's own lock for the whole write: the flash has one writer at a time.
    if (bool held = false; UPDTTakeRunLock(kProgram, &held) != 0) {
        if (held) {
            fprintf(stderr,
                    "%s: an update or korv-rollback is running (it holds %s); nothing is written: run the same "
                    "command again once it has ended\n",
                    kProgram, UPDT_RUN_LOCK_FILE);
            return 3;
        }
        fprintf(stderr,
                "%s: the update lock %s cannot be had (the system log says why); nothing is written: make it a "
                "plain file of root's, or remove it, then run the same command again\n",
                kProgram, UPDT_RUN_LOCK_FILE);
        return 4;
    }

    // A flash device by its own name, found without opening what the path names: a FIFO or a
    // disk given as DEVICE would hold the command, or be written.
    char deviceName[64];
    if (korv_plat_flash_device(given, deviceName, sizeof deviceName) != 0)
        return Fail(std::string(given) + " is no flash partition (" + strerror(errno) +
                    "); nothing is written: give a partition's device, /dev/mtdN (korv-flashls lists the flash)");
    const char *device = deviceName;
    uint8_t raw[korv::flash::kMtdInfoSize];
    if (KORVMTDGetDeviceInfo(device, raw, sizeof raw) != 0)
        return Fail(std::string(device) +
                    " is no flash partition (its MTD information cannot be read); nothing is written: give a "
                    "partition's device, /dev/mtdN (korv-flashls lists the flash)");
    const uint32_t size = korv::flash::UnpackMtdInfo(raw).size;

    // Not blocking: a FIFO or a device as FILE is refused, not waited on.
    korv::UniqueFd in(open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in || fstat(in.get(), &st) != 0)
        return Fail(std::string(file) + ": " + strerror(errno) + "; nothing is written: check the file's path");
    if (!S_ISREG(st.st_mode))
        return Fail(std::string(file) + " is not a plain file; nothing is written: give the partition's backup file");
    if (st.st_size == 0)
        return Fail(std::string(file) +
                    " is empty; nothing is written: give a file that holds the partition (a backup of it is never "
                    "empty)");
    char real[PATH_MAX];
    if (!realpath(file, real))
        return Fail(std::string(file) + ": " + strerror(errno) + "; nothing is written: check the file's path");
    if (std::string why = WrongPartition(file, real, device); !why.empty())
        return Fail(why);
    if (static_cast<uint64_t>(st.st_size) > size) {
        fprintf(stderr,
                "%s: %s (%lld bytes) is larger than %s (%u bytes); nothing is written: give the file of this "
                "partition, or put the partition's old size back first\n",
                kProgram, file, static_cast<long long>(st.st_size), device, size);
        return 1;
    }
    fcntl(in.get(), F_SETFL, fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    korv::IoResult read = korv::ReadFull(in.get(), data.data(), data.size(), {file, 0});
    if (!read.ok())
        return Fail(read.Describe() + "; nothing is written: " + kAgain);

    if (KORVMTDUnlockPartition(device) != 0)
        return Fail(std::string("cannot unlock ") + device + "; nothing is written: " + kAgain);
    if (KORVMTDErasePartition(device) != 0)
        return FailWriting(std::string("cannot erase ") + device);
    {
        korv::PlatFd out(korv_plat_open(device, O_WRONLY));
        if (!out)
            return FailWriting(std::string("cannot open ") + device + " for writing: " + strerror(errno));
        for (size_t at = 0; at < data.size(); at += kChunk) {
            size_t n = data.size() - at < kChunk ? data.size() - at : kChunk;
            korv::IoResult r = korv::PlatWriteAll(out.get(), data.data() + at, n, {device, at});
            if (!r.ok())
                return FailWriting(r.Describe());
        }
    }
    korv::PlatFd back(korv_plat_open(device, O_RDONLY));
    if (!back)
        return FailWriting(std::string("cannot open ") + device + " for reading: " + strerror(errno));
    std::vector<uint8_t> chunk(kChunk);
    for (size_t at = 0; at < data.size(); at += kChunk) {
        size_t n = data.size() - at < kChunk ? data.size() - at : kChunk;
        korv::IoResult r = korv::PlatReadFull(back.get(), chunk.data(), n, {device, at});
        if (!r.ok())
            return FailWriting(r.Describe());
        for (size_t i = 0; i < n; ++i)
            if (chunk[i] != data[at + i]) {
                fprintf(stderr, "%s: %s differs from %s at byte 0x%zx: the write did not hold; %s\n", kProgram,
                        device, file, at + i, kAgain);
                return 1;
            }
    }
    printf("%s: %s written to %s (%zu bytes) and verified\n", kProgram, file, device, data.size());
    if (msys) {
        // An MSys partition keeps how many of its bytes are in use: the file's length, which for a
        // backup of the whole partition is the whole partition.
        long long length = MSysDataLength(device);
        if (length != static_cast<long long>(data.size()))
            return Fail(std::string("the partition table gives ") + device + " a data length of " +
                        std::to_string(length) + " bytes, not the file's " + std::to_string(data.size()) + "; " +
                        kAgain);
        printf("%s: the data length of %s is now %zu bytes, the file's length\n", kProgram, device, data.size());
    }
    return 0;
}
