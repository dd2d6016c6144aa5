// Several requests in one process, as a FastCGI responder answers them: the
// input is up to eight requests joined by a separator line, each taken in
// by CGI_save_env or CGI_save_form (urlencoded, multipart with uploads,
// refusals), with its own limits, upload folder, injected query and
// cookies, and answered with headers, cookies and a page or JSON; then
// CGI_cleanup. After each request the library must be back where a new
// process starts: no table, files, cookies or remembered settings, no
// descriptor left open, nothing left in the upload folders, which a fixed
// request run next shows. And each request must give exactly what it gives
// as the first request of a new process: everything it can observe (the
// result, the table, the files' records and bytes, the cookies, the
// variables, the unread body and the whole answer) is compared with the same request run in a
// process forked before the library was first used.
//
// Built with PLAINCGI_FUZZ_FASTCGI against the FastCGI flavour, as
// request_loop_fcgi, the loop's requests arrive over FastCGI connections
// through CGI_accept instead of the environment and standard input; the
// fresh process still runs each as CGI, and the answers must match.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fastcgi_client.h"
#include "fresh_process.h"
#include "plaincgi.h"
#include "support.h"

// A CONTENT_LENGTH in the gigabytes makes CGI_save_env ask for that much
// memory; the allocator refuses anything above 64 MiB instead, as a small
// router's heap would, and the library reports CGI_ERR_NOMEM.
extern "C" const char *__asan_default_options();
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

constexpr std::string_view separator = "\n~next~\n";
constexpr std::size_t most_requests = 8;
// The unread body a request shows, at most.
constexpr std::size_t most_unread = 64u << 10;

// One request as its record describes it.
struct Request {
    std::uint8_t intake, sources, answer, status;
    std::uint8_t limits[5];  // field, file / 4, parts | files << 4, header, body / 16
    std::string query, injected, cookies, probe, header_name, header_value, length_text;
    std::string body;
};

// The record: four flag bytes, five limit bytes, seven texts each ended by
// a zero byte, and the body.
Request read_request(std::string_view record) {
    fuzz::Reader reader(reinterpret_cast<const std::uint8_t *>(record.data()), record.size());
    Request request{};
    request.intake = reader.byte();
    request.sources = reader.byte();
    request.answer = reader.byte();
    request.status = reader.byte();
    for (std::uint8_t &limit : request.limits) limit = reader.byte();
    for (std::string *text : {&request.query, &request.injected, &request.cookies, &request.probe,
                              &request.header_name, &request.header_value, &request.length_text})
        *text = reader.text();
    request.body = reader.rest();
    return request;
}

// What the intake byte chooses.
const char *method(const Request &r) {
    static const char *const methods[] = {nullptr, "GET", "POST", "POST",
                                          "POST",  "get", "HEAD", ""};
    return methods[r.intake & 7];
}
bool uses_save_form(const Request &r) { return (r.intake & 0x08) != 0; }
bool injects_query(const Request &r) { return (r.intake & 0x10) != 0; }
bool sends_cookies(const Request &r) { return (r.intake & 0x20) != 0; }
bool sets_limits(const Request &r) { return (r.intake & 0x40) != 0; }
bool sets_upload_dir(const Request &r) { return (r.intake & 0x80) != 0; }

const char *content_type(const Request &r) {
    static const char *const types[] = {
        nullptr,
        "application/x-www-form-urlencoded",
        "multipart/form-data; boundary=XyZ",
        "multipart/form-data; boundary=\"XyZ\"",
        "Multipart/Form-Data; charset=utf-8;BOUNDARY=XyZ",
        "multipart/form-data",
        "multipart/mixed; boundary=XyZ",
        "text/plain",
    };
    return types[r.sources & 7];
}

std::optional<std::string> content_length(const Request &r) {
    const std::size_t size = r.body.size();
    switch ((r.sources >> 3) & 7) {
        case 0: return std::nullopt;
        case 1: return std::to_string(size);
        case 2: return std::to_string(size == 0 ? 0 : size - 1);
        case 3: return std::to_string(size + 1);
        case 4: return "0";
        case 5: return "-1";
        case 6: return "99999999999999999999";
        default: return r.length_text;
    }
}

std::optional<std::string> query_string(const Request &r) {
    switch (r.sources >> 6) {
        case 0: return std::nullopt;
        case 1: return "";
        default: return r.query;
    }
}

