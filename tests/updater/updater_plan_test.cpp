// The patch plan: the table filled from the flash directory and the package, the lookups by
// name, the adjustment of sizes (donors, then placement) and the check of the plan it makes.
#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device_tree.h"
#include "flash_tree.h"
#include "korv/simctl.h"
#include "korvtest.h"
#include "updater_patch.h"

namespace ctl = korvsim::ctl;

namespace {

// Erase block of 64 KiB, the size the built flash reports; every block count below is a byte
// length divided by it and rounded up, so 0xC5EDA bytes take 13 blocks and 0x20001 bytes take 3.
constexpr uint32_t kBlock = 0x10000;

// ---- UPDTInitPatchInfo over a flash and a package ----

struct InitCase {
    // Also names the instantiated test through the generator at the end of the suite, so it must
    // be a valid test name.
    std::string name;
    // Selects the smaller flash the fixtures build, 0x200000 bytes as its log line shows, against
    // 0x800000 otherwise; the layout entered and every partition address follow from it.
    bool junior;
    // A partition whose file is absent here keeps its directory length and is not marked for
    // update, as MissingImageKeepsTheDirectorysLength expects.
    std::map<std::string, size_t> images;            // file -> size
    // Runs before the layout is entered and the directory is read back, so an edit it makes to the
    // mtd7 directory is what UPDTInitPatchInfo receives.
    std::function<void()> setup;                     // after the flash and the package are built
    // Expected return of UPDTInitPatchInfo: 0 for a filled table, -1 for a refusal.
    int result;
    // Each pattern must appear somewhere in the log written by the call, in any order; other lines
    // are allowed.
    std::vector<std::string> syslog;                 // "<L>": a line number
    // Defaults to empty for the failing cases, whose table is not looked at.
    std::map<std::string, std::vector<int64_t>> rows = {};  // part -> {datalen, balance, fneedupdate}
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const InitCase &c, std::ostream *os)
{
    *os << c.name;
}

// The 8-partition layout without images needs 118 of the 128 blocks from zImage to the directory.
std::vector<InitCase> InitCases()
{
    // In the full layout, zImage without an image keeps its directory length 0x1C8A40, which needs
    // 29 of its 32 blocks (balance 3 in NamesIgnoreCase). Putting 39 blocks there raises the 118
    // blocks by 10 to exactly 128, the whole 0x800000 flash, so FlashLimitExactlyMet passes with
    // balance 32 - 39 = -7; one byte more rounds to 40 blocks and the total 129 the log reports.
    auto none = [] {};
    // Balance is the partition's blocks minus the image's: zImage spans 0xD0000, 13 blocks, so
    // 0xC5EDA bytes give 0 and one block more gives 14 and -1; rd.gz spans 0xB0000, 11 blocks, so
    // 0x20000 gives 9 and one byte more 8; korvcfg's empty image needs 0 of its 1 block, balance
    // 1, and is still marked for update.
    return {
        {"ImageFillsItsPartition", true, {{"zImage", 0xC5EDA}}, none, 0,
         {"flashsize = 0x00200000, eraseblock = 0x00010000",
          "PATCHINFO: part[zImage], file[zImage], start = [0xFFE00000], size[0x000D0000], datalen=[0x000C5EDA], "
          "nblock[13], balance[0], fneedupdate[1]"},
         {{"zImage", {0xC5EDA, 0, 1}}}},
        {"ImageOneBlockTooLarge", true, {{"zImage", 0xC5EDA + kBlock}}, none, 0,
         {"PATCHINFO: part[zImage], file[zImage], start = [0xFFE00000], size[0x000D0000], datalen=[0x000D5EDA], "
          "nblock[14], balance[-1], fneedupdate[1]"},
         {{"zImage", {0xD5EDA, -1, 1}}}},
        {"TwoBlocksExactly", true, {{"rd.bin", 0x20000}}, none, 0,
         {"PATCHINFO: part[rd.gz], file[rd.bin], start = [0xFFF40000], size[0x000B0000], datalen=[0x00020000], "
          "nblock[2], balance[9], fneedupdate[1]"},
         {{"rd.gz", {0x20000, 9, 1}}}},
        {"OneByteMoreIsThreeBlocks", true, {{"rd.bin", 0x20001}}, none, 0,
         {"PATCHINFO: part[rd.gz], file[rd.bin], start = [0xFFF40000], size[0x000B0000], datalen=[0x00020001], "
          "nblock[3], balance[8], fneedupdate[1]"},
         {{"rd.gz", {0x20001, 8, 1}}}},
        {"MissingImageKeepsTheDirectorysLength", true, {}, none, 0,
         {"UPDTInitPatchInfo(<L>): file [zImage] not included in the patch package ",
          "PATCHINFO: part[zImage], file[zImage], start = [0xFFE00000], size[0x000D0000], datalen=[0x000C5EDA], "
          "nblock[13], balance[0], fneedupdate[0]"},
         {{"zImage", {0xC5EDA, 0, 0}}, {"RedBoot", {0x3A448, 0, 0}}}},
        {"EmptyImageIsStillWritten", false, {{"korvcfg", 0}}, none, 0,
         {"PATCHINFO: part[korvcfg], file[korvcfg], start = [0xFFF90000], size[0x00010000], datalen=[0x00000000], "
          "nblock[0], balance[1], fneedupdate[1]"},
         {{"korvcfg", {0, 1, 1}}}},
        {"FlashLimitExactlyMet", false, {{"zImage", 39 * kBlock}}, none, 0,
         {"flashsize = 0x00800000, eraseblock = 0x00010000"}, {{"zImage", {39 * kBlock, -7, 1}}}},
        {"FlashLimitOneBlockOver", false, {{"zImage", 39 * kBlock + 1}}, none, -1,
         {"UPDTInitPatchInfo(<L>): the binary size exceeds flash size limit(total = 129)"}},
        {"NoKernelEntry", false, {},
         [] {
             // Drops the kernel's entry from the directory kept on mtd7; the log then shows mtd0's
             // address as 0 and the init refuses a flash size of 0.
             auto entries = ctl::read_fis(7);
             std::erase_if(entries, [](const auto &e) { return e.name == "zImage"; });
             // An ASSERT inside this void lambda leaves only the lambda, but still fails the test.
             ASSERT_TRUE(ctl::write_fis(7, entries));
         },
         -1,
         {"UPDTInitPatchInfo(<L>): ulAddrMtd7 = ffff0000, ulAddrMtd0 = 0, ulSizeMtd7 = 10000",
          "UPDTInitPatchInfo(<L>): flashsize == 0"}},
        {"DirectoryWithoutAPartitionOfTheLayout", false, {},
         [] {
             // Without korvcfg the directory lacks partition 5 of the layout: the lookup logs the
             // unknown name and the init gives up on it.
             auto entries = ctl::read_fis(7);
             std::erase_if(entries, [](const auto &e) { return e.name == "korvcfg"; });
             ASSERT_TRUE(ctl::write_fis(7, entries));
         },
         -1,
         {"GetIdxByName(<L>): unknown partition name [korvcfg]",
          "UPDTInitPatchInfo(<L>): get idx of partition 5 [korvcfg] fail"}},
        {"NamesIgnoreCase", false, {},
         [] {
             // Only the letter case of zImage's name changes; since the lookup ignores case the
             // init succeeds, and the row for "zImage" holds the directory length with nothing to
             // write.
             auto entries = ctl::read_fis(7);
             for (auto &e : entries)
                 if (e.name == "zImage")
                     e.name = "ZIMAGE";
             ASSERT_TRUE(ctl::write_fis(7, entries));
         },
         0, {}, {{"zImage", {0x1C8A40, 3, 0}}}},
        {"DeviceInfoUnreadable", false, {}, [] { ctl::fail_request("/dev/mtd7", "MEMGETINFO", EIO); }, -1,
         {"KORVMTDGetDeviceInfo(<L>): fail to get mtd size, errno = 5", "UPDTInitPatchInfo(<L>): fail to get device info"}},
    };
}

// One test per InitCase, named by its name field.
class InitPatchInfo : public testing::TestWithParam<InitCase> {};

TEST_P(InitPatchInfo, FillsTheTable)
{
    const InitCase &c = GetParam();
    korvtest::RedBootOptions flash;
    flash.junior = c.junior;
    // Builds the flash and its directory for the chosen size before anything reads them.
    korvtest::build_redboot_flash(flash);
    korvtest::Package package;
    package.images = c.images;
    // The package holds only the case's images.
    korvtest::build_package(package);
    c.setup();
    // Enters the partition layout that matches the flash; the name lookups answer by the layout
    // entered, as Lookups shows by switching it.
    updatertest::enter_layout(c.junior);
    // Read after the setup ran, so the edited directory is what the init is given.
    auto entries = updatertest::read_directory();
    // Clears the builders' lines so the patterns can only match what the call itself logs.
    korvtest::syslog_clear();

    EXPECT_EQ(UPDTInitPatchInfo(entries.data(), static_cast<int>(entries.size())), c.result);
    for (const auto &text : c.syslog)
        EXPECT_TRUE(korvtest::syslog_has_pattern(text)) << text << "\n" << korvtest::syslog_dump();
    // Only a successful init is held to the erase block size.
    if (c.result == 0) {
        EXPECT_EQ(gEraseBlockSize, kBlock);
    }
    // Rows are found by exact name, the table holding the layout's names; with a duplicate the
    // last match wins.
    for (const auto &[part, row] : c.rows) {
        const UPDTPATCHINFO *e = nullptr;
        for (int i = 0; i < gnPartition; ++i)
            if (part == gPatchInfo[i].name)
                e = &gPatchInfo[i];
        ASSERT_TRUE(e) << part;
        EXPECT_EQ(e->datalen, row[0]) << part;
        EXPECT_EQ(e->balance, row[1]) << part;
        EXPECT_EQ(e->fneedupdate, row[2]) << part;
        // The init books no donations: adjust stays 0 until ErrUPDTAdjustPartitionSize runs.
        EXPECT_EQ(e->adjust, 0) << part;
        // The case-insensitive lookup finds the entry again, so in NamesIgnoreCase "zImage"
        // reaches the entry renamed "ZIMAGE".
        int idx = GetIdxByName(e->name, entries.data(), static_cast<int>(entries.size()));
        ASSERT_GE(idx, 0);
        // Start and size come from the directory entry unchanged.
        EXPECT_EQ(e->start, entries[idx].flash_base) << part;
        EXPECT_EQ(e->size, entries[idx].size) << part;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InitPatchInfo, testing::ValuesIn(InitCases()),
                         [](const auto &info) { return info.param.name; });

TEST(InitPatchInfoArguments, AreChecked)
{
    updatertest::enter_layout(false);
    KORVMTDFISENTRY one {};
    // A null table or a zero count is refused with -1 and the parameter error line.
    EXPECT_EQ(UPDTInitPatchInfo(nullptr, 8), -1);
    EXPECT_EQ(UPDTInitPatchInfo(&one, 0), -1);
    EXPECT_TRUE(korvtest::syslog_has_pattern("UPDTInitPatchInfo(<L>): parameter error "));
}

// ---- the lookups ----

KORVMTDFISENTRY Entry(const std::string &name, uint32_t base = 0, uint32_t size = 0)
{
    // Zeroed first, so a name shorter than the field ends with a NUL.
    KORVMTDFISENTRY e {};
    // Copies at most the field's size; a name that fills the field gets no terminator, which the
    // lookup cases rely on.
    memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name));
    e.flash_base = base;
    e.size = size;
    return e;
}

