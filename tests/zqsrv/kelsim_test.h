// The shared base of the tests that drive the host library against kelsim:
// a sandbox with short channel pauses, one kelsim that is always stopped, the
// library's process-wide state reset after each test, and the small helpers
// the tests share (a raw request packet, the requests kelsim received).
#pragma once

#include "tests/zqsrv/kelsim_fixture.h"
#include "zqsrv/channel/chif.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/commands/smif.h"
#include "zqsrv/security/chifsec.h"

#include <QJsonObject>
#include <QJsonValue>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace oxutest {

class KelsimChannelTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        useShortChannelPauses(*sandbox);
        kelsim = std::make_unique<Kelsim>(*sandbox);
        Kel::s_Generation = 0;
    }

    void TearDown() override
    {
        endChannels();
        kelsim.reset();
        zqsrv::chifsec::resetForTests();
        Kel::s_Generation = 0;
        SandboxTest::TearDown();
    }

    // Ends the channel module; a fixture that holds channels of its own
    // closes them first and then calls this.
    virtual void endChannels()
    {
        while (zqsrv::chif::initCount() > 0)
            ChifTerminate();
    }

    // A fresh, not yet started kelsim for the next row of a table, with the
    // library's learnt state forgotten.
    void restartKelsim()
    {
        endChannels();
        zqsrv::chifsec::resetForTests();
        Kel::s_Generation = 0;
        kelsim = std::make_unique<Kelsim>(*sandbox);
    }

    // A request of any command with a chosen sequence number.
    static std::vector<unsigned char> packet(uint16_t command, uint16_t sequence, int length = 8)
    {
        std::vector<unsigned char> p(static_cast<size_t>(length), 0);
        chifwire::put16(p.data(), chifwire::kOffLength, static_cast<uint16_t>(length));
        chifwire::put16(p.data(), chifwire::kOffSequence, sequence);
        chifwire::put16(p.data(), chifwire::kOffCommand, command);
        return p;
    }

    // The requests of one command that kelsim received (the security
    // layer's own status queries, with their fixed sequence number, aside).
    int requests(uint16_t command)
    {
        int n = 0;
        for (const QJsonValue& v : kelsim->events(QStringLiteral("in"))) {
            const QJsonObject e = v.toObject();
            n += e.value(QStringLiteral("cmd")).toInt() == command
                    && e.value(QStringLiteral("seq")).toInt() != chifwire::kSecStatusSequence
                ? 1
                : 0;
        }
        return n;
    }

    std::unique_ptr<Kelsim> kelsim;
};

}  // namespace oxutest
