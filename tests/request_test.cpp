// Request intake and the parameter table, including how hostile
// CONTENT_LENGTH values, short bodies and remembered state are handled.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/cgi_test.h"

namespace {

using cgitest::Entry;
using cgitest::show;

// One request as a web server would start the program, and what the
// library must make of it.
struct RequestCase {
    // It becomes the last part of the GoogleTest test name, so it has to be unique in the table
    // and made of letters, digits and underscores.
    const char *name;
    const char *method = nullptr;  // REQUEST_METHOD; null: unset
    const char *query = nullptr;   // QUERY_STRING; null: unset
    const char *length = nullptr;  // CONTENT_LENGTH; null: unset
    // A std::string rather than a C string, because some bodies hold zero bytes, such as the three
    // bytes of "\0ab".
    std::string body;              // standard input
    // Kept apart from the pointer below because CGI_set_query(nullptr) is a case of its own,
    // different from not calling CGI_set_query at all.
    bool inject = false;           // call CGI_set_query(injected) first
    const char *injected = nullptr;
    int result = CGI_OK;
    // No value means that CGI_get_query() must return null, as the refused rows expect; an empty
    // string means that it must return a terminated empty text.
    std::optional<std::string> parsed;  // CGI_get_query(), zero bytes included
    // Expected entries in order of appearance, duplicates included; std::nullopt stands for a null
    // name or value, which is not the same as "". Refused rows leave it empty.
    std::vector<Entry> table;
    bool reads_stdin = false;  // false: standard input is not touched
};

// GoogleTest finds this by argument lookup and prints the row's name on a failure, instead of a
// dump of the struct's bytes.
void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }

class RequestTest : public cgitest::CgiTest, public ::testing::WithParamInterface<RequestCase> {};

// Runs one row of the table: lay out the environment and standard input, inject if asked, parse
// once, then check the result code, the kept text, the table and whether standard input was
// touched.
TEST_P(RequestTest, ParsesAsDocumented) {
    const RequestCase &c = GetParam();
    cgitest::set_env("REQUEST_METHOD", c.method);
    cgitest::set_env("QUERY_STRING", c.query);
    cgitest::set_env("CONTENT_LENGTH", c.length);
    cgitest::set_stdin(c.body);
    // Comes before CGI_save_env, which picks its source of text at that moment: an injected text
    // has to be in place by then to win over the environment.
    if (c.inject) CGI_set_query(c.injected);

    ASSERT_EQ(CGI_save_env(), c.result);

    const char *parsed = CGI_get_query();
    if (!c.parsed.has_value()) {
        EXPECT_EQ(parsed, nullptr);
    } else {
        // Has to stop the test on failure, since the next check builds a std::string from this
        // pointer, and reads one byte past the expected text to see the terminator.
        ASSERT_NE(parsed, nullptr);
        // cgibuffer holds the text exactly as received, terminated, even
        // where a zero byte inside a body cut the splitting short.
        EXPECT_EQ(show(std::string(parsed, c.parsed->size() + 1)), show(*c.parsed + '\0'));
        // It is the library's own copy, not the caller's or the environment's.
        if (c.inject) {
            EXPECT_NE(parsed, c.injected);
        }
        // Only a variable that is set has an address to compare with; rows without QUERY_STRING
        // skip the check.
        if (std::getenv("QUERY_STRING") != nullptr) {
            EXPECT_NE(parsed, std::getenv("QUERY_STRING"));
        }
    }
    cgitest::expect_table(c.table);
    if (c.result != CGI_OK) cgitest::expect_refused();
    // Checked in one direction: rows with reads_stdin set make no claim about the offset, while
    // the others, accepted or refused, must leave it at 0.
    if (!c.reads_stdin) {
        EXPECT_EQ(cgitest::stdin_offset(), 0) << "standard input was read";
    }
}

