// The URL parser of the network transport, and what is built from a parsed URL.
#include "tests/fuzz/fuzz_support.h"
#include "zqsrv/net/url.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a NUL by the callers' C strings
    zqsrv::URL url;
    if (url.Parse(text.c_str())) {
        const std::string rebuilt = url.ToString();
        (void)url.GetRequestPath();
        zqsrv::URL again;
        (void)again.Parse(rebuilt.c_str());
    }
    const std::string encoded = zqsrv::URL::Encode(text.c_str());
    (void)zqsrv::URL::Decode(encoded.c_str());
    (void)zqsrv::URL::Decode(text.c_str());
    (void)zqsrv::URL::NeedsEncoding(text.c_str());
    (void)zqsrv::IsNumericIPAddress(text.c_str());
    return 0;
}
