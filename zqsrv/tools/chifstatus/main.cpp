// chifstatus: opens one channel to the management processor, pings it and
// prints its status (generation, firmware, security state). Exit status 0
// when the processor answered both.
#include "zqsrv/channel/chif.h"
#include "zqsrv/commands/smif.h"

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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
    ChifTerminate();
    return rc;
}