// The text is split at '&' and at the first '=' before it is decoded, so "k=%26%3D" stays one
// field with value "&=" and "a=b=c" gives "a" the value "b=c". An '&' at the end opens one more
// field, with an empty name and a null value; a wholly empty text gives no field, but a body
// starting with a zero byte gives one whose name is null too. A line feed ends the splitting or a
// value, while a carriage return stays. Designated initializers must keep the order in which
// RequestCase declares its fields.
const RequestCase request_cases[] = {
    // GET
    {.name = "get_without_query_string_gives_empty_text", .method = "GET", .parsed = ""},
    {.name = "get_with_empty_query_string", .method = "GET", .query = "", .parsed = ""},
    {.name = "get_two_pairs",
     .method = "GET",
     .query = "a=1&b=x%21",
     .parsed = "a=1&b=x%21",
     .table = {{"a", "1"}, {"b", "x!"}}},
    {.name = "get_parsed_text_is_kept_undecoded",
     .method = "GET",
     .query = "a+b=%41%42&c",
     .parsed = "a+b=%41%42&c",
     .table = {{"a b", "AB"}, {"c", std::nullopt}}},
    {.name = "get_duplicate_name_first_wins",
     .method = "GET",
     .query = "a=1&a=2",
     .parsed = "a=1&a=2",
     .table = {{"a", "1"}, {"a", "2"}}},
    {.name = "get_field_without_equals_has_null_value",
     .method = "GET",
     .query = "flag",
     .parsed = "flag",
     .table = {{"flag", std::nullopt}}},
    {.name = "get_every_field_shape",
     .method = "GET",
     .query = "a=1&&=v&x=&k=%26%3D&a=b=c&",
     .parsed = "a=1&&=v&x=&k=%26%3D&a=b=c&",
     .table = {{"a", "1"},
               {"", std::nullopt},
               {"", "v"},
               {"x", ""},
               {"k", "&="},
               {"a", "b=c"},
               {"", std::nullopt}}},
    {.name = "get_ignores_content_length_and_body",
     .method = "GET",
     .query = "q=1",
     .length = "0",
     .body = "a=2",
     .parsed = "q=1",
     .table = {{"q", "1"}}},
    {.name = "get_lone_ampersand",
     .method = "GET",
     .query = "&",
     .parsed = "&",
     .table = {{"", std::nullopt}, {"", std::nullopt}}},

    // Methods other than exactly "GET" and "POST"
    {.name = "no_method_is_refused", .query = "a=1", .result = CGI_ERR_METHOD},
    {.name = "lower_case_get_is_refused",
     .method = "get",
     .query = "a=1",
     .result = CGI_ERR_METHOD},
    {.name = "mixed_case_post_is_refused",
     .method = "Post",
     .length = "3",
     .body = "a=1",
     .result = CGI_ERR_METHOD},
    {.name = "head_is_refused", .method = "HEAD", .query = "a=1", .result = CGI_ERR_METHOD},
    {.name = "put_is_refused", .method = "PUT", .result = CGI_ERR_METHOD},
    {.name = "empty_method_is_refused", .method = "", .result = CGI_ERR_METHOD},
    {.name = "get_with_trailing_space_is_refused", .method = "GET ", .result = CGI_ERR_METHOD},
    {.name = "getx_is_refused", .method = "GETX", .result = CGI_ERR_METHOD},

    // POST: CONTENT_LENGTH
    {.name = "post_without_content_length_is_refused_despite_query",
     .method = "POST",
     .query = "a=1",
     .body = "b=2",
     .result = CGI_ERR_LENGTH},
    {.name = "post_length_0",
     .method = "POST",
     .length = "0",
     .body = "a=1",
     .result = CGI_ERR_LENGTH},
    {.name = "post_length_plus_0",
     .method = "POST",
     .length = "+0",
     .body = "a=1",
     .result = CGI_ERR_LENGTH},
    {.name = "post_length_empty",
     .method = "POST",
     .length = "",
     .body = "a=1",
     .result = CGI_ERR_LENGTH},
    {.name = "post_length_abc",
     .method = "POST",
     .length = "abc",
     .body = "a=1",
     .result = CGI_ERR_LENGTH},
    {.name = "post_length_hex_reads_as_0",
     .method = "POST",
     .length = "0x10",
     .body = "a=1",
     .result = CGI_ERR_LENGTH},
    {.name = "post_length_minus_1",
     .method = "POST",
     .length = "-1",
     .body = "a=1",
     .result = CGI_ERR_LENGTH},
    {.name = "post_length_minus_3_with_query",
     .method = "POST",
     .query = "q=1",
     .length = "-3",
     .result = CGI_ERR_LENGTH},
    {.name = "post_length_overflowing_long",
     .method = "POST",
     .length = "99999999999999999999",
     .body = "a=1",
     .result = CGI_ERR_LENGTH},
    {.name = "post_length_overflowing_long_negative",
     .method = "POST",
     .length = "-99999999999999999999",
     .body = "a=1",
     .result = CGI_ERR_LENGTH},
    {.name = "post_length_leading_space_reads_12",
     .method = "POST",
     .length = " 12",
     .body = "a=1&b=22&c=3",
     .parsed = "a=1&b=22&c=3",
     .table = {{"a", "1"}, {"b", "22"}, {"c", "3"}},
     .reads_stdin = true},
    {.name = "post_length_trailing_letters_reads_12",
     .method = "POST",
     .length = "12abc",
     .body = "a=1&b=22&c=3",
     .parsed = "a=1&b=22&c=3",
     .table = {{"a", "1"}, {"b", "22"}, {"c", "3"}},
     .reads_stdin = true},
    {.name = "post_length_space_plus_12",
     .method = "POST",
     .length = " +12",
     .body = "a=1&b=22&c=3",
     .parsed = "a=1&b=22&c=3",
     .table = {{"a", "1"}, {"b", "22"}, {"c", "3"}},
     .reads_stdin = true},
    {.name = "post_length_tab_and_leading_zero",
     .method = "POST",
     .length = "\t012",
     .body = "a=1&b=22&c=3",
     .parsed = "a=1&b=22&c=3",
     .table = {{"a", "1"}, {"b", "22"}, {"c", "3"}},
     .reads_stdin = true},

    // POST: where the text comes from
    {.name = "post_query_string_wins_and_body_is_not_read",
     .method = "POST",
     .query = "x=1",
     .length = "5",
     .body = "a=1&b",
     .parsed = "x=1",
     .table = {{"x", "1"}}},
    {.name = "post_body",
     .method = "POST",
     .length = "7",
     .body = "a=1&b=2",
     .parsed = "a=1&b=2",
     .table = {{"a", "1"}, {"b", "2"}},
     .reads_stdin = true},
    {.name = "post_road_of_one_request",
     .method = "POST",
     .length = "10",
     .body = "a=1&b=x%21",
     .parsed = "a=1&b=x%21",
     .table = {{"a", "1"}, {"b", "x!"}},
     .reads_stdin = true},
    {.name = "post_empty_query_string_reads_body",
     .method = "POST",
     .query = "",
     .length = "3",
     .body = "a=1",
     .parsed = "a=1",
     .table = {{"a", "1"}},
     .reads_stdin = true},
    {.name = "post_body_longer_than_length_is_cut",
     .method = "POST",
     .length = "3",
     .body = "a=1&b=2",
     .parsed = "a=1",
     .table = {{"a", "1"}},
     .reads_stdin = true},
    {.name = "post_body_starting_with_zero_byte",
     .method = "POST",
     .length = "3",
     .body = std::string("\0ab", 3),
     .parsed = std::string("\0ab", 3),
     .table = {{std::nullopt, std::nullopt}},
     .reads_stdin = true},
    {.name = "post_body_zero_byte_cuts_splitting",
     .method = "POST",
     .length = "9",
     .body = std::string("a=1\0&b=2&", 9),
     .parsed = std::string("a=1\0&b=2&", 9),
     .table = {{"a", "1"}},
     .reads_stdin = true},
    {.name = "post_body_trailing_line_feed_dropped",
     .method = "POST",
     .length = "8",
     .body = "a=1&b=2\n",
     .parsed = "a=1&b=2\n",
     .table = {{"a", "1"}, {"b", "2"}},
     .reads_stdin = true},
    {.name = "post_body_line_feed_ends_value",
     .method = "POST",
     .length = "11",
     .body = "a=1\nb=2&c=3",
     .parsed = "a=1\nb=2&c=3",
     .table = {{"a", "1"}, {"b", "2"}},
     .reads_stdin = true},
    {.name = "post_body_binary_bytes",
     .method = "POST",
     .length = "6",
     .body = "k=\xff\x80\r\n",
     .parsed = "k=\xff\x80\r\n",
     .table = {{"k", "\xff\x80\r"}},
     .reads_stdin = true},

    // Decision: a body shorter than CONTENT_LENGTH is refused.
    {.name = "post_short_body_is_refused",
     .method = "POST",
     .length = "10",
     .body = "a=1",
     .result = CGI_ERR_LENGTH,
     .reads_stdin = true},
    {.name = "post_empty_body_is_refused",
     .method = "POST",
     .length = "1",
     .result = CGI_ERR_LENGTH,
     .reads_stdin = true},
    {.name = "post_body_one_byte_short_is_refused",
     .method = "POST",
     .length = "8",
     .body = "a=1&b=2",
     .result = CGI_ERR_LENGTH,
     .reads_stdin = true},

    // CGI_set_query
    {.name = "injected_query_overrides_post_and_reads_nothing",
     .method = "POST",
     .length = "0",
     .body = "zzzzz",
     .inject = true,
     .injected = "k=v",
     .parsed = "k=v",
     .table = {{"k", "v"}}},
    {.name = "injected_query_overrides_refused_method",
     .method = "HEAD",
     .query = "x=1",
     .inject = true,
     .injected = "a=1&b",
     .parsed = "a=1&b",
     .table = {{"a", "1"}, {"b", std::nullopt}}},
    {.name = "injected_query_without_any_environment",
     .inject = true,
     .injected = "a=%7e",
     .parsed = "a=%7e",
     .table = {{"a", "~"}}},
    {.name = "injected_empty_text",
     .method = "GET",
     .query = "x=1",
     .inject = true,
     .injected = "",
     .parsed = ""},
    {.name = "injected_null_falls_back_to_query_string",
     .method = "POST",
     .query = "q=1",
     .length = "0",
     .inject = true,
     .injected = nullptr,
     .parsed = "q=1",
     .table = {{"q", "1"}}},
    {.name = "injected_null_without_query_string",
     .inject = true,
     .injected = nullptr,
     .parsed = ""},
};