// What the answer byte chooses: the emitter (JSON with the form, a page
// with the pairs dump, plain text with the environment dump, or the
// redirect after a POST), the _RFC forms, and what comes before it.
int emitter(const Request &r) { return r.answer & 3; }
bool crlf(const Request &r) { return (r.answer & 0x04) != 0; }
bool writes_status(const Request &r) { return (r.answer & 0x08) != 0; }
bool writes_header(const Request &r) { return (r.answer & 0x10) != 0; }
bool writes_cookies(const Request &r) { return (r.answer & 0x20) != 0; }
bool reads_unread_body(const Request &r) { return (r.answer & 0x40) != 0; }
bool upload_dir_missing(const Request &r) { return (r.answer & 0x80) != 0; }
// 95 to 605: a few codes on either side of the valid ones.
int status_code(const Request &r) { return 95 + 2 * r.status; }

// The folders of one input: the upload folder a request may choose, $TMPDIR
// for the ones that do not, and a name of neither that does not exist.
struct Folders {
    std::string base, uploads, tmpdir, missing;
    explicit Folders(std::string folder)
        : base(std::move(folder)),
          uploads(base + "/uploads"),
          tmpdir(base + "/tmp"),
          missing(base + "/missing") {}
};

// The CGI variables of a request, in the order of variable_names; an unset
// one has no value. A CGI request has them in its environment, a FastCGI one
// as its parameters.
constexpr const char *variable_names[] = {
    "REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH", "QUERY_STRING", "HTTP_COOKIE", "TMPDIR",
};
constexpr std::size_t variable_count = sizeof variable_names / sizeof variable_names[0];
using Variables = std::array<std::optional<std::string>, variable_count>;

std::optional<std::string> text_or_unset(const char *text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

Variables variables_of(const Request &r, const Folders &folders) {
    return {text_or_unset(method(r)),
            text_or_unset(content_type(r)),
            content_length(r),
            query_string(r),
            sends_cookies(r) ? std::optional<std::string>(r.cookies) : std::nullopt,
            folders.tmpdir};
}

fuzz::EnvVar environment[] = {
    fuzz::EnvVar{variable_names[0]}, fuzz::EnvVar{variable_names[1]},
    fuzz::EnvVar{variable_names[2]}, fuzz::EnvVar{variable_names[3]},
    fuzz::EnvVar{variable_names[4]}, fuzz::EnvVar{variable_names[5]},
};
static_assert(sizeof environment / sizeof environment[0] == variable_count);
static_assert(std::string_view(variable_names[variable_count - 1]) == "TMPDIR");
fuzz::EnvVar &tmpdir_variable = environment[variable_count - 1];

void put(fuzz::EnvVar &variable, const std::optional<std::string> &value) {
    if (value) {
        variable.set(*value);
    } else {
        variable.unset();
    }
}

// A CGI request: the variables in the environment, the body on standard
// input. The variables that CGI_print_env shows and no request here sets
// are unset, as a FastCGI request does not have them either.
void set_cgi_request(const Variables &variables, std::string_view body) {
    for (std::size_t i = 0; i < variable_count; ++i) put(environment[i], variables[i]);
    for (const char *name : {"REMOTE_HOST", "REMOTE_ADDR", "REMOTE_USER", "REMOTE_IDENT"})
        unsetenv(name);
    fuzz::set_stdin(body);
    fuzz::reset_stdout();
}

// Everything a request observes, as labelled lines with the bytes that are
// not printable written as \xNN, so that a difference reads well.
class Observation {
   public:
    void add(const char *label, std::string_view bytes) {
        text_ += label;
        text_ += ": ";
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7F && c != '\\') {
                text_ += c;
            } else {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                text_ += escaped;
            }
        }
        text_ += '\n';
    }
    void add(const char *label, const char *text) {
        add(label, std::string_view(text != nullptr ? text : "(null)"));
    }
    void add(const char *label, long number) { add(label, std::to_string(number)); }
    const std::string &text() const { return text_; }

   private:
    std::string text_;
};

void observe_table(Observation &seen, const Request &r) {
    seen.add("query", CGI_get_query());
    const int count = CGI_number_of_parameters();
    seen.add("fields", count);
    FUZZ_CHECK(count == 0 || cgidata != nullptr);
    for (int i = 0; i < count; ++i) {
        seen.add("name", cgidata[i].name);
        seen.add("value", cgidata[i].value);
    }
    seen.add("probe value", CGI_get_value(r.probe.c_str()));
}

