// The header-only C++17 view: the request object's intake and release, its
// lookups and ranges over the fields, cookies and files, and the emitter
// wrappers, which must write what the C functions write.
#include <stdlib.h>
#include <unistd.h>
#include <plaincgi.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "support/cgi_test.h"

namespace {

using cgitest::capture_output;
using cgitest::show;

// Adds nothing to its base class; it only gives the tests below a suite name of their own.
class ViewTest : public cgitest::CgiTest {};

// The query holds four fields chosen for their edge cases: a name that repeats, a name without
// '=', and an escaped value. The inner block ends the request's life early, so that the checks
// after it see the state left by the destructor.
TEST_F(ViewTest, RequestTakesInLooksUpAndReleases) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "a=1&flag&b=%3C&a=2");
    cgitest::set_env("HTTP_COOKIE", "sid=abc; theme=dark");
    {
        // The constructor gets no arguments, so the variables it is to take in have to be set
        // before this line.
        const plaincgi::request request;
        ASSERT_TRUE(request);
        EXPECT_EQ(request.result(), CGI_OK);
        // The name occurs twice, as a=1 and a=2; a lookup by name is expected to give the first.
        // The walk over fields() below must still show both.
        EXPECT_EQ(request.get("a"), std::optional<std::string_view>("1"));
        EXPECT_EQ(request.get("b"), std::optional<std::string_view>("<"));
        // An empty optional alone does not mean that the field is absent: has() is what tells
        // "flag", sent without a value, from "missing", not sent at all.
        EXPECT_EQ(request.get("flag"), std::nullopt);  // no '='
        EXPECT_TRUE(request.has("flag"));
        EXPECT_FALSE(request.has("missing"));
        // The name is a temporary std::string, which lives until the end of the full expression,
        // long enough for the lookup and the comparison.
        EXPECT_EQ(request.get(std::string("a=1").substr(0, 1)),
                  std::optional<std::string_view>("1"));
        EXPECT_EQ(request.cookie("theme"), std::optional<std::string_view>("dark"));
        EXPECT_EQ(request.cookie("none"), std::nullopt);
        EXPECT_EQ(request.query(), "a=1&flag&b=%3C&a=2");

        std::vector<std::string> fields;
        // The "(none)" marker keeps a field without a value apart from one with an empty value,
        // which would come out as "flag=".
        for (const plaincgi::field &field : request.fields())
            fields.push_back(std::string(field.name) + "=" +
                             (field.value ? std::string(*field.value) : "(none)"));
        EXPECT_EQ(fields, (std::vector<std::string>{"a=1", "flag=(none)", "b=<", "a=2"}));
        EXPECT_EQ(request.fields().size(), 4u);
        EXPECT_TRUE(request.fields()[4].name.empty());  // out of range: an empty item

        std::vector<std::string> cookies;
        for (const plaincgi::cookie &cookie : request.cookies())
            cookies.push_back(std::string(cookie.name) + ":" + std::string(cookie.value));
        EXPECT_EQ(cookies, (std::vector<std::string>{"sid:abc", "theme:dark"}));
        EXPECT_TRUE(request.files().empty());
    }
    // The destructor ran CGI_cleanup.
    cgitest::expect_refused();
    EXPECT_EQ(CGI_number_of_cookies(), 0);
}

TEST_F(ViewTest, RefusedRequest) {
    // The object is still built when the method is refused, and its ranges and lookups must stay
    // callable and come back empty.
    cgitest::set_env("REQUEST_METHOD", "PUT");
    const plaincgi::request request;
    EXPECT_FALSE(request);
    EXPECT_EQ(request.result(), CGI_ERR_METHOD);
    EXPECT_TRUE(request.fields().empty());
    EXPECT_EQ(request.get("a"), std::nullopt);
}

TEST_F(ViewTest, RefusedRequestSaysWhy) {
    cgitest::set_env("REQUEST_METHOD", "GET");
    cgitest::set_env("QUERY_STRING", "a=1&b=2");
    // Set before the request is built, since intake is where the limit applies: two fields against
    // a limit of one.
    CGI_set_limit(CGI_LIMIT_FIELDS, 1);
    const plaincgi::request request;
    EXPECT_EQ(request.result(), CGI_ERR_TOO_LARGE);
    // Compares the text of the two messages, not their addresses.
    EXPECT_STREQ(request.error(), CGI_strerror(CGI_ERR_TOO_LARGE));
    EXPECT_EQ(request.exceeded_limit(), CGI_LIMIT_FIELDS);
}