// The rows also fix an order of precedence. A call to CGI_set_query comes first and skips the
// checks of method and length: even with null, a POST of length "0" is accepted and its
// QUERY_STRING parsed, or an empty text if that is unset. Without such a call the method is judged
// first, then for POST the length, so a bad length is refused although a query is present; then a
// non-empty QUERY_STRING wins over the body.
INSTANTIATE_TEST_SUITE_P(Intake, RequestTest, ::testing::ValuesIn(request_cases),
                         [](const ::testing::TestParamInfo<RequestCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

using RequestState = cgitest::CgiTest;

// Nothing is parsed here: the lookups must cope with a table that does not exist yet and answer as
// they do after a refusal.
TEST_F(RequestState, LookupsBeforeParsingSeeEmptyTable) {
    cgitest::expect_refused();
    EXPECT_EQ(CGI_get_value("a"), nullptr);
}

// Parses successfully first, so that the cleanup has a real table to drop; the lookups must then
// behave as if nothing had been parsed.
TEST_F(RequestState, LookupsAfterCleanupSeeEmptyTable) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "a=1&b=2");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    CGI_cleanup();
    cgitest::expect_refused();
    EXPECT_EQ(CGI_get_value("a"), nullptr);
}

// The second call finds what the first one left behind, and must not release the same storage
// again.
TEST_F(RequestState, CleanupTwiceIsHarmless) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "a=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    CGI_cleanup();
    CGI_cleanup();
    cgitest::expect_refused();
}

