// The Cookie header and the header emitters. The first byte chooses the
// attributes and the line ends; the rest is the HTTP_COOKIE header (up to a
// zero byte, as an environment variable ends there). The cookie table must
// match the model's split, and every name and value in it is then offered to
// the emitters, which must refuse exactly what the rules refuse, write
// nothing when they do, and otherwise write one header line with no control
// byte in it but its line end.
#include <cstdint>
#include <cstring>
#include <string>

#include "model.h"
#include "plaincgi.h"
#include "support.h"

namespace {

fuzz::EnvVar request_method("REQUEST_METHOD");
fuzz::EnvVar query_string("QUERY_STRING");
fuzz::EnvVar http_cookie("HTTP_COOKIE");

void check_table(const std::vector<model::Cookie> &expected) {
    const int count = CGI_number_of_cookies();
    FUZZ_CHECK(count == static_cast<int>(expected.size()));
    FUZZ_CHECK(CGI_get_cookie(-1) == nullptr && CGI_get_cookie(count) == nullptr);
    for (int i = 0; i < count; ++i) {
        const CGI_namval *cookie = CGI_get_cookie(i);
        FUZZ_CHECK(cookie != nullptr && cookie->name != nullptr && cookie->value != nullptr);
        FUZZ_CHECK(cookie->name == expected[static_cast<std::size_t>(i)].name);
        FUZZ_CHECK(cookie->value == expected[static_cast<std::size_t>(i)].value);
    }
    // The first cookie of a name is found; the first 32 names suffice.
    for (int i = 0; i < count && i < 32; ++i) {
        const char *name = CGI_get_cookie(i)->name;
        int first = 0;
        while (std::strcmp(CGI_get_cookie(first)->name, name) != 0) ++first;
        FUZZ_CHECK(CGI_find_cookie(name) == CGI_get_cookie(first)->value);
    }
    FUZZ_CHECK(CGI_find_cookie(nullptr) == nullptr);
}

// What an emitter wrote: nothing after a refusal; otherwise lines that each
// end with the line end and hold no other control byte.
void check_written(int result, bool expect_ok, bool crlf, const std::string &start) {
    std::fflush(stdout);
    const std::string_view written = fuzz::stdout_written();
    FUZZ_CHECK(result == (expect_ok ? CGI_OK : CGI_ERR_HEADER));
    if (!expect_ok) {
        FUZZ_CHECK(written.empty());
        return;
    }
    FUZZ_CHECK(written.substr(0, start.size()) == start);
    const std::string_view line_end = crlf ? "\r\n" : "\n";
    FUZZ_CHECK(written.size() >= line_end.size() &&
               written.substr(written.size() - line_end.size()) == line_end);
    const std::string_view line = written.substr(0, written.size() - line_end.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK((byte >= 0x20 && byte != 0x7F) || c == '\t');
    }
    fuzz::reset_stdout();
}

// Whether `name` is Content-Type in any case: the request takes one such
// header, and refuses a second.
bool is_content_type(const std::string &name) {
    static constexpr char wanted[] = "content-type";
    if (name.size() != sizeof wanted - 1) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char byte =
            name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] | 0x20) : name[i];
        if (byte != wanted[i]) return false;
    }
    return true;
}

// Whether this request's answer has a Content-Type written by CGI_header.
bool content_type_written = false;

void check_emitters(const std::string &name, const std::string &value, std::uint8_t flags) {
    const bool crlf = (flags & 1) != 0;
    CGI_cookie attributes{};
    attributes.max_age = (flags & 2) != 0 ? static_cast<long>(value.size()) : 0;
    attributes.secure = flags & 4;
    attributes.script_visible = flags & 8;
    attributes.same_site = (flags >> 4) & 3;  // 3 is refused
    if ((flags & 64) != 0) attributes.path = value.c_str();
    if ((flags & 128) != 0) attributes.domain = name.c_str();

    fuzz::reset_stdout();
    int result = crlf ? CGI_header_RFC(name.c_str(), value.c_str())
                      : CGI_header(name.c_str(), value.c_str());
    const bool header_ok = model::is_token(name) && model::is_header_value(value) &&
                           !(content_type_written && is_content_type(name));
    check_written(result, header_ok, crlf, name + ": " + value);
    if (header_ok && is_content_type(name)) content_type_written = true;

    // Path and domain: printable ASCII without ';', and not empty.
    auto attribute_ok = [](const char *text) {
        if (text == nullptr) return true;
        if (*text == '\0') return false;
        for (; *text != '\0'; ++text) {
            const auto byte = static_cast<unsigned char>(*text);
            if (byte < 0x20 || byte >= 0x7F || *text == ';') return false;
        }
        return true;
    };
    const bool cookie_ok = model::is_token(name) && attributes.same_site != 3 &&
                           attribute_ok(attributes.path) && attribute_ok(attributes.domain);
    result = crlf ? CGI_set_cookie_RFC(name.c_str(), value.c_str(), &attributes)
                  : CGI_set_cookie(name.c_str(), value.c_str(), &attributes);
    check_written(result, cookie_ok && model::is_cookie_value(value), crlf,
                  "Set-Cookie: " + name + "=" + value + "; Path=");
    result = crlf ? CGI_delete_cookie_RFC(name.c_str(), &attributes)
                  : CGI_delete_cookie(name.c_str(), &attributes);
    check_written(result, cookie_ok, crlf, "Set-Cookie: " + name + "=; Path=");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Reader reader(data, size);
    const std::uint8_t flags = reader.byte();
    const std::string header = reader.text();
    request_method.set("GET");
    query_string.unset();
    http_cookie.set(header);

    FUZZ_CHECK(CGI_save_env() == CGI_OK);
    const std::vector<model::Cookie> expected = model::split_cookies(header.c_str());
    check_table(expected);
    // The table is a copy: the environment may change under it.
    http_cookie.set("changed=1");
    check_table(expected);
    for (std::size_t i = 0; i < expected.size() && i < 16; ++i)
        check_emitters(expected[i].name, expected[i].value, static_cast<std::uint8_t>(flags + i));
    // The whole header as a header value and as a cookie value, too.
    check_emitters("X-Cookie", header, flags);

    CGI_cleanup();
    content_type_written = false;
    FUZZ_CHECK(CGI_number_of_cookies() == 0 && CGI_get_cookie(0) == nullptr);
    fuzz::check_empty_state();
    http_cookie.unset();
    fuzz::reset_stdout();
    return 0;
}
