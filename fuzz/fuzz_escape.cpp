// The HTML escaper and both dumps, with standard output captured in a memory
// file. The escaper's output matches the byte table exactly and holds no raw
// '<', '>', '"' or '\'', and every '&' in it opens one of its entities; the
// environment dump and the pairs dump match their formats around escaped
// values and are flushed when they return.
#include <cstdint>
#include <string>

#include "model.h"
#include "plaincgi.h"
#include "support.h"

namespace {

constexpr const char *dumped_variables[] = {
    "REQUEST_METHOD", "QUERY_STRING", "REMOTE_HOST",  "REMOTE_ADDR",
    "REMOTE_USER",    "REMOTE_IDENT", "CONTENT_TYPE", "CONTENT_LENGTH",
};

fuzz::EnvVar environment[] = {
    fuzz::EnvVar("REQUEST_METHOD"), fuzz::EnvVar("QUERY_STRING"),   fuzz::EnvVar("REMOTE_HOST"),
    fuzz::EnvVar("REMOTE_ADDR"),    fuzz::EnvVar("REMOTE_USER"),    fuzz::EnvVar("REMOTE_IDENT"),
    fuzz::EnvVar("CONTENT_TYPE"),   fuzz::EnvVar("CONTENT_LENGTH"),
};

void check_escaper(const std::string &text) {
    fuzz::reset_stdout();
    CGI_print_html_escaped(text.c_str());
    // The escaper leaves flushing to its caller.
    std::fflush(stdout);
    const std::string_view written = fuzz::stdout_written();
    FUZZ_CHECK(written == model::escape_html(text.c_str()));
    FUZZ_CHECK(fuzz::is_safely_escaped(written));
    fuzz::reset_stdout();
    CGI_print_html_escaped(nullptr);
    std::fflush(stdout);
    FUZZ_CHECK(fuzz::stdout_written().empty());
}

void check_environment_dump(std::uint8_t which_set, fuzz::Reader &reader) {
    std::string expected = "<hr>\n";
    for (int i = 0; i < 8; ++i) {
        const std::string value = reader.text();
        const bool set = (which_set >> i) & 1;
        if (set) {
            environment[i].set(value);
        } else {
            environment[i].unset();
        }
        expected += dumped_variables[i];
        expected += ": ";
        if (set) expected += model::escape_html(value.c_str());
        expected += "<br>\n";
    }
    expected += "<hr>\n";
    fuzz::reset_stdout();
    CGI_print_env();
    FUZZ_CHECK(fuzz::stdout_written() == expected);
    fuzz::reset_stdout();
}

void check_pairs_dump(const std::string &query) {
    fuzz::reset_stdout();
    CGI_print_namval();
    FUZZ_CHECK(fuzz::stdout_written() == "<hr>\n<hr>\n");
    CGI_set_query(query.c_str());
    FUZZ_CHECK(CGI_save_env() == CGI_OK);
    std::string expected = "<hr>\n";
    for (int i = 0; i < CGI_number_of_parameters(); ++i) {
        const std::string name = model::escape_html(cgidata[i].name);
        const std::string value = model::escape_html(cgidata[i].value);
        FUZZ_CHECK(fuzz::is_safely_escaped(name) && fuzz::is_safely_escaped(value));
        expected += name + " -- " + value + "<br>\n";
    }
    expected += "<hr>\n";
    fuzz::reset_stdout();
    CGI_print_namval();
    FUZZ_CHECK(fuzz::stdout_written() == expected);
    CGI_cleanup();
    fuzz::reset_stdout();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Reader reader(data, size);
    const std::uint8_t which_set = reader.byte();
    const std::string text = reader.text();
    check_escaper(text);
    check_environment_dump(which_set, reader);
    check_pairs_dump(reader.rest());
    fuzz::check_empty_state();
    return 0;
}
