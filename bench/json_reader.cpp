// The JSON intake's throughput: CGI_save_form on a JSON POST body of 1 KiB
// (a router's settings), 64 KiB (a rule list) and 1 MiB (a large import),
// parsed, checked and released per iteration, the body read from a file
// as a CGI program reads it; and the same bytes copied, the floor.
//
//   plaincgi_bench_json [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plaincgi.h"

namespace {

// One rule of a firewall's list: the mix of names, numbers, literals,
// strings with escapes and text past ASCII that a router's UI posts.
std::string rule(std::size_t index) {
    const std::string id = std::to_string(index);
    return "{\"id\":" + id + ",\"name\":\"rule-" + id +
           "\",\"enabled\":true,\"port\":8080,\"proto\":\"tcp\",\"src\":\"192.168.1." +
           std::to_string(index % 250) +
           "\",\"ports\":[22,80,443],\"note\":\"allow \\\"ssh\\\" from the LAN caf\xC3\xA9\"}";
}

// A body of about `size` bytes: {"rules":[...]} with as many rules as fit.
std::string rule_list(std::size_t size) {
    std::string body = "{\"version\":2,\"rules\":[";
    for (std::size_t i = 0; body.size() + rule(i).size() + 3 <= size; ++i) {
        if (i != 0) body += ',';
        body += rule(i);
    }
    return body + "]}";
}

// Puts `body` in a file and makes that file standard input.
bool body_on_stdin(const std::string &body) {
    char path[] = "/tmp/plaincgi-bench-json-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    unlink(path);
    // What stdin buffered of an earlier body is dropped first: a rewind
    // would otherwise read it again for the new one.
    std::fflush(stdin);
    const bool written = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    const bool moved = written && dup2(fd, STDIN_FILENO) == STDIN_FILENO;
    close(fd);
    return moved;
}

void bm_save_json(benchmark::State &state) {
    const std::string body = rule_list(static_cast<std::size_t>(state.range(0)));
    if (!body_on_stdin(body)) {
        state.SkipWithError("cannot put the body on standard input");
        return;
    }
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", "application/json", 1);
    setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    for (auto _ : state) {
        std::rewind(stdin);
        const int status = CGI_save_form();
        if (status != CGI_OK) {
            state.SkipWithError(CGI_strerror(status));
            break;
        }
        benchmark::DoNotOptimize(CGI_json_type(""));
        CGI_cleanup();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(body.size()));
    // The document, "version", "rules", and 12 values per rule: the rule,
    // its seven scalars, "ports" and its three elements.
    std::rewind(stdin);
    if (CGI_save_form() == CGI_OK) state.counters["values"] = 3 + 12.0 * CGI_json_count("/rules");
    CGI_cleanup();
}

void bm_copy(benchmark::State &state) {
    const std::string body = rule_list(static_cast<std::size_t>(state.range(0)));
    std::vector<char> copy(body.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(body.size()));
}

BENCHMARK(bm_save_json)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(bm_copy)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
