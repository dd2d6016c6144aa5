// The same form data parsed by plaincgi and by the libraries a user would
// pick instead: uriparser's query dissection (plus-to-space on) and GNU
// cgicc's form parsing, beside memcpy of the same bytes and two allocation
// floors. Before anything is timed, every peer's pairs are checked against
// plaincgi's, and a difference fails the run.
//
//   plaincgi_compare [--write-inputs DIR] [--no-check] [Google Benchmark flags]
//   plaincgi_compare --once SAMPLES
//
// --write-inputs checks the peers, writes each input as DIR/NAME.txt and
// plaincgi's pairs as DIR/NAME.pairs (name, zero byte, value, zero byte, per
// pair) for the Python and Node peers, and exits. --no-check skips the check,
// for a runner that has made it once and now times one benchmark per process.
// --once times what a CGI program pays: one parse and its release in a
// process that has parsed nothing before, each of SAMPLES times in a child
// forked for it from a parent that has only made the inputs, and prints
// "PARSER INPUT MEDIAN_NS" lines.
//
// The floors: "alloc_floor" is one malloc+free pair per name and per value;
// "table_floor" adds the two other blocks the table's ownership rules call
// for, the zero-filled entry array and the copy of the parsed text, and frees
// everything in the order CGI_cleanup does. Freeing a large block makes
// glibc consolidate the small chunks freed before it, so the next parse
// carves its texts afresh instead of reusing them from the fast bins; only
// the second floor pays for that, as every parse that keeps a table does.
#include <benchmark/benchmark.h>
#include <cgicc/CgiInput.h>
#include <cgicc/Cgicc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "inputs.h"
#include "plaincgi.h"

