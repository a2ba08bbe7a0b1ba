// The HTTP response parser of the network transport: a server of the test's
// own answers one GET with the input, byte for byte, and closes.
#include "tests/fuzz/fuzz_support.h"
#include "tests/zqsrv/net_test_server.h"
#include "zqsrv/net/httpclient.h"

#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    oxufuzz::prepare();
    static oxutest::NetTestServer* server = new oxutest::NetTestServer();  // kept for the whole run
    if (!server->listening())
        std::abort();
    server->addReply(oxufuzz::bytes(data, size), true);
    zqsrv::HttpClient client;
    zqsrv::URL url;
    if (!url.Parse(("http://127.0.0.1:" + std::to_string(server->port()) + "/").c_str()) || client.Connect(&url) != 0)
        std::abort();
    zqsrv::HttpRequest request;
    request.Method = "GET";
    request.Path = "/redfish/v1/";
    zqsrv::HttpResponse response;
    if (client.SendRequest(&request) == 0)
        (void)client.ReceiveResponse(&response);
    client.Close();
    return 0;
}
