// The request's cookie table: HTTP_COOKIE headers as browsers send them and
// as hostile clients might, the lookups, and release by CGI_cleanup.
#include <cstdlib>
#include <string>
#include <vector>

#include "support/cgi_test.h"

namespace {

using cgitest::show;
using cgitest::text_or_null;

struct Cookie {
    std::string name;
    std::string value;
};

struct CookieCase {
    const char *name;
    const char *header;
    std::vector<Cookie> cookies;
};

void PrintTo(const CookieCase &c, std::ostream *os) { *os << c.name; }

class CookieTest : public cgitest::CgiTest, public ::testing::WithParamInterface<CookieCase> {};

// Every accessor agrees with the expected table.
void expect_cookies(const std::vector<Cookie> &expected) {
    const int count = static_cast<int>(expected.size());
    ASSERT_EQ(CGI_number_of_cookies(), count);
    for (int i = 0; i < count; ++i) {
        const CGI_namval *cookie = CGI_get_cookie(i);
        ASSERT_NE(cookie, nullptr) << "cookie " << i;
        const Cookie &want = expected[static_cast<std::size_t>(i)];
        EXPECT_EQ(show(text_or_null(cookie->name)), show(want.name)) << "cookie " << i;
        EXPECT_EQ(show(text_or_null(cookie->value)), show(want.value)) << "cookie " << i;
        EXPECT_EQ(cookie->reserved, 0u);
    }
    for (const int outside : {-1, count, count + 1}) EXPECT_EQ(CGI_get_cookie(outside), nullptr);
    // The first cookie of a name is the one found: the browser sends the
    // most specific path first.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::size_t first = 0;
        while (expected[first].name != expected[i].name) ++first;
        const char *found = CGI_find_cookie(expected[i].name.c_str());
        EXPECT_EQ(show(text_or_null(found)), show(expected[first].value))
            << "CGI_find_cookie(" << show(expected[i].name) << ")";
    }
    EXPECT_EQ(CGI_find_cookie(nullptr), nullptr);
}

TEST_P(CookieTest, SplitsAsBrowsersMean) {
    const CookieCase &c = GetParam();
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("HTTP_COOKIE", c.header);
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    expect_cookies(c.cookies);
    CGI_cleanup();
    expect_cookies({});
}

