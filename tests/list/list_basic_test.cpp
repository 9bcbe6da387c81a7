/*
 * Exercises a string list held in one block whose figures the tests read directly: a 24-byte
 * header, a 4-byte slot per item, and each text's bytes plus its terminator copied downward from
 * the block's end. So a push of "abc" into 512 bytes costs 8 and lands at offset 508. Each test
 * drives the list through the public calls, passing the List wrapper's addr() wherever a call may
 * move the block. It then checks the layout with the listtest helpers. Growth doubles the block,
 * gaps read as the shared empty string on the last byte, and bad arguments leave the list as it
 * was with KORL_ERR_BAD_PARAM.
 */
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_label.h"
#include "korv/error.h"
#include "korv/list.h"
#include "list_test_util.h"

using namespace listtest;

namespace {

// A requested size and the block figures expected for it.
struct AllocCase {
    int size;
    int cbSize;
    int cbFree;
};

// Names each case by its size, writing "_neg" for a negative size, since a test name cannot hold a
// minus sign.
void PrintTo(const AllocCase &c, std::ostream *os) { *os << "size" << (c.size < 0 ? "_neg" : "") << std::abs(c.size); }

class AllocFigures : public testing::TestWithParam<AllocCase> {};

TEST_P(AllocFigures, EmptyBlockIsZeroedAndAccounted)
{
    const AllocCase &c = GetParam();
    List l(c.size);
    ASSERT_NE(l.ptr, nullptr);
    EXPECT_EQ(l->cbSize, c.cbSize);
    EXPECT_EQ(l->cbFree, c.cbFree);
    EXPECT_EQ(l->nItem, 0);
    EXPECT_EQ(l->sortMode, 0);
    // An empty block holds no strings, so the low mark sits at the block's end and the empty text
    // on its last byte.
    EXPECT_EQ(l->pLow, c.cbSize);
    EXPECT_EQ(l->pEmpty, c.cbSize - 1);
    EXPECT_TRUE(sound(l.ptr));
    EXPECT_TRUE(freeBytesZero(l.ptr));
}

// Sizes below 512, including 0 and -7, all get 512 bytes, while larger sizes are kept as asked; in
// every row cbFree is cbSize minus 24.
INSTANTIATE_TEST_SUITE_P(Sizes, AllocFigures,
                         testing::Values(AllocCase{100, 512, 488}, AllocCase{0, 512, 488}, AllocCase{-7, 512, 488},
                                         AllocCase{512, 512, 488}, AllocCase{513, 513, 489},
                                         AllocCase{4096, 4096, 4072}),
                         korvtest::PrintedName());

TEST(ListPush, CostsTheCopyAndOneSlot)
{
    List l(100);
    EXPECT_EQ(KORLSzListPush(l.addr(), "abc"), 0);
    // "abc" takes 4 bytes and its slot 4, so 488 - 8 = 480; "de" then takes 3 more bytes and a
    // slot, landing at 505 with 473 free.
    EXPECT_EQ(l->cbFree, 480);
    EXPECT_EQ(l->nItem, 1);
    EXPECT_EQ(l->pLow, 508);
    EXPECT_EQ(itemOffset(l.ptr, 0), 508);  // strings grow down from the block's end
    EXPECT_EQ(KORLSzListPush(l.addr(), "de"), 1);
    EXPECT_EQ(itemOffset(l.ptr, 1), 505);
    EXPECT_EQ(l->cbFree, 473);
    EXPECT_EQ(items(l.ptr), (Texts{"abc", "de"}));
    EXPECT_TRUE(sound(l.ptr));
}

TEST(ListInsert, PastTheEndLeavesGapsThatCompactDrops)
{
    List l;
    // Inserting at 3 into an empty list adds slots 0 to 2 as gaps: four slots of 4 bytes plus 2
    // bytes for "x" use 18.
    EXPECT_EQ(KORLSzListInsert(l.addr(), 3, "x"), 3);
    EXPECT_EQ(l->nItem, 4);
    EXPECT_EQ(l->cbFree, 488 - (2 + 16));
    EXPECT_EQ(items(l.ptr), (Texts{"<gap>", "<gap>", "<gap>", "x"}));
    // A gap reads as the shared empty string, the block's last byte.
    EXPECT_STREQ(SzKORLSzListGet(l.ptr, 0), "");
    EXPECT_EQ(SzKORLSzListGet(l.ptr, 1), reinterpret_cast<char *>(l.ptr) + 511);
    EXPECT_TRUE(sound(l.ptr));

    // Compacting drops the three gap slots and gives back their 12 bytes, leaving one slot and the
    // copy of "x".
    KORLSzListCompact(l.ptr);
    EXPECT_EQ(items(l.ptr), (Texts{"x"}));
    EXPECT_EQ(l->cbFree, 488 - 2 - 4);
    EXPECT_TRUE(sound(l.ptr));
    EXPECT_TRUE(freeBytesZero(l.ptr));
}

TEST(ListInsert, InsideMovesTheLaterItems)
{
    List l;
    pushAll(l, {"a", "c"});
    EXPECT_EQ(KORLSzListInsert(l.addr(), 1, "b"), 1);
    EXPECT_EQ(KORLSzListUnshift(l.addr(), "z"), 0);
    EXPECT_EQ(KORLSzListInsert(l.addr(), 6, "y"), 6);
    EXPECT_EQ(items(l.ptr), (Texts{"z", "a", "b", "c", "<gap>", "<gap>", "y"}));
    // Five texts of 2 bytes each and seven slots, the two gaps included.
    EXPECT_EQ(l->cbFree, 488 - 2 * 5 - 4 * 7);
    EXPECT_TRUE(sound(l.ptr));
}

TEST(ListInsert, ExplicitEmptyStringIsNoGap)
{
    List l;
    pushAll(l, {"x", ""});
    EXPECT_FALSE(isGap(l.ptr, 1));
    // The stored empty text is found at its own index and survives compaction, unlike a gap.
    EXPECT_EQ(KORLSzListFind(l.ptr, ""), 1);
    KORLSzListCompact(l.ptr);
    EXPECT_EQ(items(l.ptr), (Texts{"x", ""}));
}

// The first copy of a block ends on its last byte, the shared empty string: an empty text stored
// first takes one byte more so that it does not turn into a gap.
TEST(ListInsert, EmptyStringStoredFirstIsNoGap)
{
    List l;
    EXPECT_EQ(KORLSzListPush(l.addr(), ""), 0);
    EXPECT_FALSE(isGap(l.ptr, 0));
    // The empty text takes bytes 510 and 511 instead of pointing at the shared byte 511, which
    // would make it read as a gap.
    EXPECT_EQ(itemOffset(l.ptr, 0), 510);
    EXPECT_EQ(l->cbFree, 488 - 2 - 4);
    EXPECT_EQ(KORLSzListPush(l.addr(), "a"), 1);
    EXPECT_EQ(itemOffset(l.ptr, 1), 508);
    EXPECT_EQ(KORLSzListFind(l.ptr, ""), 0);
    // Sorting compacts gaps, so keeping both items here shows the stored empty text is not taken
    // for one.
    KORLSzListSort(l.ptr, 1);
    EXPECT_EQ(items(l.ptr), (Texts{"", "a"}));
    EXPECT_TRUE(sound(l.ptr));

    // The same after emptying, and when the block is expanded.
    KORLSzListRemoveAll(l.ptr);
    // Clears the recorded mode by hand so that the pushes below keep their order instead of being
    // placed by the sort.
    l->sortMode = 0;
    pushAll(l, {"x", ""});
    // Shifting "x" off leaves "" as the only live string, so the expansion copies it first, onto
    // the new block's last bytes.
    ASSERT_NE(SzKORLSzListShift(l.ptr), nullptr);
    l.ptr = PslKORLSzListExpand(l.ptr);
    ASSERT_NE(l.ptr, nullptr);
    EXPECT_FALSE(isGap(l.ptr, 0));
    // In the 1024-byte block the empty text again takes its own two bytes, and cbFree is 1024 - 24
    // - 4 - 2.
    EXPECT_EQ(itemOffset(l.ptr, 0), 1022);
    EXPECT_EQ(l->cbFree, 1000 - 4 - 2);
    EXPECT_TRUE(sound(l.ptr));
    KORLSzListRemoveAll(l.ptr);
    pushAll(l, {""});
    KORLSzListCompact(l.ptr);
    EXPECT_EQ(items(l.ptr), (Texts{""}));
}

// An expansion that leaves no string behind puts the next copy on the block's last bytes again:
// an empty text there must still take its own byte.
TEST(ListInsert, EmptyTextAfterAnExpansionThatLeftNoStringIsNoGap)
{
    List l;
    // Index 119 needs 120 slots, which is 480 bytes; adding 8 for "abcdefg" uses all 488 free
    // bytes.
    ASSERT_EQ(KORLSzListInsert(l.addr(), 119, "abcdefg"), 119);
    ASSERT_EQ(l->cbFree, 0);
    // Removing gives back only the slot, leaving 4 free bytes. The push of "" then does not fit
    // and forces an expansion in which only gaps remain.
    ASSERT_STREQ(SzKORLSzListRemove(l.ptr, 119), "abcdefg");
    EXPECT_EQ(KORLSzListPush(l.addr(), ""), 119);
    EXPECT_EQ(l->cbSize, 1024);
    EXPECT_FALSE(isGap(l.ptr, 119));
    EXPECT_EQ(itemOffset(l.ptr, 119), 1022);
    // 120 slots of 4 bytes and the 2 bytes of the empty text.
    EXPECT_EQ(l->cbFree, 1000 - 4 * 120 - 2);
    EXPECT_EQ(KORLSzListFind(l.ptr, ""), 119);
    EXPECT_TRUE(sound(l.ptr));
}

// One growing call on a list and the index it must return.
struct Step {
    // Which call adds the text: push, unshift, or insert at index 0.
    enum { Push, Unshift, InsertAt0 } op;
    const char *text;
    // The index the call must return.
    int placed;
};

struct PlaceCase {
    const char *name;
    // Sort mode set on the empty list before the steps run.
    int mode;
    std::vector<Step> steps;
    Texts after;
};

void PrintTo(const PlaceCase &c, std::ostream *os) { *os << c.name; }

class SortedPlacement : public testing::TestWithParam<PlaceCase> {};

// A sorted list ignores the caller's index; an equal text goes where the search found its equal.
TEST_P(SortedPlacement, ListPlacesTheCopyItself)
{
    const PlaceCase &c = GetParam();
    List l;
    // Sorting the empty list moves nothing but sets the mode that every later call in the steps
    // follows.
    KORLSzListSort(l.ptr, c.mode);
    for (const Step &s : c.steps) {
        int got = s.op == Step::Push      ? KORLSzListPush(l.addr(), s.text)
                  : s.op == Step::Unshift ? KORLSzListUnshift(l.addr(), s.text)
                                          : KORLSzListInsert(l.addr(), 0, s.text);
        EXPECT_EQ(got, s.placed) << s.text;
    }
    EXPECT_EQ(items(l.ptr), c.after);
    EXPECT_EQ(l->sortMode, c.mode);
    EXPECT_TRUE(sound(l.ptr));
}

// In byte order, "b" inserted at 0 returns 1, next to its equal, and unshifted "d" returns 4, the
// end. Caselessly, "B" returns 1, the index of "b", and goes before it, as the final order A, B, b
// shows.
INSTANTIATE_TEST_SUITE_P(
    Modes, SortedPlacement,
    testing::Values(
        PlaceCase{"ByteOrder", KORL_SZLIST_SORT,
                  {{Step::Push, "b", 0}, {Step::Push, "a", 0}, {Step::Push, "c", 2}, {Step::InsertAt0, "b", 1},
                   {Step::Unshift, "d", 4}},
                  {"a", "b", "b", "c", "d"}},
        PlaceCase{"Caseless", KORL_SZLIST_CASESORT,
                  {{Step::Push, "b", 0}, {Step::Push, "A", 0}, {Step::Push, "c", 2}, {Step::Push, "B", 1}},
                  {"A", "B", "b", "c"}},
        // Only modes 1 and 0x10 place texts; 0x11 keeps the caller's index.
        PlaceCase{"Mode0x11KeepsTheIndex", 0x11,
                  {{Step::Push, "b", 0}, {Step::Push, "a", 1}, {Step::Unshift, "c", 0}},
                  {"c", "b", "a"}}),
    [](const testing::TestParamInfo<PlaceCase> &i) { return std::string(i.param.name); });

TEST(ListInsert, RefusesBadArgumentsAndHugeIndexes)
{
    List l;
    pushAll(l, {"a"});
    // Null list address, null text, negative index and two oversized indexes are each refused.
    // 600000000 slots at 4 bytes would need 2.4 billion bytes, more than an int holds.
    struct {
        PKORLSZLIST *plist;
        int index;
        const char *s;
    } bad[] = {{nullptr, 0, "x"}, {l.addr(), 0, nullptr}, {l.addr(), -1, "x"},
               {l.addr(), INT_MAX, "x"}, {l.addr(), 600000000, "x"}};
    for (const auto &b : bad) {
        KORLErrSet(0);
        EXPECT_EQ(KORLSzListInsert(b.plist, b.index, b.s), -1) << b.index;
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM) << b.index;
    }
    PKORLSZLIST none = nullptr;
    // A null list behind a valid address and a null address both fail.
    EXPECT_EQ(KORLSzListPush(&none, "x"), -1);
    EXPECT_EQ(KORLSzListUnshift(nullptr, "x"), -1);
    EXPECT_EQ(KORLSzListPush(l.addr(), nullptr), -1);
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
    // Nothing was half-inserted.
    EXPECT_EQ(items(l.ptr), (Texts{"a"}));
    // None of the refused calls grew the block.
    EXPECT_EQ(l->cbSize, 512);
    EXPECT_TRUE(sound(l.ptr));
}

