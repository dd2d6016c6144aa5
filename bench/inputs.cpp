/*
 * Builds strings of a requested size for the benchmarks, from a seeded generator or a plain
 * counter, so equal arguments give equal bytes. Functions that draw at random start their own Lcg
 * from the default state, so no call affects another and their order is free. The field builders
 * append whole fields and may run past the size, while the texts stop at it. Where such a cut can
 * split an escape in encoded text, the remnant is dropped and the result is a little shorter.
 */
#include "inputs.h"

#include <cstdio>

namespace bench {
namespace {

// A small deterministic generator: the same sequence on every machine.
struct Lcg {
    unsigned long long state = 0x9E3779B97F4A7C15ULL;
    unsigned next(unsigned bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat quickly, so the top 31 are used; the result lies
        // in 0 to bound - 1, and bound must not be zero.
        return static_cast<unsigned>((state >> 33) % bound);
    }
};

constexpr const char *words[] = {
    "the",    "request", "form",  "value", "server", "field",   "program", "answer",
    "plain",  "quick",   "brown", "fox",   "jumps",  "over",    "lazy",    "dog",
    "script", "reads",   "body",  "query", "string", "decoded", "pairs",   "table",
};

// Appends sentences to `out` until it holds `size` bytes, drawing the
// separators from `space`, `comma` and `stop`.
void sentences(std::string &out, std::size_t size, const char *space, const char *comma,
               const char *stop, Lcg &rng) {
    while (out.size() < size) {
        const unsigned length = 5 + rng.next(10);
        for (unsigned i = 0; i < length; ++i) {
            out += words[rng.next(sizeof words / sizeof *words)];
            // The last word takes the full stop without a draw; after the others a comma comes
            // about one time in six.
            out += i + 1 == length ? stop : (rng.next(6) == 0 ? comma : space);
        }
    }
    // The cut may fall inside a word or an escaped separator, so callers with encoded separators
    // follow it with drop_partial_escape.
    out.resize(size);
}

// Drops an escape that the cut to size left incomplete at the end.
void drop_partial_escape(std::string &out) {
    const std::size_t size = out.size();
    // Only the last two bytes can belong to an unfinished escape: "a%2" becomes "a", while "a%20"
    // stays whole.
    if (size >= 1 && out[size - 1] == '%')
        out.resize(size - 1);
    else if (size >= 2 && out[size - 2] == '%')
        out.resize(size - 2);
}

}  // namespace

std::string short_fields(std::size_t size) {
    std::string out;
    out.reserve(size + 32);
    char field[32];
    for (unsigned i = 0; out.size() < size; ++i) {
        // Counter 143 gives "&k143=v1", as 1001 wraps to 1; names repeat after 1000 fields.
        std::snprintf(field, sizeof field, "%sk%u=v%u", i == 0 ? "" : "&", i % 1000,
                      (i * 7) % 1000);
        out += field;
    }
    return out;
}

std::string escape_heavy_fields(std::size_t size) {
    static constexpr const char *pieces[] = {"%3C",       "%3e", "%22", "%26", "%3D", "%C3%A9",
                                             "%E2%82%AC", "%2B", "%25", "%7E", "+",   "%20"};
    std::string out;
    out.reserve(size + 64);
    Lcg rng;
    while (out.size() < size) {
        if (!out.empty()) out += '&';
        out += 'n';
        // The bound 12 is the number of pieces. Since they hold '&' and '=' only as %26 and %3D,
        // the raw ones still delimit fields.
        for (unsigned i = 0, n = 1 + rng.next(3); i < n; ++i) out += pieces[rng.next(12)];
        out += '=';
        for (unsigned i = 0, n = 2 + rng.next(6); i < n; ++i) out += pieces[rng.next(12)];
    }
    return out;
}

std::string long_plain_value(std::size_t size) { return "v=" + plain_text(size); }

std::string long_prose_value(std::size_t size) { return "text=" + encoded_prose(size); }

std::string plain_text(std::size_t size) {
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out(size, 'a');
    Lcg rng;
    // The subtraction keeps the terminating null out of the draw.
    for (char &byte : out) byte = alphabet[rng.next(sizeof alphabet - 1)];
    return out;
}

std::string prose_text(std::size_t size) {
    std::string out;
    out.reserve(size + 64);
    Lcg rng;
    sentences(out, size, " ", ", ", ". ", rng);
    return out;
}

std::string encoded_prose(std::size_t size) {
    std::string out;
    out.reserve(size + 64);
    Lcg rng;
    sentences(out, size, "+", "%2C+", ".%0D%0A", rng);
    drop_partial_escape(out);
    return out;
}

std::string escape_heavy_text(std::size_t size) {
    std::string out;
    out.reserve(size + 4);
    char escape[4];
    for (unsigned i = 0; out.size() < size; ++i) {
        // Values run from 1 to 255, so %00 never appears: the first two are %02 and %27.
        std::snprintf(escape, sizeof escape, "%%%02X", (i * 37 + 1) % 255 + 1);
        out += escape;
    }
    out.resize(size);
    drop_partial_escape(out);
    return out;
}

std::string html_prose(std::size_t size) {
    std::string out;
    out.reserve(size + 64);
    Lcg rng;
    sentences(out, size, " ", " & ", ".\n", rng);
    // A quotation, a tag and an apostrophe now and then.
    for (std::size_t i = 97; i + 8 < out.size(); i += 131) out[i] = "\"<>'"[i % 4];
    return out;
}

std::string reserved_text(std::size_t size) {
    static constexpr char reserved[] = "<>\"#%{}|\\^[]';?:@=&+\t\x7f\xc3\xa9";
    std::string out(size, ' ');
    // The bytes repeat in order, without the literal's terminating null.
    for (std::size_t i = 0; i < size; ++i) out[i] = reserved[i % (sizeof reserved - 1)];
    return out;
}

std::string repeated(char byte, std::size_t size) { return std::string(size, byte); }

std::string percent_then_spaces(std::size_t size) {
    std::string out;
    out.reserve(size + 1024);
    while (out.size() < size) {
        out += '%';
        // Each block is 1 + 1021 + 2 = 1024 bytes, and its '%' meets a space where hex digits
        // would be.
        out.append(1021, ' ');
        out += "41";
    }
    out.resize(size);
    return out;
}

// Appends a name length and a value length per field: "a=1&b" gives 1, 1, 1, -1, and an empty form
// gives 0, -1.
std::vector<long> field_lengths(const std::string &form) {
    std::vector<long> lengths;
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = form.find('&', begin);
        if (end == std::string::npos) end = form.size();
        // This search may run into a later field or find nothing; the comparison with end rejects
        // both.
        const std::size_t equals = form.find('=', begin);
        if (equals < end) {
            lengths.push_back(static_cast<long>(equals - begin));
            lengths.push_back(static_cast<long>(end - equals - 1));
        } else {
            lengths.push_back(static_cast<long>(end - begin));
            lengths.push_back(-1);
        }
        // After a trailing '&' one more round runs and records an empty field.
        if (end == form.size()) break;
        begin = end + 1;
    }
    return lengths;
}

}  // namespace bench
