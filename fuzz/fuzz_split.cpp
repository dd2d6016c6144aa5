// CGI_split_namval on a text at the very end of its allocation, into an
// exact-size caller array, with the count taken from the input: the count the
// text calls for, fewer (down to zero and below), or more than the text has
// fields. Compared entry by entry with the literal model; the text and every
// entry's reserved word stay untouched, and every entry the scan does not
// reach is left with null pointers.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model.h"
#include "plaincgi.h"
#include "support.h"

namespace {

constexpr std::uint32_t untouched = 0xA5A5A5A5u;
char stale[] = "stale";

bool same(const std::optional<std::vector<model::Byte>> &expected, const char *actual) {
    if (!expected) return actual == nullptr;
    return actual != nullptr && model::matches(*expected, actual);
}

// The count the first byte asks for, relative to the text's fields.
int choose_count(std::uint8_t selector, int fields) {
    const int amount = selector & 0x3F;
    switch (selector >> 6) {
        case 0: return fields;
        case 1: return fields - amount;
        case 2: return fields + amount;
        default: {
            constexpr int special[] = {0, -1, INT_MIN, 1};
            return special[amount & 3];
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Reader reader(data, size);
    const std::uint8_t selector = reader.byte();
    const std::string source = reader.text();

    char *text = fuzz::exact_copy(source.c_str(), source.size());

    const int fields = model::field_count(text);
    const int count = choose_count(selector, fields);
    const std::size_t slots = count > 0 ? static_cast<std::size_t>(count) : 0;
    auto *entries =
        slots == 0 ? nullptr : static_cast<CGI_namval *>(std::malloc(slots * sizeof(CGI_namval)));
    FUZZ_CHECK(slots == 0 || entries != nullptr);
    for (std::size_t i = 0; i < slots; ++i) entries[i] = {untouched, stale, stale};

    const int result = CGI_split_namval(text, entries, count);

    FUZZ_CHECK(std::memcmp(text, source.c_str(), source.size() + 1) == 0);
    if (source.empty()) {
        FUZZ_CHECK(result == CGI_ERR_EMPTY);
    } else {
        FUZZ_CHECK(result == CGI_OK);
    }
    if (source.empty() || count < 1) {
        for (std::size_t i = 0; i < slots; ++i) {
            FUZZ_CHECK(entries[i].name == stale && entries[i].value == stale);
        }
    } else {
        const std::vector<model::Entry> expected = model::split(text, count);
        for (std::size_t i = 0; i < slots; ++i) {
            FUZZ_CHECK(entries[i].reserved == untouched);
            FUZZ_CHECK(same(expected[i].name, entries[i].name));
            FUZZ_CHECK(same(expected[i].value, entries[i].value));
            // Within the contract every entry gets a name.
            if (count <= fields) FUZZ_CHECK(entries[i].name != nullptr);
            std::free(entries[i].name);
            std::free(entries[i].value);
        }
    }
    std::free(entries);
    std::free(text);
    fuzz::check_empty_state();
    return 0;
}
