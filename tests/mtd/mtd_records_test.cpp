// The flash-record codec against the stored bytes and the simulated driver's own encoder, and the
// whole reads and writes through the platform layer over devices that end or fail.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_tree.h"
#include "korv/mtd.h"
#include "korv/simctl.h"
#include "korv_flash_records.h"
#include "korv_io.h"

namespace ctl = korvsim::ctl;
namespace flash = korv::flash;

namespace {

// Builds the word from four bytes, lowest first, so the checks read the stored layout whatever the
// host's byte order; bytes 04 03 02 01 at `at` give 0x01020304.
uint32_t le32At(const uint8_t *raw, size_t at)
{
    return uint32_t(raw[at]) | uint32_t(raw[at + 1]) << 8 | uint32_t(raw[at + 2]) << 16 | uint32_t(raw[at + 3]) << 24;
}

KORVMTDFISENTRY sampleEntry()
{
    KORVMTDFISENTRY e;
    // Zeroing first leaves the rest of the name and any gaps between fields at zero, so the
    // whole-struct memcmp after unpacking compares only what the codec carries.
    memset(&e, 0, sizeof e);
    strcpy(e.name, "zImage");
    e.flash_base = 0x50060000;
    e.mem_base = 0x00208000;
    e.size = 0x00200000;
    e.entry_point = 0x00208001;
    e.data_length = 0x0012ABCD;
    // A varied pattern (1, 8, 15, ...) so a padding byte that is skipped or shifted shows up in
    // the comparison at offset 36.
    for (size_t i = 0; i < sizeof e.padding; ++i)
        e.padding[i] = static_cast<uint8_t>(i * 7 + 1);
    e.desc_cksum = 0xDEADBEEF;
    e.file_cksum = 0x01020304;
    return e;
}

TEST(FlashRecords, EntryWordsSitAtTheirOffsetsLittleEndian)
{
    KORVMTDFISENTRY e = sampleEntry();
    uint8_t raw[flash::kFisEntrySize];
    // Any byte the packer does not write keeps 0xAA and fails one of the comparisons below.
    memset(raw, 0xAA, sizeof raw);
    flash::PackFisEntry(e, raw);
    struct {
        const char *field;
        size_t at;
        uint32_t value;
    } const words[] = {
        {"flash_base", 16, e.flash_base}, {"mem_base", 20, e.mem_base},     {"size", 24, e.size},
        {"entry_point", 28, e.entry_point}, {"data_length", 32, e.data_length}, {"desc_cksum", 248, e.desc_cksum},
        {"file_cksum", 252, e.file_cksum},
    };
    for (const auto &w : words)
        EXPECT_EQ(le32At(raw, w.at), w.value) << w.field;
    // The name fills bytes 0-15: "zImage" and then zeros up to 16 bytes, the literal's own
    // terminator included.
    EXPECT_EQ(memcmp(raw, "zImage\0\0\0\0\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(memcmp(raw + 36, e.padding, sizeof e.padding), 0);  // every byte written, padding carried

    // The round trip compares raw struct bytes, which only works because sampleEntry zeroed them
    // first.
    KORVMTDFISENTRY back = flash::UnpackFisEntry(raw);
    EXPECT_EQ(memcmp(&back, &e, sizeof e), 0);
}

TEST(FlashRecords, EntryAgreesWithTheControlTool)
{
    // Packed by the simulation control tool's own encoder, so the codec is checked against a
    // second encoder and not only against itself.
    ctl::FisEntry want{"RedBoot Config", 0xFFFC0000, 0x1000, 0x1000, 0x2000, 0x0FFF, 0x11, 0x22};
    auto bytes = ctl::fis_pack(want);
    ASSERT_EQ(bytes.size(), flash::kFisEntrySize);
    KORVMTDFISENTRY e = flash::UnpackFisEntry(bytes.data());
    EXPECT_STREQ(e.name, "RedBoot Config");
    EXPECT_EQ(e.flash_base, want.flash_base);
    EXPECT_EQ(e.entry_point, want.entry_point);
    EXPECT_EQ(e.file_cksum, want.file_cksum);
    EXPECT_FALSE(flash::FisEntryFree(bytes.data()));
    // A 0xFF in the first name byte, as erased flash reads, is enough to make FisEntryFree report
    // the slot as free.
    bytes[0] = 0xFF;
    EXPECT_TRUE(flash::FisEntryFree(bytes.data()));
}

// The driver fills MEMGETINFO with its own encoder; the codec reads what it wrote.
TEST(FlashRecords, InfoReadsWhatTheDriverFills)
{
    auto parts = korvtest::build_redboot_flash();
    auto chip = ctl::chip();
    ASSERT_TRUE(chip);
    for (const auto &p : parts) {
        uint8_t raw[flash::kMtdInfoSize];
        // These bytes are what the simulated driver wrote for MEMGETINFO, not anything the codec
        // produced.
        ASSERT_EQ(KORVMTDGetDeviceInfo(p.device.c_str(), raw, sizeof raw), 0) << p.device;
        flash::MtdInfo info = flash::UnpackMtdInfo(raw);
        EXPECT_EQ(info.size, p.size) << p.device;
        EXPECT_EQ(info.erase_size, chip->erase_size) << p.device;
        uint8_t again[flash::kMtdInfoSize];
        // Packing the unpacked info must give back the driver's exact bytes, so no field is lost
        // or moved.
        flash::PackMtdInfo(info, again);
        EXPECT_EQ(memcmp(again, raw, sizeof raw), 0) << p.device;
    }
}

// An erased chip of two blocks: a data partition and a directory device of 300 bytes.
class ShortIo : public testing::Test {
protected:
    void SetUp() override
    {
        // 0x20000 bytes in blocks of 0x10000 make two blocks; window 3 covers the first block, and
        // window 7 starts at the second block but is only 300 bytes long.
        ASSERT_TRUE(ctl::create_chip(ctl::Kind::Nor, 0x20000, 0x10000, 0xFFFE0000));
        ASSERT_TRUE(ctl::define_window(3, 0xFFFE0000, 0x10000));
        ASSERT_TRUE(ctl::define_window(7, 0xFFFF0000, 300));
    }
};

TEST_F(ShortIo, PlatReadFullStopsAtTheDevicesEnd)
{
    int fd = korv_plat_open("/dev/mtd7", O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t buf[256];
    // The first 256 bytes fit inside the 300-byte device.
    ASSERT_TRUE(korv::PlatReadFull(fd, buf, sizeof buf, {"/dev/mtd7", 0}).ok());
    korv::IoResult r = korv::PlatReadFull(fd, buf, sizeof buf, {"/dev/mtd7", 256});
    korv_plat_close(fd);
    EXPECT_FALSE(r.ok());
    // Starting at 256, only 300 - 256 = 44 (0x2c) bytes remain; err stays 0 because the read hit
    // the device's end, not an error.
    EXPECT_EQ(r.done, 44u);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.Describe(), "read of /dev/mtd7 bytes 0x100-0x1ff: 0x2c bytes done, then end of device (errno 0)");
}

// A write cut short is written on; the failure after it names the device and the bytes.
TEST_F(ShortIo, PlatWriteAllReportsWhereTheDeviceStopped)
{
    struct Case {
        const char *name;
        int err;
        const char *message;
    } const cases[] = {
        {"Fails", EIO,
         "write of /dev/mtd3 bytes 0x0-0x3f: 0xa bytes done, then Input/output error (errno 5)"},
        {"TakesNothing", 0, "write of /dev/mtd3 bytes 0x0-0x3f: 0xa bytes done, then device took nothing (errno 0)"},
    };
    std::vector<uint8_t> chunk(64, 0x00);
    for (const auto &c : cases) {
        // The device takes the first 10 bytes, then either fails with c.err or, when c.err is 0,
        // returns having written nothing.
        ctl::short_write("/dev/mtd3", 10, c.err, true);
        int fd = korv_plat_open("/dev/mtd3", O_WRONLY);
        ASSERT_GE(fd, 0);
        korv::IoResult r = korv::PlatWriteAll(fd, chunk.data(), chunk.size(), {"/dev/mtd3", 0});
        EXPECT_FALSE(r.ok()) << c.name;
        // errno is left as the device set it; 0x0-0x3f in the message is the whole 64-byte
        // request.
        EXPECT_EQ(r.done, 10u) << c.name;
        EXPECT_EQ(errno, c.err) << c.name;
        EXPECT_EQ(r.Describe(), c.message) << c.name;
        // The fault was once: the rest goes on where the device stopped.
        korv::IoResult rest = korv::PlatWriteAll(fd, chunk.data(), chunk.size() - 10, {"/dev/mtd3", 10});
        EXPECT_TRUE(rest.ok()) << c.name << ": " << rest.Describe();
        korv_plat_close(fd);
        ctl::clear_faults();
        // Faults cleared and the first 0x100 bytes set back to 0xFF, so the next case starts on
        // erased flash.
        ASSERT_TRUE(ctl::fill_window(3, 0, 0x100, 0xFF));
    }
}

// The backup's record: every word at its offset, little-endian, and back; each field checked on
// the way in, so that a record of another version, kind or shape is never taken for one.
flash::BackupRecord sampleRecord()
{
    flash::BackupRecord r;
    r.flash = flash::kBackupMSys;
    r.erase_block = 0x4000;
    r.table_length = 64;
    for (size_t i = 0; i < flash::kDigestSize; ++i)
        r.table_digest[i] = static_cast<uint8_t>(0xA0 + i);
    for (const char *name : {"RedBoot", "RedBoot Config"}) {
        flash::BackupEntry e;
        strcpy(e.name, name);
        // Entries land at 0x10000 and 0x20000, since the count before each push is 0 and then 1.
        e.flash_base = 0x10000 * static_cast<uint32_t>(r.entries.size() + 1);
        e.size = 0x8000;
        e.data_length = 0x1234;
        e.copy_length = 0x8000;
        for (size_t i = 0; i < flash::kDigestSize; ++i)
            e.copy_digest[i] = static_cast<uint8_t>(i + r.entries.size());
        r.entries.push_back(e);
    }
    return r;
}

TEST(BackupRecordCodec, WordsAtTheirOffsetsAndBack)
{
    const flash::BackupRecord r = sampleRecord();
    std::vector<uint8_t> raw = flash::PackBackupRecord(r);
    // A 56-byte header plus 64 bytes for each entry: 56 + 2 * 64 = 184.
    ASSERT_EQ(raw.size(), 56u + 2 * 64u);
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 4), "KBRK");
    // Layout: magic at 0, version at 4, flash kind at 8 (2 for MSys), erase block at 12, entry
    // count at 16, table length at 20, and the table digest from 24 to the end of the header at
    // 55.
    EXPECT_EQ(le32At(raw.data(), 4), 1u);
    EXPECT_EQ(le32At(raw.data(), 8), 2u);
    EXPECT_EQ(le32At(raw.data(), 12), 0x4000u);
    EXPECT_EQ(le32At(raw.data(), 16), 2u);
    EXPECT_EQ(le32At(raw.data(), 20), 64u);
    EXPECT_EQ(raw[24], 0xA0);
    // The second entry begins after the header and the first 64-byte entry.
    const uint8_t *second = raw.data() + 56 + 64;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(second), 16), std::string("RedBoot Config\0\0", 16));
    EXPECT_EQ(le32At(second, 16), 0x20000u);
    EXPECT_EQ(le32At(second, 20), 0x8000u);
    EXPECT_EQ(le32At(second, 24), 0x1234u);
    EXPECT_EQ(le32At(second, 28), 0x8000u);
    EXPECT_EQ(second[32], 1);

    flash::BackupRecord back;
    std::string why;
    ASSERT_TRUE(flash::UnpackBackupRecord(raw.data(), raw.size(), &back, &why)) << why;
    // Packing the decoded record again must reproduce every byte.
    EXPECT_EQ(flash::PackBackupRecord(back), raw);
}