// An injected text outlives CGI_save_env, so without the cleanup the second parse would give a=1
// again instead of b=2 from the environment.
TEST_F(RequestState, CleanupForgetsInjectedQuery) {
    CGI_set_query("a=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    CGI_cleanup();
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "b=2");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"b", "2"}});
}

// The counterpart of RefusedMethodStaysRefused: the same change from HEAD to GET, but with a
// cleanup between the calls, which makes the library read REQUEST_METHOD anew.
TEST_F(RequestState, CleanupForgetsRememberedMethod) {
    cgitest::set_env("REQUEST_METHOD", "HEAD");
    ASSERT_EQ(CGI_save_env(), CGI_ERR_METHOD);
    CGI_cleanup();
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "a=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"a", "1"}});
}

// A body that starts with a zero byte leaves one entry with a null name. The lookup has to step
// over it rather than compare against it, and must not take null for the empty name "".
TEST_F(RequestState, GetValueSkipsEntriesWithoutName) {
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_LENGTH", "2");
    // The explicit length is needed: built from the literal alone, the string would end at the
    // zero byte and be empty, shorter than the CONTENT_LENGTH of 2.
    cgitest::set_stdin(std::string("\0a", 2));
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    EXPECT_EQ(CGI_get_value(""), nullptr);
    EXPECT_EQ(CGI_get_value("a"), nullptr);
}

