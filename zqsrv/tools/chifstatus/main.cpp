// chifstatus: opens one channel to the management processor, pings it and
// prints its status (generation, firmware, security state); with
// "--redfish PATH" it then logs in to the Redfish service and GETs PATH.
// Exit status 0 when the processor answered everything asked.
#include "zqsrv/channel/chif.h"
#include "zqsrv/commands/smif.h"
#include "zqsrv/redfish/redfish.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void line(const char* label, const char* value)
{
    std::string padded = std::string(label) + " ";
    while (padded.size() < 28)
        padded += '.';
    std::printf("  %s: %s\n", padded.c_str(), value);
}

int report(HCHANNEL channel)
{
    int status = ChifPing(channel);
    if (status != 0) {
        std::printf("Ping: no answer (CHIF status %d: %s)\n", status, std::strerror(status));
        return 1;
    }
    std::printf("Ping: answered on channel node %d\n", zqsrv::chif::channelNumber(channel));

    // The status through the SMIF commands, on a wrapper of this channel
    // (the wrapper did not create the handle, so it never closes it).
    CHIF::Channel wrapper;
    wrapper.handle = channel;
    int major = 0, minor = 0, generation = 0;
    if (!Kel::GetFirmwareVersion(&wrapper, &major, &minor, &generation, nullptr)) {
        std::printf("Status: no answer (CHIF status %d: %s)\n", wrapper.lastStatus, std::strerror(wrapper.lastStatus));
        return 1;
    }
    const std::string version = Kel::GetFirmwareVersionString(&wrapper);
    char text[96];
    std::printf("Processor status:\n");
    std::snprintf(text, sizeof text, "%d", generation);
    line("Generation", text);
    line("Firmware", version.c_str());
    std::snprintf(text, sizeof text, "%d", Kel::GetSecurityState(&wrapper));
    line("Security state", text);
    return 0;
}

// Logs in to the Redfish service over a channel of its own (the user name
// and password come as "user:password" on standard input, never on the
// command line), GETs one resource and prints the reply.
int redfishGet(const char* path)
{
    std::string line;
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, stdin))
        line = buffer;
    volatile char* wipe = buffer;
    for (size_t i = 0; i < sizeof buffer; ++i)
        wipe[i] = 0;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    redfish::Client client("local:");
    const int login = client.Login(line.c_str());
    for (char& c : line)
        c = 0;
    if (login != 0) {
        std::printf("Redfish: login failed (%d: %s)\n", login, redfish::GetErrorMessage(login));
        return 1;
    }
    std::printf("Redfish: logged in (%s)\n", client.m_Location.empty() ? "the channel's session key is the token"
                                                                        : "session created");
    redfish::Response response;
    const int status = client.Transaction("GET", path, nullptr, nullptr, 0, &response);
    std::printf("Redfish: GET %s -> HTTP %d %s\n", path, response.StatusCode, response.StatusText.c_str());
    std::printf("%.*s\n", static_cast<int>(response.Body.size()), reinterpret_cast<const char*>(response.Body.data()));
    return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* redfishPath = nullptr;
    if (argc == 3 && std::strcmp(argv[1], "--redfish") == 0)
        redfishPath = argv[2];
    ChifInitialize(nullptr);
    HCHANNEL channel = nullptr;
    int rc = 1;
    const int status = ChifCreate(&channel);
    if (status != 0) {
        std::printf("Channel: cannot create (CHIF status %d)\n", status);
    } else {
        rc = report(channel);
        ChifClose(channel);
    }
    if (rc == 0 && redfishPath)
        rc = redfishGet(redfishPath);
    ChifTerminate();
    return rc;
}