TEST(BackupRecordCodec, EachFieldChecked)
{
    // Worked values: raw[13] = 0x50 gives 0x5000 = 20480, which is not a power of two; 0x0101 =
    // 257 entries; 3 entries need 56 + 3 * 64 = 248 bytes but only 184 exist; the 'x' at byte 15
    // follows the terminator of the 14-character "RedBoot Config".
    struct Case {
        const char *name;
        void (*spoil)(std::vector<uint8_t> &raw);
        const char *why;
    } const cases[] = {
        {"Magic", [](auto &raw) { raw[0] = 'X'; }, "no record of version 1"},
        {"Version", [](auto &raw) { raw[4] = 2; }, "no record of version 1"},
        {"FlashKind", [](auto &raw) { raw[8] = 3; }, "flash kind 3 is none of"},
        {"EraseBlockOfNothing", [](auto &raw) { memset(&raw[12], 0, 4); }, "erase block of 0 bytes"},
        {"EraseBlockNoPowerOfTwo", [](auto &raw) { raw[13] = 0x50; }, "erase block of 20480 bytes"},
        {"NoEntries", [](auto &raw) { memset(&raw[16], 0, 4); }, "for 0 entries"},
        {"TooManyEntries", [](auto &raw) { raw[17] = 1; raw[16] = 1; }, "for 257 entries"},
        {"CountBeyondItsBytes", [](auto &raw) { raw[16] = 3; }, "for 3 entries"},
        {"ShorterThanAHeader", [](auto &raw) { raw.resize(40); }, "fewer than a record's header"},
        {"MSysWithoutATable", [](auto &raw) { memset(&raw[20], 0, 36); }, "an MSys record names no partition table"},
        {"RedBootWithATable", [](auto &raw) { raw[8] = 1; }, "a RedBoot record names a partition table"},
        {"EmptyName", [](auto &raw) { memset(&raw[56], 0, 16); }, "entry 0 has no name"},
        {"BytesAfterTheName", [](auto &raw) { raw[56 + 64 + 15] = 'x'; }, "entry 1 has no name"},
        {"NameWithASlash", [](auto &raw) { raw[56 + 3] = '/'; }, "entry 0 has no name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh record, so one spoil never adds to another.
        std::vector<uint8_t> raw = flash::PackBackupRecord(sampleRecord());
        c.spoil(raw);
        flash::BackupRecord r;
        std::string why;
        EXPECT_FALSE(flash::UnpackBackupRecord(raw.data(), raw.size(), &r, &why));
        // Only a fragment of the reason is matched, so text around it may change.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

}  // namespace