// "Name" comes first in the text, so a lookup that ignored case would return "1" for "name" as
// well. "nam" checks that a mere prefix of a name does not match.
TEST_F(RequestState, GetValueIsCaseSensitive) {
    CGI_set_query("Name=1&name=2");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    EXPECT_STREQ(CGI_get_value("name"), "2");
    EXPECT_STREQ(CGI_get_value("Name"), "1");
    EXPECT_EQ(CGI_get_value("NAME"), nullptr);
    EXPECT_EQ(CGI_get_value("nam"), nullptr);
}

// Makes the table grow far beyond the size of a usual form, then looks at both ends of what was
// added last.
TEST_F(RequestState, ManyFields) {
    std::string query;
    for (int i = 0; i < 20000; ++i)
        query += "f" + std::to_string(i) + "=" + std::to_string(i) + "&";
    CGI_set_query(query.c_str());
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    // 20000 pairs, each followed by '&', give 20001 fields, since the last '&' opens an empty one.
    ASSERT_EQ(CGI_number_of_parameters(), 20001);
    EXPECT_STREQ(CGI_get_value("f19999"), "19999");
    char *name = nullptr;
    char *value = nullptr;
    // Indexes start at 0, so 20000 is that last empty field: its name is "" and, with no '=' in
    // it, its value is null.
    CGI_get_name_value_pair(20000, &name, &value);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(value, nullptr);
}

// Decision: lengths whose buffer the heap cannot give (or that do not fit a
// long at all) are refused, with 9 when the allocation failed or 7 when the
// length was refused or the body turned out short; never a crash, an
// overflowing size or a read past a buffer.
TEST_F(RequestState, HugeContentLengthIsRefused) {
    // The values sit at the edges of 32-bit and 64-bit integers: 4294967296 would be 0 if cut to
    // 32 bits, 18446744073709551616 would be 0 if cut to 64, and 9223372036854775807 leaves no
    // room in a 64-bit long for one more byte, the terminator.
    for (const char *length :
         {"2147483647", "2147483648", "4294967295", "4294967296", "9223372036854775807",
          "9223372036854775806", "18446744073709551615", "18446744073709551616"}) {
        SCOPED_TRACE(length);
        // Every round needs a clean start, because the library remembers the method and query of
        // the round before.
        CGI_cleanup();
        cgitest::set_env("REQUEST_METHOD", "POST");
        cgitest::set_env("CONTENT_LENGTH", length);
        cgitest::set_stdin("a=1&b=2");
        const int result = CGI_save_env();
        // Which of the two codes comes back depends on the heap: where it grants a huge buffer,
        // the seven bytes of the body still fall short of the length.
        EXPECT_TRUE(result == CGI_ERR_LENGTH || result == CGI_ERR_NOMEM) << "result " << result;
        cgitest::expect_refused();
    }
}

