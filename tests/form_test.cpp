// CGI_save_form on requests that are not multipart: which POST bodies are
// forms, an urlencoded body's fields after the query's, the limits on both,
// HEAD, lengths too large to read, which limit refused, and the texts of the
// result codes.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "support/cgi_test.h"

namespace {

class FormTest : public cgitest::CgiTest {
   protected:
    void TearDown() override {
        CGI_cleanup();
        cgitest::CgiTest::TearDown();
    }
};

constexpr const char *urlencoded = "application/x-www-form-urlencoded";

// Runs CGI_save_form on a POST of `body`, urlencoded unless `type` says
// otherwise, with a declared length of its own where `length` is given.
int post(const std::string &body, const char *length = nullptr, const char *type = urlencoded) {
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_TYPE", type);
    const std::string body_length = std::to_string(body.size());
    cgitest::set_env("CONTENT_LENGTH", length != nullptr ? length : body_length.c_str());
    cgitest::set_stdin(body);
    return CGI_save_form();
}

int get(const char *query) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", query);
    return CGI_save_form();
}

// Each limit at its bound passes and one past it is refused, all or
// nothing, with the limit named; a refused form body is read to its end,
// any other body is left unread.
struct LimitCase {
    const char *name;
    int limit;
    std::uint64_t value;
    const char *query;  // QUERY_STRING, or null
    std::string body;   // a POST's; a GET without one
    const char *type = urlencoded;
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class FormLimitTest : public FormTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FormLimitTest, HoldsAtItsBound) {
    const LimitCase &c = GetParam();
    const auto send = [&c] {
        cgitest::set_env("QUERY_STRING", c.query);
        return c.body.empty() ? get(c.query) : post(c.body, nullptr, c.type);
    };
    const bool form = c.type == urlencoded;
    CGI_set_limit(c.limit, c.value);
    EXPECT_EQ(send(), CGI_OK);
    EXPECT_EQ(CGI_exceeded_limit(), -1);
    CGI_cleanup();
    CGI_set_limit(c.limit, c.value - 1);
    EXPECT_EQ(send(), CGI_ERR_TOO_LARGE);
    cgitest::expect_refused();
    EXPECT_EQ(CGI_exceeded_limit(), c.limit);
    EXPECT_EQ(cgitest::stdin_offset(), form ? static_cast<long>(c.body.size()) : 0L);
    CGI_cleanup();
    EXPECT_EQ(CGI_exceeded_limit(), -1);
}

// A type that no intake reads: its body is left for CGI_read.
constexpr const char *unread_type = "text/plain";

INSTANTIATE_TEST_SUITE_P(
    Form, FormLimitTest,
    ::testing::Values(
        // The body limit is the body's alone.
        LimitCase{"body", CGI_LIMIT_BODY, 11, "q=1", "a=1&b=2&c=3"},
        LimitCase{"body_text", CGI_LIMIT_TEXT, 11, nullptr, "a=1&b=2&c=3"},
        LimitCase{"query_text", CGI_LIMIT_TEXT, 11, "a=1&b=2&c=3", ""},
        // The text limit and the field count hold the query and body
        // together.
        LimitCase{"query_and_body_text", CGI_LIMIT_TEXT, 11, "a=1&b", "c=3&d="},
        LimitCase{"body_fields", CGI_LIMIT_FIELDS, 3, nullptr, "a=1&b=2&c=3"},
        LimitCase{"query_fields", CGI_LIMIT_FIELDS, 3, "a&&c", ""},
        LimitCase{"query_and_body_fields", CGI_LIMIT_FIELDS, 4, "a&b", "c&d"},
        // A value is measured decoded; a body's refused after the query's
        // fields are in the table keeps none of them.
        LimitCase{"body_value", CGI_LIMIT_FIELD, 3, "q=1", "a=1&b=%41%42%43"},
        LimitCase{"query_value", CGI_LIMIT_FIELD, 4, "a=1+2+&b", ""},
        LimitCase{"query_value_of_a_post", CGI_LIMIT_FIELD, 4, "a=1234", "b=1"},
        // A body that is no form is not read, but its query is bounded.
        LimitCase{"query_text_of_unread", CGI_LIMIT_TEXT, 11, "a=1&b=2&c=3", "{}", unread_type},
        LimitCase{"query_fields_of_unread", CGI_LIMIT_FIELDS, 2, "a&b", "{}", unread_type},
        LimitCase{"query_value_of_unread", CGI_LIMIT_FIELD, 2, "a=12", "{}", unread_type}));

