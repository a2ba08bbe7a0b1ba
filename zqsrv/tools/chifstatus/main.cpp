// chifstatus: opens one channel to the management processor, pings it and
// prints its status (generation, firmware, security state). Exit status 0
// when the processor answered both.
#include "zqsrv/channel/chif.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/security/chifsec.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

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

    unsigned char request[chifwire::kGetStatusRequestSize] = {};
    unsigned char reply[chifwire::kGetStatusReplyBuffer] = {};
    chifwire::put16(request, chifwire::kOffLength, chifwire::kGetStatusRequestSize);
    chifwire::put16(request, chifwire::kOffSequence, 1);
    chifwire::put16(request, chifwire::kOffCommand, chifwire::kCmdGetStatus);
    status = ChifPacketExchange(channel, request, reply, sizeof reply);
    if (status != 0) {
        std::printf("Status: no answer (CHIF status %d: %s)\n", status, std::strerror(status));
        return 1;
    }
    const uint32_t commandStatus = chifwire::get32(reply, chifwire::kOffCommandStatus);
    if (commandStatus != 0) {
        std::printf("Status: the processor refused (command status %08X)\n", commandStatus);
        return 1;
    }
    const int generation = zqsrv::chifsec::decodeGeneration(reply[chifwire::kOffStatusKind],
                                                           reply[chifwire::kOffStatusGeneration]);
    const int major = reply[chifwire::kOffStatusMajor];
    const int minor = reply[chifwire::kOffStatusMinor];
    char date[32] = "";
    if (chifwire::get32(reply, chifwire::kOffStatusDate) != 0) {
        const unsigned word = chifwire::get16(reply, chifwire::kOffStatusDateWord);
        std::snprintf(date, sizeof date, " (%02u/%02u/%04u)", (word >> 6) & 0x0F, (word >> 1) & 0x1F,
                      ((word >> 10) & 0x3F) + 1990);
    }
    char text[96];
    std::printf("Processor status:\n");
    std::snprintf(text, sizeof text, "%d", generation);
    line("Generation", text);
    std::snprintf(text, sizeof text, "Kel %d version %d.%02d%s", generation, major, minor, date);
    line("Firmware", text);
    std::snprintf(text, sizeof text, "%d", generation >= 5 ? reply[chifwire::kOffStatusSecurityState] : 3);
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