// CONTENT_LENGTH is read as strtol reads it: white space first, one '+',
// digits, and whatever follows them ignored. The library reads the digits
// itself (strtol and errno cost 88 bytes more on mipsel); this compares
// its reading with strtol's, so that either may stand in for the other.
TEST_F(RequestState, ContentLengthIsReadAsStrtolReadsIt) {
    // The bytes \x85 and \xa0 are spaces in some 8-bit character sets but not in the C locale, so
    // they must not be skipped. Their literals are split before the "3" because a hex escape would
    // otherwise take that digit in as well.
    for (const char *length : {"3",
                               " 3",
                               "\t\n\v\f\r3",
                               "+3",
                               " +3",
                               "03",
                               "00000000000000000003",
                               "3 ",
                               "3abc",
                               "3.9",
                               "3\n",
                               "- 3",
                               "+-3",
                               "++3",
                               "-3",
                               "+ 3",
                               "\x85"
                               "3",
                               "\xa0"
                               "3",
                               "x3",
                               "0x3"}) {
        SCOPED_TRACE(show(std::string(length)));
        CGI_cleanup();
        cgitest::set_env("REQUEST_METHOD", "POST");
        cgitest::set_env("CONTENT_LENGTH", length);
        cgitest::set_stdin("a=1&b=2");
        // strtol gives 0 when it finds no digits, as for "x3", "+-3" or "- 3", and also for "0x3",
        // where it stops at the 'x'. These and the negative "-3" share the refused branch below.
        const long by_strtol = std::strtol(length, nullptr, 10);
        const int result = CGI_save_env();
        if (by_strtol <= 0) {
            EXPECT_EQ(result, CGI_ERR_LENGTH);
            cgitest::expect_refused();
            continue;
        }
        ASSERT_EQ(result, CGI_OK);
        // The body is longer than any length accepted here, so the length of the kept text shows
        // the number the library read: "3.9" must leave "a=1", three bytes. With no zero byte in
        // the body, strlen sees the whole text.
        EXPECT_EQ(std::strlen(CGI_get_query()), static_cast<std::size_t>(by_strtol));
    }
}

// --- Remembered state across two CGI_save_env calls without CGI_cleanup ---
//
// The second call starts a new table without releasing the first, as the
// interface promises; the test keeps the first table and frees it itself.
class RememberedState : public cgitest::CgiTest {
   protected:
    // Call it after a successful CGI_save_env and before the next one, which replaces the
    // library's pointers and would leave the first table out of reach. It copies pointers, not
    // contents, so the table stays usable by the test.
    void keep_first_table() {
        first_table_ = cgidata;
        first_count_ = CGI_number_of_parameters();
        first_buffer_ = CGI_get_query();
    }
    // The entries go first, since they are reached through the array freed after them. The text
    // buffer is a separate allocation. In tests that never call keep_first_table the pointers are
    // still null, and std::free does nothing with them.
    void TearDown() override {
        cgitest::free_entries(first_table_, first_count_);
        std::free(first_table_);
        std::free(first_buffer_);
        cgitest::CgiTest::TearDown();
    }

   private:
    CGI_namval *first_table_ = nullptr;
    int first_count_ = 0;
    char *first_buffer_ = nullptr;
};

// Repeats the same request and expects one entry: had the second call added to the first table,
// there would be two.
TEST_F(RememberedState, SecondCallStartsAFreshTable) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "a=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    keep_first_table();
    CGI_namval *first = cgidata;
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    // The comparison means something because the first table is not freed until TearDown, so the
    // allocator cannot hand out its address again.
    EXPECT_NE(cgidata, first);
    cgitest::expect_table({{"a", "1"}});
}

// A query that was set at the first call is kept for later ones; the changed variable has no
// effect until a cleanup.
TEST_F(RememberedState, QueryStringIsNotReadAgain) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "a=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    keep_first_table();
    cgitest::set_env("QUERY_STRING", "b=2&c=3");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"a", "1"}});
}

// The counterpart of the test above: an unset QUERY_STRING parses as empty text but is not
// remembered as such, so a value set later is picked up.
TEST_F(RememberedState, UnsetQueryStringIsReadAgain) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    EXPECT_STREQ(CGI_get_query(), "");
    keep_first_table();
    cgitest::set_env("QUERY_STRING", "x=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"x", "1"}});
}

// HEAD would be refused if it were read, so the second success shows that the remembered GET was
// used.
TEST_F(RememberedState, MethodIsNotReadAgainAfterSuccess) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "a=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    keep_first_table();
    cgitest::set_env("REQUEST_METHOD", "HEAD");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"a", "1"}});
}