namespace {

constexpr std::size_t MiB = 1024 * 1024;

struct Input {
    const char *name;
    std::string text;
};

std::vector<Input> make_inputs() {
    return {
        {"short_fields_1M", bench::short_fields(MiB)},
        {"short_fields_8M", bench::short_fields(8 * MiB)},
        {"escape_heavy_1M", bench::escape_heavy_fields(MiB)},
        {"long_plain_4M", bench::long_plain_value(4 * MiB)},
        {"long_prose_4M", bench::long_prose_value(4 * MiB)},
    };
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// --- the parsers, each producing pairs and releasing them ---

Pairs plaincgi_pairs(const std::string &form) {
    Pairs pairs;
    CGI_set_query(form.c_str());
    CGI_save_env();
    for (int i = 0; i < CGI_number_of_parameters(); ++i)
        pairs.emplace_back(cgidata[i].name ? cgidata[i].name : "",
                           cgidata[i].value ? cgidata[i].value : "");
    CGI_cleanup();
    return pairs;
}

void plaincgi_parse(const std::string &form) {
    CGI_set_query(form.c_str());
    CGI_save_env();
    benchmark::DoNotOptimize(cgidata);
    CGI_cleanup();
}

UriQueryListA *uriparser_dissect(const std::string &form) {
    UriQueryListA *list = nullptr;
    int count = 0;
    if (uriDissectQueryMallocExA(&list, &count, form.data(), form.data() + form.size(), URI_TRUE,
                                 URI_BR_DONT_TOUCH) != URI_SUCCESS)
        return nullptr;
    return list;
}

Pairs uriparser_pairs(const std::string &form) {
    Pairs pairs;
    UriQueryListA *list = uriparser_dissect(form);
    for (const UriQueryListA *item = list; item != nullptr; item = item->next)
        pairs.emplace_back(item->key, item->value ? item->value : "");
    uriFreeQueryListA(list);
    return pairs;
}

void uriparser_parse(const std::string &form) {
    UriQueryListA *list = uriparser_dissect(form);
    benchmark::DoNotOptimize(list);
    uriFreeQueryListA(list);
}

// cgicc reads its request through a CgiInput; this one serves a GET
// request with the form as its query string.
class QueryInput : public cgicc::CgiInput {
   public:
    explicit QueryInput(const std::string &query) : query_(query) {}
    size_t read(char *, size_t) override { return 0; }
    std::string getenv(const char *name) override {
        if (std::strcmp(name, "REQUEST_METHOD") == 0) return "GET";
        if (std::strcmp(name, "QUERY_STRING") == 0) return query_;
        return std::string();
    }

   private:
    const std::string &query_;
};

Pairs cgicc_pairs(const std::string &form) {
    Pairs pairs;
    QueryInput input(form);
    cgicc::Cgicc cgi(&input);
    for (const cgicc::FormEntry &entry : cgi.getElements())
        pairs.emplace_back(entry.getName(), entry.getValue());
    return pairs;
}

void cgicc_parse(const std::string &form) {
    QueryInput input(form);
    cgicc::Cgicc cgi(&input);
    benchmark::DoNotOptimize(cgi.getElements().data());
}

// --- the limits ---

void memcpy_limit(const std::string &form) {
    static std::vector<char> out;
    out.resize(form.size() + 1);
    std::memcpy(out.data(), form.c_str(), form.size() + 1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
}

// --- checks and registration ---

bool same_pairs(const char *peer, const Input &input, const Pairs &expected, const Pairs &got) {
    if (expected == got) return true;
    std::fprintf(stderr, "%s gives other pairs than plaincgi for %s (%zu against %zu)\n", peer,
                 input.name, got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size() && i < got.size(); ++i) {
        if (expected[i] == got[i]) continue;
        std::fprintf(stderr, "  first difference at pair %zu\n", i);
        break;
    }
    return false;
}

bool check_peers(const std::vector<Input> &inputs) {
    bool all_same = true;
    for (const Input &input : inputs) {
        const Pairs expected = plaincgi_pairs(input.text);
        all_same &= same_pairs("uriparser", input, expected, uriparser_pairs(input.text));
        all_same &= same_pairs("cgicc", input, expected, cgicc_pairs(input.text));
    }
    return all_same;
}

bool write_inputs(const std::vector<Input> &inputs, const std::string &dir) {
    for (const Input &input : inputs) {
        const std::string base = dir + "/" + input.name;
        FILE *text = std::fopen((base + ".txt").c_str(), "wb");
        FILE *pairs = std::fopen((base + ".pairs").c_str(), "wb");
        if (text == nullptr || pairs == nullptr) return false;
        std::fwrite(input.text.data(), 1, input.text.size(), text);
        for (const auto &[name, value] : plaincgi_pairs(input.text)) {
            std::fwrite(name.c_str(), 1, name.size() + 1, pairs);
            std::fwrite(value.c_str(), 1, value.size() + 1, pairs);
        }
        std::fclose(text);
        std::fclose(pairs);
    }
    return true;
}

void alloc_floor(const std::vector<long> &lengths, std::vector<void *> &blocks) {
    for (std::size_t i = 0; i < lengths.size(); ++i)
        blocks[i] =
            lengths[i] < 0 ? nullptr : std::malloc(static_cast<std::size_t>(lengths[i]) + 1);
    benchmark::DoNotOptimize(blocks.data());
    for (void *block : blocks) std::free(block);
}

void table_floor(const std::string &form, const std::vector<long> &lengths) {
    const std::size_t count = lengths.size() / 2;
    auto *copy = static_cast<char *>(std::malloc(form.size() + 1));
    std::memcpy(copy, form.c_str(), form.size() + 1);
    auto *entries = static_cast<CGI_namval *>(std::calloc(count, sizeof(CGI_namval)));
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].name =
            static_cast<char *>(std::malloc(static_cast<std::size_t>(lengths[2 * i]) + 1));
        if (lengths[2 * i + 1] >= 0)
            entries[i].value =
                static_cast<char *>(std::malloc(static_cast<std::size_t>(lengths[2 * i + 1]) + 1));
    }
    benchmark::DoNotOptimize(entries);
    for (std::size_t i = 0; i < count; ++i) {
        std::free(entries[i].name);
        std::free(entries[i].value);
    }
    std::free(entries);
    std::free(copy);
}

void register_parser(const std::string &parser, const Input &input,
                     void (*parse)(const std::string &)) {
    const std::string *text = &input.text;
    benchmark::RegisterBenchmark(
        (parser + "/" + input.name).c_str(), [text, parse](benchmark::State &state) {
            for (auto _ : state) parse(*text);
            state.SetBytesProcessed(static_cast<long long>(state.iterations()) *
                                    static_cast<long long>(text->size()));
        });
}

void register_all(const std::vector<Input> &inputs) {
    for (const Input &input : inputs) {
        register_parser("plaincgi", input, plaincgi_parse);
        register_parser("uriparser", input, uriparser_parse);
        register_parser("cgicc", input, cgicc_parse);
        register_parser("memcpy", input, memcpy_limit);
        const std::string *text = &input.text;
        benchmark::RegisterBenchmark(
            (std::string("alloc_floor/") + input.name).c_str(), [text](benchmark::State &state) {
                const std::vector<long> lengths = bench::field_lengths(*text);
                std::vector<void *> blocks(lengths.size());
                for (auto _ : state) alloc_floor(lengths, blocks);
                state.SetBytesProcessed(static_cast<long long>(state.iterations()) *
                                        static_cast<long long>(text->size()));
            });
        benchmark::RegisterBenchmark(
            (std::string("table_floor/") + input.name).c_str(), [text](benchmark::State &state) {
                const std::vector<long> lengths = bench::field_lengths(*text);
                for (auto _ : state) table_floor(*text, lengths);
                state.SetBytesProcessed(static_cast<long long>(state.iterations()) *
                                        static_cast<long long>(text->size()));
            });
    }
}

// Times fn once in a forked child and returns the nanoseconds, or -1.
double time_in_child(const std::function<void()> &fn) {
    // CGI_cleanup flushes stdout in the child: nothing of ours may be pending.
    std::fflush(stdout);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(pipe_ends[0]);
        const auto start = std::chrono::steady_clock::now();
        fn();
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        const double ns = took.count();
        _exit(write(pipe_ends[1], &ns, sizeof ns) == sizeof ns ? 0 : 1);
    }
    close(pipe_ends[1]);
    double ns = -1;
    if (read(pipe_ends[0], &ns, sizeof ns) != sizeof ns) ns = -1;
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ns : -1;
}