struct DoublingCase {
    // Count of 10-character texts pushed, and the block figures expected after them.
    int pushes;
    int cbSize;
    int cbFree;
};

void PrintTo(const DoublingCase &c, std::ostream *os) { *os << c.pushes << "pushes"; }

class Doubling : public testing::TestWithParam<DoublingCase> {};

// 32 pushes use 480 of the 488 bytes. The 33rd does not fit in the 8 left, so the block doubles to
// 1024 with 1000 free, and 1000 - 33 * 15 = 505. At 66 pushes 10 bytes remain, so the 67th doubles
// the block to 2048, leaving 2024 - 67 * 15 = 1019.
TEST_P(Doubling, BlockDoublesWhenFull)
{
    const DoublingCase &c = GetParam();
    List l;
    // Kept to compare against once the block has doubled and moved.
    PKORLSZLIST first = l.ptr;
    for (int i = 0; i < c.pushes; i++) {
        char text[32];
        snprintf(text, sizeof text, "abcdefgh%02d", i % 100);
        ASSERT_EQ(KORLSzListPush(l.addr(), text), i);
    }
    EXPECT_EQ(l->cbSize, c.cbSize);
    EXPECT_EQ(l->cbFree, c.cbFree);
    EXPECT_EQ(l->nItem, c.pushes);
    if (c.cbSize > 512) {
        EXPECT_NE(l.ptr, first);  // the caller's pointer follows the block
    }
    EXPECT_STREQ(SzKORLSzListGet(l.ptr, 0), "abcdefgh00");
    char last[32];
    snprintf(last, sizeof last, "abcdefgh%02d", (c.pushes - 1) % 100);
    EXPECT_STREQ(SzKORLSzListGet(l.ptr, c.pushes - 1), last);
    EXPECT_TRUE(sound(l.ptr));
    EXPECT_TRUE(freeBytesZero(l.ptr));
}