TEST(Lookups, ByNameIgnoringCase)
{
    updatertest::enter_layout(false);
    // A name of 16 bytes has no NUL: it is read as its 16 bytes and no further.
    std::vector<KORVMTDFISENTRY> dir = {Entry("RedBoot"), Entry("zImageAndMore16b"), Entry("ZIMAGE"), Entry("zimage")};
    // "zImage" matches both "ZIMAGE" at 2 and "zimage" at 3; the first match in directory order is
    // returned.
    EXPECT_EQ(GetIdxByName("zImage", dir.data(), 4), 2);
    // The 16 bytes of the unterminated field match in any letter case.
    EXPECT_EQ(GetIdxByName("zimageandmore16B", dir.data(), 4), 1);
    // One character longer than the field, the name matches nothing and is logged as unknown.
    EXPECT_EQ(GetIdxByName("zImageAndMore16by", dir.data(), 4), -1);
    EXPECT_TRUE(korvtest::syslog_has_pattern("GetIdxByName(<L>): unknown partition name [zImageAndMore16by]"));
    // A count of 2 limits the search to RedBoot and the 16-byte entry, so neither match at 2 or 3
    // is seen.
    EXPECT_EQ(GetIdxByName("zImage", dir.data(), 2), -1);
    EXPECT_EQ(GetIdxByName(nullptr, dir.data(), 4), -1);
    EXPECT_EQ(GetIdxByName("zImage", nullptr, 4), -1);
    EXPECT_TRUE(korvtest::syslog_has_pattern("GetIdxByName(<L>): parameter error"));

    // Device names follow the layout entered; the name's letter case is ignored.
    EXPECT_STREQ(SzUPDTGetDeviceByName("redboot config"), "/dev/mtd6");
    EXPECT_STREQ(SzUPDTGetDeviceByName("AllLib.tgz"), "/dev/mtd3");
    // A prefix of a partition name is no match.
    EXPECT_EQ(SzUPDTGetDeviceByName("AllLib"), nullptr);
    EXPECT_TRUE(korvtest::syslog_has_pattern("SzUPDTGetDeviceByName(<L>): unknown partition name [AllLib]"));
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);
    EXPECT_TRUE(korvtest::syslog_has_pattern("SzUPDTGetDeviceByName(<L>): parameter error"));

    // In the junior layout vendor takes /dev/mtd3, AllLib.tgz's device in the full one, and
    // korvcfg has no device at all.
    updatertest::enter_layout(true);
    EXPECT_STREQ(SzUPDTGetDeviceByName("vendor"), "/dev/mtd3");
    EXPECT_EQ(SzUPDTGetDeviceByName("korvcfg"), nullptr);

    // Fixed partitions are recognised in any letter case.
    for (const char *fixed : {"korvcfg", "VENDOR", "RedBoot Config", "fis directory"})
        EXPECT_EQ(UPDTIsFixedPartition(fixed), 1) << fixed;
    // "FIS Directory2" shows the whole name must match; the empty name is not fixed.
    for (const char *moving : {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "FIS Directory2", ""})
        EXPECT_EQ(UPDTIsFixedPartition(moving), 0) << moving;
    EXPECT_EQ(UPDTIsFixedPartition(nullptr), 0);
}

