// The credentials command-line parser: the input is an argument list, the
// arguments separated by NUL bytes; its first byte picks the parser's flags.
#include "tests/fuzz/fuzz_support.h"
#include "zqsrv/security/credentials.h"
#include "zqsrv/sysutil/helpers.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    oxufuzz::prepare();  // a credential file named on the line is looked for in the sandbox's settings
    const unsigned flags = data[0] | (size > 1 ? data[1] << 8 : 0);
    const std::string rest(reinterpret_cast<const char*>(data) + (size > 1 ? 2 : 1), size - (size > 1 ? 2 : 1));
    std::vector<std::string> args{"prog"};
    size_t from = 0;
    for (size_t at = rest.find('\0'); at != std::string::npos; at = rest.find('\0', from)) {
        args.push_back(rest.substr(from, at - from));
        from = at + 1;
    }
    args.push_back(rest.substr(from));
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char** list = argv.data();
    ZQSRV_CREDENTIALS credentials;
    if (ParseCredentialsOnCmdLine(&credentials, &argc, &list, flags) == 0) {
        ZQSRV_CREDENTIALS processed;
        if (ProcessCredentials(&credentials, &processed) == 0)
            FreeLoadedCredentials(&processed);
        FreeLoadedCredentials(&credentials);
        ufree(list);  // the arguments left over, in a list of the parser's own
    }
    return 0;
}
