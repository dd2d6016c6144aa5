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
// result, the table, the files' records and bytes, the cookies, the unread
// body and the whole answer) is compared with the same request run in a
// process forked before the library was first used.
#include <sys/stat.h>
#include <unistd.h>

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
    std::uint8_t limits[5];  // field, file / 4, parts | files << 4, header, body / 256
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

fuzz::EnvVar request_method_variable("REQUEST_METHOD");
fuzz::EnvVar content_type_variable("CONTENT_TYPE");
fuzz::EnvVar content_length_variable("CONTENT_LENGTH");
fuzz::EnvVar query_string_variable("QUERY_STRING");
fuzz::EnvVar cookie_variable("HTTP_COOKIE");
fuzz::EnvVar tmpdir_variable("TMPDIR");

void put(fuzz::EnvVar &variable, const char *value) {
    if (value != nullptr) {
        variable.set(value);
    } else {
        variable.unset();
    }
}

void put(fuzz::EnvVar &variable, const std::optional<std::string> &value) {
    put(variable, value ? value->c_str() : nullptr);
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

void set_request(const Request &r, const Folders &folders) {
    put(request_method_variable, method(r));
    put(content_type_variable, content_type(r));
    put(content_length_variable, content_length(r));
    put(query_string_variable, query_string(r));
    put(cookie_variable, sends_cookies(r) ? r.cookies.c_str() : nullptr);
    tmpdir_variable.set(folders.tmpdir);
    fuzz::set_stdin(r.body);
}

void set_choices(const Request &r, const Folders &folders) {
    if (sets_limits(r)) {
        CGI_set_limit(CGI_LIMIT_FIELD, r.limits[0]);
        CGI_set_limit(CGI_LIMIT_FILE, std::uint64_t{r.limits[1]} * 4);
        CGI_set_limit(CGI_LIMIT_PARTS, r.limits[2] & 15);
        CGI_set_limit(CGI_LIMIT_FILES, r.limits[2] >> 4);
        CGI_set_limit(CGI_LIMIT_HEADER, r.limits[3]);
        CGI_set_limit(CGI_LIMIT_BODY, std::uint64_t{r.limits[4]} * 256);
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
// change: a POST without a query (a remembered method or query shows), a
// field, a file and a header block over the smallest limits and a body over
// the smallest body limit (a remembered limit refuses it), a file stored in
// $TMPDIR (a remembered missing folder refuses it), a cookie (a remembered
// table shows) and a redirect that writes its own status (a remembered
// status leaves it out).
void check_fresh_request(int descriptors, const Folders &folders) {
    static const std::string field(300, 'f');
    static const std::string file(1100, 'b');
    static const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"text\"" + std::string(200, ' ') +
        "\r\n\r\n" + field +
        "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"f\"\r\n\r\n" + file +
        "\r\n--XyZ--\r\n";
    request_method_variable.set("POST");
    content_type_variable.set("multipart/form-data; boundary=XyZ");
    content_length_variable.set(std::to_string(body.size()));
    query_string_variable.unset();
    cookie_variable.set("fresh=1");
    tmpdir_variable.set(folders.tmpdir);
    fuzz::set_stdin(body);
    fuzz::reset_stdout();
    FUZZ_CHECK(CGI_save_form() == CGI_OK);
    FUZZ_CHECK(CGI_number_of_parameters() == 1 && cgidata[0].value == field);
    FUZZ_CHECK(CGI_number_of_files() == 1 && fuzz::read_back(CGI_get_file(0)->fd) == file);
    FUZZ_CHECK(CGI_number_of_cookies() == 1 && std::strcmp(CGI_find_cookie("fresh"), "1") == 0);
    FUZZ_CHECK(CGI_redirect("/done") == CGI_OK);
    CGI_cleanup();
    FUZZ_CHECK(fuzz::stdout_written().starts_with("Status: 303 See Other\nLocation: /done\n"));
    fuzz::reset_stdout();
    check_initial_state(descriptors, folders);
}

// Runs one request from its setting up to CGI_cleanup and the checks after
// it, and returns what it observed. In the loop, a fixed request follows,
// to show that nothing the request set outlives it.
std::string run_request(const Request &r, const Folders &folders, bool in_loop) {
    const int descriptors = fuzz::open_descriptors();
    set_request(r, folders);
    fuzz::reset_stdout();
    set_choices(r, folders);
    const int result = uses_save_form(r) ? CGI_save_form() : CGI_save_env();
    Observation seen;
    seen.add("result", result);
    if (result != CGI_OK) check_refused();
    observe_table(seen, r);
    observe_files(seen, r);
    observe_cookies(seen, r);
    const int lines = answer(r);
    if (reads_unread_body(r)) seen.add("unread", unread_body());
    CGI_cleanup();
    const std::string_view written = fuzz::stdout_written();
    check_header_block(written, lines, crlf(r));
    seen.add("answer", written);
    fuzz::reset_stdout();
    CGI_cleanup();
    check_initial_state(descriptors, folders);
    if (in_loop) check_fresh_request(descriptors, folders);
    return seen.text();
}

// The frame a fresh process gets: the base folder, a zero byte, the record.
std::string fresh_run(std::string_view input) {
    const std::size_t end = input.find('\0');
    const Folders folders{std::string(input.substr(0, end))};
    return run_request(read_request(input.substr(end + 1)), folders, false);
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
        const std::string seen = run_request(read_request(record), folders, true);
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
