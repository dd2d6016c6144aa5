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

TEST_F(CookieTest, ManyCookies) {
    std::string header;
    std::vector<Cookie> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "c" + std::to_string(i);
        header += (i == 0 ? "" : "; ") + name + "=" + std::to_string(i * 7);
        expected.push_back({name, std::to_string(i * 7)});
    }
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("HTTP_COOKIE", header.c_str());
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    expect_cookies(expected);
}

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
