// korv-flashcp, the owner's way to write a partition back from "b@ckup": on a sample unit's
// flash, a torn partition written back whole, and each way it refuses or fails.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device_tree.h"
#include "korv/simctl.h"
#include "korvtest.h"
#include "lock_holder.h"

namespace ctl = korvsim::ctl;
using korvtest::write_file;

namespace {

const std::string kFlashcp = korvtest::shell_quote(KORV_BINARY_DIR "/bin/korv-flashcp");
const char kBackup[] = "/volume1/mtd_zImage";

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

// The sample unit with partition 1's old bytes kept aside, and the partition then torn as a
// killed write leaves it: erased, and new bytes over part of it.
std::vector<uint8_t> torn_zimage()
{
    korvtest::build_sample_tree();
    std::vector<uint8_t> old = ctl::read_window(1);
    write_bytes(kBackup, old);
    EXPECT_TRUE(ctl::fill_window(1, 0, static_cast<uint32_t>(old.size()), 0xFF));
    EXPECT_TRUE(ctl::fill_window(1, 0, korvtest::image_bytes("zImage", 100000, 7)));
    return old;
}

TEST(Flashcp, TornPartitionWrittenBackWhole)
{
    const std::vector<uint8_t> old = torn_zimage();
    // What a plain copy does on NOR flash: it only clears bits, so the partition is neither.
    std::string out;
    ASSERT_EQ(korvtest::run_shell(std::string("dd if=") + kBackup + " of=/dev/mtd1 bs=131072 2>/dev/null"), 0);
    EXPECT_NE(ctl::read_window(1), old);

    ASSERT_EQ(korvtest::run_shell(kFlashcp + " " + kBackup + " /dev/mtd1 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("written to /dev/mtd1 (" + std::to_string(old.size()) + " bytes) and verified"),
              std::string::npos)
        << out;
    EXPECT_EQ(ctl::read_window(1), old);
    // A locked partition is unlocked first, as the rollback does.
    ASSERT_TRUE(ctl::set_locked(1, true));
    ASSERT_EQ(korvtest::run_shell(kFlashcp + " " + kBackup + " /dev/mtd1 2>&1", &out), 0) << out;
    EXPECT_EQ(ctl::read_window(1), old);
}

// A backup's name is matched to its partition in any letter case, as the updater matches names.
TEST(Flashcp, BackupNameInAnotherCaseGoesToItsPartition)
{
    const std::vector<uint8_t> old = torn_zimage();
    write_bytes("/volume1/mtd_ZIMAGE", old);
    std::string out;
    EXPECT_EQ(korvtest::run_shell(kFlashcp + " /volume1/mtd_ZIMAGE /dev/mtd2 2>&1", &out), 1) << out;
    EXPECT_NE(out.find("is the backup of the partition ZIMAGE, but /dev/mtd2 is the partition rd.gz; nothing is "
                       "written: write it to /dev/mtd1"),
              std::string::npos)
        << out;
    ASSERT_EQ(korvtest::run_shell(kFlashcp + " /volume1/mtd_ZIMAGE /dev/mtd1 2>&1", &out), 0) << out;
    EXPECT_EQ(ctl::read_window(1), old);
}

// A shorter file leaves erased flash after it, as the updater's write does.
TEST(Flashcp, ShorterFileThenErasedFlash)
{
    torn_zimage();
    const std::vector<uint8_t> image = korvtest::image_bytes("zImage", 5000, 3);
    write_bytes("/volume1/short", image);
    std::string out;
    ASSERT_EQ(korvtest::run_shell(kFlashcp + " /volume1/short /dev/mtd1 2>&1", &out), 0) << out;
    std::vector<uint8_t> now = ctl::read_window(1);
    ASSERT_GT(now.size(), image.size());
    EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + static_cast<long>(image.size())), image);
    for (size_t i = image.size(); i < now.size(); ++i)
        ASSERT_EQ(now[i], 0xFF) << i;
}

// On an MSys flash a partition keeps how many of its bytes are in use: the file's length, said
// aloud, since a backup of the whole partition makes it the whole partition.
TEST(Flashcp, MSysDataLengthIsTheFilesAndSaid)
{
    korvtest::build_msys_flash();
    const uint32_t size = ctl::window(1)->size;
    struct Case {
        const char *file;
        uint32_t length;
    };
    for (const Case &c : {Case{"/volume1/zImage", 5000}, Case{"/volume1/mtd_zImage", size}}) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = korvtest::image_bytes("zImage", c.length, 5);
        write_bytes(c.file, bytes);
        std::string out;
        ASSERT_EQ(korvtest::run_shell(kFlashcp + " " + c.file + " /dev/mtd1 2>&1", &out), 0) << out;
        EXPECT_EQ(ctl::window(1)->data_length, c.length);
        EXPECT_NE(out.find("korv-flashcp: the data length of /dev/mtd1 is now " + std::to_string(c.length) +
                           " bytes, the file's length"),
                  std::string::npos)
            << out;
        std::vector<uint8_t> now = ctl::read_window(1);
        EXPECT_TRUE(std::vector<uint8_t>(now.begin(), now.begin() + c.length) == bytes);
    }
    // The partition table names the partitions: rd.gz is /dev/mtd2.
    std::string out;
    const auto before = ctl::read_window(2);
    EXPECT_EQ(korvtest::run_shell(kFlashcp + " /volume1/mtd_zImage /dev/mtd2 2>&1", &out), 1) << out;
    EXPECT_NE(out.find("but /dev/mtd2 is the partition rd.gz; nothing is written: write it to /dev/mtd1"),
              std::string::npos)
        << out;
    EXPECT_TRUE(ctl::read_window(2) == before);
}

