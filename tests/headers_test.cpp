// The header emitters: each one's exact bytes in both line-end forms, that
// none of them flushes, and every refusal: CGI_ERR_HEADER with not a byte
// written, for a table of hostile names, values, cookies and URLs.
#include <functional>
#include <string>

#include "support/cgi_test.h"

namespace {

using cgitest::capture_output;
using cgitest::Output;
using cgitest::show;

// One emitter call and the exact bytes it must write. The case is run once per line-end form, so
// only the LF text is spelled out and crlf_form() derives the other from it.
struct HeaderCase {
    const char *name;
    // Gets the form as a flag and returns the emitter's result code; an emitter that returns
    // nothing needs a wrapper such as json_setup() below.
    std::function<int(bool rfc)> emit;
    std::string written;  // LF form; the CR LF form has every "\n" doubled up
};

// GoogleTest finds this through the argument's namespace and prints the case's name in messages
// instead of the raw bytes of the struct, so it has to stay in the same namespace as HeaderCase.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

// The CR LF form of an LF header block. Only the header part changes: the
// redirect's page ends with a plain line feed in both forms.
std::string crlf_form(const std::string &lf_form) {
    // The first blank line ends the headers. For "A: b\n\n<p>\n" it is found at 4, so limit is 6:
    // the line feeds at 4 and 5 get a CR, the one at 9, in the page, does not.
    const std::size_t headers_end = lf_form.find("\n\n");
    // A text without a blank line is all headers, so every line feed in it changes. It needs its
    // own branch because npos + 2 wraps round to 1, which would leave nearly all of them alone.
    const std::size_t limit = headers_end == std::string::npos ? lf_form.size() : headers_end + 2;
    std::string result;
    for (std::size_t i = 0; i < lf_form.size(); ++i) {
        if (lf_form[i] == '\n' && i < limit) result += '\r';
        result += lf_form[i];
    }
    return result;
}

// The TEST_F cases further down use this fixture too. They must not call GetParam(), which has a
// value only in the TEST_P runs.
class HeaderTest : public cgitest::CgiTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderTest, WritesExactBytesWithoutFlushing) {
    const HeaderCase &c = GetParam();
    for (const bool rfc : {false, true}) {
        // -1 is no result code, so a call that never set the result cannot pass for CGI_OK.
        int result = -1;
        // The output is kept in two views: all is everything the call wrote, at_return is what had
        // already come out when the call returned. An emitter that leaves its bytes in the buffer
        // fills the first and leaves the second empty.
        const Output output = capture_output([&] { result = c.emit(rfc); });
        EXPECT_EQ(result, CGI_OK) << (rfc ? "_RFC form" : "LF form");
        EXPECT_EQ(show(output.all), show(rfc ? crlf_form(c.written) : c.written))
            << (rfc ? "_RFC form" : "LF form");
        EXPECT_EQ(show(output.at_return), show(std::string())) << "flushed on its own";
        CGI_cleanup();  // forgets a status written, for the next form
    }
}

// This and the wrappers after it fold each pair of functions into one with a flag, so that a table
// entry states its arguments once and both forms are sure to get the same ones.
int status(bool rfc, int code) { return rfc ? CGI_status_RFC(code) : CGI_status(code); }
int header(bool rfc, const char *name, const char *value) {
    return rfc ? CGI_header_RFC(name, value) : CGI_header(name, value);
}
int set_cookie(bool rfc, const char *name, const char *value, const CGI_cookie *cookie) {
    return rfc ? CGI_set_cookie_RFC(name, value, cookie) : CGI_set_cookie(name, value, cookie);
}
int delete_cookie(bool rfc, const char *name, const CGI_cookie *cookie) {
    return rfc ? CGI_delete_cookie_RFC(name, cookie) : CGI_delete_cookie(name, cookie);
}
int redirect(bool rfc, const char *url) { return rfc ? CGI_redirect_RFC(url) : CGI_redirect(url); }
// The setups return nothing, so this reports CGI_OK itself to fit the signature of
// HeaderCase::emit; for them only the bytes written are really tested.
int json_setup(bool rfc) {
    rfc ? CGI_json_setup_RFC() : CGI_json_setup();
    return CGI_OK;
}

