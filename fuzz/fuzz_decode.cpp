// CGI_decode on an exact-size heap copy of the input (up to its first zero
// byte), compared with the literal model of the "%2x" rule. Reading one byte
// past the terminator is caught by AddressSanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model.h"
#include "plaincgi.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto *bytes = reinterpret_cast<const char *>(data);
    const std::size_t length = strnlen(bytes, size);
    char *text = fuzz::exact_copy(bytes, length);

    const std::vector<model::Byte> expected = model::decode(text);
    CGI_decode(text);
    // Decoding never lengthens, and every byte up to the model's end is
    // written, zero bytes from "%00" included.
    FUZZ_CHECK(expected.size() <= length);
    FUZZ_CHECK(model::matches(expected, text));

    // Decoding is done: a decoded text without '%' and '+' stays as it is.
    if (std::strpbrk(text, "%+") == nullptr) {
        const std::size_t decoded_length = std::strlen(text);
        std::vector<char> again(text, text + decoded_length + 1);
        CGI_decode(again.data());
        FUZZ_CHECK(std::memcmp(again.data(), text, decoded_length + 1) == 0);
    }
    std::free(text);
    CGI_decode(nullptr);
    fuzz::check_empty_state();
    return 0;
}
