// Benchmarks of every hot path of the library, beside the two limits that
// bound them: memcpy of the same bytes, and the allocation floor (one
// malloc+free pair per name and per value, which the table's ownership rules
// make unavoidable).
//
//   plaincgi_bench [--linear] [Google Benchmark flags]
//
// By default each input is measured at the sizes the comparison uses; with
// --linear every function runs on every input from 1 KiB to 64 MiB, to show
// that the time per byte stays flat.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "inputs.h"
#include "plaincgi.h"

namespace {

using Generator = std::string (*)(std::size_t);

struct Input {
    const char *name;
    Generator make;
};

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

std::vector<std::size_t> g_sizes;  // empty: each family's own default sizes
std::size_t g_max_size_amp = 64 * MiB;

std::string all_percent(std::size_t n) { return bench::repeated('%', n); }
std::string all_amp(std::size_t n) { return bench::repeated('&', n); }
std::string all_plus(std::size_t n) { return bench::repeated('+', n); }
std::string all_lt(std::size_t n) { return bench::repeated('<', n); }
std::string all_newline(std::size_t n) { return bench::repeated('\n', n); }

std::string size_label(std::size_t size) {
    if (size % MiB == 0) return std::to_string(size / MiB) + "M";
    if (size % KiB == 0) return std::to_string(size / KiB) + "K";
    return std::to_string(size);
}

std::vector<std::size_t> sizes_or(std::vector<std::size_t> defaults) {
    return g_sizes.empty() ? defaults : g_sizes;
}

std::size_t count_fields(const std::string &form) {
    return static_cast<std::size_t>(std::count(form.begin(), form.end(), '&')) + 1;
}

void set_bytes(benchmark::State &state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) *
                            static_cast<long long>(bytes));
}

// Reports the time per field beside the bytes per second.
void set_fields(benchmark::State &state, std::size_t fields) {
    state.counters["per_field"] = benchmark::Counter(
        static_cast<double>(fields),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Registers fn under "family/input/size" for each size.
void register_family(const char *family, const std::vector<Input> &inputs,
                     const std::vector<std::size_t> &sizes,
                     void (*fn)(benchmark::State &, const std::string &)) {
    for (const Input &input : inputs) {
        for (const std::size_t size : sizes) {
            const std::string name =
                std::string(family) + "/" + input.name + "/" + size_label(size);
            const Generator make = input.make;
            benchmark::RegisterBenchmark(name.c_str(), [make, size, fn](benchmark::State &state) {
                const std::string text = make(size);
                fn(state, text);
            });
        }
    }
}

// --- the limits ---

void bm_memcpy(benchmark::State &state, const std::string &text) {
    std::vector<char> out(text.size() + 1);
    for (auto _ : state) {
        std::memcpy(out.data(), text.c_str(), text.size() + 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, text.size());
}

// What any parser that honours the table's ownership pays: a separate
// allocation for every name and value, all alive until the table goes.
void bm_alloc_floor(benchmark::State &state, const std::string &form) {
    const std::vector<long> lengths = bench::field_lengths(form);
    std::vector<void *> blocks(lengths.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < lengths.size(); ++i)
            blocks[i] =
                lengths[i] < 0 ? nullptr : std::malloc(static_cast<std::size_t>(lengths[i]) + 1);
        benchmark::DoNotOptimize(blocks.data());
        for (void *block : blocks) std::free(block);
    }
    set_bytes(state, form.size());
    set_fields(state, lengths.size() / 2);
}

// --- codecs ---

bool has_decode_specials(const std::string &text) {
    return text.find_first_of("+%") != std::string::npos;
}

// Text without '+' or '%' decodes to itself, so it is decoded in place over
// and over; any other text is restored first, and that copy is timed too.
void bm_decode(benchmark::State &state, const std::string &text) {
    std::string work = text;
    const bool restore = has_decode_specials(text);
    for (auto _ : state) {
        if (restore) std::memcpy(work.data(), text.c_str(), text.size() + 1);
        CGI_decode(work.data());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, text.size());
    state.SetLabel(restore ? "includes restoring copy" : "in place");
}

void bm_encode(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        char *encoded = CGI_encode(text.c_str());
        benchmark::DoNotOptimize(encoded);
        std::free(encoded);
    }
    set_bytes(state, text.size());
}

void bm_tolower(benchmark::State &state, const std::string &text) {
    std::string work = text;
    for (auto _ : state) {
        CGI_tolower(work.data());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, text.size());
}

// --- splitting and request intake ---

void free_texts(CGI_namval *entries, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::free(entries[i].name);
        std::free(entries[i].value);
    }
}