// Each push costs 10 + 1 + 4 bytes.
INSTANTIATE_TEST_SUITE_P(Pushes, Doubling,
                         testing::Values(DoublingCase{32, 512, 8}, DoublingCase{33, 1024, 505},
                                         DoublingCase{66, 1024, 10}, DoublingCase{67, 2048, 1019}),
                         korvtest::PrintedName());

TEST(ListExpand, CopiesOnlyLiveStringsFirstItemHighest)
{
    List l;
    pushAll(l, {"abc", "def", "ghi"});
    ASSERT_STREQ(SzKORLSzListRemove(l.ptr, 1), "def");
    ASSERT_EQ(KORLSzListInsert(l.addr(), 3, "x"), 3);
    // Three 4-byte texts with their slots cost 24, and removing "def" returns only its slot.
    // Inserting at 3 after the removal adds a gap slot and "x": 8 + 2.
    EXPECT_EQ(l->cbFree, 488 - 3 * 8 + 4 - 10);
    l.ptr = PslKORLSzListExpand(l.ptr);
    ASSERT_NE(l.ptr, nullptr);
    EXPECT_EQ(l->cbSize, 1024);
    EXPECT_EQ(l->nItem, 4);
    // The dead "def" is gone: 8 + 8 for the two strings, 4 for the gap, 6 for "x".
    EXPECT_EQ(l->cbFree, 1000 - 8 - 8 - 4 - 6);
    // The gap's offset 1023 is the terminator of "abc", which serves as the new block's shared
    // empty string; "ghi" follows below at 1016.
    EXPECT_EQ(itemOffset(l.ptr, 0), 1020);
    EXPECT_EQ(itemOffset(l.ptr, 1), 1016);
    EXPECT_TRUE(isGap(l.ptr, 2));
    EXPECT_EQ(itemOffset(l.ptr, 2), 1023);
    EXPECT_EQ(items(l.ptr), (Texts{"abc", "ghi", "<gap>", "x"}));
    EXPECT_TRUE(sound(l.ptr));
    EXPECT_TRUE(freeBytesZero(l.ptr));
    KORLErrSet(0);
    EXPECT_EQ(PslKORLSzListExpand(nullptr), nullptr);
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
}

