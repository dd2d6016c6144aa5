// The multipart intake from end to end. The leading eight bytes choose the
// request (content type and boundary, query string, CONTENT_LENGTH, an
// upload folder that does not exist), the limits (small ones, so that every
// limit is reached), and a preamble whose length moves the end of the
// input's first chunk to any of the form's first 32 KiB: the library
// reads its input in 256 KiB requests, which stdio fills completely from a
// file and a pipe alike, so where the reads end is set by the body alone. A
// memory file on standard input serves, as in the other targets. The rest
// of the input is the body after the preamble.
//
// After each run: the result is one the intake documents (and the right one
// where the request settles it); a stored request has a table of named
// entries and files whose records and bytes are what the body sent; a
// refused one has neither; CGI_cleanup leaves no descriptor open, nothing in
// the upload folder and none of the run's settings, which a fixed request
// parsed next shows.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "plaincgi.h"
#include "support.h"

namespace {

// A boundary of the most characters allowed, and one past them.
const std::string longest_boundary = "XyZ'()+_,-./:=?" + std::string(55, '7');
const std::string too_long_boundary = longest_boundary + "8";

// The content type by the low three bits of the first byte, and its
// boundary; the ones without a usable boundary are refused as malformed.
struct ContentType {
    std::string text;
    std::string boundary;  // empty: none usable
    bool multipart = true;
};

ContentType content_type(std::uint8_t selector) {
    switch (selector & 7) {
        case 0: return {"multipart/form-data; boundary=XyZ", "XyZ"};
        case 1: return {"multipart/form-data; boundary=\"XyZ\"", "XyZ"};
        case 2: return {"Multipart/Form-Data; charset=utf-8;BOUNDARY=XyZ", "XyZ"};
        case 3: return {"multipart/form-data; boundary=" + longest_boundary, longest_boundary};
        case 4: return {"multipart/form-data; boundary=\"XyZ \"", ""};
        case 5: return {"multipart/form-data", ""};
        case 6: return {"multipart/form-data; boundary=" + too_long_boundary, ""};
        default: return {"multipart/mixed; boundary=XyZ", "XyZ", false};
    }
}

// The limits, each 0 (the default) or small.
struct Limits {
    std::uint64_t field, file, parts, files, header, body;
};

Limits choose_limits(fuzz::Reader &reader) {
    Limits limits{};
    limits.field = reader.byte();
    limits.file = std::uint64_t{reader.byte()} * 4;
    const std::uint8_t counts = reader.byte();
    limits.parts = counts & 15;
    limits.files = counts >> 4;
    limits.header = reader.byte();
    limits.body = std::uint64_t{reader.byte()} * 256;
    return limits;
}

void set_limits(const Limits &limits) {
    CGI_set_limit(CGI_LIMIT_FIELD, limits.field);
    CGI_set_limit(CGI_LIMIT_FILE, limits.file);
    CGI_set_limit(CGI_LIMIT_PARTS, limits.parts);
    CGI_set_limit(CGI_LIMIT_FILES, limits.files);
    CGI_set_limit(CGI_LIMIT_HEADER, limits.header);
    CGI_set_limit(CGI_LIMIT_BODY, limits.body);
}

std::uint64_t in_force(std::uint64_t chosen, std::uint64_t fallback) {
    return chosen != 0 ? chosen : fallback;
}

// Filler before the form: plain bytes, or near misses of the delimiter.
std::string preamble(std::size_t length, bool near_misses) {
    if (length == 0) return "";
    std::string text;
    text.reserve(length + 2);
    const std::string_view unit = near_misses ? "\r\n--Xy" : "x";
    while (text.size() < length) text += unit;
    text.resize(length);
    return text + "\r\n";
}

fuzz::EnvVar request_method("REQUEST_METHOD");
fuzz::EnvVar query_string("QUERY_STRING");
fuzz::EnvVar content_length("CONTENT_LENGTH");
fuzz::EnvVar content_type_variable("CONTENT_TYPE");

constexpr const char *query = "q=1&r";

// Everything one run decided.
struct Request {
    ContentType type;
    bool with_query;
    int length_mode;  // 0 exact, 1 one short, 2 one long, 3 zero
    bool missing_folder;
    Limits limits;
    std::string body;  // the whole body, preamble included
};

// Whether `text` holds a whole delimiter: one followed by "--", or by up to
// 32 spaces or tabs and a CR LF. Followed by anything else it is content.
bool holds_delimiter(std::string_view text, std::string_view delimiter) {
    for (std::size_t at = text.find(delimiter); at != std::string_view::npos;
         at = text.find(delimiter, at + 1)) {
        const std::string_view after = text.substr(at + delimiter.size());
        if (after.starts_with("--")) return true;
        const std::size_t padding = after.find_first_not_of(" \t");
        if (padding <= 32 && after.substr(padding).starts_with("\r\n")) return true;
    }
    return false;
}

bool is_documented(int result) {
    switch (result) {
        case CGI_OK:
        case CGI_ERR_LENGTH:
        case CGI_ERR_NOMEM:
        case CGI_ERR_TOO_LARGE:
        case CGI_ERR_MALFORMED:
        case CGI_ERR_STORE: return true;
        default: return false;
    }
}

// The result that the request's head alone settles, or -1 when the body
// decides.
int settled_result(const Request &request) {
    // A body of another type is no form: it is left unread, whatever its
    // length, and only the query's fields are taken.
    if (!request.type.multipart) return CGI_OK;
    const std::size_t sent = request.body.size() + (request.length_mode == 2 ? 1 : 0) -
                             (request.length_mode == 1 && !request.body.empty() ? 1 : 0);
    if (request.length_mode == 3 || sent == 0) return CGI_ERR_LENGTH;
    if (sent > in_force(request.limits.body, 64u << 20)) return CGI_ERR_TOO_LARGE;
    if (request.type.boundary.empty()) return CGI_ERR_MALFORMED;
    return -1;
}

void check_refused() {
    FUZZ_CHECK(cgidata == nullptr && CGI_number_of_parameters() == 0);
    FUZZ_CHECK(CGI_get_query() == nullptr);
    FUZZ_CHECK(CGI_number_of_files() == 0 && CGI_get_file(0) == nullptr);
}

// A stored multipart request: the query's fields, then named text fields
// whose values the body holds; files whose records and bytes it holds too.
void check_stored(const Request &request) {
    const std::string_view body = request.body;
    const std::string delimiter = "\r\n--" + request.type.boundary;
    const char *parsed = CGI_get_query();
    FUZZ_CHECK(parsed != nullptr);
    FUZZ_CHECK(std::strcmp(parsed, request.with_query ? query : "") == 0);
    const int count = CGI_number_of_parameters();
    const int from_query = request.with_query ? 2 : 0;
    FUZZ_CHECK(count >= from_query);
    FUZZ_CHECK(count == 0 || cgidata != nullptr);
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(cgidata[i].name != nullptr);
        if (i < from_query) continue;
        const char *value = cgidata[i].value;
        FUZZ_CHECK(value != nullptr);
        const std::string_view text = value;
        FUZZ_CHECK(text.size() <= in_force(request.limits.field, 1u << 20));
        FUZZ_CHECK(body.find(text) != std::string_view::npos);
        FUZZ_CHECK(!holds_delimiter(text, delimiter));
    }
    const int files = CGI_number_of_files();
    FUZZ_CHECK(static_cast<std::uint64_t>(files) <= in_force(request.limits.files, 100));
    FUZZ_CHECK(static_cast<std::uint64_t>(files + count - from_query) <=
               in_force(request.limits.parts, 1000));
    FUZZ_CHECK(CGI_get_file(-1) == nullptr && CGI_get_file(files) == nullptr);
    FUZZ_CHECK(CGI_find_file(nullptr) == nullptr);
    for (int i = 0; i < files; ++i) {
        const CGI_file *file = CGI_get_file(i);
        FUZZ_CHECK(file != nullptr && file->name != nullptr && file->type != nullptr);
        FUZZ_CHECK(file->filename != nullptr && std::strpbrk(file->filename, "/\\") == nullptr);
        FUZZ_CHECK(std::strcmp(file->filename, ".") != 0 && std::strcmp(file->filename, "..") != 0);
        FUZZ_CHECK(file->type[0] != '\0');
        const CGI_file *first = CGI_find_file(file->name);
        FUZZ_CHECK(first != nullptr && first <= file && std::strcmp(first->name, file->name) == 0);
        const std::string bytes = fuzz::read_back(file->fd);
        FUZZ_CHECK(bytes.size() == file->size);
        FUZZ_CHECK(file->size <= in_force(request.limits.file, 64u << 20));
        FUZZ_CHECK(body.find(bytes) != std::string_view::npos);
        FUZZ_CHECK(!holds_delimiter(bytes, delimiter));
    }
}

