// CGI_get_integer against what a careful program writes by hand around
// strtoll: the same lookup by CGI_get_value, then the checks that make
// strtoll strict (a digit first, after an optional '-'; nothing after the
// digits; no overflow; the bounds). Both read the same field of the same
// table of a form's fields, for short and long numbers and a malformed one.
//
//   plaincgi_bench_fields [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "plaincgi.h"

namespace {

const char *const values[] = {"8080", "-9223372036854775808", "1234567890123", "80x", "+80"};

// A form of eight fields, the number fifth, as a settings page posts it.
void take_form(int value_index) {
    static std::string query;
    query = std::string("ssid=home&width=40&band=2g&band=5g&port=") + values[value_index] +
            "&name=router&dns=1.1.1.1&save=1";
    CGI_cleanup();
    CGI_set_query(query.c_str());
    if (CGI_save_env() != CGI_OK) std::abort();
}

int by_hand(const char *name, long long min, long long max, long long *value) {
    const char *text = CGI_get_value(name);
    if (text == nullptr) return CGI_ERR_MISSING;
    const char *digits = text + (*text == '-');
    if (*digits < '0' || *digits > '9') return CGI_ERR_INVALID;
    char *end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || number < min || number > max) return CGI_ERR_INVALID;
    *value = number;
    return CGI_OK;
}

void BM_get_integer(benchmark::State &state) {
    take_form(static_cast<int>(state.range(0)));
    state.SetLabel(values[state.range(0)]);
    long long value = 0;
    for (auto _ : state) {
        int result = CGI_get_integer("port", LLONG_MIN, LLONG_MAX, &value);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(value);
    }
    CGI_cleanup();
}

void BM_strtoll_by_hand(benchmark::State &state) {
    take_form(static_cast<int>(state.range(0)));
    state.SetLabel(values[state.range(0)]);
    long long value = 0;
    for (auto _ : state) {
        int result = by_hand("port", LLONG_MIN, LLONG_MAX, &value);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(value);
    }
    CGI_cleanup();
}

BENCHMARK(BM_get_integer)->DenseRange(0, 4);
BENCHMARK(BM_strtoll_by_hand)->DenseRange(0, 4);

}  // namespace

BENCHMARK_MAIN();
