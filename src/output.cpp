// Response output: header blocks, the page frame, formatted output, escaped
// text and the two diagnostic dumps. Everything goes to stdout.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plaincgi.h"
#include "state.h"

namespace plaincgi {
namespace {

void write_text(const char *text) { std::fputs(text, stdout); }

void write_bytes(const char *bytes, std::size_t length) {
    if (length != 0) std::fwrite(bytes, 1, length, stdout);
}

void flush() { std::fflush(stdout); }

void write_page_opening(const char *title) {
    write_text("<html><head><title>");
    // The title is markup the program chose, written as given.
    if (title != nullptr) write_text(title);
    write_text("</title></head><body bgcolor=#ffffff>");
}

void write_content_length_header(int length, const char *line_end) {
    std::printf("Content-type: text/plain%sContent-length: %d%s%s", line_end, length, line_end,
                line_end);
}

// What the escaper writes for each byte: null for a byte written as itself.
constexpr std::array<const char *, 256> make_html_replacements() {
    std::array<const char *, 256> replacements{};
    replacements['\b'] = "";
    replacements['\r'] = "";
    replacements['\n'] = "<br/>\n";
    replacements['"'] = "&quot;";
    replacements['&'] = "&amp;";
    replacements['\''] = "&#x27;";
    replacements['<'] = "&lt;";
    replacements['>'] = "&gt;";
    return replacements;
}

constexpr std::array<const char *, 256> html_replacements = make_html_replacements();

const char *replacement_for(char byte) {
    return html_replacements[static_cast<unsigned char>(byte)];
}

// Writes one environment variable's dump line; unset writes an empty value.
void write_env_line(const char *variable) {
    write_text(variable);
    write_text(": ");
    CGI_print_html_escaped(std::getenv(variable));
    write_text("<br>\n");
}

}  // namespace
}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API void CGI_html_setup(const char *title) {
    write_text("Content-type: text/html\n\n");
    write_page_opening(title);
    flush();
}

extern "C" PLAINCGI_API void CGI_html_setup_RFC(const char *title) {
    write_text("Content-type: text/html\r\n\r\n");
    write_page_opening(title);
    flush();
}

extern "C" PLAINCGI_API void CGI_plain_setup(void) {
    write_text("Content-type: text/plain\n\n");
    flush();
}

extern "C" PLAINCGI_API void CGI_plain_setup_RFC(void) {
    write_text("Content-type: text/plain\r\n\r\n");
    flush();
}

extern "C" PLAINCGI_API void CGI_xml_setup(void) {
    write_text("Content-type: text/xml\r\n\r\n");
    flush();
}

extern "C" PLAINCGI_API void CGI_content_length_setup(int length) {
    write_content_length_header(length, "\n");
    flush();
}

extern "C" PLAINCGI_API void CGI_content_length_setup_RFC(int length) {
    write_content_length_header(length, "\r\n");
    flush();
}

extern "C" PLAINCGI_API void CGI_html_close(void) {
    write_text("</body>\n\n</html>\n");
    flush();
}

extern "C" PLAINCGI_API void CGI_html_out(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    flush();
}

extern "C" PLAINCGI_API void CGI_print_html_escaped(const char *text) {
    if (text == nullptr) return;
    // Runs of bytes that need no escaping go out in one write each.
    const char *run = text;
    for (const char *p = text; *p != '\0'; ++p) {
        const char *replacement = replacement_for(*p);
        if (replacement == nullptr) continue;
        write_bytes(run, static_cast<std::size_t>(p - run));
        write_text(replacement);
        run = p + 1;
    }
    write_text(run);
}

extern "C" PLAINCGI_API void CGI_print_env(void) {
    static constexpr const char *variables[] = {
        "REQUEST_METHOD", "QUERY_STRING", "REMOTE_HOST",  "REMOTE_ADDR",
        "REMOTE_USER",    "REMOTE_IDENT", "CONTENT_TYPE", "CONTENT_LENGTH",
    };
    write_text("<hr>\n");
    for (const char *variable : variables) write_env_line(variable);
    write_text("<hr>\n");
    flush();
}

extern "C" PLAINCGI_API void CGI_print_namval(void) {
    write_text("<hr>\n");
    for (int i = 0; i < cgicount; ++i) {
        CGI_print_html_escaped(cgidata[i].name);
        write_text(" -- ");
        CGI_print_html_escaped(cgidata[i].value);
        write_text("<br>\n");
    }
    write_text("<hr>\n");
    flush();
}
