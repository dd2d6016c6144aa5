// Response output: header blocks, the page frame, formatted output, escaped
// text and the two diagnostic dumps. Everything goes to the answer through
// io.h.
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "headers.h"
#include "io.h"
#include "plaincgi.h"
#include "simd.h"
#include "state.h"

namespace plaincgi {
namespace {

using io::flush;
using io::write_text;

void write_bytes(const char *bytes, std::size_t length) { io::write(bytes, length); }

// Writes the last text of a header block, or the page's end, and hands
// the answer on at once.
void write_flushed(const char *text) {
    write_text(text);
    flush();
}

// The three writers below are kept out of line for size alone: GCC copies
// each into both of its exported forms otherwise (CGI_plain_setup and
// CGI_plain_setup_RFC, ...), 160 bytes more on mipsel, 136 on x86-64, as
// measured for 1.1.0 with scripts/footprint.sh. Nothing but the size
// depends on it: drop the attributes when the budget allows.

// A header block of its Content-type line alone (none when the program
// wrote its own), ended and flushed.
[[gnu::noinline]] void write_type_block(const char *type, const char *line_end) {
    write_content_type(type, line_end);
    write_flushed(line_end);
}

// The header block and the page's opening. The title is markup the program
// chose, written as given.
[[gnu::noinline]] void write_html_setup(const char *line_end, const char *title) {
    write_content_type("text/html", line_end);
    CGI_html_out("%s<html><head><title>%s</title></head><body bgcolor=#ffffff>", line_end,
                 title == nullptr ? "" : title);
}

[[gnu::noinline]] void write_content_length_setup(int length, const char *line_end) {
    write_content_type("text/plain", line_end);
    CGI_html_out("Content-length: %d%s%s", length, line_end, line_end);
}

// The bytes the escaper replaces and what it writes for each; every other
// byte is written as itself.
struct Replacement {
    char byte;
    const char *text;
};

constexpr Replacement html_replacements[] = {
    {'\b', ""},     {'\r', ""},       {'\n', "<br/>\n"}, {'"', "&quot;"},
    {'&', "&amp;"}, {'\'', "&#x27;"}, {'<', "&lt;"},     {'>', "&gt;"},
};
constexpr std::size_t replaced_count = std::size(html_replacements);

// The replacements padded to eight bytes, so that one fixed-size copy writes
// any of them, and where to find each: every replaced byte lies below 0x40,
// so 64 indexes and nine entries do the work of a 256-entry table (small
// boards feel every kilobyte). Entry 0 stands for "no replacement".
struct Entity {
    char text[8];
    unsigned char length;
};

constexpr std::array<Entity, replaced_count + 1> make_entities() {
    std::array<Entity, replaced_count + 1> entities{};
    for (std::size_t i = 0; i < replaced_count; ++i) {
        const char *replacement = html_replacements[i].text;
        Entity &entity = entities[i + 1];
        while (replacement[entity.length] != '\0') {
            entity.text[entity.length] = replacement[entity.length];
            ++entity.length;
        }
    }
    return entities;
}

constexpr std::array<unsigned char, 64> make_entity_indexes() {
    std::array<unsigned char, 64> indexes{};
    for (std::size_t i = 0; i < replaced_count; ++i)
        indexes[static_cast<unsigned char>(html_replacements[i].byte)] =
            static_cast<unsigned char>(i + 1);
    return indexes;
}

constexpr bool replaced_bytes_fit_indexes() {
    for (const Replacement &replacement : html_replacements) {
        if (static_cast<unsigned char>(replacement.byte) >= 64) return false;
    }
    return true;
}
static_assert(replaced_bytes_fit_indexes());

constexpr std::array<Entity, replaced_count + 1> entities = make_entities();
constexpr std::array<unsigned char, 64> entity_indexes = make_entity_indexes();
static_assert(entities[entity_indexes['\n']].length == 6);

// Escaped text is gathered in a buffer on the stack and handed to stdio a
// couple of kilobytes at a time: a call per run and per entity costs more
// than the escaping itself. The slack past the capacity takes what 32 input
// bytes can add (32 six-byte entities) and the whole-block and whole-entity
// stores past it.
constexpr std::size_t escaped_capacity = 2048;
constexpr std::size_t escaped_slack = 256;

// Hands what was gathered to stdio once the capacity is reached, and
// returns where writing goes on.
char *make_room(char *buffer, char *out) {
    if (out <= buffer + escaped_capacity) return out;
    write_bytes(buffer, static_cast<std::size_t>(out - buffer));
    return buffer;
}

// Writes an entity; eight bytes are stored.
char *put_entity(char *out, const Entity &entity) {
    std::memcpy(out, entity.text, sizeof entity.text);
    return out + entity.length;
}

// Writes the byte or its entity; at most eight bytes are stored.
char *put_escaped(char *out, unsigned char byte) {
    const unsigned index = byte < entity_indexes.size() ? entity_indexes[byte] : 0;
    if (index != 0) return put_entity(out, entities[index]);
    *out = static_cast<char>(byte);
    return out + 1;
}

#if defined(__SSE2__)
// Bytes the escaper replaces, a bit per lane.
int special_lanes(__m128i chunk) {
    __m128i hits = _mm_setzero_si128();
    for (const Replacement &replacement : html_replacements)
        hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(replacement.byte)));
    return _mm_movemask_epi8(hits);
}
#endif

