// Inner pieces of the crypto back end, for the crypto units and the tests.
#pragma once

#include <string>
#include <vector>

namespace zqsrv {
namespace crypto {

// True once the back end started.
bool ready();

namespace detail {
// The cached 64-bit TLS libraries of the loader cache, best first (the
// library-search command's work, done without a shell). `started` tells
// whether the listing tool ran at all.
std::vector<std::string> searchCandidates(bool* started);
// Opens the library: the configured names first, then the search results,
// skipping files that do not open or lack RAND_bytes. The path used goes to
// `path`; null when nothing fitted.
void* openLibrary(std::string* path);
}  // namespace detail

}  // namespace crypto
}  // namespace zqsrv