TEST(Lookups, NeedResizeWhenABalanceIsNegative)
{
    // The sixth field of each row is its balance: 2, 0 and -1.
    UPDTPATCHINFO t[3] = {{"a", "a", 0, 0, 0, 2, 0, 0}, {"b", "b", 0, 0, 0, 0, 0, 0}, {"c", "c", 0, 0, 0, -1, 0, 0}};
    // Only the first count rows are read: 3 reaches the -1, 2 stops before it, and zero or
    // negative counts give 0.
    EXPECT_EQ(UPDTIsNeedResize(t, 3), 1);
    EXPECT_EQ(UPDTIsNeedResize(t, 2), 0);
    EXPECT_EQ(UPDTIsNeedResize(t, 0), 0);
    EXPECT_EQ(UPDTIsNeedResize(t, -1), 0);
}

// ---- the adjustment ----

// One entry as the adjustment sees it: name, balance; start and size follow the 8-partition
// layout of the tree (blocks of 64 KiB from 0xFF800000, RedBoot near the top).
struct Row {
    // Must be a key of kPlaces: Table looks it up with at(), which throws for any other name.
    const char *name;
    // Spare blocks of the partition, negative when its image needs more than it has.
    int32_t balance;
    int32_t fneedupdate = 0;
};

struct Expect {
    // adjust counts blocks received, positive, or given away, negative.
    int32_t balance, adjust;
    uint32_t start, size;
    int32_t fneedupdate;
};