// A POST whose type is no form: the query's fields only, no files, and
// the whole body left for CGI_read.
void check_other(const Request &request) {
    const char *parsed = CGI_get_query();
    FUZZ_CHECK(parsed != nullptr && parsed == std::string_view(request.with_query ? query : ""));
    FUZZ_CHECK(CGI_number_of_parameters() == (request.with_query ? 2 : 0));
    FUZZ_CHECK(CGI_number_of_files() == 0);
    std::string unread(request.body.size() + 1, '\0');
    unread.resize(CGI_read(unread.data(), unread.size()));
    FUZZ_CHECK(unread == request.body);
}

void set_request(const Request &request) {
    request_method.set("POST");
    content_type_variable.set(request.type.text);
    if (request.with_query) {
        query_string.set(query);
    } else {
        query_string.unset();
    }
    std::size_t length = request.body.size();
    if (request.length_mode == 1 && length != 0) --length;
    if (request.length_mode == 2) ++length;
    content_length.set(request.length_mode == 3 ? "0" : std::to_string(length));
    fuzz::set_stdin(request.body);
}

// A fixed form after CGI_cleanup: the run's limits and folder are forgotten,
// and the intake works again.
void check_next_request(const std::string &folder) {
    static const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhello, world\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"f\"\r\n\r\n"
        "file bytes\r\n--XyZ--\r\n";
    content_type_variable.set("multipart/form-data; boundary=XyZ");
    query_string.unset();
    content_length.set(std::to_string(body.size()));
    fuzz::set_stdin(body);
    CGI_set_upload_dir(folder.c_str());
    FUZZ_CHECK(CGI_save_form() == CGI_OK);
    FUZZ_CHECK(CGI_number_of_parameters() == 1 && CGI_number_of_files() == 1);
    FUZZ_CHECK(std::strcmp(cgidata[0].value, "hello, world") == 0);
    FUZZ_CHECK(fuzz::read_back(CGI_get_file(0)->fd) == "file bytes");
    CGI_cleanup();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Reader reader(data, size);
    const std::uint8_t flags = reader.byte();
    Request request;
    request.type = content_type(flags);
    request.with_query = (flags & 0x08) != 0;
    request.length_mode = (flags >> 4) & 3;
    request.missing_folder = (flags & 0x40) != 0;
    request.limits = choose_limits(reader);
    // Half the values give a short preamble, the other half one that ends
    // up to 32 KiB before the first chunk does (256 KiB, less the intake's
    // own CR LF before the body).
    const std::size_t preamble_low = reader.byte();
    const std::size_t preamble_choice = preamble_low | std::size_t{reader.byte()} << 8;
    constexpr std::size_t first_chunk = (256u << 10) - 2;
    const std::size_t preamble_length =
        preamble_choice < 0x8000 ? preamble_choice : first_chunk - (preamble_choice - 0x8000);
    request.body = preamble(preamble_length, (flags & 0x80) != 0) + reader.rest();

    const std::string folder = fuzz::make_folder("multipart");
    const std::string missing = folder + "/missing";
    const int descriptors = fuzz::open_descriptors();
    set_request(request);
    set_limits(request.limits);
    CGI_set_upload_dir(request.missing_folder ? missing.c_str() : folder.c_str());

    const int result = CGI_save_form();
    FUZZ_CHECK(is_documented(result));
    const int settled = settled_result(request);
    FUZZ_CHECK(settled < 0 || result == settled);
    if (request.length_mode == 2 && request.type.multipart) FUZZ_CHECK(result != CGI_OK);
    if (result != CGI_OK) {
        check_refused();
    } else if (request.type.multipart) {
        check_stored(request);
        if (request.missing_folder) FUZZ_CHECK(CGI_number_of_files() == 0);
    } else {
        check_other(request);
    }

    CGI_cleanup();
    fuzz::check_empty_state();
    FUZZ_CHECK(CGI_number_of_files() == 0);
    FUZZ_CHECK(fuzz::open_descriptors() == descriptors);
    FUZZ_CHECK(fuzz::folder_is_empty(folder));

    check_next_request(folder);
    fuzz::check_empty_state();
    FUZZ_CHECK(fuzz::open_descriptors() == descriptors);
    FUZZ_CHECK(rmdir(folder.c_str()) == 0);
    return 0;
}
