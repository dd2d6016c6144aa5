// Runs a fuzz target over files and folders of inputs without libFuzzer, so
// that builds with any compiler replay the corpora as ordinary tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "support.h"

namespace {

std::vector<std::filesystem::path> inputs_under(const std::filesystem::path &path) {
    std::vector<std::filesystem::path> inputs;
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(path)) {
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
        std::sort(inputs.begin(), inputs.end());
    } else {
        inputs.push_back(path);
    }
    return inputs;
}

}  // namespace

int main(int argc, char **argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto &input : inputs_under(argv[i])) {
            std::ifstream file(input, std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
                return 1;
            }
            const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
            // An empty input still gets a valid, if unusable, address.
            const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
            LLVMFuzzerTestOneInput(
                bytes.empty() ? reinterpret_cast<const std::uint8_t *>("") : data, bytes.size());
            ++replayed;
        }
    }
    std::fprintf(stderr, "replayed %zu inputs\n", replayed);
    // No inputs at all means a missing corpus, not a passing one.
    return replayed == 0 ? 1 : 0;
}