void observe_files(Observation &seen, const Request &r) {
    const int count = CGI_number_of_files();
    seen.add("files", count);
    FUZZ_CHECK(CGI_get_file(-1) == nullptr && CGI_get_file(count) == nullptr);
    for (int i = 0; i < count; ++i) {
        const CGI_file *file = CGI_get_file(i);
        FUZZ_CHECK(file != nullptr);
        seen.add("file", file->name);
        seen.add("filename", file->filename);
        seen.add("type", file->type);
        seen.add("size", static_cast<long>(file->size));
        const std::string bytes = fuzz::read_back(file->fd);
        FUZZ_CHECK(bytes.size() == file->size);
        seen.add("bytes", bytes);
    }
    const CGI_file *found = CGI_find_file(r.probe.c_str());
    seen.add("probe file", found != nullptr ? found->filename : nullptr);
}

void observe_cookies(Observation &seen, const Request &r) {
    const int count = CGI_number_of_cookies();
    seen.add("cookies", count);
    for (int i = 0; i < count; ++i) {
        const CGI_namval *cookie = CGI_get_cookie(i);
        FUZZ_CHECK(cookie != nullptr && cookie->name != nullptr && cookie->value != nullptr);
        seen.add("cookie", cookie->name);
        seen.add("cookie value", cookie->value);
    }
    FUZZ_CHECK(CGI_get_cookie(count) == nullptr);
    seen.add("probe cookie", CGI_find_cookie(r.probe.c_str()));
}

// The request's variables as the program reads them, but TMPDIR, which a
// FastCGI request here sends with another value than the process has.
void observe_variables(Observation &seen) {
    for (std::size_t i = 0; i + 1 < variable_count; ++i)
        seen.add(variable_names[i], CGI_get_env(variable_names[i]));
    FUZZ_CHECK(CGI_get_env(nullptr) == nullptr);
}

// A refusal keeps nothing of the request.
void check_refused() {
    FUZZ_CHECK(cgidata == nullptr && CGI_number_of_parameters() == 0);
    FUZZ_CHECK(CGI_get_query() == nullptr);
    FUZZ_CHECK(CGI_number_of_files() == 0 && CGI_get_file(0) == nullptr);
    FUZZ_CHECK(CGI_number_of_cookies() == 0 && CGI_get_cookie(0) == nullptr);
}

// Writes the answer and returns how many header lines it should hold.
int answer(const Request &r) {
    const bool rfc = crlf(r);
    const bool status_written = writes_status(r) && (rfc ? CGI_status_RFC(status_code(r))
                                                         : CGI_status(status_code(r))) == CGI_OK;
    int lines = status_written ? 1 : 0;
    if (writes_header(r)) {
        const char *name = r.header_name.c_str();
        const char *value = r.header_value.c_str();
        lines += (rfc ? CGI_header_RFC(name, value) : CGI_header(name, value)) == CGI_OK;
    }
    if (writes_cookies(r)) {
        // The request's cookies sent back, and the probe name deleted.
        for (int i = 0; i < CGI_number_of_cookies() && i < 8; ++i) {
            const CGI_namval *cookie = CGI_get_cookie(i);
            lines += (rfc ? CGI_set_cookie_RFC(cookie->name, cookie->value, nullptr)
                          : CGI_set_cookie(cookie->name, cookie->value, nullptr)) == CGI_OK;
        }
        const char *name = r.probe.c_str();
        lines += (rfc ? CGI_delete_cookie_RFC(name, nullptr) : CGI_delete_cookie(name, nullptr)) ==
                 CGI_OK;
    }
    switch (emitter(r)) {
        case 0:
            rfc ? CGI_json_setup_RFC() : CGI_json_setup();
            CGI_json_form();
            return lines + 1;
        case 1:
            rfc ? CGI_html_setup_RFC(r.probe.c_str()) : CGI_html_setup(r.probe.c_str());
            CGI_print_namval();
            CGI_html_close();
            return lines + 1;
        case 2:
            rfc ? CGI_plain_setup_RFC() : CGI_plain_setup();
            CGI_print_env();
            return lines + 1;
        default: break;
    }
    // The redirect goes to the probe field's value, or to the probe itself;
    // it writes its own status unless one was written.
    const char *value = CGI_get_value(r.probe.c_str());
    const char *url = value != nullptr ? value : r.probe.c_str();
    if ((rfc ? CGI_redirect_RFC(url) : CGI_redirect(url)) == CGI_OK)
        return lines + (status_written ? 2 : 3);
    rfc ? CGI_plain_setup_RFC() : CGI_plain_setup();
    return lines + 1;
}