// Writes one environment variable's dump line; unset writes an empty value.
void write_env_line(const char *variable) {
    write_text(variable);
    write_text(": ");
    CGI_print_html_escaped(io::env(variable));
    write_text("<br>\n");
}

}  // namespace
}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API void CGI_html_setup(const char *title) { write_html_setup("\n", title); }

extern "C" PLAINCGI_API void CGI_html_setup_RFC(const char *title) {
    write_html_setup("\r\n", title);
}

extern "C" PLAINCGI_API void CGI_plain_setup(void) { write_type_block("text/plain", "\n"); }

extern "C" PLAINCGI_API void CGI_plain_setup_RFC(void) { write_type_block("text/plain", "\r\n"); }

extern "C" PLAINCGI_API void CGI_xml_setup(void) { write_type_block("text/xml", "\r\n"); }

extern "C" PLAINCGI_API void CGI_content_length_setup(int length) {
    write_content_length_setup(length, "\n");
}

extern "C" PLAINCGI_API void CGI_content_length_setup_RFC(int length) {
    write_content_length_setup(length, "\r\n");
}

extern "C" PLAINCGI_API void CGI_html_close(void) { write_flushed("</body>\n\n</html>\n"); }

extern "C" PLAINCGI_API void CGI_html_out(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    io::vprint(format, arguments);
    va_end(arguments);
    flush();
}

extern "C" PLAINCGI_API void CGI_print_html_escaped(const char *text) {
    if (text == nullptr) return;
    const char *p = text;
    char buffer[escaped_capacity + escaped_slack];
    char *out = buffer;
#if defined(__SSE2__)
    const char *const end = text + std::strlen(text);
    // Thirty-two bytes at a time, as two blocks with one mask, which halves
    // the loop exits that a branch predictor cannot guess. The blocks are
    // stored whole, which puts the run before the first special byte in
    // place; after each entity the next 32 bytes are stored again behind it.
    // Those stores read up to 63 bytes ahead, so the last 63 bytes are left
    // to the loop below.
    while (end - p >= 64) {
        out = make_room(buffer, out);
        const __m128i low = load16(p);
        const __m128i high = load16(p + 16);
        store16(out, low);
        store16(out + 16, high);
        auto mask = static_cast<std::uint32_t>(special_lanes(low)) |
                    static_cast<std::uint32_t>(special_lanes(high)) << 16;
        std::size_t done = 0;  // bytes of the two blocks that are written
        for (; mask != 0; mask &= mask - 1) {
            const auto special = static_cast<std::size_t>(__builtin_ctz(mask));
            // A special byte lies below 64; the mask only keeps the index in
            // bounds.
            const Entity &entity =
                entities[entity_indexes[static_cast<unsigned char>(p[special]) & 63]];
            out = put_entity(out + (special - done), entity);
            done = special + 1;
            store16(out, load16(p + done));
            store16(out + 16, load16(p + done + 16));
        }
        out += 32 - done;
        p += 32;
    }
#endif
    for (; *p != '\0'; ++p)
        out = put_escaped(make_room(buffer, out), static_cast<unsigned char>(*p));
    write_bytes(buffer, static_cast<std::size_t>(out - buffer));
}

extern "C" PLAINCGI_API void CGI_print_env(void) {
    // Names of one fixed width rather than pointers, which would each need
    // a relocation when the library is loaded.
    static constexpr char variables[][15] = {
        "REQUEST_METHOD", "QUERY_STRING", "REMOTE_HOST",  "REMOTE_ADDR",
        "REMOTE_USER",    "REMOTE_IDENT", "CONTENT_TYPE", "CONTENT_LENGTH",
    };
    write_text("<hr>\n");
    for (const char *variable : variables) write_env_line(variable);
    write_flushed("<hr>\n");
}

extern "C" PLAINCGI_API void CGI_print_namval(void) {
    write_text("<hr>\n");
    const CGI_namval *const end = cgidata + state.cgicount;
    for (const CGI_namval *pair = cgidata; pair < end; ++pair) {
        CGI_print_html_escaped(pair->name);
        write_text(" -- ");
        CGI_print_html_escaped(pair->value);
        write_text("<br>\n");
    }
    write_flushed("<hr>\n");
}