const CookieCase cookie_cases[] = {
    {"unset", nullptr, {}},
    {"empty", "", {}},
    {"one", "sid=abc123", {{"sid", "abc123"}}},
    {"as_browsers_join_them", "a=1; b=2; c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
    {"without_space", "a=1;b=2", {{"a", "1"}, {"b", "2"}}},
    {"tabs_and_spaces_around", " \ta = 1 \t;\t b=2  ", {{"a", "1"}, {"b", "2"}}},
    {"quotes_removed", "a=\"quoted value\"; b=\"\"", {{"a", "quoted value"}, {"b", ""}}},
    {"one_quote_kept",
     "a=\"open; b=close\"; c=\"",
     {{"a", "\"open"}, {"b", "close\""}, {"c", "\""}}},
    {"inner_quotes_kept", "a=x\"y\"z", {{"a", "x\"y\"z"}}},
    {"no_equals_is_empty_name", "token; a=1", {{"", "token"}, {"a", "1"}}},
    {"empty_name", "=v", {{"", "v"}}},
    {"empty_value", "a=; b=", {{"a", ""}, {"b", ""}}},
    {"equals_in_value_kept", "a=b=c==", {{"a", "b=c=="}}},
    {"not_percent_decoded", "a=%41+b%3D", {{"a", "%41+b%3D"}}},
    {"empty_pairs_skipped", ";; a=1 ;  ; ;b=2;", {{"a", "1"}, {"b", "2"}}},
    {"only_separators", " ; ;; ", {}},
    {"repeated_name_first_wins", "id=inner; id=outer", {{"id", "inner"}, {"id", "outer"}}},
    {"names_are_case_sensitive", "ID=1; id=2", {{"ID", "1"}, {"id", "2"}}},
    {"utf8_and_high_bytes_kept", "n=\xc3\xa9\xff", {{"n", "\xc3\xa9\xff"}}},
    {"control_bytes_kept", "a=x\x01y; b=\x7f", {{"a", "x\x01y"}, {"b", "\x7f"}}},
    {"comma_not_a_separator", "a=1, b=2", {{"a", "1, b=2"}}},
    {"markup_kept_for_the_program_to_escape", "a=<script>", {{"a", "<script>"}}},
};

INSTANTIATE_TEST_SUITE_P(Cookies, CookieTest, ::testing::ValuesIn(cookie_cases),
                         [](const ::testing::TestParamInfo<CookieCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

// The table's bounds: at most 1000 cookies, counted as the table holds
// them (empty pairs are none), in a header of at most 128 KiB. A header over
// either has no cookies at all, as a refused request has none.
struct BoundCase {
    const char *name;
    std::string header;
    int cookies;  // expected count: the header's cookies, or 0
    // The last cookie, when there are any: whole, the table sized for all.
    const char *last_name;
    std::string last_value;
};

void PrintTo(const BoundCase &c, std::ostream *os) { *os << c.name; }

// `count` cookies "c0=0; c1=7; ..." joined by `separator`.
std::string numbered_cookies(int count, const std::string &separator = "; ") {
    std::string header;
    for (int i = 0; i < count; ++i)
        header += (i == 0 ? "" : separator) + "c" + std::to_string(i) + "=" + std::to_string(i * 7);
    return header;
}

std::string repeated(const std::string &piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

constexpr std::size_t header_max = 128u << 10;

const BoundCase bound_cases[] = {
    {"thousand_cookies_kept", numbered_cookies(1000), 1000, "c999", "6993"},
    {"thousand_and_one_give_none", numbered_cookies(1001), 0},
    {"empty_pairs_are_not_counted", ";" + numbered_cookies(1000, "; ;\t;;") + ";  ;", 1000, "c999",
     "6993"},
    {"valueless_pairs_are_counted", repeated("a;", 999) + "b", 1000, "", "b"},
    {"thousand_and_one_valueless_give_none", repeated("a;", 1000) + "b", 0},
    {"flood_of_tiny_pairs_gives_none", repeated("a;", header_max / 2), 0},
    {"header_of_128_KiB_kept", "a=" + std::string(header_max - 2, 'x'), 1, "a",
     std::string(header_max - 2, 'x')},
    {"header_over_128_KiB_gives_none", "a=" + std::string(header_max - 1, 'x'), 0},
    {"blanks_count_toward_the_text", "a=1" + std::string(header_max, ' '), 0},
};

class CookieBoundTest : public cgitest::CgiTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(CookieBoundTest, AllOrNothing) {
    const BoundCase &c = GetParam();
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("HTTP_COOKIE", c.header.c_str());
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    ASSERT_EQ(CGI_number_of_cookies(), c.cookies);
    EXPECT_EQ(CGI_get_cookie(c.cookies), nullptr);
    if (c.cookies == 0) {
        EXPECT_EQ(CGI_get_cookie(0), nullptr);
        EXPECT_EQ(CGI_find_cookie("a"), nullptr);
        EXPECT_EQ(CGI_find_cookie("c0"), nullptr);
    } else {
        const CGI_namval *last = CGI_get_cookie(c.cookies - 1);
        ASSERT_NE(last, nullptr);
        EXPECT_STREQ(last->name, c.last_name);
        EXPECT_TRUE(last->value == c.last_value) << "the last cookie's value differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Cookies, CookieBoundTest, ::testing::ValuesIn(bound_cases),
                         [](const ::testing::TestParamInfo<BoundCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

// The table is taken on first use and is a copy: a program that changes
// its environment afterwards, or a responder that reuses the request's
// memory, changes no cookie.
TEST_F(CookieTest, TableIsACopyOfTheHeader) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("HTTP_COOKIE", "sid=first");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    ASSERT_EQ(CGI_number_of_cookies(), 1);
    cgitest::set_env("HTTP_COOKIE", "sid=second");
    EXPECT_EQ(show(text_or_null(CGI_find_cookie("sid"))), show(std::string("first")));
}

// Cookies come with an accepted request only; a refusal keeps nothing.
TEST_F(CookieTest, RefusedRequestKeepsNoCookies) {
    cgitest::set_env("REQUEST_METHOD", "PUT");
    cgitest::set_env("HTTP_COOKIE", "sid=abc");
    EXPECT_EQ(CGI_save_env(), CGI_ERR_METHOD);
    expect_cookies({});
    CGI_cleanup();
    cgitest::set_env("REQUEST_METHOD", "POST");
    EXPECT_EQ(CGI_save_env(), CGI_ERR_LENGTH);
    expect_cookies({});
}

TEST_F(CookieTest, TakenWithPostAndInjectedQueries) {
    cgitest::set_env("HTTP_COOKIE", "a=1");
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_LENGTH", "3");
    cgitest::set_stdin("x=y");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    expect_cookies({{"a", "1"}});
    CGI_cleanup();
    CGI_set_query("q=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    expect_cookies({{"a", "1"}});
}

// The cookies belong to the request: a second intake without CGI_cleanup
// keeps the table taken, and after CGI_cleanup only an accepted intake
// gives cookies again.
TEST_F(CookieTest, TakenOncePerRequest) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("HTTP_COOKIE", "a=1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    expect_cookies({{"a", "1"}});
    // The parsed text of the first intake is the program's to lose, as in
    // 1.0; the test frees it as CGI_cleanup would have.
    char *first_query = CGI_get_query();
    cgitest::set_env("HTTP_COOKIE", "b=2; c=3");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    std::free(first_query);
    expect_cookies({{"a", "1"}});
    CGI_cleanup();
    expect_cookies({});
    cgitest::set_env("REQUEST_METHOD", "GET");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    cgitest::set_env("REQUEST_METHOD", "DELETE");
    CGI_cleanup();
    ASSERT_EQ(CGI_save_env(), CGI_ERR_METHOD);
    expect_cookies({});
}

}  // namespace