// Each field differs from its default. script_visible is why the expected line has no HttpOnly.
// C++ wants the designators in the order the fields are declared, which is not the order the
// attributes are written in: Path and Domain come before Max-Age.
const CGI_cookie everything = {.max_age = 3600,
                               .path = "/app",
                               .domain = "example.org",
                               .secure = 1,
                               .script_visible = 1,
                               .same_site = CGI_SAME_SITE_STRICT};
// secure is left at 0 on purpose: the expected line still has Secure, because browsers reject
// SameSite=None without it.
const CGI_cookie cross_site = {.same_site = CGI_SAME_SITE_NONE};

// The redirect page up to the opening quote of its link; the cases append the URL twice, as the
// link and as its text. It must stay above the tables that use it, since globals of one source
// file are initialised from top to bottom and a later one would still be unconstructed.
const std::string redirect_page = "<html><head><title>See Other</title></head><body><p><a href=\"";

// The names become test names, so they must be unique and made of letters, digits and underscores.
// A code without a reason phrase of its own gets that of its class, as 299 gets "Successful". In
// the redirect cases the Location header carries the URL as given, while the page has it escaped:
// & becomes &amp; and a quote becomes &quot;.
const HeaderCase header_cases[] = {
    {"status_200", [](bool rfc) { return status(rfc, 200); }, "Status: 200 OK\n"},
    {"status_303", [](bool rfc) { return status(rfc, 303); }, "Status: 303 See Other\n"},
    {"status_403", [](bool rfc) { return status(rfc, 403); }, "Status: 403 Forbidden\n"},
    {"status_404", [](bool rfc) { return status(rfc, 404); }, "Status: 404 Not Found\n"},
    {"status_100_lowest", [](bool rfc) { return status(rfc, 100); }, "Status: 100 Continue\n"},
    {"status_413_current_name", [](bool rfc) { return status(rfc, 413); },
     "Status: 413 Content Too Large\n"},
    {"status_429", [](bool rfc) { return status(rfc, 429); }, "Status: 429 Too Many Requests\n"},
    {"status_500", [](bool rfc) { return status(rfc, 500); },
     "Status: 500 Internal Server Error\n"},
    {"status_511_last_in_table", [](bool rfc) { return status(rfc, 511); },
     "Status: 511 Network Authentication Required\n"},
    {"status_unlisted_1xx", [](bool rfc) { return status(rfc, 199); },
     "Status: 199 Informational\n"},
    {"status_unlisted_2xx", [](bool rfc) { return status(rfc, 299); }, "Status: 299 Successful\n"},
    {"status_unlisted_3xx", [](bool rfc) { return status(rfc, 306); }, "Status: 306 Redirection\n"},
    {"status_unlisted_4xx", [](bool rfc) { return status(rfc, 418); },
     "Status: 418 Client Error\n"},
    {"status_599_highest", [](bool rfc) { return status(rfc, 599); }, "Status: 599 Server Error\n"},
    {"header", [](bool rfc) { return header(rfc, "Cache-Control", "no-store"); },
     "Cache-Control: no-store\n"},
    {"header_empty_value", [](bool rfc) { return header(rfc, "X-Empty", ""); }, "X-Empty: \n"},
    {"header_tab_and_high_bytes",
     [](bool rfc) { return header(rfc, "X-Text", "a\tb \xc3\xa9 \"q\"; x=<y>"); },
     "X-Text: a\tb \xc3\xa9 \"q\"; x=<y>\n"},
    {"header_token_punctuation", [](bool rfc) { return header(rfc, "!#$%&'*+-.^_`|~09azAZ", "v"); },
     "!#$%&'*+-.^_`|~09azAZ: v\n"},
    {"header_long_value",
     [](bool rfc) { return header(rfc, "X-Long", std::string(5000, 'v').c_str()); },
     "X-Long: " + std::string(5000, 'v') + "\n"},
    {"cookie_defaults", [](bool rfc) { return set_cookie(rfc, "sid", "abc123", nullptr); },
     "Set-Cookie: sid=abc123; Path=/; HttpOnly; SameSite=Lax\n"},
    {"cookie_zero_record_is_defaults",
     [](bool rfc) {
         // Zero in a field means its default, so a caller can set just the fields it cares about.
         // In particular max_age 0 writes no Max-Age at all; only the delete functions write
         // Max-Age=0.
         const CGI_cookie zero{};
         return set_cookie(rfc, "sid", "abc123", &zero);
     },
     "Set-Cookie: sid=abc123; Path=/; HttpOnly; SameSite=Lax\n"},
    {"cookie_every_attribute", [](bool rfc) { return set_cookie(rfc, "pref", "x", &everything); },
     "Set-Cookie: pref=x; Path=/app; Domain=example.org; Max-Age=3600; Secure; "
     "SameSite=Strict\n"},
    {"cookie_same_site_none_is_secure",
     [](bool rfc) { return set_cookie(rfc, "t", "1", &cross_site); },
     "Set-Cookie: t=1; Path=/; Secure; HttpOnly; SameSite=None\n"},
    {"cookie_max_age_capped_at_400_days",
     [](bool rfc) {
         // 400 days are 400 * 86400 = 34560000 seconds. A longer age is cut to that and accepted,
         // unlike a negative one, which is refused.
         const CGI_cookie long_lived = {.max_age = 999999999};
         return set_cookie(rfc, "a", "b", &long_lived);
     },
     "Set-Cookie: a=b; Path=/; Max-Age=34560000; HttpOnly; SameSite=Lax\n"},
    {"cookie_empty_value", [](bool rfc) { return set_cookie(rfc, "a", "", nullptr); },
     "Set-Cookie: a=; Path=/; HttpOnly; SameSite=Lax\n"},
    {"cookie_octets",
     [](bool rfc) { return set_cookie(rfc, "a", "!#$%&'()*+-./:<=>?@[]^_`{|}~", nullptr); },
     "Set-Cookie: a=!#$%&'()*+-./:<=>?@[]^_`{|}~; Path=/; HttpOnly; SameSite=Lax\n"},
    {"delete_cookie", [](bool rfc) { return delete_cookie(rfc, "sid", nullptr); },
     "Set-Cookie: sid=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax\n"},
    {"delete_cookie_keeps_path_and_domain",
     [](bool rfc) { return delete_cookie(rfc, "pref", &everything); },
     "Set-Cookie: pref=; Path=/app; Domain=example.org; Max-Age=0; Secure; SameSite=Strict\n"},
    {"redirect", [](bool rfc) { return redirect(rfc, "/done?id=7&x=\"y\""); },
     "Status: 303 See Other\nLocation: /done?id=7&x=\"y\"\nContent-type: text/html\n\n" +
         redirect_page +
         "/done?id=7&amp;x=&quot;y&quot;\">/done?id=7&amp;x=&quot;y&quot;</a></p></body></html>\n"},
    {"redirect_absolute", [](bool rfc) { return redirect(rfc, "https://example.org/a"); },
     "Status: 303 See Other\nLocation: https://example.org/a\nContent-type: text/html\n\n" +
         redirect_page + "https://example.org/a\">https://example.org/a</a></p></body></html>\n"},
    {"json_setup", json_setup, "Content-type: application/json\n\n"},
};