// Only a form's body becomes fields: JSON whose strings hold '&' and '='
// must not turn into fields of its own. The media type is matched in any
// case, with or without parameters, and nothing else is it. Every other
// body is left whole for CGI_read, and the query's fields are taken.
struct TypeCase {
    const char *name;
    const char *type;  // CONTENT_TYPE, or null
    bool form;
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

class FormTypeTest : public FormTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(FormTypeTest, OnlyAFormBodyBecomesFields) {
    const TypeCase &c = GetParam();
    const std::string body = R"({"a":"x&b=1"})";
    const std::vector<cgitest::Entry> body_fields = {{R"({"a":"x)", std::nullopt}, {"b", R"(1"})"}};
    for (const char *query : {"from=query", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(query == nullptr ? "no query" : query);
        cgitest::set_env("QUERY_STRING", query);
        ASSERT_EQ(post(body, nullptr, c.type), CGI_OK);
        EXPECT_STREQ(CGI_get_query(), query == nullptr ? "" : query);
        std::vector<cgitest::Entry> table;
        if (query != nullptr) table.push_back({"from", "query"});
        if (c.form) table.insert(table.end(), body_fields.begin(), body_fields.end());
        cgitest::expect_table(table);
        if (!c.form) {
            EXPECT_EQ(cgitest::stdin_offset(), 0L);
            std::string unread(body.size() + 1, '\0');
            unread.resize(CGI_read(unread.data(), unread.size()));
            EXPECT_EQ(unread, body);
        }
        CGI_cleanup();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Form, FormTypeTest,
    ::testing::Values(
        TypeCase{"urlencoded", "application/x-www-form-urlencoded", true},
        TypeCase{"upper_case", "APPLICATION/X-WWW-FORM-URLENCODED", true},
        TypeCase{"mixed_case", "Application/X-Www-Form-UrlEncoded", true},
        TypeCase{"charset", "application/x-www-form-urlencoded; charset=UTF-8", true},
        TypeCase{"charset_unspaced", "application/x-www-form-urlencoded;charset=utf-8", true},
        TypeCase{"space_before_parameters", "application/x-www-form-urlencoded ; charset=UTF-8",
                 true},
        TypeCase{"tab_before_parameters", "application/x-www-form-urlencoded\t;a=b", true},
        TypeCase{"white_space_around", " application/x-www-form-urlencoded ", true},
        TypeCase{"no_type", nullptr, false}, TypeCase{"empty_type", "", false},
        TypeCase{"jsonx", "application/jsonx", false}, TypeCase{"text_plain", "text/plain", false},
        TypeCase{"octet_stream", "application/octet-stream", false},
        TypeCase{"longer_name", "application/x-www-form-urlencodedX", false},
        TypeCase{"longer_subtype", "application/x-www-form-urlencoded-v2", false},
        TypeCase{"shorter_name", "application/x-www-form-urlencode", false},
        TypeCase{"another_word_after", "application/x-www-form-urlencoded json", false},
        TypeCase{"name_as_parameter", "text/plain; x=application/x-www-form-urlencoded", false},
        TypeCase{"near_multipart", "multipart/form-dataX; boundary=b", false},
        TypeCase{"other_multipart", "multipart/mixed; boundary=b", false}));

// A body that is not read needs no length: whatever CONTENT_LENGTH says, or
// without one, the query's fields are taken and nothing is read.
TEST_F(FormTest, ABodyLeftUnreadNeedsNoLength) {
    for (const char *length :
         {static_cast<const char *>(nullptr), "0", "-1", "abc", "99999999999999999999999", "100"}) {
        SCOPED_TRACE(length == nullptr ? "no length" : length);
        cgitest::set_env("REQUEST_METHOD", "POST");
        cgitest::set_env("CONTENT_TYPE", unread_type);
        cgitest::set_env("CONTENT_LENGTH", length);
        cgitest::set_env("QUERY_STRING", "a=1");
        cgitest::set_stdin("{}");
        ASSERT_EQ(CGI_save_form(), CGI_OK);
        cgitest::expect_table({{"a", "1"}});
        EXPECT_EQ(cgitest::stdin_offset(), 0L);
        CGI_cleanup();
    }
    // Without a query there is no field, and the parsed text is empty.
    cgitest::set_env("QUERY_STRING", nullptr);
    ASSERT_EQ(CGI_save_form(), CGI_OK);
    EXPECT_EQ(CGI_number_of_parameters(), 0);
    EXPECT_STREQ(CGI_get_query(), "");
}

// An urlencoded POST keeps its query's fields, first, as a multipart one
// does; CGI_get_query() returns the query, an empty text without one.
TEST_F(FormTest, UrlencodedBodyFieldsFollowTheQuerys) {
    const struct {
        const char *query;
        std::vector<cgitest::Entry> table;
    } cases[] = {
        {"from=query", {{"from", "query"}, {"name", "Ada"}, {"from", "body"}}},
        {"a&b=%41", {{"a", std::nullopt}, {"b", "A"}, {"name", "Ada"}, {"from", "body"}}},
        {"", {{"name", "Ada"}, {"from", "body"}}},
        {nullptr, {{"name", "Ada"}, {"from", "body"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query == nullptr ? "no query" : c.query);
        cgitest::set_env("QUERY_STRING", c.query);
        ASSERT_EQ(post("name=Ada&from=body"), CGI_OK);
        cgitest::expect_table(c.table);
        EXPECT_STREQ(CGI_get_query(), c.query == nullptr ? "" : c.query);
        CGI_cleanup();
    }
    // An injected query makes the request a GET of that text: the body is
    // not read.
    CGI_set_query("k=v");
    ASSERT_EQ(post("name=Ada"), CGI_OK);
    cgitest::expect_table({{"k", "v"}});
    EXPECT_EQ(cgitest::stdin_offset(), 0L);
    CGI_cleanup();
    // A body shorter than its length is refused, the query's fields too.
    cgitest::set_env("QUERY_STRING", "q=1");
    EXPECT_EQ(post("a=1", "10"), CGI_ERR_LENGTH);
    cgitest::expect_refused();
    CGI_cleanup();
    EXPECT_EQ(post("", "0"), CGI_ERR_LENGTH);
    cgitest::expect_refused();
}

// With the defaults, an ordinary big form passes and a flood is refused
// before its body is read.
TEST_F(FormTest, DefaultLimitsHold) {
    std::string form;
    for (int i = 0; i < 900; ++i)
        form += "f" + std::to_string(i) + "=" + std::string(1024, 'v') + "&";
    form.pop_back();
    EXPECT_EQ(post(form), CGI_OK);
    EXPECT_EQ(CGI_number_of_parameters(), 900);
    CGI_cleanup();
    std::string many = "a";
    for (int i = 1; i < 1000; ++i) many += "&a";
    EXPECT_EQ(post(many), CGI_OK);
    EXPECT_EQ(CGI_number_of_parameters(), 1000);
    CGI_cleanup();
    EXPECT_EQ(post(many + "&"), CGI_ERR_TOO_LARGE);
    EXPECT_EQ(CGI_exceeded_limit(), CGI_LIMIT_FIELDS);
    CGI_cleanup();
    EXPECT_EQ(post("a=x", "2097153"), CGI_ERR_TOO_LARGE);
    EXPECT_EQ(CGI_exceeded_limit(), CGI_LIMIT_TEXT);
    EXPECT_EQ(cgitest::stdin_offset(), 3L);
    CGI_cleanup();
    const std::string value(1u << 20, 'v');
    EXPECT_EQ(post("a=" + value), CGI_OK);
    CGI_cleanup();
    EXPECT_EQ(post("a=" + value + "v"), CGI_ERR_TOO_LARGE);
    EXPECT_EQ(CGI_exceeded_limit(), CGI_LIMIT_FIELD);
}

// A length that no size_t or long holds is too large on every target, as a
// 32-bit one sees 10^13; CGI_save_env still refuses it as unusable.
TEST_F(FormTest, LengthsTooLargeToReadAreTooLarge) {
    for (const char *length : {"10000000000000", "99999999999999999999999"}) {
        EXPECT_EQ(post("a=1", length), CGI_ERR_TOO_LARGE) << length;
        EXPECT_EQ(CGI_exceeded_limit(), CGI_LIMIT_BODY) << length;
        CGI_cleanup();
        cgitest::set_env("CONTENT_TYPE", "multipart/form-data; boundary=b");
        cgitest::set_stdin("--b--");
        EXPECT_EQ(CGI_save_form(), CGI_ERR_TOO_LARGE) << length;
        cgitest::expect_refused();
        CGI_cleanup();
    }
    // Even the largest limit stays below a length no long holds.
    CGI_set_limit(CGI_LIMIT_BODY, UINT64_MAX);
    CGI_set_limit(CGI_LIMIT_TEXT, UINT64_MAX);
    EXPECT_EQ(post("a=1", "99999999999999999999999"), CGI_ERR_TOO_LARGE);
    CGI_cleanup();
    EXPECT_EQ(CGI_save_env(), CGI_ERR_LENGTH);
}

TEST_F(FormTest, HeadIsReadAsGet) {
    cgitest::set_env("REQUEST_METHOD", "HEAD");
    cgitest::set_env("QUERY_STRING", "a=1");
    cgitest::set_env("CONTENT_LENGTH", "3");
    cgitest::set_stdin("b=2");
    ASSERT_EQ(CGI_save_form(), CGI_OK);
    cgitest::expect_table({{"a", "1"}});
    EXPECT_EQ(cgitest::stdin_offset(), 0L);
    CGI_cleanup();
    cgitest::set_env("QUERY_STRING", nullptr);
    ASSERT_EQ(CGI_save_form(), CGI_OK);
    EXPECT_EQ(CGI_number_of_parameters(), 0);
    CGI_cleanup();
    // The 1.0 intake knows GET and POST only.
    EXPECT_EQ(CGI_save_env(), CGI_ERR_METHOD);
}

TEST_F(FormTest, EveryCodeHasATextOfItsOwn) {
    const char *const unknown = CGI_strerror(-1);
    ASSERT_NE(unknown, nullptr);
    std::set<std::string> texts{unknown};
    for (int code : {CGI_OK, CGI_ERR_METHOD, CGI_ERR_LENGTH, CGI_ERR_EMPTY, CGI_ERR_NOMEM,
                     CGI_ERR_TOO_LARGE, CGI_ERR_MALFORMED, CGI_ERR_STORE, CGI_ERR_HEADER,
                     CGI_ERR_ORIGIN, CGI_ERR_MISSING, CGI_ERR_INVALID, CGI_ERR_NO_SPACE}) {
        ASSERT_NE(CGI_strerror(code), nullptr);
        EXPECT_NE(*CGI_strerror(code), '\0') << code;
        EXPECT_TRUE(texts.insert(CGI_strerror(code)).second) << code << ": " << CGI_strerror(code);
    }
    for (int code : {1, 2, 3, 5, 6, 18, 255, INT_MAX, INT_MIN})
        EXPECT_STREQ(CGI_strerror(code), unknown) << code;
    // A refusal by a limit names the limit, each with a text of its own.
    const std::string generic = CGI_strerror(CGI_ERR_TOO_LARGE);
    std::set<std::string> limit_texts;
    for (int limit = CGI_LIMIT_BODY; limit <= CGI_LIMIT_FIELDS; ++limit) {
        CGI_set_limit(limit, 1);
        CGI_set_limit(CGI_LIMIT_BODY, limit == CGI_LIMIT_BODY ? 1 : 0);
        cgitest::set_env("REQUEST_METHOD", "POST");
        cgitest::set_env("CONTENT_TYPE", "multipart/form-data; boundary=b");
        const std::string body =
            "--b\r\nContent-Disposition: form-data; name=ab; filename=f\r\n\r\nxy\r\n"
            "--b\r\nContent-Disposition: form-data; name=ef; filename=g\r\n\r\n\r\n"
            "--b\r\nContent-Disposition: form-data; name=cd\r\n\r\nxy\r\n--b--";
        cgitest::set_env("CONTENT_LENGTH", std::to_string(body.size()).c_str());
        cgitest::set_env("QUERY_STRING", limit == CGI_LIMIT_FIELDS ? "a&b" : nullptr);
        cgitest::set_stdin(body);
        ASSERT_EQ(CGI_save_form(), CGI_ERR_TOO_LARGE) << limit;
        ASSERT_EQ(CGI_exceeded_limit(), limit);
        const std::string text = CGI_strerror(CGI_ERR_TOO_LARGE);
        EXPECT_NE(text, generic);
        EXPECT_TRUE(limit_texts.insert(text).second) << limit << ": " << text;
        EXPECT_EQ(texts.count(text), 0u) << text;
        CGI_cleanup();
        EXPECT_EQ(CGI_strerror(CGI_ERR_TOO_LARGE), generic);
    }
}

// The status that answers each code: what a program sends back when the
// intake, the origin check or a field reader refuses.
TEST_F(FormTest, EveryCodeHasAnHttpStatus) {
    const struct {
        int code;
        int status;
    } cases[] = {
        {CGI_OK, 200},
        {CGI_ERR_METHOD, 405},
        {CGI_ERR_LENGTH, 400},
        {CGI_ERR_EMPTY, 400},
        {CGI_ERR_NOMEM, 503},
        {CGI_ERR_TOO_LARGE, 413},
        {CGI_ERR_MALFORMED, 400},
        {CGI_ERR_STORE, 500},
        {CGI_ERR_HEADER, 500},
        {CGI_ERR_ORIGIN, 403},
        {CGI_ERR_MISSING, 400},
        {CGI_ERR_INVALID, 400},
        {CGI_ERR_NO_SPACE, 507},
        {-1, 500},
        {1, 500},
        {18, 500},
        {INT_MAX, 500},
        {INT_MIN, 500},
    };
    for (const auto &c : cases) EXPECT_EQ(CGI_http_status(c.code), c.status) << c.code;
}

}  // namespace
