// The JSON writers. The input, up to its first zero byte, is written with
// CGI_json_string and must parse, with a strict JSON parser of RFC 8259's
// grammar, as one string that equals the input with ill-formed UTF-8
// replaced (the model's own decoder); it must hold no raw '<', '>', '&',
// U+2028 or U+2029. The input is then parsed as a query and CGI_json_form
// must parse as an array of {"name","value"} objects that match the table.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "model.h"
#include "plaincgi.h"
#include "support.h"

namespace {

// A strict parser of the JSON the writers produce: strings, null, arrays and
// objects, no white space (the writers write none).
class Parser {
   public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool take_word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // A string or null; fails the check on anything else.
    std::optional<std::string> string_or_null() {
        if (take_word("null")) return std::nullopt;
        return string();
    }

    std::string string() {
        FUZZ_CHECK(take('"'));
        std::string out;
        for (;;) {
            FUZZ_CHECK(pos_ < text_.size());
            const auto byte = static_cast<unsigned char>(text_[pos_++]);
            if (byte == '"') break;
            FUZZ_CHECK(byte >= 0x20);  // RFC 8259: controls only escaped
            if (byte != '\\') {
                out += static_cast<char>(byte);
                continue;
            }
            FUZZ_CHECK(pos_ < text_.size());
            const char escape = text_[pos_++];
            switch (escape) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': append_utf8(out, hex4()); break;
                default: {
                    const bool known_escape = false;
                    FUZZ_CHECK(known_escape);
                }
            }
        }
        // The raw bytes between the escapes are UTF-8 already, checked by
        // comparison with the model's output.
        return out;
    }

   private:
    unsigned hex4() {
        FUZZ_CHECK(pos_ + 4 <= text_.size());
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            unsigned digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else {
                const bool hex_digit = false;
                FUZZ_CHECK(hex_digit);
            }
            value = value * 16 + digit;
        }
        // The writer never needs a surrogate pair: it writes characters
        // beyond the BMP as UTF-8.
        FUZZ_CHECK(value < 0xD800 || value > 0xDFFF);
        return value;
    }

    static void append_utf8(std::string &out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string written_by(void (*write)(const char *), const char *text) {
    fuzz::reset_stdout();
    write(text);
    std::fflush(stdout);
    std::string written(fuzz::stdout_written());
    fuzz::reset_stdout();
    return written;
}

void check_script_safe(const std::string &json) {
    FUZZ_CHECK(json.find_first_of("<>&") == std::string::npos);
    FUZZ_CHECK(json.find("\xE2\x80\xA8") == std::string::npos);
    FUZZ_CHECK(json.find("\xE2\x80\xA9") == std::string::npos);
}

void check_string(const std::string &text) {
    const std::string json = written_by(CGI_json_string, text.c_str());
    Parser parser(json);
    FUZZ_CHECK(parser.string() == model::replace_ill_formed_utf8(text));
    FUZZ_CHECK(parser.at_end());
    check_script_safe(json);
    // Every raw byte is valid UTF-8: replacing leaves the output as it is.
    FUZZ_CHECK(model::replace_ill_formed_utf8(json) == json);
}

std::optional<std::string> expected_text(const char *text) {
    if (text == nullptr) return std::nullopt;
    return model::replace_ill_formed_utf8(text);
}

void check_form(const std::string &text) {
    CGI_set_query(text.c_str());
    FUZZ_CHECK(CGI_save_env() == CGI_OK);
    fuzz::reset_stdout();
    CGI_json_form();
    std::fflush(stdout);
    const std::string json(fuzz::stdout_written());
    fuzz::reset_stdout();
    Parser parser(json);
    FUZZ_CHECK(parser.take('['));
    const int count = CGI_number_of_parameters();
    for (int i = 0; i < count; ++i) {
        if (i > 0) FUZZ_CHECK(parser.take(','));
        FUZZ_CHECK(parser.take('{') && parser.string() == "name" && parser.take(':'));
        // A table entry's name is null only where a body began with a zero
        // byte, which a query cannot hold.
        FUZZ_CHECK(parser.string_or_null() == expected_text(cgidata[i].name));
        FUZZ_CHECK(parser.take(',') && parser.string() == "value" && parser.take(':'));
        FUZZ_CHECK(parser.string_or_null() == expected_text(cgidata[i].value));
        FUZZ_CHECK(parser.take('}'));
    }
    FUZZ_CHECK(parser.take(']') && parser.at_end());
    check_script_safe(json);
    CGI_cleanup();
    fuzz::check_empty_state();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Reader reader(data, size);
    const std::string text = reader.text();
    check_string(text);
    FUZZ_CHECK(written_by(CGI_json_string, nullptr) == "null");
    check_form(text);
    return 0;
}
