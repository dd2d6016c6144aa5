// Generated inputs shared by the benchmarks and the peer comparison. Every
// generator is deterministic, so that each program and each peer sees the
// same bytes.
#ifndef PLAINCGI_BENCH_INPUTS_H
#define PLAINCGI_BENCH_INPUTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// Form data: "k123=v456&..." fields, cut to about `size` bytes on a field
// boundary.
std::string short_fields(std::size_t size);
// Form data whose names and values are mostly %XX escapes (of ASCII bytes
// and of whole UTF-8 sequences, so that every peer decodes them alike).
std::string escape_heavy_fields(std::size_t size);
// One field "v=" whose value is `size` bytes of letters and digits.
std::string long_plain_value(std::size_t size);
// One field "text=" whose value is encoded prose: '+' for spaces and a few
// escapes per sentence.
std::string long_prose_value(std::size_t size);

// Texts for the codecs and the escaper.
std::string plain_text(std::size_t size);         // letters and digits only
std::string prose_text(std::size_t size);         // sentences, raw
std::string encoded_prose(std::size_t size);      // sentences, form-encoded
std::string escape_heavy_text(std::size_t size);  // nothing but %XX
std::string html_prose(std::size_t size);         // sentences with markup characters
std::string reserved_text(std::size_t size);      // bytes that CGI_encode always escapes

// Adversarial texts: one byte repeated, and '%' followed by long runs of
// white space.
std::string repeated(char byte, std::size_t size);
std::string percent_then_spaces(std::size_t size);

// Lengths of the names and values a parse of `form` keeps (-1 for a field
// without '='), for the allocation floor.
std::vector<long> field_lengths(const std::string &form);

}  // namespace bench

#endif