struct AdjustCase {
    std::string name;
    std::vector<Row> rows;
    int result;
    std::vector<Expect> after;  // per row; empty: not looked at
    std::string message = "";   // "<L>": a line number
};

void PrintTo(const AdjustCase &c, std::ostream *os)
{
    *os << c.name;
}

// Places of the 8-partition layout in table order.
const std::map<std::string, std::pair<uint32_t, uint32_t>> kPlaces = {
    {"RedBoot", {0xFFFB0000, 0x40000}},     {"zImage", {0xFF800000, 0x200000}},
    {"rd.gz", {0xFFA00000, 0x300000}},      {"AllLib.tgz", {0xFFD00000, 0x280000}},
    {"vendor", {0xFFF80000, 0x10000}},      {"korvcfg", {0xFFF90000, 0x10000}},
    {"RedBoot Config", {0xFFFA0000, 0x10000}}, {"FIS Directory", {0xFFFF0000, 0x10000}},
};

// In kPlaces the partitions lie end to end: zImage's 32 blocks reach rd.gz at 0xFFA00000, rd.gz's
// 48 reach AllLib.tgz at 0xFFD00000, its 40 reach vendor at 0xFFF80000, three one-block fixed
// partitions reach RedBoot at 0xFFFB0000, and RedBoot's 4 blocks end where the directory starts.
std::vector<UPDTPATCHINFO> Table(const std::vector<Row> &rows)
{
    std::vector<UPDTPATCHINFO> t;
    for (const Row &r : rows) {
        auto [start, size] = kPlaces.at(r.name);
        // Starts with adjust 0 and the fourth field 0, the rest from the row and its place.
        t.push_back({r.name, r.name, start, 0, size, r.balance, 0, r.fneedupdate});
    }
    // An all-zero entry follows the rows; each caller passes rows.size() as the count, so it lies
    // past the rows that count covers.
    t.push_back({});
    return t;
}

