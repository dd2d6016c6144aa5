// CGI_encode: only the form-encoding alphabet comes out, at most three bytes
// per input byte, exactly the byte-by-byte rendering of the rule, and
// CGI_decode gives the input back. CGI_tolower on the same text, in the C
// locale a program starts in: only 'A' to 'Z' change.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model.h"
#include "plaincgi.h"
#include "support.h"

namespace {

bool is_kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!$()*,-./_`~", c) != nullptr;
}

bool is_lower_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool in_alphabet(const char *encoded) {
    const auto *p = reinterpret_cast<const unsigned char *>(encoded);
    while (*p != 0) {
        if (*p == '%') {
            if (!is_lower_hex(p[1]) || !is_lower_hex(p[2])) return false;
            p += 3;
        } else {
            if (*p != '+' && !is_kept(*p)) return false;
            ++p;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto *bytes = reinterpret_cast<const char *>(data);
    const std::size_t length = strnlen(bytes, size);
    char *text = fuzz::exact_copy(bytes, length);

    char *encoded = CGI_encode(text);
    FUZZ_CHECK(encoded != nullptr);
    const std::size_t encoded_length = std::strlen(encoded);
    FUZZ_CHECK(encoded_length <= 3 * length);
    FUZZ_CHECK(in_alphabet(encoded));
    FUZZ_CHECK(model::encode(text) == encoded);

    // Decode an exact-size copy, as a program would decode what it received.
    char *decoded = fuzz::exact_copy(encoded, encoded_length);
    CGI_decode(decoded);
    FUZZ_CHECK(std::strcmp(decoded, text) == 0);

    CGI_tolower(text);
    for (std::size_t i = 0; i < length; ++i) {
        const auto before = static_cast<unsigned char>(bytes[i]);
        const auto after = static_cast<unsigned char>(text[i]);
        FUZZ_CHECK(after == (before >= 'A' && before <= 'Z' ? before + 32 : before));
    }
    FUZZ_CHECK(text[length] == '\0');

    std::free(decoded);
    std::free(encoded);
    std::free(text);
    fuzz::check_empty_state();
    return 0;
}