// The header block of an answer: `lines` lines, each a token, ": " and a
// value without a control byte but tab, each ended by the line end, and
// then an empty line. Nothing from the request can end a line early.
void check_header_block(std::string_view written, int lines, bool rfc) {
    const std::string_view line_end = rfc ? "\r\n" : "\n";
    for (int i = 0; i < lines; ++i) {
        const std::size_t end = written.find(line_end);
        FUZZ_CHECK(end != std::string_view::npos && end != 0);
        const std::string_view line = written.substr(0, end);
        const std::size_t colon = line.find(": ");
        FUZZ_CHECK(colon != std::string_view::npos && colon != 0);
        for (const char c : line.substr(0, colon))
            FUZZ_CHECK(c > 0x20 && c < 0x7F && c != ':' && c != '"' && c != ';');
        for (const char c : line.substr(colon + 2)) {
            const auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK((byte >= 0x20 && byte != 0x7F) || c == '\t');
        }
        written.remove_prefix(end + line_end.size());
    }
    FUZZ_CHECK(written.substr(0, line_end.size()) == line_end);
}

// The body bytes the intake left unread.
std::string unread_body() {
    std::string bytes(most_unread, '\0');
    bytes.resize(CGI_read(bytes.data(), bytes.size()));
    return bytes;
}

void set_choices(const Request &r, const Folders &folders) {
    if (sets_limits(r)) {
        CGI_set_limit(CGI_LIMIT_FIELD, r.limits[0]);
        CGI_set_limit(CGI_LIMIT_FILE, std::uint64_t{r.limits[1]} * 4);
        CGI_set_limit(CGI_LIMIT_PARTS, r.limits[2] & 15);
        // Up to three files: each file of the fixed request after it costs
        // the time of a request, and the multipart target covers the rest.
        CGI_set_limit(CGI_LIMIT_FILES, (r.limits[2] >> 4) & 3);
        CGI_set_limit(CGI_LIMIT_HEADER, r.limits[3]);
        // Up to 4,080 bytes: the fuzzer's inputs are not much longer.
        CGI_set_limit(CGI_LIMIT_BODY, std::uint64_t{r.limits[4]} * 16);
    }
    if (sets_upload_dir(r))
        CGI_set_upload_dir(upload_dir_missing(r) ? folders.missing.c_str()
                                                 : folders.uploads.c_str());
    if (injects_query(r)) CGI_set_query(r.injected.c_str());
}

// The initial state: nothing of any request kept, no descriptor open that
// was not open before it, no file left in either folder.
void check_initial_state(int descriptors, const Folders &folders) {
    fuzz::check_empty_state();
    FUZZ_CHECK(CGI_number_of_files() == 0 && CGI_get_file(0) == nullptr);
    FUZZ_CHECK(CGI_number_of_cookies() == 0 && CGI_get_cookie(0) == nullptr);
    FUZZ_CHECK(fuzz::open_descriptors() == descriptors);
    FUZZ_CHECK(fuzz::folder_is_empty(folders.uploads));
    FUZZ_CHECK(fuzz::folder_is_empty(folders.tmpdir));
}

// A fixed request that every setting a request could leave behind would
// change: a POST without a query (a remembered method or query shows); a
// field, a file, a header block, parts, files and a body each over the
// largest limit a request here can set (a remembered limit refuses it);
// files stored in $TMPDIR (a remembered missing folder refuses them); a
// cookie (a remembered table shows); a redirect that writes its own status
// (a remembered status leaves it out).
constexpr std::size_t fixed_field_size = 4100;  // over 255 and 255 * 16 bytes
constexpr std::size_t fixed_file_size = 1100;   // over 255 * 4 bytes
constexpr int fixed_fields = 16;                // with the files, over 15 parts
constexpr int fixed_files = 4;                  // over 3 files

const std::string &fixed_body() {
    static const std::string body = [] {
        const std::string delimiter = "\r\n--XyZ\r\nContent-Disposition: form-data; name=";
        std::string text = delimiter + "\"text\"" + std::string(260, ' ') + "\r\n\r\n" +
                           std::string(fixed_field_size, 'f');
        for (int i = 1; i < fixed_fields; ++i) text += delimiter + "\"more\"\r\n\r\nv";
        for (int i = 0; i < fixed_files; ++i) {
            text += delimiter + "\"up\"; filename=\"f\"\r\n\r\n";
            text += i == 0 ? std::string(fixed_file_size, 'b') : "b";
        }
        return text + "\r\n--XyZ--\r\n";
    }();
    return body;
}