struct FailCase {
    const char *name;
    std::function<std::string()> setUp;  // the command's arguments
    int status;
    const char *message;                 // part of what it prints
    const char *next;                    // what it says to do next
    bool untouched;                      // the flash is as it was
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.name;
}

const char kAgain[] = "run the same command again";

const std::vector<FailCase> &FailCases()
{
    static const std::vector<FailCase> cases = {
        {"Usage", [] { return std::string(kBackup); }, 2, "usage: korv-flashcp FILE /dev/mtdN",
         "korv-flashcp --help says more", true},
        {"NoSuchDevice", [] { return std::string(kBackup) + " /dev/mtd9"; }, 1,
         "/dev/mtd9 is no flash partition (No such file or directory)", "give a partition's device", true},
        {"MissingFile", [] { return std::string("/volume1/nothing /dev/mtd1"); }, 1,
         "/volume1/nothing: No such file or directory", "check the file's path", true},
        {"FileLargerThanThePartition",
         [] {
             write_bytes("/volume1/big", std::vector<uint8_t>(ctl::read_window(1).size() + 1, 0x11));
             return std::string("/volume1/big /dev/mtd1");
         },
         1, "is larger than /dev/mtd1", "put the partition's old size back first", true},
        // An empty file would leave the partition erased, "written and verified".
        {"EmptyFile",
         [] {
             korvtest::make_dirs("/volume1/other");
             write_file("/volume1/other/mtd_zImage", "");
             return std::string("/volume1/other/mtd_zImage /dev/mtd1");
         },
         1, "/volume1/other/mtd_zImage is empty; nothing is written", "give a file that holds the partition", true},
        // Opened as a plain file, a FIFO holds the command until a writer comes, for ever.
        {"Fifo",
         [] {
             korvtest::make_dirs("/volume1/other");
             EXPECT_EQ(mkfifo("/volume1/other/mtd_zImage", 0644), 0) << strerror(errno);
             return std::string("/volume1/other/mtd_zImage /dev/mtd1");
         },
         1, "/volume1/other/mtd_zImage is not a plain file; nothing is written", "give the partition's backup file", true},
        {"Folder",
         [] {
             korvtest::make_dirs("/volume1/other/mtd_zImage");
             return std::string("/volume1/other/mtd_zImage /dev/mtd1");
         },
         1, "/volume1/other/mtd_zImage is not a plain file", "give the partition's backup file", true},
        {"Device", [] { return std::string("/dev/null /dev/mtd1"); }, 1, "/dev/null is not a plain file",
         "give the partition's backup file", true},
        // A whole, valid backup of another partition would be written and verified.
        {"BackupOfAnotherPartition",
         [] {
             return std::string(kBackup) + " /dev/mtd2";
         },
         1, "/volume1/mtd_zImage is the backup of the partition zImage, but /dev/mtd2 is the partition rd.gz; "
            "nothing is written",
         "write it to /dev/mtd1, and mtd_rd.gz to /dev/mtd2", true},
        // The names that count are those of the files the links name.
        {"LinkToAnotherPartition",
         [] {
             korvtest::make_dirs("/volume1/other");
             EXPECT_EQ(symlink("/dev/mtd2", "/volume1/other/zimage"), 0) << strerror(errno);
             return std::string(kBackup) + " /volume1/other/zimage";
         },
         1, "/volume1/mtd_zImage is the backup of the partition zImage, but /dev/mtd2 is the partition rd.gz",
         "write it to /dev/mtd1, and mtd_rd.gz to /dev/mtd2", true},
        {"LinkToAnotherBackup",
         [] {
             korvtest::make_dirs("/volume1/other");
             EXPECT_EQ(symlink(kBackup, "/volume1/other/mtd_rd.gz"), 0) << strerror(errno);
             return std::string("/volume1/other/mtd_rd.gz /dev/mtd2");
         },
         1, "/volume1/other/mtd_rd.gz (/volume1/mtd_zImage) is the backup of the partition zImage, but /dev/mtd2 is "
            "the partition rd.gz",
         "write it to /dev/mtd1", true},
        // Opened, a FIFO as DEVICE holds the command for ever; a flash device is found by its name.
        {"DeviceIsAFifo",
         [] {
             korvtest::make_dirs("/volume1/other");
             EXPECT_EQ(mkfifo("/volume1/other/mtd1", 0644), 0) << strerror(errno);
             return std::string(kBackup) + " /volume1/other/mtd1";
         },
         1, "/volume1/other/mtd1 is no flash partition (No such device)", "give a partition's device", true},
        {"DeviceIsAFile", [] { return std::string(kBackup) + " " + kBackup; }, 1,
         "/volume1/mtd_zImage is no flash partition (No such device)", "give a partition's device", true},
        {"LockIsAFolder",
         [] {
             korvtest::make_dirs("/tmp/update.lock");
             return std::string(kBackup) + " /dev/mtd1";
         },
         4, "the update lock /tmp/update.lock cannot be had", "then run the same command again", true},
        {"DirectoryOntoAPartition",
         [] {
             write_bytes("/volume1/mtd_FIS Directory", ctl::read_window(7));
             return std::string("'/volume1/mtd_FIS Directory' /dev/mtd1");
         },
         1, "is the backup of the partition FIS Directory, but /dev/mtd1 is the partition zImage",
         "write it to /dev/mtd7, and mtd_zImage to /dev/mtd1", true},
        {"BackupOfNoPartition",
         [] {
             write_bytes("/volume1/mtd_kernel", ctl::read_window(1));
             return std::string("/volume1/mtd_kernel /dev/mtd1");
         },
         1, "is the backup of the partition kernel, but /dev/mtd1 is the partition zImage",
         "no partition of this unit is named kernel; give mtd_zImage", true},
        {"WriteFails",
         [] {
             ctl::fail_request("/dev/mtd1", "WRITE", EIO);
             return std::string(kBackup) + " /dev/mtd1";
         },
         1, "write of /dev/mtd1 bytes 0x0-0x3fff: 0x0 bytes done, then Input/output error", kAgain, false},
        {"VerifyFails",
         [] {
             ctl::corrupt_read("/dev/mtd1", 70000);
             return std::string(kBackup) + " /dev/mtd1";
         },
         1, "/dev/mtd1 differs from /volume1/mtd_zImage at byte 0x11170: the write did not hold", kAgain, false},
        {"EraseFails",
         [] {
             ctl::fail_request("/dev/mtd1", "MEMERASE", EIO);
             return std::string(kBackup) + " /dev/mtd1";
         },
         1, "cannot erase /dev/mtd1", kAgain, true},
    };
    return cases;
}