// The typed readers, the repeated names and the origin check answer as the
// C functions they wrap.
TEST_F(ViewTest, TypedFieldsValuesAndOrigin) {
    // "port" comes first as a number and later as "x", so reading 8080 shows that the first one
    // counts. The middle "band" has no value, and values() is expected to pass over it, giving 2g
    // and 5g from three fields.
    const std::string body = "port=8080&width=40&band=2g&band&port=x&band=5g";
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_TYPE", "application/x-www-form-urlencoded");
    // Taken from the body itself, so that the announced length stays right when the body is
    // edited.
    cgitest::set_env("CONTENT_LENGTH", std::to_string(body.size()).c_str());
    cgitest::set_stdin(body);
    cgitest::set_env("HTTP_ORIGIN", "https://sso.example");
    cgitest::set_env("HTTP_HOST", "router.lan");
    const plaincgi::request request;
    ASSERT_TRUE(request);

    long long port = 0;
    EXPECT_EQ(request.integer("port", 1, 65535, port), CGI_OK);
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(request.integer("width", 1, 20, port), CGI_ERR_INVALID);
    EXPECT_EQ(request.integer("none", 1, 20, port), CGI_ERR_MISSING);
    // The two failed reads above were given the same variable; it must still hold the 8080 of the
    // successful one.
    EXPECT_EQ(port, 8080);
    // The list ends with a null pointer, and the answer is an index into it: "40" gives 1.
    // Starting from -1, which is no index, shows that the call stored something.
    const char *const widths[] = {"20", "40", "80", nullptr};
    int width = -1;
    EXPECT_EQ(request.choice("width", widths, width), CGI_OK);
    EXPECT_EQ(width, 1);

    std::vector<std::string_view> bands;
    for (const std::string_view band : request.values("band")) bands.push_back(band);
    EXPECT_EQ(bands, (std::vector<std::string_view>{"2g", "5g"}));
    EXPECT_EQ(request.values("none").begin(), request.values("none").end());

    // The origin's host, sso.example, is not the request's host, router.lan, so the check fails
    // until that origin is trusted. The same request object then passes, so the answer is not
    // fixed at intake.
    EXPECT_EQ(request.check_origin(), CGI_ERR_ORIGIN);
    EXPECT_EQ(plaincgi::trust_origin("https://sso.example"), CGI_OK);
    EXPECT_EQ(request.check_origin(), CGI_OK);
}

TEST_F(ViewTest, JsonBodyByPointer) {
    const std::string body = R"({"port":8080,"on":true,"band":"5g","name":"r\u00e9"})";
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_TYPE", "application/json");
    cgitest::set_env("CONTENT_LENGTH", std::to_string(body.size()).c_str());
    cgitest::set_stdin(body);
    const plaincgi::request request;
    ASSERT_TRUE(request);
    // The empty pointer names the whole document, here the outer object.
    EXPECT_EQ(request.json_type(""), CGI_JSON_OBJECT);
    EXPECT_EQ(request.json_count(""), 4);
    // Members count from zero in the order of the body: port, on, band, name. Index 4 is therefore
    // the first one past the end.
    EXPECT_EQ(request.json_member("", 2), std::optional<std::string_view>("band"));
    EXPECT_EQ(request.json_member("", 4), std::nullopt);
    EXPECT_EQ(request.json_string("/name"), std::optional<std::string_view>("r\xC3\xA9"));
    // The member exists but is a number; it is not turned into a string.
    EXPECT_EQ(request.json_string("/port"), std::nullopt);
    long long port = 0;
    EXPECT_EQ(request.json_integer("/port", 1, 65535, port), CGI_OK);
    EXPECT_EQ(port, 8080);
    bool on = false;
    EXPECT_EQ(request.json_bool("/on", on), CGI_OK);
    EXPECT_TRUE(on);
    EXPECT_EQ(request.json_bool("/port", on), CGI_ERR_INVALID);
    // The failed read of "/port" must leave the earlier value alone.
    EXPECT_TRUE(on);
    const char *const bands[] = {"2g", "5g", nullptr};
    int band = -1;
    EXPECT_EQ(request.json_choice("/band", bands, band), CGI_OK);
    EXPECT_EQ(band, 1);
    EXPECT_EQ(request.json_choice("/none", bands, band), CGI_ERR_MISSING);
}