// A text read from the list itself must survive the list's growth.
TEST(ListGrowth, TextFromTheListItselfIsReadBeforeTheOldBlockIsFreed)
{
    List l;
    std::string big(200, 'q');
    // A 200-byte text first, so that copying it later needs more room than the full block has.
    pushAll(l, {big, "short"});
    // "filler" costs 7 bytes and a slot, so the loop stops once another would not fit.
    while (l->cbFree >= 11)
        ASSERT_GE(KORLSzListPush(l.addr(), "filler"), 0);
    ASSERT_EQ(l->cbSize, 512);

    int n = l->nItem;
    // The argument points into the 512-byte block that this very push replaces.
    EXPECT_EQ(KORLSzListPush(l.addr(), SzKORLSzListGet(l.ptr, 0)), n);
    ASSERT_EQ(l->cbSize, 1024);
    EXPECT_EQ(SzKORLSzListGet(l.ptr, l->nItem - 1), big);

    while (l->cbFree >= 11)
        ASSERT_GE(KORLSzListPush(l.addr(), "filler"), 0);
    // Set behaves the same: the 200-byte text cannot fit among the fillers, so the block doubles
    // again while the argument still points into the old one.
    EXPECT_EQ(KORLSzListSet(l.addr(), 1, SzKORLSzListGet(l.ptr, 0)), 1);
    ASSERT_EQ(l->cbSize, 2048);
    EXPECT_EQ(SzKORLSzListGet(l.ptr, 1), big);
    EXPECT_TRUE(sound(l.ptr));
}

