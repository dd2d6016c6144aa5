// Runs a piece of work in a process whose library state is the one every
// process starts with. A helper forked before the first input, which never
// calls the library itself, forks once more for each piece of work; the work
// runs in that grandchild and sends its text back. What a request gives
// there is what it gives as the first request of a new process, which is
// what a request in a long-lived process must give too.
#ifndef PLAINCGI_FUZZ_FRESH_PROCESS_H
#define PLAINCGI_FUZZ_FRESH_PROCESS_H

#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

// The work: takes its input, returns the text to compare.
using Work = std::string (*)(std::string_view input);

class FreshProcess {
   public:
    // Forks the helper; call before anything touches the library.
    explicit FreshProcess(Work work);
    // The work's text for `input` in a fresh process, or nullopt when that
    // process did not end cleanly (its diagnostics are on standard error).
    std::optional<std::string> run(std::string_view input);

   private:
    int socket_ = -1;  // this end of the socketpair to the helper
};

}  // namespace fuzz

#endif