TEST_F(ViewTest, UploadedFilesAndCookiesOfAMultipartPost) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/plaincgi-view.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Each delimiter is "--" and the boundary XyZ, and the last has "--" after it as well. The
    // content "file body" is the 9 bytes checked below.
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nfile body\r\n--XyZ--\r\n";
    const std::string length = std::to_string(body.size());
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_TYPE", "multipart/form-data; boundary=XyZ");
    cgitest::set_env("CONTENT_LENGTH", length.c_str());
    cgitest::set_env("HTTP_COOKIE", "sid=xyz");
    cgitest::set_stdin(body);
    CGI_set_upload_dir(folder);
    {
        // The request has to be gone before the folder is removed at the end, hence the block.
        const plaincgi::request request;
        ASSERT_EQ(request.result(), CGI_OK);
        EXPECT_EQ(request.get("note"), std::optional<std::string_view>("hello"));
        EXPECT_EQ(request.cookie("sid"), std::optional<std::string_view>("xyz"));
        // Without this check an empty range would skip the loop below and its expectations
        // unnoticed.
        ASSERT_EQ(request.files().size(), 1u);
        for (const plaincgi::file &file : request.files()) {
            EXPECT_EQ(file.name, "doc");
            EXPECT_EQ(file.filename, "a.txt");
            EXPECT_EQ(file.type, "text/plain");
            EXPECT_EQ(file.size, 9u);
            EXPECT_GE(file.fd, 0);
        }
        ASSERT_TRUE(request.file("doc").has_value());
        // The "note" part has no filename, so it is a field and not a file.
        EXPECT_FALSE(request.file("note").has_value());
        // One past the only file. The empty item's descriptor must be -1, because 0 would be a
        // valid one.
        EXPECT_EQ(request.files()[1].fd, -1);
    }
    EXPECT_EQ(CGI_number_of_files(), 0);
    // rmdir removes only an empty directory, so its success also proves that no upload is left in
    // it.
    EXPECT_EQ(rmdir(folder), 0) << "files left behind";
}

// Each wrapper writes what its C function writes, in both line-end forms.
TEST_F(ViewTest, WrappersWriteWhatTheCFunctionsWrite) {
    using plaincgi::line_ends;
    // The calls here pair up in order with the C calls below; a call with line_ends::crlf matches
    // the function ending in _RFC. A new wrapper needs its line in both blocks.
    const std::string view = capture_output([] {
                                 plaincgi::status(404, line_ends::crlf);
                                 plaincgi::header("X-A", "1");
                                 plaincgi::set_cookie("s", "v");
                                 plaincgi::delete_cookie("s", nullptr, line_ends::crlf);
                                 plaincgi::json_setup(line_ends::crlf);
                                 plaincgi::write_json("<");
                                 // The length is given because a view made from the bare literal
                                 // would stop at the zero byte, after 4 of the 6 bytes.
                                 plaincgi::write(std::string_view("raw<\0>", 6));
                                 plaincgi::write_escaped(std::string_view("a\0<b", 4));
                             }).all;
    const std::string c = capture_output([] {
                              CGI_status_RFC(404);
                              CGI_header("X-A", "1");
                              CGI_set_cookie("s", "v", nullptr);
                              CGI_delete_cookie_RFC("s", nullptr);
                              CGI_json_setup_RFC();
                              CGI_json_string("<");
                              CGI_write("raw<\0>", 6);        // every byte, as given
                              CGI_print_html_escaped("a<b");  // the zero byte left out
                          }).all;
    EXPECT_EQ(show(view), show(c));
    CGI_cleanup();
    // Both refusals are checked by their return codes: a target with a space in it, and a status
    // just above 599.
    EXPECT_EQ(plaincgi::redirect("/x y"), CGI_ERR_HEADER);
    EXPECT_EQ(plaincgi::status(600), CGI_ERR_HEADER);
}

}  // namespace