// A block past 1 GiB cannot double within 32-bit offsets, so its growth fails without touching
// the pages of either block.
TEST(ListGrowth, FailedExpansionLeavesTheListAsItWas)
{
    // 2^30 + 8 bytes, so doubling would need 2^31 + 16, beyond a 32-bit signed offset.
    List l((1 << 30) + 8);
    ASSERT_NE(l.ptr, nullptr);
    pushAll(l, {"a", "b"});
    PKORLSZLIST before = l.ptr;
    int freeBefore = l->cbFree;
    int pLowBefore = l->pLow;
    int far = freeBefore / 4 + 2;  // its gap slots alone take more than the free bytes
    KORLErrSet(0);
    // The insert forces growth, which fails with KORL_ERR_NO_MEMORY reported from the expansion.
    EXPECT_EQ(KORLSzListInsert(l.addr(), far, "x"), -1);
    EXPECT_EQ(KORLErrGet(), KORL_ERR_NO_MEMORY);
    EXPECT_STREQ(KORLErrFileGet(), "list_expand.cpp");
    // Pointer, free count and low mark are unchanged, so nothing was written before the growth
    // failed.
    EXPECT_EQ(l.ptr, before);
    EXPECT_EQ(l->cbFree, freeBefore);
    EXPECT_EQ(l->pLow, pLowBefore);
    EXPECT_EQ(items(l.ptr), (Texts{"a", "b"}));
    EXPECT_TRUE(sound(l.ptr));
    // The list still takes what fits.
    EXPECT_EQ(KORLSzListPush(l.addr(), "c"), 2);
    EXPECT_EQ(l.ptr, before);
}

// A text replaced by another, whether the item keeps its address, and the expected change in
// cbFree.
struct SetCase {
    const char *before;
    const char *after;
    bool inPlace;
    int freeDelta;
};