Variables fixed_variables(const Folders &folders) {
    return {"POST",
            "multipart/form-data; boundary=XyZ",
            std::to_string(fixed_body().size()),
            std::nullopt,
            "fresh=1",
            folders.tmpdir};
}

constexpr std::string_view fixed_answer_start = "Status: 303 See Other\nLocation: /done\n";

// Takes the fixed request in and answers it, up to its CGI_cleanup.
void take_fixed_request() {
    FUZZ_CHECK(CGI_save_form() == CGI_OK);
    FUZZ_CHECK(CGI_number_of_parameters() == fixed_fields &&
               std::strlen(cgidata[0].value) == fixed_field_size);
    FUZZ_CHECK(CGI_number_of_files() == fixed_files && CGI_get_file(0)->size == fixed_file_size);
    FUZZ_CHECK(CGI_number_of_cookies() == 1 && std::strcmp(CGI_find_cookie("fresh"), "1") == 0);
    FUZZ_CHECK(CGI_redirect("/done") == CGI_OK);
    CGI_cleanup();
}

// What a request observed, and how many header lines its answer must hold.
struct Taken {
    Observation seen;
    int lines;
};

// Takes a request in and answers it, up to its CGI_cleanup unless
// `cleans_up` is false: everything but how the request arrives and where
// its answer goes.
Taken take_request(const Request &r, const Folders &folders, bool cleans_up) {
    set_choices(r, folders);
    const int result = uses_save_form(r) ? CGI_save_form() : CGI_save_env();
    Taken taken{};
    taken.seen.add("result", result);
    if (result != CGI_OK) check_refused();
    observe_table(taken.seen, r);
    observe_files(taken.seen, r);
    observe_cookies(taken.seen, r);
    observe_variables(taken.seen);
    taken.lines = answer(r);
    if (reads_unread_body(r)) taken.seen.add("unread", unread_body());
    if (cleans_up) CGI_cleanup();
    return taken;
}

// One request as CGI: from the environment and standard input to standard
// output, and the checks after its cleanup. In the loop, the fixed request
// follows, to show that nothing the request set outlives it.
std::string run_cgi_request(const Request &r, const Folders &folders, bool in_loop) {
    const int descriptors = fuzz::open_descriptors();
    set_cgi_request(variables_of(r, folders), r.body);
    Taken taken = take_request(r, folders, true);
    const std::string_view written = fuzz::stdout_written();
    check_header_block(written, taken.lines, crlf(r));
    taken.seen.add("answer", written);
    CGI_cleanup();
    check_initial_state(descriptors, folders);
    if (!in_loop) return taken.seen.text();
    set_cgi_request(fixed_variables(folders), fixed_body());
    take_fixed_request();
    FUZZ_CHECK(fuzz::stdout_written().starts_with(fixed_answer_start));
    fuzz::reset_stdout();
    check_initial_state(descriptors, folders);
    return taken.seen.text();
}

#if defined(PLAINCGI_FUZZ_FASTCGI)

namespace fastcgi {

// Sends the request's variables as its parameters and its body. The uploads
// go to the responder's own $TMPDIR; a TMPDIR parameter, which comes from
// the server and through it from the client, must change nothing, so it
// names the folder that does not exist.
int send_request(const Variables &variables, std::string_view body, const Folders &folders) {
    tmpdir_variable.set(folders.tmpdir);
    fuzz::fastcgi::Parameters parameters;
    // All but TMPDIR, the last.
    for (std::size_t i = 0; i + 1 < variable_count; ++i) {
        if (!variables[i]) continue;
        // A value stops at its first zero byte, as in an environment.
        parameters.emplace_back(variable_names[i],
                                variables[i]->substr(0, variables[i]->find('\0')));
    }
    parameters.emplace_back("TMPDIR", folders.missing);
    return fuzz::fastcgi::send_request(parameters, body);
}

using fuzz::fastcgi::read_answer;

// The connection of the fixed request that was accepted last, whose answer
// the next CGI_accept completes.
int fixed_request_connection = -1;

// Accepts the next request, which finishes the one before; when that was
// the fixed request, its answer is checked.
void accept_next() {
    FUZZ_CHECK(CGI_accept() == 1);
    if (fixed_request_connection < 0) return;
    FUZZ_CHECK(read_answer(fixed_request_connection).starts_with(fixed_answer_start));
    fixed_request_connection = -1;
}

}  // namespace fastcgi

// The program leaves the cleanup to CGI_accept, as a responder written
// `while (CGI_accept()) { ... }` may.
bool leaves_cleanup_to_accept(const Request &r) { return (r.limits[2] & 0x80) != 0; }