std::vector<std::vector<uint8_t>> flash_bytes()
{
    std::vector<std::vector<uint8_t>> all;
    for (int i = 0; i < 8; ++i)
        all.push_back(ctl::read_window(i));
    return all;
}

class FlashcpFails : public testing::TestWithParam<FailCase> {};

TEST_P(FlashcpFails, SaysWhyAndWhatNextAndExitsNonZero)
{
    const FailCase &c = GetParam();
    torn_zimage();
    const std::string args = c.setUp();
    const auto before = flash_bytes();
    std::string out;
    // A command that waits for ever fails here instead of holding the suite.
    EXPECT_EQ(korvtest::run_shell("/.korvsim/tools/timeout 20 " + kFlashcp + " " + args + " 2>&1", &out), c.status)
        << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find(c.next), std::string::npos) << out;
    // The tool by its short name, not by the path it was started from.
    EXPECT_EQ(out.find(KORV_BINARY_DIR), std::string::npos) << out;
    if (c.untouched) {
        EXPECT_TRUE(flash_bytes() == before);
    }
    // What it said to do finishes the job, where that was to run it again.
    if (std::string(c.next) == kAgain) {
        ctl::clear_faults();
        ASSERT_EQ(korvtest::run_shell(kFlashcp + " " + args + " 2>&1", &out), 0) << out;
        const std::string want = korvtest::read_file(kBackup);
        EXPECT_TRUE(ctl::read_window(1) == std::vector<uint8_t>(want.begin(), want.end()));
    }
}

// The flash has one writer at a time: while another process holds the updater's lock (an update
// or korv-rollback), nothing is written; once it lets go, the same command writes.
TEST(Flashcp, RefusedWhileAnUpdateHoldsItsLock)
{
    const std::vector<uint8_t> old = torn_zimage();
    const auto before = flash_bytes();
    std::string out;
    {
        korvtest::FlockHolder update("/tmp/update.lock");
        ASSERT_TRUE(update.obtained());
        EXPECT_EQ(korvtest::run_shell(kFlashcp + " " + kBackup + " /dev/mtd1 2>&1", &out), 3) << out;
        EXPECT_NE(out.find("korv-flashcp: an update or korv-rollback is running (it holds /tmp/update.lock); nothing "
                           "is written: run the same command again once it has ended"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(flash_bytes() == before);
        EXPECT_TRUE(ctl::requests("/dev/mtd1", "MEMERASE").empty());
    }
    ASSERT_EQ(korvtest::run_shell(kFlashcp + " " + kBackup + " /dev/mtd1 2>&1", &out), 0) << out;
    EXPECT_TRUE(ctl::read_window(1) == old);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashcpFails, testing::ValuesIn(FailCases()),
                         [](const testing::TestParamInfo<FailCase> &i) { return std::string(i.param.name); });

}  // namespace