// A refusal is remembered like a success: GET in the environment does not help until CGI_cleanup.
// Neither call builds a table, so there is none to keep.
TEST_F(RememberedState, RefusedMethodStaysRefused) {
    cgitest::set_env("REQUEST_METHOD", "HEAD");
    cgitest::set_env("QUERY_STRING", "a=1");
    ASSERT_EQ(CGI_save_env(), CGI_ERR_METHOD);
    cgitest::set_env("REQUEST_METHOD", "GET");
    ASSERT_EQ(CGI_save_env(), CGI_ERR_METHOD);
    cgitest::expect_refused();
}

// Unset is refused with the same code as HEAD, but leaves nothing to remember, so the next call
// reads the variable and succeeds.
TEST_F(RememberedState, UnsetMethodIsReadAgain) {
    cgitest::set_env("QUERY_STRING", "a=1");
    ASSERT_EQ(CGI_save_env(), CGI_ERR_METHOD);
    cgitest::set_env("REQUEST_METHOD", "GET");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"a", "1"}});
}

// Three calls with one remembered method: no length is refused, "3" reads the body, "0" is refused
// again. The first refusal must leave the body unread, or the second call would find it short.
TEST_F(RememberedState, ContentLengthIsReadAfreshOnEveryPost) {
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_stdin("a=1");
    ASSERT_EQ(CGI_save_env(), CGI_ERR_LENGTH);
    cgitest::set_env("CONTENT_LENGTH", "3");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"a", "1"}});
    keep_first_table();
    cgitest::set_env("CONTENT_LENGTH", "0");
    ASSERT_EQ(CGI_save_env(), CGI_ERR_LENGTH);
    // The refusal also hides the table of the call before; the test still holds that one and frees
    // it in TearDown.
    cgitest::expect_refused();
}

// The first call sees an empty QUERY_STRING and turns to the body, as in the row
// post_empty_query_string_reads_body. The empty string is remembered all the same, and the second
// call parses it as the whole text: the result is OK with no fields.
TEST_F(RememberedState, EmptyQueryStringIsParsedInsteadOfTheBody) {
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("QUERY_STRING", "");
    cgitest::set_env("CONTENT_LENGTH", "3");
    cgitest::set_stdin("a=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"a", "1"}});
    keep_first_table();
    // Fresh input with its offset at 0, so that a second read of the body would show in both the
    // table and the offset.
    cgitest::set_stdin("b=2");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    EXPECT_STREQ(CGI_get_query(), "");
    cgitest::expect_table({});
    EXPECT_EQ(cgitest::stdin_offset(), 0) << "the body was read again";
}

// The variable is removed between the calls, so q=1 can come only from the library's memory. A
// body of the right length is waiting, and must stay unread both times.
TEST_F(RememberedState, PostQueryStringIsRemembered) {
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("QUERY_STRING", "q=1");
    cgitest::set_env("CONTENT_LENGTH", "3");
    cgitest::set_stdin("a=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    keep_first_table();
    cgitest::set_env("QUERY_STRING", nullptr);
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"q", "1"}});
    EXPECT_EQ(cgitest::stdin_offset(), 0);
}

// An injected text is not used up by parsing it: it still wins over a complete GET request set up
// afterwards.
TEST_F(RememberedState, InjectedQuerySurvivesParsing) {
    CGI_set_query("k=v");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    keep_first_table();
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "x=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"k", "v"}});
}

// The first text came from the body, the second from CGI_set_query, which takes effect without a
// cleanup in between.
TEST_F(RememberedState, SetQueryReplacesRememberedQuery) {
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_LENGTH", "3");
    cgitest::set_stdin("a=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    keep_first_table();
    CGI_set_query("b=2");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"b", "2"}});
}

// Null withdraws the injected text, and the next call turns to QUERY_STRING. REQUEST_METHOD is not
// set in this test, and the call succeeds without it.
TEST_F(RememberedState, SetQueryNullClearsInjection) {
    CGI_set_query("k=v");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    keep_first_table();
    CGI_set_query(nullptr);
    cgitest::set_env("QUERY_STRING", "x=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::expect_table({{"x", "1"}});
}

}  // namespace