void PrintTo(const SetCase &c, std::ostream *os)
{
    *os << korvtest::label(c.before) << "_to_" << korvtest::label(c.after);
}

class SetInPlace : public testing::TestWithParam<SetCase> {};

TEST_P(SetInPlace, ShorterOrEqualKeepsTheAddress)
{
    const SetCase &c = GetParam();
    List l;
    pushAll(l, {"first", c.before, "last"});
    char *old = SzKORLSzListGet(l.ptr, 1);
    int freeBefore = l->cbFree;
    EXPECT_EQ(KORLSzListSet(l.addr(), 1, c.after), 1);
    EXPECT_EQ(SzKORLSzListGet(l.ptr, 1) == old, c.inPlace);
    // An in-place replacement leaves cbFree as it was, even when the new text is shorter. A longer
    // text costs only its fresh copy, so "hello!" costs 7 and no slot. The one-byte stored ""
    // needs a new 2-byte copy for "x".
    EXPECT_EQ(l->cbFree - freeBefore, c.freeDelta);
    EXPECT_EQ(items(l.ptr), (Texts{"first", c.after, "last"}));
    EXPECT_TRUE(sound(l.ptr));
}

INSTANTIATE_TEST_SUITE_P(Texts, SetInPlace,
                         testing::Values(SetCase{"hello", "hi", true, 0}, SetCase{"hello", "HELLO", true, 0},
                                         SetCase{"hello", "", true, 0}, SetCase{"hello", "hello!", false, -7},
                                         SetCase{"", "x", false, -2}),
                         korvtest::PrintedName());

TEST(ListSet, SuffixOfItselfAndGaps)
{
    List l;
    pushAll(l, {"abcdef"});
    // The new text is a shorter suffix of the old one, so it is copied within bytes it overlaps.
    EXPECT_EQ(KORLSzListSet(l.addr(), 0, SzKORLSzListGet(l.ptr, 0) + 2), 0);
    EXPECT_STREQ(SzKORLSzListGet(l.ptr, 0), "cdef");

    // Inserting at 2 leaves index 1 as a gap.
    ASSERT_EQ(KORLSzListInsert(l.addr(), 2, "z"), 2);
    EXPECT_EQ(KORLSzListSet(l.addr(), 1, ""), 1);  // a gap stays a gap
    EXPECT_TRUE(isGap(l.ptr, 1));
    EXPECT_EQ(KORLSzListSet(l.addr(), 1, "y"), 1);
    EXPECT_FALSE(isGap(l.ptr, 1));
    EXPECT_EQ(items(l.ptr), (Texts{"cdef", "y", "z"}));
    EXPECT_TRUE(sound(l.ptr));
}

TEST(ListSet, LongerTextOnAFullListGrowsIt)
{
    List l;
    // "item" costs 5 bytes and a slot, so the loop leaves under 20 bytes free; the 41 bytes of the
    // longer text cannot fit, and the block doubles.
    while (l->cbFree >= 20)
        ASSERT_GE(KORLSzListPush(l.addr(), "item"), 0);
    int n = l->nItem;
    std::string longer(40, 'L');
    EXPECT_EQ(KORLSzListSet(l.addr(), 3, longer.c_str()), 3);
    EXPECT_EQ(l->cbSize, 1024);
    EXPECT_EQ(l->nItem, n);
    EXPECT_EQ(SzKORLSzListGet(l.ptr, 3), longer);
    EXPECT_STREQ(SzKORLSzListGet(l.ptr, 2), "item");
    EXPECT_TRUE(sound(l.ptr));
}

TEST(ListSet, SortedListIsResortedAndTheNewIndexReturned)
{
    List a;
    pushAll(a, {"a", "b", "c"});
    KORLSzListSort(a.ptr, KORL_SZLIST_SORT);
    // Replacing "a" with "d" in a byte-sorted list moves the item to the end and returns 2.
    EXPECT_EQ(KORLSzListSet(a.addr(), 0, "d"), 2);
    EXPECT_EQ(items(a.ptr), (Texts{"b", "c", "d"}));

    List c;
    pushAll(c, {"A", "b", "C"});
    KORLSzListSort(c.ptr, KORL_SZLIST_CASESORT);
    // "C" replaced by "a" ends up after the caselessly equal "A", so its new index is 1.
    EXPECT_EQ(KORLSzListSet(c.addr(), 2, "a"), 1);
    EXPECT_EQ(items(c.ptr), (Texts{"A", "a", "b"}));
}

