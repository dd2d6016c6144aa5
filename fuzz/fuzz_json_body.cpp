// The JSON intake from end to end. The first byte chooses the content type
// (low two bits), the depth limit (bits 2-4: 0 the default, else that many
// levels) and the values limit (bits 5-7: 0 the default, else 2^(2n-1)
// values); the rest of the input is the body, on standard input from a
// memory file.
//
// After each run: the result and the limit that refused are the model's
// (model::check_json, a reader written apart from the library's); a body
// taken reads back through the getters, walked by JSON Pointer, as the
// model's outline of it; its echo is the body without the white space
// around it; each number reads as an integer exactly when it is one that
// fits; the document written again through CGI_json_string parses to the
// same outline; and CGI_cleanup leaves no document behind.
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "model.h"
#include "plaincgi.h"
#include "support.h"

namespace {

const char *content_type(std::uint8_t selector) {
    switch (selector & 3) {
        case 0: return "application/json";
        case 1: return "APPLICATION/JSON; charset=utf-8";
        case 2: return "application/problem+json";
        default: return "application/x-settings+json ; a=b";
    }
}

constexpr std::size_t default_depth = 32;
constexpr std::size_t default_values = 100000;

// What `write` writes to standard output.
template <typename F>
std::string written_by(F &&write) {
    fuzz::reset_stdout();
    write();
    std::fflush(stdout);
    return std::string(fuzz::stdout_written());
}

// A member name as a pointer's token: '~' as "~0", '/' as "~1".
std::string token_of(const std::string &name) {
    std::string token;
    for (const char c : name) token += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    return token;
}

// An integer read exactly when the number is written as one and fits.
void check_integer(const std::string &pointer, const std::string &number) {
    long long expected = 0;
    const bool plain = number.find_first_of(".eE") == std::string::npos;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), expected);
    const bool fits = plain && error == std::errc() && end == number.data() + number.size();
    long long value = 0;
    const int status = CGI_json_get_integer(pointer.c_str(), LLONG_MIN, LLONG_MAX, &value);
    FUZZ_CHECK(status == (fits ? CGI_OK : CGI_ERR_INVALID));
    // "-0" is 0 as from_chars reads it.
    FUZZ_CHECK(!fits || value == expected);
}

// The outline of the value at `pointer` as model::check_json writes one,
// read through the getters, and the value written again into `rewritten`:
// strings and names through CGI_json_string, everything else echoed.
void walk(const std::string &pointer, std::string &outline, std::string &rewritten) {
    const char *at = pointer.c_str();
    const int type = CGI_json_type(at);
    const int count = CGI_json_count(at);
    FUZZ_CHECK((type == CGI_JSON_ARRAY || type == CGI_JSON_OBJECT) == (count >= 0));
    int truth = -1;
    FUZZ_CHECK((CGI_json_get_bool(at, &truth) == CGI_OK) == (type == CGI_JSON_BOOLEAN));
    switch (type) {
        case CGI_JSON_NULL:
        case CGI_JSON_BOOLEAN: {
            const std::string echo = written_by([at] { CGI_json_value(at); });
            FUZZ_CHECK(echo == (type == CGI_JSON_NULL ? "null" : truth ? "true" : "false"));
            outline += echo[0];
            rewritten += echo;
            break;
        }
        case CGI_JSON_NUMBER: {
            const std::string number = written_by([at] { CGI_json_value(at); });
            check_integer(pointer, number);
            outline += "#" + number + ";";
            rewritten += number;
            break;
        }
        case CGI_JSON_STRING: {
            const char *text = CGI_json_get_string(at);
            if (text == nullptr) {
                outline += "s?";
                rewritten += written_by([at] { CGI_json_value(at); });
            } else {
                outline += "s" + std::to_string(std::string_view(text).size()) + ":" + text;
                rewritten += written_by([text] { CGI_json_string(text); });
            }
            break;
        }
        case CGI_JSON_ARRAY:
            outline += "[";
            rewritten += "[";
            for (int i = 0; i < count; ++i) {
                if (i > 0) rewritten += ",";
                walk(pointer + "/" + std::to_string(i), outline, rewritten);
            }
            FUZZ_CHECK(CGI_json_type((pointer + "/" + std::to_string(count)).c_str()) == -1);
            outline += "]";
            rewritten += "]";
            break;
        case CGI_JSON_OBJECT: {
            outline += "{";
            rewritten += "{";
            bool first = true;
            for (int i = 0; i < count; ++i) {
                const char *name = CGI_json_member(at, i);
                if (name == nullptr) {
                    outline += "k?";
                    continue;
                }
                const std::string copy = name;
                outline += "k" + std::to_string(copy.size()) + ":" + copy;
                rewritten += (first ? "" : ",") +
                             written_by([&copy] { CGI_json_string(copy.c_str()); }) + ":";
                first = false;
                walk(pointer + "/" + token_of(copy), outline, rewritten);
            }
            FUZZ_CHECK(CGI_json_member(at, count) == nullptr);
            outline += "}";
            rewritten += "}";
            break;
        }
        default: FUZZ_CHECK(type >= CGI_JSON_NULL && type <= CGI_JSON_OBJECT);
    }
}

std::string trimmed(const std::string &body) {
    const char *const space = " \t\r\n";
    const std::size_t first = body.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return body.substr(first, body.find_last_not_of(space) - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static fuzz::EnvVar method("REQUEST_METHOD"), type("CONTENT_TYPE"), length("CONTENT_LENGTH");
    fuzz::Reader reader(data, size);
    const std::uint8_t flags = reader.byte();
    const std::string body = reader.rest();
    const std::size_t depth = (flags >> 2) & 7;
    const std::size_t values = (flags >> 5) != 0 ? std::size_t{1} << (2 * (flags >> 5) - 1) : 0;
    method.set("POST");
    type.set(content_type(flags));
    length.set(std::to_string(body.size()));
    fuzz::set_stdin(body);
    CGI_set_limit(CGI_LIMIT_DEPTH, depth);
    CGI_set_limit(CGI_LIMIT_VALUES, values);
    const int result = CGI_save_form();
    const model::JsonVerdict verdict = model::check_json(body, depth != 0 ? depth : default_depth,
                                                         values != 0 ? values : default_values);
    if (body.empty()) {
        FUZZ_CHECK(result == CGI_ERR_LENGTH);
    } else {
        FUZZ_CHECK(result == verdict.status);
        FUZZ_CHECK(CGI_exceeded_limit() == (result == CGI_ERR_TOO_LARGE ? verdict.limit : -1));
    }
    FUZZ_CHECK((CGI_json_type("") != -1) == (result == CGI_OK));
    if (result == CGI_OK) {
        std::string outline, rewritten;
        walk("", outline, rewritten);
        FUZZ_CHECK(outline == verdict.outline);
        FUZZ_CHECK(written_by([] { CGI_json_value(""); }) == trimmed(body));
        // Written again, it reads the same, unless a text held U+0000 and
        // a member was left out.
        if (outline.find('?') == std::string::npos) {
            const model::JsonVerdict again = model::check_json(rewritten, SIZE_MAX, SIZE_MAX);
            FUZZ_CHECK(again.status == 0 && again.outline == outline);
        }
    }
    fuzz::reset_stdout();
    CGI_cleanup();
    FUZZ_CHECK(CGI_json_type("") == -1);
    fuzz::check_empty_state();
    method.unset();
    type.unset();
    length.unset();
    return 0;
}