std::vector<AdjustCase> AdjustCases()
{
    // Eight rows of balance 0 in kPlaces' table order; with nothing to give or take nothing moves,
    // as NothingToDo expects.
    const std::vector<Row> eight = {{"RedBoot", 0},      {"zImage", 0},  {"rd.gz", 0},          {"AllLib.tgz", 0},
                                    {"vendor", 0},       {"korvcfg", 0}, {"RedBoot Config", 0}, {"FIS Directory", 0}};
    // Copies the eight rows and overrides the balances named; every other row keeps 0.
    auto with = [&](std::map<std::string, int32_t> balances) {
        std::vector<Row> rows = eight;
        for (Row &r : rows)
            if (balances.count(r.name))
                r.balance = balances[r.name];
        return rows;
    };
    // BothBlocksFromTheGreatest: zImage needs 2; AllLib.tgz gives the first (3 > 1) and, still
    // greatest at 2, the second; rd.gz keeps its balance but moves up 2 blocks behind the grown
    // zImage; AllLib.tgz moves up 2 and shrinks by 2, so it still ends at 0xFFF80000 and vendor
    // neither moves nor needs an update.
    constexpr uint32_t b = kBlock;
    // TieGoesToTheEarlierThenTheGreater: on 3 against 3 the first block comes from rd.gz, the
    // earlier row, then AllLib.tgz gives, now 3 against 2. In RedBootNeverGives RedBoot's 9 spare
    // blocks are passed over and rd.gz gives its only one.
    return {
        {"BothBlocksFromTheGreatest", with({{"zImage", -2}, {"rd.gz", 1}, {"AllLib.tgz", 3}}), 0,
         {{0, 0, 0xFFFB0000, 0x40000, 0},
          {0, 2, 0xFF800000, 0x200000 + 2 * b, 1},
          {1, 0, 0xFFA00000 + 2 * b, 0x300000, 1},
          {1, -2, 0xFFD00000 + 2 * b, 0x280000 - 2 * b, 1},
          {0, 0, 0xFFF80000, 0x10000, 0}}},
        {"TieGoesToTheEarlierThenTheGreater", with({{"zImage", -2}, {"rd.gz", 3}, {"AllLib.tgz", 3}}), 0,
         {{0, 0, 0xFFFB0000, 0x40000, 0},
          {0, 2, 0xFF800000, 0x200000 + 2 * b, 1},
          {2, -1, 0xFFA00000 + 2 * b, 0x300000 - b, 1},
          {2, -1, 0xFFD00000 + b, 0x280000 - b, 1}}},
        {"RedBootNeverGives", with({{"RedBoot", 9}, {"rd.gz", 1}, {"zImage", -1}}), 0,
         {{9, 0, 0xFFFB0000, 0x40000, 0}, {0, 1, 0xFF800000, 0x200000 + b, 1}, {0, -1, 0xFFA00000 + b, 0x300000 - b, 1},
          {0, 0, 0xFFD00000, 0x280000, 0}}},
        {"OnlyRedBootAndFixedHaveSpare",
         with({{"RedBoot", 3}, {"vendor", 1}, {"korvcfg", 2}, {"RedBoot Config", 1}, {"FIS Directory", 4},
               {"zImage", -1}}),
         -1, {}, "ErrUPDTAdjustPartitionSize(<L>): negative balance"},
        {"DonorsRunOut", with({{"zImage", -3}, {"rd.gz", 1}, {"AllLib.tgz", 1}}), -1, {},
         "ErrUPDTAdjustPartitionSize(<L>): negative balance"},
        {"ZImageTakesOneFromAllLib", with({{"AllLib.tgz", 3}, {"zImage", -1}}), 0,
         {{0, 0, 0xFFFB0000, 0x40000, 0},
          {0, 1, 0xFF800000, 0x200000 + b, 1},
          {0, 0, 0xFFA00000 + b, 0x300000, 1},
          {2, -1, 0xFFD00000 + b, 0x280000 - b, 1},
          {0, 0, 0xFFF80000, 0x10000, 0},
          {0, 0, 0xFFF90000, 0x10000, 0},
          {0, 0, 0xFFFA0000, 0x10000, 0},
          {0, 0, 0xFFFF0000, 0x10000, 0}}},
        // The blocks are booked for the fixed partition, which stays where it is.
        {"FixedPartitionIsGivenButNotMoved", with({{"vendor", -1}, {"AllLib.tgz", 2}}), 0,
         {{0, 0, 0xFFFB0000, 0x40000, 0},
          {0, 0, 0xFF800000, 0x200000, 0},
          {0, 0, 0xFFA00000, 0x300000, 0},
          {1, -1, 0xFFD00000, 0x280000 - b, 1},
          {0, 1, 0xFFF80000, 0x10000, 0}}},
        {"NothingToDo", eight, 0,
         {{0, 0, 0xFFFB0000, 0x40000, 0}, {0, 0, 0xFF800000, 0x200000, 0}, {0, 0, 0xFFA00000, 0x300000, 0}}},
    };
}