TEST(ListSet, RefusesBadArguments)
{
    List l;
    pushAll(l, {"a", "b"});
    // Set accepts only existing items, so index 2, one past the end, is refused along with the
    // null and negative arguments.
    struct {
        PKORLSZLIST *plist;
        int index;
        const char *s;
    } bad[] = {{nullptr, 0, "x"}, {l.addr(), 0, nullptr}, {l.addr(), -1, "x"}, {l.addr(), 2, "x"}};
    for (const auto &b : bad) {
        KORLErrSet(0);
        EXPECT_EQ(KORLSzListSet(b.plist, b.index, b.s), -1);
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
        EXPECT_STREQ(KORLErrFileGet(), "list_set.cpp");
    }
    EXPECT_EQ(items(l.ptr), (Texts{"a", "b"}));
}

TEST(ListRemove, ReturnsTheItemAndGivesBackOneSlot)
{
    List l;
    pushAll(l, {"a", "b", "c", "d"});
    int free0 = l->cbFree;
    EXPECT_STREQ(SzKORLSzListRemove(l.ptr, 1), "b");
    // Each removal gives back only the 4-byte slot, not the text's bytes.
    EXPECT_EQ(l->cbFree, free0 + 4);
    char *last = SzKORLSzListPop(l.ptr);
    char *first = SzKORLSzListShift(l.ptr);
    EXPECT_STREQ(last, "d");
    EXPECT_STREQ(first, "a");
    EXPECT_EQ(items(l.ptr), (Texts{"c"}));
    EXPECT_EQ(l->cbFree, free0 + 12);
    EXPECT_TRUE(sound(l.ptr));
    EXPECT_TRUE(freeBytesZero(l.ptr));
    EXPECT_STREQ(SzKORLSzListPop(l.ptr), "c");

    PKORLSZLIST empty = l.ptr;
    // Popping or shifting an empty or a null list returns null with KORL_ERR_BAD_PARAM.
    for (char *(*fn)(PKORLSZLIST) : {SzKORLSzListPop, SzKORLSzListShift}) {
        KORLErrSet(0);
        EXPECT_EQ(fn(empty), nullptr);
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
        KORLErrSet(0);
        EXPECT_EQ(fn(nullptr), nullptr);
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
    }
    pushAll(l, {"x"});
    // Remove refuses -1 and 1, the index one past the single item.
    for (int index : {-1, 1}) {
        KORLErrSet(0);
        EXPECT_EQ(SzKORLSzListRemove(l.ptr, index), nullptr);
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
        EXPECT_STREQ(KORLErrFileGet(), "list_remove.cpp");
    }
}

TEST(ListRemoveAll, EmptiesTheBlockAndKeepsTheMode)
{
    List l;
    pushAll(l, {"b", "a"});
    KORLSzListSort(l.ptr, KORL_SZLIST_SORT);
    // Emptying returns the block to its new-block figures but keeps the recorded sort mode.
    KORLSzListRemoveAll(l.ptr);
    EXPECT_EQ(l->nItem, 0);
    EXPECT_EQ(l->cbFree, 488);
    EXPECT_EQ(l->pLow, 512);
    EXPECT_EQ(l->sortMode, KORL_SZLIST_SORT);
    EXPECT_TRUE(sound(l.ptr));
    EXPECT_TRUE(freeBytesZero(l.ptr));
    // A null list is allowed here.
    KORLSzListRemoveAll(nullptr);
}

TEST(ListGet, RefusesIndexesOutsideTheList)
{
    List l;
    pushAll(l, {"a"});
    EXPECT_STREQ(SzKORLSzListGet(l.ptr, 0), "a");
    for (int index : {-1, 1, INT_MAX}) {
        KORLErrSet(0);
        EXPECT_EQ(SzKORLSzListGet(l.ptr, index), nullptr);
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
        EXPECT_STREQ(KORLErrFileGet(), "list_get.cpp");
    }
    // A null list yields null as well.
    EXPECT_EQ(SzKORLSzListGet(nullptr, 0), nullptr);
}

}  // namespace
