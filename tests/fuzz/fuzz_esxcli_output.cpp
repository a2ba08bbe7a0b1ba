// The ESXi installer's console output, read both ways (install output and
// exit-status output) by one parser as the queued-update installer keeps it:
// every output gives a result with a message id.
#include "src/engine/esxclioutputparser.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    oxufuzz::prepare();
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    static CEsxcliOutputParser parser;
    for (const auto type : {CEsxcliOutputParser::COMPONENT_INSTALL_OUTPUT, CEsxcliOutputParser::EXIT_STATUS_OUTPUT}) {
        parser.clearResults();
        (void)parser.process(output, type);
        int code = -1;
        QString id;
        if (parser.getDeployResults(code, id) != 0 || id.isEmpty()) {
            std::fprintf(stderr, "processed output without a result\n");
            std::abort();
        }
    }
    return 0;
}