class Adjust : public testing::TestWithParam<AdjustCase> {};

TEST_P(Adjust, MovesBlocksThenPlaces)
{
    const AdjustCase &c = GetParam();
    // No init runs here to set the block size; the expected starts and sizes move by this many
    // bytes per block.
    gEraseBlockSize = kBlock;
    auto t = Table(c.rows);
    // -1 when a negative balance cannot be covered: in OnlyRedBootAndFixedHaveSpare every spare
    // block lies with RedBoot or a fixed partition, and in DonorsRunOut zImage needs 3 where 2 are
    // spare; those cases check only the log.
    EXPECT_EQ(ErrUPDTAdjustPartitionSize(t.data(), static_cast<int>(c.rows.size())), c.result);
    // Rows past after.size() are not compared; ZImageTakesOneFromAllLib lists all eight to show
    // RedBoot and the fixed rows untouched.
    for (size_t i = 0; i < c.after.size(); ++i) {
        SCOPED_TRACE(t[i].name);
        EXPECT_EQ(t[i].balance, c.after[i].balance);
        EXPECT_EQ(t[i].adjust, c.after[i].adjust);
        EXPECT_EQ(t[i].start, c.after[i].start);
        EXPECT_EQ(t[i].size, c.after[i].size);
        // In these cases fneedupdate becomes 1 for each row whose start or size changed, rd.gz
        // only shifted included, and stays 0 for rows left in place, the fixed vendor given a
        // block among them.
        EXPECT_EQ(t[i].fneedupdate, c.after[i].fneedupdate);
    }
    // A successful case leaves its log unchecked.
    if (!c.message.empty()) {
        EXPECT_TRUE(korvtest::syslog_has_pattern(c.message)) << korvtest::syslog_dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Adjust, testing::ValuesIn(AdjustCases()),
                         [](const auto &info) { return info.param.name; });

// The donations one block at a time, the donor chosen afresh for each: the rule the counted
// adjustment must follow exactly, block for block.
bool DonateBlockByBlock(std::vector<UPDTPATCHINFO> &t, int count)
{
    // RedBoot and the fixed partitions never give blocks.
    auto mayDonate = [](const UPDTPATCHINFO &e) {
        return !UPDTIsFixedPartition(e.name) && std::string(e.name) != "RedBoot";
    };
    // Rows are served in table order; each negative row is filled before the next is looked at.
    for (int i = 0; i < count; ++i) {
        while (t[i].balance < 0) {
            int donor = -1;
            // The donor is the other row with the greatest balance; the strict comparison keeps
            // the earlier row on a tie.
            for (int j = 0; j < count; ++j)
                if (j != i && mayDonate(t[j]) && (donor < 0 || t[j].balance > t[donor].balance))
                    donor = j;
            // Stops at the first block no one can give, keeping the donations already made; the
            // counted plan is compared on that partial state too.
            if (donor < 0 || t[donor].balance <= 0)
                return false;
            // Each block moves one unit from the donor's balance and adjust to the receiver's.
            --t[donor].balance, --t[donor].adjust, ++t[i].balance, ++t[i].adjust;
        }
    }
    return true;
}

TEST(AdjustCounted, GivesWhatBlockByBlockWould)
{
    const char *const names[] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor", "korvcfg"};
    // Fixed seed: every run draws the same 400 tables.
    uint32_t seed = 7;
    auto next = [&seed](int range) {
        // The common rand() constants; only the bits from 16 upward are used, the low bits of such
        // a generator repeating with short periods.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>((seed >> 16) % static_cast<uint32_t>(range));
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<Row> rows;
        for (const char *name : names)
            rows.push_back({name, next(13) - 5});
        auto counted = Table(rows);
        auto reference = Table(rows);
        // Of these six rows only zImage, rd.gz and AllLib.tgz may give, RedBoot and the two fixed
        // partitions being excluded.
        bool fits = DonateBlockByBlock(reference, 6);
        // Blocks of 0 bytes: the places stay, only the donations are compared.
        EXPECT_EQ(UPDTAdjustPlan("ErrUPDTAdjustPartitionSize", counted.data(), 6, 0), fits ? 0 : -1);
        // Compared even when the plan fails, so the partial donations must match block for block.
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(counted[i].balance, reference[i].balance) << "round " << round << ", " << rows[i].name;
            EXPECT_EQ(counted[i].adjust, reference[i].adjust) << "round " << round << ", " << rows[i].name;
        }
    }
}