// One request as FastCGI: sent over a connection and taken with
// CGI_accept, which finishes the fixed request before it. The fixed request
// follows it at once: accepting that finishes this one, whose answer is then
// complete.
std::string run_fastcgi_request(const Request &r, const Folders &folders) {
    const int connection = fastcgi::send_request(variables_of(r, folders), r.body, folders);
    fastcgi::accept_next();
    const int descriptors = fuzz::open_descriptors();
    const bool cleans_up = !leaves_cleanup_to_accept(r);
    Taken taken = take_request(r, folders, cleans_up);
    if (cleans_up) check_initial_state(descriptors, folders);
    fastcgi::fixed_request_connection =
        fastcgi::send_request(fixed_variables(folders), fixed_body(), folders);
    FUZZ_CHECK(CGI_accept() == 1);
    const std::string written = fastcgi::read_answer(connection);
    // The request's connection is closed on both sides now, the fixed
    // request's open on both.
    check_initial_state(descriptors, folders);
    check_header_block(written, taken.lines, crlf(r));
    taken.seen.add("answer", written);
    take_fixed_request();
    check_initial_state(descriptors, folders);
    return taken.seen.text();
}

// The loop's requests arrive over FastCGI.
std::string run_request(const Request &r, const Folders &folders) {
    static const bool listening = (fuzz::fastcgi::listen_on_standard_input(), true);
    (void)listening;
    return run_fastcgi_request(r, folders);
}

#else

std::string run_request(const Request &r, const Folders &folders) {
    return run_cgi_request(r, folders, true);
}

#endif

// The frame a fresh process gets: the base folder, a zero byte, the record.
std::string fresh_run(std::string_view input) {
    const std::size_t end = input.find('\0');
    const Folders folders{std::string(input.substr(0, end))};
    return run_cgi_request(read_request(input.substr(end + 1)), folders, false);
}

std::vector<std::string_view> split_records(std::string_view input) {
    std::vector<std::string_view> records;
    while (records.size() + 1 < most_requests) {
        const std::size_t end = input.find(separator);
        if (end == std::string_view::npos) break;
        records.push_back(input.substr(0, end));
        input.remove_prefix(end + separator.size());
    }
    records.push_back(input);
    return records;
}

// What the request of `record` observes as the first request of a new
// process. That depends on the record alone, and a mutated input mostly
// repeats the records of the one it came from, so the answers are kept: a
// fork costs more than the request.
const std::string &first_observation(fuzz::FreshProcess &fresh, std::string_view record,
                                     const Folders &folders) {
    static std::unordered_map<std::string, std::string> known;
    const auto found = known.find(std::string(record));
    if (found != known.end()) return found->second;
    if (known.size() >= 4096) known.clear();
    std::string frame = folders.base;
    frame += '\0';
    frame += record;
    std::optional<std::string> first = fresh.run(frame);
    FUZZ_CHECK(first.has_value());
    return known.emplace(std::string(record), std::move(*first)).first->second;
}

void make_folder(const std::string &path) { FUZZ_CHECK(mkdir(path.c_str(), 0700) == 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Forked before this process first uses the library.
    static fuzz::FreshProcess fresh(fresh_run);
    // The requests' $TMPDIR is a folder of this input; the folders of the
    // next one go where the process was asked to put them.
    static const std::optional<std::string> process_tmpdir =
        std::getenv("TMPDIR") != nullptr ? std::optional<std::string>(std::getenv("TMPDIR"))
                                         : std::nullopt;
    put(tmpdir_variable, process_tmpdir);
    const Folders folders{fuzz::make_folder("request-loop")};
    make_folder(folders.uploads);
    make_folder(folders.tmpdir);

    const std::string_view input(reinterpret_cast<const char *>(data), size);
    for (const std::string_view record : split_records(input)) {
        const std::string seen = run_request(read_request(record), folders);
        const std::string &first = first_observation(fresh, record, folders);
        if (seen != first) {
            std::fprintf(stderr, "--- in a fresh process:\n%s--- after earlier requests:\n%s",
                         first.c_str(), seen.c_str());
        }
        FUZZ_CHECK(seen == first);
    }

    FUZZ_CHECK(rmdir(folders.uploads.c_str()) == 0);
    FUZZ_CHECK(rmdir(folders.tmpdir.c_str()) == 0);
    FUZZ_CHECK(rmdir(folders.base.c_str()) == 0);
    return 0;
}
