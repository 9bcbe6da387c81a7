// How stored account lines and lists are cut: exact and leading fields, empty fields, the rest.
#include <string>
#include <string_view>
#include <vector>

#include "korv_fields.h"
#include "user_test_util.h"

namespace {

// One table row: the line to cut, the field count n it must yield, whether n is exact or a
// minimum, and the fields expected, which are compared only when ok is true.
struct FieldsCase {
    const char *name;
    const char *line;
    int n;
    // With Exact the line must hold exactly n-1 colons. With AtLeast the last field keeps
    // everything after the (n-1)th colon, colons included, as the rows below show.
    korv::FieldCount count;
    bool ok;
    std::vector<std::string> fields;  // when ok
};

using korv::FieldCount;

// For example, "users:x:100:a,b:c:d" with n 4 and AtLeast gives "users", "x", "100" and "a,b:c:d".
// "users:x:100" has only two colons and fails.
const FieldsCase kFieldsCases[] = {
    {"PasswdLine", "alice:x:1030:100:Alice:/home/alice:/bin/sh", 7, FieldCount::Exact, true,
     {"alice", "x", "1030", "100", "Alice", "/home/alice", "/bin/sh"}},
    {"EmptyFieldsCount", "::::::", 7, FieldCount::Exact, true, {"", "", "", "", "", "", ""}},
    {"TrailingColonIsAnEmptyLastField", "smmsp:x:25:", 4, FieldCount::Exact, true, {"smmsp", "x", "25", ""}},
    {"OneFieldTooFew", "alice:x:1030:100:Alice:/home/alice", 7, FieldCount::Exact, false, {}},
    {"OneFieldTooMany", "alice:x:1030:100:Alice:/home/alice:/bin/sh:", 7, FieldCount::Exact, false, {}},
    {"EmptyLineIsOneField", "", 1, FieldCount::Exact, true, {""}},
    {"EmptyLineIsNoGroupLine", "", 4, FieldCount::AtLeast, false, {}},
    {"LastHoldsTheRest", "users:x:100:a,b:c:d", 4, FieldCount::AtLeast, true, {"users", "x", "100", "a,b:c:d"}},
    {"RestMayBeEmpty", "users:x:100:", 4, FieldCount::AtLeast, true, {"users", "x", "100", ""}},
    {"RestWithoutItsColonIsTooShort", "users:x:100", 4, FieldCount::AtLeast, false, {}},
    {"TwoColonsGiveTheUidField", "alice:x:1030", 3, FieldCount::AtLeast, true, {"alice", "x", "1030"}},
};

class AccountFields : public testing::TestWithParam<FieldsCase> {};

TEST_P(AccountFields, Cut)
{
    const FieldsCase &c = GetParam();
    // The line is copied into a std::string so the views that are filled in can be checked to
    // point into its buffer.
    std::string line = c.line;
    // Nine slots leave room for every n in the table, which goes up to 7.
    std::string_view f[9];
    ASSERT_EQ(c.ok, korv::AccountFields(line, c.n, f, c.count));
    // After a failure nothing is expected of f, so no fields are compared.
    if (!c.ok)
        return;
    for (int i = 0; i < c.n; ++i) {
        // c.fields holds exactly n entries in every row whose ok is true.
        EXPECT_EQ(c.fields[static_cast<size_t>(i)], f[i]) << "field " << i;
        // The fields lie in the line itself.
        EXPECT_TRUE(f[i].data() >= line.data() && f[i].data() <= line.data() + line.size()) << "field " << i;
    }
}

// Each instance is named by its row's name, so a failure is reported as, for example, PasswdLine.
INSTANTIATE_TEST_SUITE_P(Cases, AccountFields, testing::ValuesIn(kFieldsCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AccountFieldNumbers, AsTheEntriesReadThem)
{
    std::string line = "a:x:1030:-7::12abc:0:2147483647";
    std::string_view f[8];
    ASSERT_TRUE(korv::AccountFields(line, 8, f));
    EXPECT_EQ(1030, korv::FieldInt(f[2]));
    EXPECT_EQ(-7, korv::FieldInt(f[3]));        // not only digits: atoi up to the ":"
    EXPECT_EQ(0, korv::FieldInt(f[4]));         // empty
    // The same empty field reads 0 through FieldInt but -1 through FieldNumber.
    EXPECT_EQ(-1L, korv::FieldNumber(f[4]));    // an empty number reads -1
    EXPECT_EQ(12, korv::FieldInt(f[5]));
    EXPECT_EQ(0, korv::FieldInt(f[6]));
    EXPECT_EQ(2147483647L, korv::FieldNumber(f[7]));
}

// Every uid and gid of the account files and stores goes through this one reader.
TEST(IdFields, ReadWholeAndInRange)
{
    using korv::IdText;
    // Each row: the field text, whether "-1" may pass, the verdict ReadId must return, and the id
    // it must write when that verdict is Id.
    const struct {
        std::string field;
        bool minusOne;
        IdText read;
        int id;
    } cases[] = {
        {"0", false, IdText::Id, 0},
        {"1031", false, IdText::Id, 1031},
        {"0065536", false, IdText::Id, 65536},
        {"4294967295", false, IdText::Id, -1},  // the device's word
        {"2147483648", false, IdText::Id, INT32_MIN},
        {"-1", true, IdText::Id, -1},           // a domain account's
        {"-1", false, IdText::Bad, 0},
        {"4294967296", false, IdText::Bad, 0},  // atoi made it 0: root's
        {"4294967297", false, IdText::Bad, 0},  // and this 1
        {"18446744073709551617", false, IdText::Bad, 0},
        {"12a", false, IdText::Bad, 0},
        {"-5", false, IdText::Bad, 0},
        {"+7", false, IdText::Bad, 0},
        {" 12", false, IdText::Bad, 0},
        {"12 ", false, IdText::Bad, 0},
        {"0x10", false, IdText::Bad, 0},
        {std::string("10\0" "31", 5), false, IdText::Bad, 0},
        // What atoi reads as no number at all, without a "0" first: the builds' "not a number".
        {"", false, IdText::NotANumber, 0},
        {"abc", false, IdText::NotANumber, 0},
        {"-0", false, IdText::NotANumber, 0},
        {" ", false, IdText::NotANumber, 0},
        {std::string("\0" "12", 3), false, IdText::NotANumber, 0},
    };
    for (const auto &c : cases) {
        // 12345 is a sentinel. Unless ReadId returns Id, it must leave id untouched, which the
        // next check verifies.
        int id = 12345;
        EXPECT_EQ(c.read, korv::ReadId(c.field, &id, c.minusOne)) << c.field;
        EXPECT_EQ(c.read == IdText::Id ? c.id : 12345, id) << c.field;
    }
}

// SplitList keeps empty pieces. An empty string gives one empty piece, a doubled separator gives
// an empty piece between, and a trailing separator gives an empty last piece.
TEST(SplitList, EveryFieldEmptyOnesToo)
{
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), korv::SplitList("a,,b", ','));
    EXPECT_EQ((std::vector<std::string>{""}), korv::SplitList("", ','));
    EXPECT_EQ((std::vector<std::string>{"a", ""}), korv::SplitList("a,", ','));
    // Only the given separator splits, so the colon stays inside the single piece.
    EXPECT_EQ((std::vector<std::string>{"a:b"}), korv::SplitList("a:b", ','));
}

}  // namespace