// A 1-byte erase block counts partitions in the millions of blocks: the adjustment is counted,
// not walked block by block.
TEST(AdjustCounted, MillionsOfBlocksAtOnce)
{
    // 1e9 + 8e8 spare blocks cover a need of 1.5e9, all within int32.
    auto t = Table({{"RedBoot", 0}, {"zImage", -1500000000}, {"rd.gz", 1000000000}, {"AllLib.tgz", 800000000}});
    // The counted result only: places are not looked at, the blocks being bytes here.
    EXPECT_EQ(UPDTAdjustPlan("ErrUPDTAdjustPartitionSize", t.data(), 4, 0), 0) << korvtest::syslog_dump();
    EXPECT_EQ(t[1].balance, 0);
    EXPECT_EQ(t[1].adjust, 1500000000);
    // rd.gz gives down to AllLib.tgz's balance and one more (it comes first), then they take turns.
    EXPECT_EQ(t[2].balance, 150000000);
    EXPECT_EQ(t[2].adjust, -850000000);
    EXPECT_EQ(t[3].balance, 150000000);
    EXPECT_EQ(t[3].adjust, -650000000);
}

// ---- the check of the plan after the adjustment ----

struct PlanCase {
    std::string name;
    // Builds and enters the 0x200000 layout instead of the full one.
    bool junior;
    std::map<std::string, int32_t> balances;  // the rest as the tree's layout has them
    int result;
    std::string message;  // "" for a plan that passes
};

void PrintTo(const PlanCase &c, std::ostream *os)
{
    *os << c.name;
}

// GrowingIntoTheNextOfTheSameRow: zImage takes a block from AllLib.tgz and each partition between
// moves up one, so every end still meets the next start and nothing is logged.
// RedBootGrowsOverTheDirectory: RedBoot's 0x40000 bytes become 0x50000 from 0xFFFB0000 and run
// past 0xFFFF0000, where the directory starts.
std::vector<PlanCase> PlanCases()
{
    // Junior: zImage's 0xD0000 bytes grow to 0xE0000 from 0xFFE00000 and reach vendor, which does
    // not move; rd.gz starts one block lower at 0xFFF30000 with 0xC0000 bytes and lands on
    // RedBoot. FixedPartitionGivenBlocks: the adjustment books korvcfg's block, and the check
    // refuses it.
    return {
        {"GrowingIntoTheNextOfTheSameRow", false, {{"zImage", -1}, {"AllLib.tgz", 3}}, 0, ""},
        {"RedBootGrowsOverTheDirectory", false, {{"RedBoot", -1}, {"AllLib.tgz", 3}}, -1,
         "ErrUPDTCheckPatchPlan(<L>): partition [RedBoot] at 0xFFFB0000 of 0x00050000 bytes overlaps [FIS Directory]"},
        {"JuniorKernelGrowsOverVendor", true, {{"zImage", -1}, {"rd.gz", 2}}, -1,
         "ErrUPDTCheckPatchPlan(<L>): partition [zImage] at 0xFFE00000 of 0x000E0000 bytes overlaps [vendor]"},
        {"JuniorRamdiskMovesOverRedBoot", true, {{"rd.gz", -1}, {"zImage", 2}}, -1,
         "ErrUPDTCheckPatchPlan(<L>): partition [rd.gz] at 0xFFF30000 of 0x000C0000 bytes overlaps [RedBoot]"},
        {"FixedPartitionGivenBlocks", false, {{"korvcfg", -1}, {"AllLib.tgz", 2}}, -1,
         "ErrUPDTCheckPatchPlan(<L>): the fixed partition [korvcfg] cannot take 1 more erase blocks"},
    };
}

class CheckPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(CheckPlan, RefusesWhatTheFlashCannotHold)
{
    const PlanCase &c = GetParam();
    korvtest::RedBootOptions flash;
    flash.junior = c.junior;
    korvtest::build_redboot_flash(flash);
    // An empty package: every partition keeps its directory length.
    korvtest::build_package({});
    updatertest::enter_layout(c.junior);
    auto entries = updatertest::read_directory();
    int n = static_cast<int>(entries.size());
    // The init fills gPatchInfo and gnPartition, which everything after it uses.
    ASSERT_EQ(UPDTInitPatchInfo(entries.data(), n), 0);
    // Only the named balances are overridden; the others keep what the init computed.
    for (int i = 0; i < gnPartition; ++i)
        if (c.balances.count(gPatchInfo[i].name))
            gPatchInfo[i].balance = c.balances.at(gPatchInfo[i].name);
    // The adjustment must succeed: the check judges the adjusted plan.
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, gnPartition), 0);
    // Clears the adjustment's lines, so only the check's own count.
    korvtest::syslog_clear();
    EXPECT_EQ(ErrUPDTCheckPatchPlan(gPatchInfo, gnPartition, entries.data(), n), c.result);
    if (c.message.empty()) {
        // A plan that passes logs nothing at all.
        EXPECT_TRUE(korvtest::syslog_lines().empty()) << korvtest::syslog_dump();
    } else {
        EXPECT_TRUE(korvtest::syslog_has_pattern(c.message)) << korvtest::syslog_dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckPlan, testing::ValuesIn(PlanCases()),
                         [](const auto &info) { return info.param.name; });

// The flash is what the directory spans: nothing moves below its lowest or beyond its highest byte.
TEST(CheckPlanEdges, LeavingTheFlashAndEmptyPartitions)
{
    updatertest::enter_layout(false);
    // The directory spans 0xFFF00000 up to 0x100000000, the end of FIS Directory: the bounds of
    // the flash for the check.
    std::vector<KORVMTDFISENTRY> dir = {Entry("RedBoot", 0xFFF00000, 0x40000), Entry("zImage", 0xFFF40000, 0xB0000),
                                        Entry("FIS Directory", 0xFFFF0000, 0x10000)};
    // 0xFFF40000 + 0xC0000 = 0x100000000 stays within the flash but covers the directory's
    // 0xFFFF0000.
    UPDTPATCHINFO grown[] = {{"zImage", "zImage", 0xFFF40000, 0, 0xC0000, 0, 1, 1}, {}};
    EXPECT_EQ(ErrUPDTCheckPatchPlan(grown, 1, dir.data(), 3), -1);
    EXPECT_TRUE(korvtest::syslog_has_pattern(
        "ErrUPDTCheckPatchPlan(<L>): partition [zImage] at 0xFFF40000 of 0x000C0000 bytes overlaps [FIS Directory]"));
    // The end, 0x100010000, does not fit in 32 bits, yet the log reports the partition leaving the
    // flash.
    UPDTPATCHINFO beyond[] = {{"zImage", "zImage", 0xFFF40000, 0, 0xD0000, 0, 2, 1}, {}};
    EXPECT_EQ(ErrUPDTCheckPatchPlan(beyond, 1, dir.data(), 3), -1);
    EXPECT_TRUE(korvtest::syslog_has_pattern(
        "ErrUPDTCheckPatchPlan(<L>): partition [zImage] at 0xFFF40000 of 0x000D0000 bytes leaves the flash"));
    // Starts one block below RedBoot's 0xFFF00000, the lowest byte the directory spans.
    UPDTPATCHINFO below[] = {{"zImage", "zImage", 0xFFEF0000, 0, 0xB0000, 0, 0, 1}, {}};
    EXPECT_EQ(ErrUPDTCheckPatchPlan(below, 1, dir.data(), 3), -1);
    EXPECT_TRUE(korvtest::syslog_has_pattern(
        "ErrUPDTCheckPatchPlan(<L>): partition [zImage] at 0xFFEF0000 of 0x000B0000 bytes leaves the flash"));
    // A size of 0 is refused even though its adjust of -11 gives up exactly the 11 blocks of
    // 0xB0000.
    UPDTPATCHINFO empty[] = {{"zImage", "zImage", 0xFFF40000, 0, 0, 0, -11, 1}, {}};
    EXPECT_EQ(ErrUPDTCheckPatchPlan(empty, 1, dir.data(), 3), -1);
    EXPECT_TRUE(korvtest::syslog_has_pattern(
        "ErrUPDTCheckPatchPlan(<L>): partition [zImage] at 0xFFF40000 of 0x00000000 bytes has no erase block"));
    // The directory's own place and size pass.
    UPDTPATCHINFO same[] = {{"zImage", "zImage", 0xFFF40000, 0, 0xB0000, 0, 0, 1}, {}};
    EXPECT_EQ(ErrUPDTCheckPatchPlan(same, 1, dir.data(), 3), 0);
}

}  // namespace