int run_once(const std::vector<Input> &inputs, int samples) {
    for (const Input &input : inputs) {
        // Made before the children are forked, so that they only parse.
        const std::string &text = input.text;
        const std::vector<long> lengths = bench::field_lengths(text);
        std::vector<void *> blocks(lengths.size());
        const std::vector<std::pair<const char *, std::function<void()>>> runs = {
            {"plaincgi", [&] { plaincgi_parse(text); }},
            {"uriparser", [&] { uriparser_parse(text); }},
            {"cgicc", [&] { cgicc_parse(text); }},
            {"memcpy", [&] { memcpy_limit(text); }},
            {"alloc_floor", [&] { alloc_floor(lengths, blocks); }},
            {"table_floor", [&] { table_floor(text, lengths); }},
        };
        std::vector<std::vector<double>> times(runs.size());
        // Round after round through all of them, so that they all see the
        // same machine.
        for (int sample = 0; sample < samples; ++sample) {
            for (std::size_t i = 0; i < runs.size(); ++i) {
                const double ns = time_in_child(runs[i].second);
                if (ns < 0) return 1;
                times[i].push_back(ns);
            }
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            std::vector<double> &t = times[i];
            std::nth_element(t.begin(), t.begin() + static_cast<long>(t.size() / 2), t.end());
            std::printf("%s %s %.0f\n", runs[i].first, input.name, t[t.size() / 2]);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // The inputs must outlive the registered benchmarks, which refer to them.
    static const std::vector<Input> inputs = make_inputs();
    if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0)
        return check_peers(inputs) && write_inputs(inputs, argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0)
        return run_once(inputs, std::atoi(argv[2]));
    std::vector<char *> args;
    bool check = true;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-check") == 0)
            check = false;
        else
            args.push_back(argv[i]);
    }
    if (check && !check_peers(inputs)) return 1;
    register_all(inputs);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
