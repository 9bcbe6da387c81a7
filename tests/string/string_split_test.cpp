/*
 * Tests the functions that split text into a PKORLSZLIST. KORLStrSepNext walks a writable text
 * token by token; KORLStrTok appends the non-empty tokens of a text; KORLStrSep appends every
 * field, empty ones included; and KORLStrSepPair appends a key and a value split at the first '='.
 * The list is passed by address because these calls may move it when it grows, and the List helper
 * frees whatever block it finally points to. One table gives the Tok and Sep results for each
 * text, and other tests cover appending, growth and bad parameters.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_label.h"
#include "korv/error.h"
#include "korv/list.h"
#include "korv/string.h"

namespace {

using Items = std::vector<std::string>;

// The items are copied into strings in index order, so whole lists can be compared with vector
// equality.
Items items(PKORLSZLIST list)
{
    Items v;
    for (int i = 0; i < list->nItem; ++i)
        v.emplace_back(SzKORLSzListGet(list, i));
    return v;
}

// A list freed at the end of the test, whatever moved it.
struct List {
    PKORLSZLIST p = PslKORLSzListAlloc(0);
    ~List() { KORLSzListFree(p); }
};

TEST(KORLStrSepNext, SkipsEmptyTokensAndModifiesText)
{
    // KORLStrSepNext writes into the text, so it must be a writable array.
    char text[] = ",,a,,b c,";
    char *cursor = text;
    Items got;
    // Any byte of ", " counts as a delimiter, runs of delimiters are skipped, and a null return
    // ends the walk.
    while (char *t = KORLStrSepNext(&cursor, ", "))
        got.emplace_back(t);
    EXPECT_EQ(got, (Items{"a", "b", "c"}));
    // Once the last token has been returned, the cursor becomes null, and further calls return
    // null.
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(KORLStrSepNext(&cursor, ","), nullptr);
    // A null cursor address or null delimiters also yield null rather than a failure code.
    EXPECT_EQ(KORLStrSepNext(nullptr, ","), nullptr);
    char *c2 = text;
    EXPECT_EQ(KORLStrSepNext(&c2, nullptr), nullptr);
}

struct SplitCase {
    const char *s;
    const char *delim;
    Items tok;  // KORLStrTok: non-empty tokens
    Items sep;  // KORLStrSep: every field
};

void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << korvtest::label(c.s) << "_by_" << korvtest::label(c.delim);
}

// Here "" gives no tokens but one empty field, and "," gives two empty fields. With an empty
// delimiter set the whole text is a single item.
const SplitCase kSplitCases[] = {
    {",,a,,b,", ",", {"a", "b"}, {"", "", "a", "", "b", ""}},
    {"a,,b", ",", {"a", "b"}, {"a", "", "b"}},
    {"abc", ",", {"abc"}, {"abc"}},
    {"", ",", {}, {""}},
    {",", ",", {}, {"", ""}},
    {"a b\tc", " \t", {"a", "b", "c"}, {"a", "b", "c"}},
    {" a \t b ", " \t", {"a", "b"}, {"", "a", "", "", "b", ""}},
    {"a,b", "", {"a,b"}, {"a,b"}},
    {"x:\xC3\xA9:y", ":", {"x", "\xC3\xA9", "y"}, {"x", "\xC3\xA9", "y"}},
};

class SplitTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, Tok)
{
    const SplitCase &c = GetParam();
    List list;
    // The return value is the number of items this call appended.
    EXPECT_EQ(KORLStrTok(c.s, c.delim, &list.p), static_cast<int>(c.tok.size()));
    EXPECT_EQ(items(list.p), c.tok);
}

TEST_P(SplitTable, Sep)
{
    const SplitCase &c = GetParam();
    List list;
    EXPECT_EQ(KORLStrSep(c.s, c.delim, &list.p), static_cast<int>(c.sep.size()));
    EXPECT_EQ(items(list.p), c.sep);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitTable, testing::ValuesIn(kSplitCases), korvtest::PrintedName());

// Items already in the list stay in front; the text itself is left as it was.
TEST(Splitting, AppendsAfterExistingItems)
{
    List list;
    ASSERT_GE(KORLSzListPush(&list.p, "first"), 0);
    const char text[] = "a,b";
    // The text is const, and the check below confirms it is left as it was.
    EXPECT_EQ(KORLStrTok(text, ",", &list.p), 2);
    EXPECT_EQ(KORLStrSep(text, ",", &list.p), 2);
    EXPECT_EQ(items(list.p), (Items{"first", "a", "b", "a", "b"}));
    EXPECT_STREQ(text, "a,b");
}

// Splitting a long text grows the list; the caller's pointer follows the moved block.
TEST(Splitting, GrowsListThroughCallerPointer)
{
    std::string text;
    Items want;
    for (int i = 0; i < 400; ++i) {
        want.push_back("item" + std::to_string(i));
        text += want.back() + ",";
    }
    // Dropping the trailing comma gives exactly 400 fields. Without it KORLStrSep would append an
    // empty 401st field.
    text.pop_back();
    for (auto fn : {KORLStrTok, KORLStrSep}) {
        List list;
        ASSERT_EQ(fn(text.c_str(), ",", &list.p), 400);
        // A cbSize above KORL_SZLIST_MIN_SIZE shows that the block grew, and list.p was updated to
        // point at it.
        EXPECT_GT(list.p->cbSize, KORL_SZLIST_MIN_SIZE);
        EXPECT_EQ(items(list.p), want);
    }
}

TEST(Splitting, BadParameters)
{
    List list;
    // A list pointer that is itself null is refused, the same as a null address.
    PKORLSZLIST none = nullptr;
    using Fn = int (*)(const char *, const char *, PKORLSZLIST *);
    const struct {
        Fn fn;
        const char *file;
    } fns[] = {{KORLStrTok, "string_tok.cpp"}, {KORLStrSep, "string_sep.cpp"}};
    for (const auto &f : fns) {
        const struct {
            const char *s;
            const char *delim;
            PKORLSZLIST *plist;
        } calls[] = {{nullptr, ",", &list.p}, {"a", nullptr, &list.p}, {"a", ",", nullptr}, {"a", ",", &none}};
        for (const auto &c : calls) {
            KORLErrSet(0);
            EXPECT_EQ(f.fn(c.s, c.delim, c.plist), -1) << f.file;
            EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
            EXPECT_STREQ(KORLErrFileGet(), f.file);
        }
    }
    // None of the refused calls appended anything.
    EXPECT_EQ(list.p->nItem, 0);
}

struct PairCase {
    const char *s;
    int result;
    // appended lists the items present after the call, failed or not.
    Items appended;
};

void PrintTo(const PairCase &c, std::ostream *os)
{
    *os << korvtest::label(c.s);
}

// The key and value lose their surrounding white space and one enclosing pair of quotes, and only
// the first '=' splits, so "k==v" gives "=v". A key that ends up empty, as in "=x" or "\"\"=x",
// fails.
const PairCase kPairCases[] = {
    {" key = \"v=1\" ", 0, {"key", "v=1"}},
    {"a=b", 0, {"a", "b"}},
    {"k=", 0, {"k", ""}},
    {" \"k\" = \"\" ", 0, {"k", ""}},
    {"k==v", 0, {"k", "=v"}},
    {"k = v w ", 0, {"k", "v w"}},
    {"\"=x", 0, {"\"", "x"}},  // a lone quote is kept
    {"=x", -1, {}},
    {" = x", -1, {}},
    {"\"\"=x", -1, {}},
    {"", -1, {}},
    {"key", -1, {"key"}},  // the key is appended before the missing "=" is noticed
    {" \"key\" ", -1, {"key"}},
};

class PairTable : public testing::TestWithParam<PairCase> {};

TEST_P(PairTable, SplitsKeyAndValue)
{
    const PairCase &c = GetParam();
    List list;
    KORLErrSet(0);
    EXPECT_EQ(KORLStrSepPair(c.s, &list.p), c.result);
    EXPECT_EQ(items(list.p), c.appended);
    // A failure is KORL_ERR_BAD_PARAM from string_sep_pair.cpp. A success leaves the error cleared
    // before the call.
    if (c.result < 0) {
        EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
        EXPECT_STREQ(KORLErrFileGet(), "string_sep_pair.cpp");
    } else {
        EXPECT_EQ(KORLErrGet(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PairTable, testing::ValuesIn(kPairCases), korvtest::PrintedName());

TEST(KORLStrSepPair, BadParameters)
{
    List list;
    PKORLSZLIST none = nullptr;
    EXPECT_EQ(KORLStrSepPair(nullptr, &list.p), -1);
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
    EXPECT_EQ(KORLStrSepPair("a=b", nullptr), -1);
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
    EXPECT_EQ(KORLStrSepPair("a=b", &none), -1);
    EXPECT_EQ(KORLErrGet(), KORL_ERR_BAD_PARAM);
    // None of the refused calls appended anything.
    EXPECT_EQ(list.p->nItem, 0);
}

}  // namespace
