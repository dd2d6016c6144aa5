// Decoding shared by CGI_decode and the splitter, which decodes each field
// straight out of the request text instead of copying it first, and the
// byte searches and comparisons the parsers share.
#ifndef PLAINCGI_CODEC_H
#define PLAINCGI_CODEC_H

#include <cstddef>

namespace plaincgi {

// Decodes the bytes [src, src_end) into dst and returns the end of what was
// written. src_end acts as the text's terminator, so no byte at or beyond it
// is read; the range holds no zero byte. dst may equal src (in place), since
// the output never runs ahead of the input.
char *decode_span(char *dst, const char *src, const char *src_end);

// Returns the first byte in [p, end) that is a or b, or end.
const char *find_either(const char *p, const char *end, char a, char b);

// Returns how many bytes in [p, end) are `byte`.
std::size_t count_byte(const char *p, const char *end, char byte);

// What follows `word` (in lower case) at the start of `text`, its letters
// in any case, or null when `text` does not start with it. ASCII only, as
// header names and parameters are, whatever the program's locale.
const char *after_prefix(const char *text, const char *word);

}  // namespace plaincgi

#endif