INSTANTIATE_TEST_SUITE_P(Headers, HeaderTest, ::testing::ValuesIn(header_cases),
                         [](const ::testing::TestParamInfo<HeaderCase> &param_info) {
                             // Without this function GoogleTest would name the tests by index, and
                             // a failure would not tell which case it was.
                             return std::string(param_info.param.name);
                         });

// --- refusals ---

struct RefusalCase {
    // Need not be unique, since the index is added to it when the tests are named. There is no
    // expected text because a refusal writes nothing.
    const char *name;
    std::function<int(bool rfc)> emit;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

// A fixture of its own, because WithParamInterface ties a fixture to one parameter type.
class HeaderRefusalTest : public cgitest::CgiTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HeaderRefusalTest, RefusesWithoutWritingAByte) {
    const RefusalCase &c = GetParam();
    // No CGI_cleanup() is needed between the two forms, as a refused call leaves nothing behind
    // for the next one to see.
    for (const bool rfc : {false, true}) {
        int result = -1;
        const Output output = capture_output([&] { result = c.emit(rfc); });
        EXPECT_EQ(result, CGI_ERR_HEADER) << (rfc ? "_RFC form" : "LF form");
        // Compares everything written, not just what was flushed, so a part of a header left in
        // the buffer before the refusal is caught as well.
        EXPECT_EQ(show(output.all), show(std::string())) << (rfc ? "_RFC form" : "LF form");
    }
}

