// kelsim's HTTP request parser, which every request of its faces passes.
#include "sim/kelsim/services.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kelsim::HttpRequest request;
    QString reason;
    if (kelsim::parseHttpRequest(oxufuzz::bytes(data, size), &request, &reason)) {
        for (const auto& h : request.headers)
            (void)request.header(h.first);
    }
    return 0;
}