void bm_split(benchmark::State &state, const std::string &form) {
    const std::size_t count = count_fields(form);
    std::vector<CGI_namval> entries(count);
    for (auto _ : state) {
        CGI_split_namval(form.c_str(), entries.data(), static_cast<int>(count));
        benchmark::DoNotOptimize(entries.data());
        free_texts(entries.data(), count);
    }
    set_bytes(state, form.size());
    set_fields(state, count);
}

void clear_cgi_environment() {
    for (const char *variable : {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH"})
        unsetenv(variable);
}

// A whole request's parse and release, with the query injected.
void bm_save_env_query(benchmark::State &state, const std::string &form) {
    clear_cgi_environment();
    for (auto _ : state) {
        CGI_set_query(form.c_str());
        if (CGI_save_env() != CGI_OK) state.SkipWithError("CGI_save_env refused the query");
        benchmark::DoNotOptimize(cgidata);
        CGI_cleanup();
    }
    set_bytes(state, form.size());
    set_fields(state, count_fields(form));
}

// Puts `body` in a file and makes that file standard input.
bool body_on_stdin(const std::string &body) {
    char path[] = "/tmp/plaincgi-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    unlink(path);
    const bool written = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    const bool moved = written && dup2(fd, STDIN_FILENO) == STDIN_FILENO;
    close(fd);
    return moved;
}

// A whole POST request's parse and release, the body read from a file.
void bm_save_env_post(benchmark::State &state, const std::string &form) {
    clear_cgi_environment();
    if (!body_on_stdin(form)) {
        state.SkipWithError("cannot put the body on standard input");
        return;
    }
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_LENGTH", std::to_string(form.size()).c_str(), 1);
    for (auto _ : state) {
        std::rewind(stdin);
        if (CGI_save_env() != CGI_OK) state.SkipWithError("CGI_save_env refused the body");
        benchmark::DoNotOptimize(cgidata);
        CGI_cleanup();
    }
    clear_cgi_environment();
    set_bytes(state, form.size());
    set_fields(state, count_fields(form));
}

// --- output ---

// Runs fn with standard output going to /dev/null through a stream with a
// 256 KiB buffer, so that what is timed is the escaping and stdio's copy into
// a buffer that stays in the cache, not a write system call per few
// kilobytes. (glibc lets a program point stdout at a stream of its own.)
void with_stdout_to_sink(const std::function<void()> &fn) {
    std::fflush(stdout);
    FILE *const saved = stdout;
    FILE *sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) return;
    static std::vector<char> buffer(256 * KiB);
    std::setvbuf(sink, buffer.data(), _IOFBF, buffer.size());
    stdout = sink;
    fn();
    std::fclose(sink);
    stdout = saved;
}

void bm_print_html_escaped(benchmark::State &state, const std::string &text) {
    with_stdout_to_sink([&] {
        for (auto _ : state) CGI_print_html_escaped(text.c_str());
    });
    set_bytes(state, text.size());
}

// --- the 1.1 writers and the cookie parser ---

void bm_json_string(benchmark::State &state, const std::string &text) {
    with_stdout_to_sink([&] {
        for (auto _ : state) CGI_json_string(text.c_str());
    });
    set_bytes(state, text.size());
}

void bm_header(benchmark::State &state, const std::string &text) {
    with_stdout_to_sink([&] {
        for (auto _ : state) benchmark::DoNotOptimize(CGI_header("X-Value", text.c_str()));
    });
    set_bytes(state, text.size());
}

void bm_set_cookie(benchmark::State &state, const std::string &text) {
    with_stdout_to_sink([&] {
        for (auto _ : state) benchmark::DoNotOptimize(CGI_set_cookie("v", text.c_str(), nullptr));
    });
    set_bytes(state, text.size());
}

// The form's "k=v&k=v" fields as a Cookie header, "k=v; k=v", so that the
// cookie parser and the splitter see the same pairs.
std::string cookie_header(std::size_t size) {
    std::string header = bench::short_fields(size);
    std::string out;
    out.reserve(header.size() + header.size() / 8);
    for (const char c : header) {
        if (c == '&') {
            out += "; ";
        } else {
            out += c;
        }
    }
    return out;
}

// CGI_save_env with an empty injected query and the first cookie lookup:
// what is timed is taking the cookies (the copy and the split) and
// CGI_cleanup releasing them.
void bm_cookies(benchmark::State &state, const std::string &header) {
    clear_cgi_environment();
    setenv("HTTP_COOKIE", header.c_str(), 1);
    for (auto _ : state) {
        CGI_set_query("");
        if (CGI_save_env() != CGI_OK) state.SkipWithError("CGI_save_env failed");
        benchmark::DoNotOptimize(CGI_number_of_cookies());
        CGI_cleanup();
    }
    unsetenv("HTTP_COOKIE");
    set_bytes(state, header.size());
    set_fields(state, static_cast<std::size_t>(std::count(header.begin(), header.end(), ';')) + 1);
}

// --- registration ---

const std::vector<Input> form_inputs = {
    {"short_fields", bench::short_fields},
    {"escape_heavy_fields", bench::escape_heavy_fields},
    {"long_plain_value", bench::long_plain_value},
    {"long_prose_value", bench::long_prose_value},
};

const std::vector<Input> adversarial_forms = {
    {"all_amp", all_amp},
    {"all_percent", all_percent},
    {"all_plus", all_plus},
    {"percent_then_spaces", bench::percent_then_spaces},
};

std::vector<Input> joined(std::vector<Input> a, const std::vector<Input> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void register_all() {
    const std::vector<std::size_t> one_mib = sizes_or({MiB});
    const std::vector<Input> text_inputs = {{"plain", bench::plain_text},
                                            {"prose", bench::encoded_prose},
                                            {"escape_heavy", bench::escape_heavy_text}};
    register_family("memcpy", {{"plain", bench::plain_text}}, sizes_or({MiB, 4 * MiB, 8 * MiB}),
                    bm_memcpy);
    register_family("decode", joined(text_inputs, adversarial_forms), one_mib, bm_decode);
    register_family("encode",
                    {{"plain", bench::plain_text},
                     {"prose", bench::prose_text},
                     {"escape_heavy", bench::reserved_text},
                     {"all_amp", all_amp},
                     {"all_percent", all_percent},
                     {"all_plus", all_plus}},
                    one_mib, bm_encode);
    register_family("tolower", {{"plain", bench::plain_text}, {"prose", bench::prose_text}},
                    one_mib, bm_tolower);
    register_family("print_html_escaped",
                    {{"plain", bench::plain_text},
                     {"prose", bench::html_prose},
                     {"all_lt", all_lt},
                     {"all_amp", all_amp},
                     {"all_newline", all_newline}},
                    one_mib, bm_print_html_escaped);

    // The 1.1 writers on the escaper's inputs (the header refuses the line
    // feeds of the prose and all_newline, so it skips those), and the cookie parser beside the
    // splitter on the same pairs, from a browser's few kilobytes to 1 MiB.
    const std::vector<Input> writer_inputs = {{"plain", bench::plain_text},
                                              {"prose", bench::html_prose},
                                              {"all_lt", all_lt},
                                              {"all_amp", all_amp}};
    register_family("json_string", joined(writer_inputs, {{"all_newline", all_newline}}), one_mib,
                    bm_json_string);
    register_family("header",
                    {{"plain", bench::plain_text}, {"all_lt", all_lt}, {"all_amp", all_amp}},
                    one_mib, bm_header);
    register_family("set_cookie", {{"plain", bench::plain_text}}, one_mib, bm_set_cookie);
    const std::vector<std::size_t> cookie_sizes = sizes_or({4 * KiB, 64 * KiB, MiB});
    register_family("cookies", {{"short_pairs", cookie_header}}, cookie_sizes, bm_cookies);
    register_family("split_namval", {{"short_pairs", bench::short_fields}}, cookie_sizes, bm_split);

    // The form families at their usual sizes (1 and 8 MiB of short fields,
    // 1 MiB of escapes, 4 MiB values), unless --linear.
    struct FormSize {
        Input input;
        std::vector<std::size_t> sizes;
    };
    std::vector<FormSize> forms = {
        {form_inputs[0], {MiB, 8 * MiB}},
        {form_inputs[1], {MiB}},
        {form_inputs[2], {4 * MiB}},
        {form_inputs[3], {4 * MiB}},
    };
    for (const Input &adversarial : adversarial_forms) forms.push_back({adversarial, {MiB}});
    for (const FormSize &form : forms) {
        std::vector<std::size_t> sizes = sizes_or(form.sizes);
        // 64 MiB of '&' is 64 Mi entries: some GiB of table. Cap it.
        if (std::strcmp(form.input.name, "all_amp") == 0)
            sizes.erase(std::remove_if(sizes.begin(), sizes.end(),
                                       [](std::size_t s) { return s > g_max_size_amp; }),
                        sizes.end());
        register_family("alloc_floor", {form.input}, sizes, bm_alloc_floor);
        register_family("split_namval", {form.input}, sizes, bm_split);
        register_family("save_env_query", {form.input}, sizes, bm_save_env_query);
        register_family("save_env_post", {form.input}, sizes, bm_save_env_post);
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--linear") == 0) {
            g_sizes = {KiB, 16 * KiB, 256 * KiB, 4 * MiB, 64 * MiB};
            g_max_size_amp = 16 * MiB;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    register_all();
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