// Bytes that may end a header line or hide one, put at the start, middle
// and end of otherwise good texts by the cases below.
const char *const injections[] = {"\r", "\n", "\r\n", "\x01", "\x1f", "\x7f", "\x0b", "\x0c"};

// A good text with a hostile byte spliced in.
std::string spliced(const char *good, const char *bad, std::size_t where) {
    std::string text(good);
    // insert() throws when the position is past the end, so the position is cut to the length.
    // With "value" and a line feed, 2 gives "va\nlue" and 99 becomes 5, which appends it.
    return text.insert(std::min(where, text.size()), bad);
}

// Builds the list in two parts: 36 cases written by hand, then 7 uses of each hostile text in a
// loop, 8 byte sequences at 3 positions, which makes 168 more.
std::vector<RefusalCase> refusal_cases() {
    // The codes 99 and 600 lie just outside the accepted range, whose ends 100 and 599 are in
    // header_cases. The long value has its only bad byte after 4099 good ones, so the whole text
    // has to be checked before the first byte is written.
    std::vector<RefusalCase> cases = {
        {"status_99", [](bool rfc) { return status(rfc, 99); }},
        {"status_600", [](bool rfc) { return status(rfc, 600); }},
        {"status_0", [](bool rfc) { return status(rfc, 0); }},
        {"status_negative", [](bool rfc) { return status(rfc, -200); }},
        {"status_huge", [](bool rfc) { return status(rfc, 2000000200); }},
        {"header_null_name", [](bool rfc) { return header(rfc, nullptr, "v"); }},
        {"header_null_value", [](bool rfc) { return header(rfc, "X-A", nullptr); }},
        {"header_empty_name", [](bool rfc) { return header(rfc, "", "v"); }},
        {"header_name_with_colon", [](bool rfc) { return header(rfc, "X:Y", "v"); }},
        {"header_name_with_space", [](bool rfc) { return header(rfc, "X Y", "v"); }},
        {"header_name_with_separator", [](bool rfc) { return header(rfc, "X(Y)", "v"); }},
        {"header_name_high_byte", [](bool rfc) { return header(rfc, "X\xc3\xa9", "v"); }},
        {"header_injected_header",
         [](bool rfc) { return header(rfc, "X-A", "v\r\nSet-Cookie: admin=1"); }},
        {"header_long_value_bad_at_end",
         [](bool rfc) { return header(rfc, "X-A", (std::string(4099, 'v') + "\n").c_str()); }},
        {"cookie_null_name", [](bool rfc) { return set_cookie(rfc, nullptr, "v", nullptr); }},
        {"cookie_null_value", [](bool rfc) { return set_cookie(rfc, "a", nullptr, nullptr); }},
        {"cookie_empty_name", [](bool rfc) { return set_cookie(rfc, "", "v", nullptr); }},
        {"cookie_name_equals", [](bool rfc) { return set_cookie(rfc, "a=b", "v", nullptr); }},
        {"cookie_value_space", [](bool rfc) { return set_cookie(rfc, "a", "b c", nullptr); }},
        {"cookie_value_semicolon",
         [](bool rfc) { return set_cookie(rfc, "a", "b; Domain=evil", nullptr); }},
        {"cookie_value_comma", [](bool rfc) { return set_cookie(rfc, "a", "b,c", nullptr); }},
        {"cookie_value_quote", [](bool rfc) { return set_cookie(rfc, "a", "\"b\"", nullptr); }},
        {"cookie_value_backslash", [](bool rfc) { return set_cookie(rfc, "a", "b\\c", nullptr); }},
        {"cookie_value_high_byte",
         [](bool rfc) { return set_cookie(rfc, "a", "\xc3\xa9", nullptr); }},
        {"cookie_negative_max_age",
         [](bool rfc) {
             // A negative age is an error, not another way to delete the cookie.
             const CGI_cookie c = {.max_age = -1};
             return set_cookie(rfc, "a", "b", &c);
         }},
        {"cookie_path_semicolon",
         [](bool rfc) {
             // A semicolon ends an attribute, so this path, if written out, would add a Domain
             // attribute the program never asked for.
             const CGI_cookie c = {.path = "/; Domain=evil"};
             return set_cookie(rfc, "a", "b", &c);
         }},
        {"cookie_empty_path",
         [](bool rfc) {
             // An empty path is refused, while a null one means the default "/".
             const CGI_cookie c = {.path = ""};
             return set_cookie(rfc, "a", "b", &c);
         }},
        {"cookie_domain_newline",
         [](bool rfc) {
             const CGI_cookie c = {.domain = "a.org\nX: y"};
             return set_cookie(rfc, "a", "b", &c);
         }},
        {"cookie_same_site_unknown",
         [](bool rfc) {
             // One of two values outside the known SameSite settings, above them here and below
             // them in the next case.
             const CGI_cookie c = {.same_site = 3};
             return set_cookie(rfc, "a", "b", &c);
         }},
        {"cookie_same_site_negative",
         [](bool rfc) {
             // Goes through the delete function, so that the check of the record is tested there
             // and not only when a cookie is set.
             const CGI_cookie c = {.same_site = -1};
             return delete_cookie(rfc, "a", &c);
         }},
        {"delete_null_name", [](bool rfc) { return delete_cookie(rfc, nullptr, nullptr); }},
        {"delete_name_space", [](bool rfc) { return delete_cookie(rfc, "a b", nullptr); }},
        {"redirect_null", [](bool rfc) { return redirect(rfc, nullptr); }},
        {"redirect_empty", [](bool rfc) { return redirect(rfc, ""); }},
        {"redirect_space", [](bool rfc) { return redirect(rfc, "/a b"); }},
        {"redirect_response_splitting",
         [](bool rfc) { return redirect(rfc, "/a\r\nContent-type: text/html\r\n\r\n<script>"); }},
    };
    // Every hostile byte at the start, inside and at the end of each text
    // that ends up in a header.
    static std::vector<std::string> texts;  // owned here, the cases keep pointers
    // The cases hold bare pointers into these strings, so the vector must never reallocate: moving
    // a short string usually moves its characters too. The loop adds 8 * 3 * 2 = 48 strings, and
    // 200 leaves room for up to 33 entries in injections. Raise it before going past that.
    texts.reserve(200);
    for (const char *bad : injections) {
        // 99 is longer than either text, so spliced() turns it into the end.
        for (const std::size_t where : {std::size_t{0}, std::size_t{2}, std::size_t{99}}) {
            // "value" is good both as a header or cookie value and as a name, so in the four cases
            // that use it only the spliced byte can cause the refusal.
            texts.push_back(spliced("value", bad, where));
            const char *text = texts.back().c_str();
            // This second push_back happens while text already points into the vector, which is
            // one more reason for the reserve() above.
            texts.push_back(spliced("/path", bad, where));
            const char *path = texts.back().c_str();
            // The pointer is captured by value, since the local variable is gone by the time the
            // test runs; the characters live on in the static vector.
            cases.push_back({"injected", [text](bool rfc) { return header(rfc, "X-A", text); }});
            cases.push_back({"injected", [text](bool rfc) { return header(rfc, text, "v"); }});
            cases.push_back(
                {"injected", [text](bool rfc) { return set_cookie(rfc, "a", text, nullptr); }});
            cases.push_back(
                {"injected", [text](bool rfc) { return set_cookie(rfc, text, "v", nullptr); }});
            // The record is built when the test runs and only borrows path, so the lambda needs to
            // keep nothing but the pointer.
            cases.push_back({"injected", [path](bool rfc) {
                                 const CGI_cookie c = {.path = path};
                                 return set_cookie(rfc, "a", "v", &c);
                             }});
            cases.push_back({"injected", [path](bool rfc) {
                                 const CGI_cookie c = {.domain = path};
                                 return delete_cookie(rfc, "a", &c);
                             }});
            cases.push_back({"injected", [path](bool rfc) { return redirect(rfc, path); }});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Refusals, HeaderRefusalTest, ::testing::ValuesIn(refusal_cases()),
                         [](const ::testing::TestParamInfo<RefusalCase> &param_info) {
                             // The index keeps the names unique, as all generated cases are called
                             // "injected". It also leads back to the text: the first is
                             // injected_36, and each hostile byte takes 7 * 3 = 21 cases. For
                             // injected_60, 60 - 36 = 24 is 21 + 3: the second byte, "\n", at the
                             // start, in the fourth use, a cookie name. Adding a case by hand
                             // shifts these numbers.
                             return std::string(param_info.param.name) + "_" +
                                    std::to_string(param_info.index);
                         });

// A refusal in the middle of a header block leaves the headers before it
// and lets the program go on: it is not a state.
TEST_F(HeaderTest, RefusalLeavesEarlierHeadersAlone) {
    // The checks inside the lambda are EXPECT and not ASSERT, as a failed ASSERT would only leave
    // the lambda and the rest of the block would go unwritten.
    const Output output = capture_output([] {
        EXPECT_EQ(CGI_status(404), CGI_OK);
        // The line feed sits inside the value, and not even the "X-A: " before it may appear in
        // the output.
        EXPECT_EQ(CGI_header("X-A", "1\n2"), CGI_ERR_HEADER);
        EXPECT_EQ(CGI_header("X-B", "2"), CGI_OK);
        CGI_plain_setup();
    });
    EXPECT_EQ(show(output.all),
              show(std::string("Status: 404 Not Found\nX-B: 2\nContent-type: text/plain\n\n")));
}

// A status the program wrote first stands, so that it can be the answer's
// first line (busybox httpd reads it nowhere else); CGI_cleanup forgets it.
TEST_F(HeaderTest, RedirectKeepsAStatusWrittenFirst) {
    // The status is the same 303 that the redirect would write, so a second Status line would show
    // up as a duplicate in the comparison. The cookie in between shows that the status is
    // remembered across other headers.
    const Output output = capture_output([] {
        EXPECT_EQ(CGI_status(303), CGI_OK);
        EXPECT_EQ(CGI_delete_cookie("sid", nullptr), CGI_OK);
        EXPECT_EQ(CGI_redirect("/"), CGI_OK);
    });
    // Only the headers are compared, up to and including the blank line; the page is covered by
    // the tables. If there were no blank line, npos + 2 would wrap to 1 and a single character
    // would be compared, which fails as it should.
    EXPECT_EQ(show(output.all.substr(0, output.all.find("\n\n") + 2)),
              show(std::string("Status: 303 See Other\n"
                               "Set-Cookie: sid=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax\n"
                               "Location: /\nContent-type: text/html\n\n")));
    CGI_cleanup();
    const Output next = capture_output([] { EXPECT_EQ(CGI_redirect_RFC("/"), CGI_OK); });
    // rfind() with position 0 can match only at the very start, so this asks whether the output
    // begins with the text, without searching the rest.
    EXPECT_EQ(next.all.rfind("Status: 303 See Other\r\nLocation: /\r\n", 0), 0u) << show(next.all);
}

// A refused status is no status written.
TEST_F(HeaderTest, RefusedStatusIsNotKept) {
    // Were the refused 99 remembered as written, the redirect would leave out its own Status line
    // and the answer would have none.
    const Output output = capture_output([] {
        EXPECT_EQ(CGI_status(99), CGI_ERR_HEADER);
        EXPECT_EQ(CGI_redirect("/"), CGI_OK);
    });
    EXPECT_EQ(output.all.rfind("Status: 303 See Other\nLocation: /\n", 0), 0u) << show(output.all);
}

// --- a Content-Type of the program's own ---

// Each setup and what it writes after the header it is given, which is
// what it writes when there is none with its Content-type line left out.
struct SetupCase {
    const char *name;
    // A plain function pointer, so the setups can be listed directly and the lambdas that supply
    // an argument must capture nothing.
    void (*emit)();
    // Fixed for each case because emit takes no flag. It must match the line ends the setup itself
    // writes: xml_setup has it true, as it writes CR LF without _RFC in its name.
    bool rfc;  // which form of CGI_header goes before it
    std::string written;
    // Holds at least the line end that closes the header block. Leaving out the type must not
    // leave out that blank line, or the body would be read as more headers.
    std::string without_type;
};

void PrintTo(const SetupCase &c, std::ostream *os) { *os << c.name; }

const std::string page_opening = "<html><head><title>T</title></head><body bgcolor=#ffffff>";
// "/a" has nothing to escape, so it looks the same as the link and as its text. Like
// redirect_page, which it is built from, it has to be defined before the table that uses it.
const std::string redirect_rest = redirect_page + "/a\">/a</a></p></body></html>\n";

// written and without_type differ by exactly the Content-type line. The other headers stay in
// both: Content-length for the length setups, Status and Location for the redirects.
const SetupCase setup_cases[] = {
    {"html_setup", [] { CGI_html_setup("T"); }, false, "Content-type: text/html\n\n" + page_opening,
     "\n" + page_opening},
    {"html_setup_rfc", [] { CGI_html_setup_RFC("T"); }, true,
     "Content-type: text/html\r\n\r\n" + page_opening, "\r\n" + page_opening},
    {"plain_setup", CGI_plain_setup, false, "Content-type: text/plain\n\n", "\n"},
    {"plain_setup_rfc", CGI_plain_setup_RFC, true, "Content-type: text/plain\r\n\r\n", "\r\n"},
    {"xml_setup", CGI_xml_setup, true, "Content-type: text/xml\r\n\r\n", "\r\n"},
    {"content_length_setup", [] { CGI_content_length_setup(42); }, false,
     "Content-type: text/plain\nContent-length: 42\n\n", "Content-length: 42\n\n"},
    {"content_length_setup_rfc", [] { CGI_content_length_setup_RFC(42); }, true,
     "Content-type: text/plain\r\nContent-length: 42\r\n\r\n", "Content-length: 42\r\n\r\n"},
    {"json_setup", CGI_json_setup, false, "Content-type: application/json\n\n", "\n"},
    {"json_setup_rfc", CGI_json_setup_RFC, true, "Content-type: application/json\r\n\r\n", "\r\n"},
    {"redirect", [] { CGI_redirect("/a"); }, false,
     "Status: 303 See Other\nLocation: /a\nContent-type: text/html\n\n" + redirect_rest,
     "Status: 303 See Other\nLocation: /a\n\n" + redirect_rest},
    {"redirect_rfc", [] { CGI_redirect_RFC("/a"); }, true,
     "Status: 303 See Other\r\nLocation: /a\r\nContent-type: text/html\r\n\r\n" + redirect_rest,
     "Status: 303 See Other\r\nLocation: /a\r\n\r\n" + redirect_rest},
};

class SetupTypeTest : public cgitest::CgiTest, public ::testing::WithParamInterface<SetupCase> {};

// Without a Content-Type of the program's, every setup writes what it
// always wrote.
TEST_P(SetupTypeTest, WritesItsOwnTypeWithoutAHeader) {
    const SetupCase &c = GetParam();
    const Output output = capture_output(c.emit);
    EXPECT_EQ(show(output.all), show(c.written));
}

// After one, in any case of its letters, the setup writes everything but
// its Content-type line; and CGI_cleanup() forgets it for the next answer.
TEST_P(SetupTypeTest, LeavesTheTypeToTheProgramsHeader) {
    const SetupCase &c = GetParam();
    // Header names are compared without regard to case, but written as the program spelled them,
    // so the expected text below starts with the name as given.
    for (const char *name : {"Content-Type", "content-type", "CONTENT-TYPE", "content-TYPE"}) {
        const Output output = capture_output([&] {
            // Sent in the same form as the setup, so that one kind of line end runs through the
            // whole header block.
            EXPECT_EQ(header(c.rfc, name, "text/csv; charset=utf-8"), CGI_OK);
            c.emit();
        });
        const std::string line_end = c.rfc ? "\r\n" : "\n";
        // For plain_setup and "content-type" this is "content-type: text/csv; charset=utf-8\n"
        // followed by "\n": the program's line, then just the end of the headers.
        EXPECT_EQ(show(output.all),
                  show(name + std::string(": text/csv; charset=utf-8") + line_end + c.without_type))
            << name;
        CGI_cleanup();
        // The same setup again, now with no header before it. If the type were still remembered,
        // this answer would go out without any Content-type line.
        const Output next = capture_output(c.emit);
        EXPECT_EQ(show(next.all), show(c.written)) << "after " << name << " and CGI_cleanup()";
        CGI_cleanup();
    }
}

INSTANTIATE_TEST_SUITE_P(Setups, SetupTypeTest, ::testing::ValuesIn(setup_cases),
                         [](const ::testing::TestParamInfo<SetupCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

// Only the header named Content-Type, written, counts: names that merely
// look like it and a refused Content-Type leave the setup's own line.
TEST_F(HeaderTest, OtherHeadersLeaveTheSetupsType) {
    // The names miss by one letter less, one letter more, a prefix and a different second word, so
    // a comparison of only the beginning or the end of the name would be caught.
    const Output output = capture_output([] {
        EXPECT_EQ(CGI_header("Content-Typ", "a"), CGI_OK);
        EXPECT_EQ(CGI_header("Content-Types", "b"), CGI_OK);
        EXPECT_EQ(CGI_header("X-Content-Type", "c"), CGI_OK);
        EXPECT_EQ(CGI_header("Content-Length", "0"), CGI_OK);
        // The right name, but the line feed at the end of the value gets it refused. Had it been
        // counted before the value was checked, the setup would drop its own line and the answer
        // would have no type.
        EXPECT_EQ(CGI_header("Content-Type", "text/csv\n"), CGI_ERR_HEADER);
        CGI_plain_setup();
    });
    EXPECT_EQ(show(output.all), show(std::string("Content-Typ: a\nContent-Types: b\n"
                                                 "X-Content-Type: c\nContent-Length: 0\n"
                                                 "Content-type: text/plain\n\n")));
}

// An answer has one type: a second Content-Type, in either form and any
// case, is refused with nothing written, and the first one stands.
TEST_F(HeaderTest, RefusesASecondContentType) {
    const Output output = capture_output([] {
        EXPECT_EQ(CGI_header("Content-Type", "text/csv"), CGI_OK);
        // Refused even though the value is the same as the first one: what counts is that a type
        // has been written, not whether the two agree.
        EXPECT_EQ(CGI_header("Content-Type", "text/csv"), CGI_ERR_HEADER);
        // The first header was written in the LF form and this one asks for CR LF, so both forms
        // must share one record of the type.
        EXPECT_EQ(CGI_header_RFC("content-type", "text/html"), CGI_ERR_HEADER);
        EXPECT_EQ(CGI_header("X-After", "1"), CGI_OK);
        // Adds only the blank line here, since the program's type stands; that is the second line
        // feed at the end of the expected text.
        CGI_plain_setup();
    });
    EXPECT_EQ(show(output.all), show(std::string("Content-Type: text/csv\nX-After: 1\n\n")));
    CGI_cleanup();
    // After the cleanup a Content-Type is accepted again, so the refusal lasts for one answer and
    // not for the life of the process, which may serve several.
    const Output next =
        capture_output([] { EXPECT_EQ(CGI_header_RFC("Content-Type", "text/csv"), CGI_OK); });
    EXPECT_EQ(show(next.all), show(std::string("Content-Type: text/csv\r\n")));
}

}  // namespace
