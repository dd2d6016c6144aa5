// CGI_split_namval on texts of the caller's own, within the
// caller's contract and beyond it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/cgi_test.h"

namespace {

using cgitest::Entry;
using cgitest::sentinel_byte;
using cgitest::show;

// Stamped into every entry before the call and compared afterwards: the splitter must leave this
// member as it found it.
constexpr std::uint32_t reserved_marker = 0xA5A5A5A5u;

// One call of the splitter: the text and count that go in, and the code and entries that must come
// out.
struct SplitCase {
    const char *name;
    std::string text;
    // Optional rather than a special number, because zero and negative counts are inputs under
    // test themselves.
    std::optional<int> count;  // nullopt: one more than the '&' count, as CGI_save_env passes
    int result = CGI_OK;
    std::vector<Entry> entries;  // expected for the first `count` entries
    // Set where even the entries within the count must keep their sentinels, as for empty text
    // with a count of 1.
    bool writes_nothing = false;
};

void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

// Only the text before the first zero byte counts; without one, find returns npos and substr takes
// it all. "a=1&&b=2" gives 3, but "a=1\0&b=2" gives 1. Line feeds add nothing: "a=1\nb=2&c=3"
// gives 2, which is why its last field is not reached.
int contract_count(const std::string &text) {
    const std::string before_zero = text.substr(0, text.find('\0'));
    return static_cast<int>(std::count(before_zero.begin(), before_zero.end(), '&')) + 1;
}

class SplitTest : public cgitest::CgiTest, public ::testing::WithParamInterface<SplitCase> {};

// Fills an array with sentinels, splits the row's text into it, then checks each entry, the guard
// behind them and the source text before freeing what was allocated.
TEST_P(SplitTest, SplitsAsDocumented) {
    const SplitCase &c = GetParam();
    const int count = c.count.value_or(contract_count(c.text));
    // The entries to fill plus one guard entry behind them; every pointer
    // starts out as a sentinel that shows whether it was written.
    const auto slots = static_cast<std::size_t>(std::max(count, 0)) + 1;
    // A negative count was raised to 0 before the conversion to size_t, so it leaves just the
    // guard entry instead of asking for a huge vector.
    std::vector<CGI_namval> entries(slots,
                                    CGI_namval{reserved_marker, &sentinel_byte, &sentinel_byte});
    // The text sits at the very end of its heap block, so that a read past
    // its terminator is caught by AddressSanitizer.
    cgitest::HeapText text(c.text);

    ASSERT_EQ(CGI_split_namval(text.data(), entries.data(), count), c.result);

    // The comparison includes the terminator, so a splitter that cut the text in place by writing
    // zeros would be noticed.
    EXPECT_EQ(show(text.bytes()), show(c.text + '\0')) << "the text was modified";
    for (std::size_t i = 0; i < slots; ++i) {
        EXPECT_EQ(entries[i].reserved, reserved_marker) << "reserved of entry " << i << " touched";
        // The last slot lies beyond the count given to the splitter, so it must be untouched in
        // every row. With a count of 3 there are four slots, and slot 3 is the guard.
        const bool guard = i + 1 == slots;
        if (guard || c.writes_nothing) {
            EXPECT_EQ(entries[i].name, &sentinel_byte) << "entry " << i << " written";
            EXPECT_EQ(entries[i].value, &sentinel_byte) << "entry " << i << " written";
            continue;
        }
        // Fatal, since the next lines index the row's list and would read past its end.
        ASSERT_LT(i, c.entries.size()) << "test row lists too few entries";
        EXPECT_EQ(show(cgitest::text_or_null(entries[i].name)), show(c.entries[i].name))
            << "entry " << i;
        EXPECT_EQ(show(cgitest::text_or_null(entries[i].value)), show(c.entries[i].value))
            << "entry " << i;
    }
    // Rows that write nothing list no entries even when their count is 1, so the sizes are
    // compared only for the others.
    if (!c.writes_nothing) {
        EXPECT_EQ(c.entries.size(), slots - 1) << "test row lists too many entries";
    }
    // Every name and value is a separate heap text, distinct from the others.
    for (std::size_t i = 0; i + 1 < slots; ++i) {
        // Compares each name with all earlier ones. Null and sentinel pointers may repeat and are
        // left out; a real text shared by two entries would be freed twice below.
        for (std::size_t j = 0; j < i; ++j) {
            if (entries[i].name != nullptr && entries[i].name != &sentinel_byte) {
                EXPECT_NE(entries[i].name, entries[j].name);
            }
        }
        if (entries[i].name != nullptr && entries[i].value != nullptr &&
            entries[i].value != &sentinel_byte) {
            EXPECT_NE(entries[i].name, entries[i].value);
        }
    }
    // Covers the guard too, so the sentinel's address is passed along: it still stands in
    // untouched entries and is no heap text to free.
    cgitest::free_entries(entries.data(), static_cast<int>(slots), &sentinel_byte);
}

// An entry the splitter never reached. An empty field differs from it by having an empty name
// instead of a null one. Keep this above split_cases, which copies it while being initialized.
const Entry no_field = {std::nullopt, std::nullopt};

// Scanning for a value stops at a line feed, but scanning for a name does not. In "a=1\n\nb=2&c=3"
// the first line feed ends the value "1" and the second becomes part of the next name, "\nb".
// Likewise "a=1\n" gives one entry with count 1, while count 3 reaches an empty field behind the
// line feed.
const SplitCase split_cases[] = {
    // The documented cases, with the count that CGI_save_env passes.
    {.name = "two_pairs", .text = "a=1&b=2", .entries = {{"a", "1"}, {"b", "2"}}},
    {.name = "empty_field_between",
     .text = "a=1&&b=2",
     .entries = {{"a", "1"}, {"", std::nullopt}, {"b", "2"}}},
    {.name = "leading_ampersand", .text = "&a=1", .entries = {{"", std::nullopt}, {"a", "1"}}},
    {.name = "trailing_ampersand", .text = "a=1&", .entries = {{"a", "1"}, {"", std::nullopt}}},
    {.name = "flag_without_value",
     .text = "flag&x=1",
     .entries = {{"flag", std::nullopt}, {"x", "1"}}},
    {.name = "empty_value_is_empty_text", .text = "x=", .entries = {{"x", ""}}},
    {.name = "empty_name", .text = "=v", .entries = {{"", "v"}}},
    {.name = "only_equals", .text = "=", .entries = {{"", ""}}},
    {.name = "only_ampersand", .text = "&", .entries = {{"", std::nullopt}, {"", std::nullopt}}},
    {.name = "first_equals_splits", .text = "a=b=c", .entries = {{"a", "b=c"}}},
    {.name = "both_sides_decoded", .text = "a+b=c%20d", .entries = {{"a b", "c d"}}},
    {.name = "decoded_separators_split_nothing", .text = "k=%26%3D", .entries = {{"k", "&="}}},
    {.name = "decoded_equals_in_name",
     .text = "%3D=%26&%26",
     .entries = {{"=", "&"}, {"&", std::nullopt}}},
    {.name = "trailing_line_feed_dropped",
     .text = "a=1&b=2\n",
     .entries = {{"a", "1"}, {"b", "2"}}},
    {.name = "carriage_return_kept", .text = "a=1\r\n", .entries = {{"a", "1\r"}}},
    {.name = "line_feed_ends_value_last_field_never_scanned",
     .text = "a=1\nb=2&c=3",
     .entries = {{"a", "1"}, {"b", "2"}}},
    {.name = "line_feed_where_name_is_scanned_is_part_of_name",
     .text = "a=1\n\nb=2&c=3",
     .entries = {{"a", "1"}, {"\nb", "2"}}},
    {.name = "line_feed_in_name_is_ordinary", .text = "a\nb=1", .entries = {{"a\nb", "1"}}},
    {.name = "line_feed_in_flag_is_ordinary",
     .text = "a\nb&c",
     .entries = {{"a\nb", std::nullopt}, {"c", std::nullopt}}},
    {.name = "binary_bytes_pass",
     .text = "\x01\xff=\x80\x7f",
     .entries = {{"\x01\xff", "\x80\x7f"}}},
    {.name = "zero_byte_ends_text", .text = std::string("a=1\0&b=2", 8), .entries = {{"a", "1"}}},

    // Each field is decoded on its own: a conversion never reaches into the
    // next field or past a line feed that ended the value.
    {.name = "percent_at_end_of_value", .text = "a=%&b=%4", .entries = {{"a", "%"}, {"b", "%4"}}},
    {.name = "percent_at_end_of_name",
     .text = "a%=1&%4",
     .entries = {{"a%", "1"}, {"%4", std::nullopt}}},
    {.name = "percent_digit_at_field_end",
     .text = "a=%2&b",
     .entries = {{"a", "%2"}, {"b", std::nullopt}}},
    {.name = "percent_space_at_field_end",
     .text = "a=% &4=1",
     .entries = {{"a", "% "}, {"4", "1"}}},
    {.name = "white_space_skip_stops_at_field_end",
     .text = "a=%  \n41&b=1",
     .entries = {{"a", "?"}, {"41", std::nullopt}}},
    {.name = "white_space_skip_within_field", .text = "a=% 41", .entries = {{"a", "A1"}}},
    {.name = "percent_before_line_feed", .text = "a=%\n41", .entries = {{"a", "%"}}},

    // Result codes and counts below 1.
    {.name = "empty_text_gives_8",
     .text = "",
     .count = 1,
     .result = CGI_ERR_EMPTY,
     .writes_nothing = true},
    {.name = "empty_text_with_count_0_gives_8",
     .text = "",
     .count = 0,
     .result = CGI_ERR_EMPTY,
     .writes_nothing = true},
    {.name = "leading_zero_byte_gives_8",
     .text = std::string("\0a=1", 4),
     .count = 1,
     .result = CGI_ERR_EMPTY,
     .writes_nothing = true},
    {.name = "count_0_writes_nothing", .text = "a=1&b=2", .count = 0, .writes_nothing = true},
    {.name = "count_minus_1_writes_nothing", .text = "a=1", .count = -1, .writes_nothing = true},
    {.name = "count_int_min_writes_nothing",
     .text = "a=1",
     .count = INT32_MIN,
     .writes_nothing = true},

    // Fewer entries than fields: only the first ones are filled.
    {.name = "count_below_fields",
     .text = "a=1&b=2&c=3",
     .count = 2,
     .entries = {{"a", "1"}, {"b", "2"}}},
    {.name = "count_1_of_many", .text = "a=1&b=2", .count = 1, .entries = {{"a", "1"}}},

    // Decision: a count beyond the fields stops at the terminator, and the
    // entries not reached are set to null.
    {.name = "count_beyond_single_field",
     .text = "a=1",
     .count = 3,
     .entries = {{"a", "1"}, no_field, no_field}},
    {.name = "count_beyond_flag",
     .text = "a=1&b",
     .count = 4,
     .entries = {{"a", "1"}, {"b", std::nullopt}, no_field, no_field}},
    {.name = "count_beyond_empty_value",
     .text = "a=",
     .count = 3,
     .entries = {{"a", ""}, no_field, no_field}},
    {.name = "count_beyond_trailing_ampersand",
     .text = "a&",
     .count = 4,
     .entries = {{"a", std::nullopt}, {"", std::nullopt}, no_field, no_field}},
    {.name = "count_beyond_reaches_fields_after_line_feed",
     .text = "a=1\nb=2&c=3",
     .count = 4,
     .entries = {{"a", "1"}, {"b", "2"}, {"c", "3"}, no_field}},
    {.name = "count_beyond_trailing_line_feed",
     .text = "a=1\n",
     .count = 3,
     .entries = {{"a", "1"}, {"", std::nullopt}, no_field}},
    {.name = "count_beyond_zero_byte",
     .text = std::string("a=1\0&b=2", 8),
     .count = 3,
     .entries = {{"a", "1"}, no_field, no_field}},
    {.name = "count_far_beyond",
     .text = "x",
     .count = 40,
     .entries =
         [] {
             // Starts with all 40 entries unreached and then fills in the only field, so the row
             // need not spell out 39 nulls.
             std::vector<Entry> e(40, no_field);
             e[0] = {"x", std::nullopt};
             return e;
         }()},
};

INSTANTIATE_TEST_SUITE_P(Split, SplitTest, ::testing::ValuesIn(split_cases),
                         [](const ::testing::TestParamInfo<SplitCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

using SplitMisc = cgitest::CgiTest;

// The splitter is exported for the program's own arrays: it needs no request
// and leaves the request table alone.
TEST_F(SplitMisc, LeavesRequestTableAlone) {
    // A parsed request has to exist first, so that there is a table and a text the splitter could
    // disturb.
    CGI_set_query("q=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    CGI_namval entries[2] = {};
    ASSERT_EQ(CGI_split_namval("a=1&b", entries, 2), CGI_OK);
    cgitest::expect_table({{"q", "1"}});
    EXPECT_STREQ(CGI_get_query(), "q=1");
    // Frees only the texts inside the entries, as the array itself lives on the stack.
    cgitest::free_entries(entries, 2);
}

// Compares 5000 decoded fields one by one. The numbers 41 to 49 are written in decimal but read as
// hexadecimal after the percent sign, giving the letters A to I. The remainder by 9 keeps them in
// that range: the next decimal number, 50, would no longer be the next letter.
TEST_F(SplitMisc, LongTextIsSplitInFull) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "n%" + std::to_string(41 + i % 9) + "=v+" + std::to_string(i) + "&";
    // Removes the last ampersand, which would otherwise add an empty field, so the text has
    // exactly as many fields as the array has entries.
    text.pop_back();
    std::vector<CGI_namval> entries(5000);
    cgitest::HeapText heap(text);
    ASSERT_EQ(CGI_split_namval(heap.data(), entries.data(), 5000), CGI_OK);
    for (int i = 0; i < 5000; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // Builds the expected name from the same remainder. For i = 10 it is 1, so "n%42=v+10"
        // must give the name "nB" and the value "v 10".
        const std::string name = std::string("n") + static_cast<char>(0x41 + i % 9);
        EXPECT_STREQ(entries[index].name, name.c_str());
        EXPECT_STREQ(entries[index].value, ("v " + std::to_string(i)).c_str());
    }
    cgitest::free_entries(entries.data(), 5000);
}

}  // namespace
