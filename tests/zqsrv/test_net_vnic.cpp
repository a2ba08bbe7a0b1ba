// The virtual NIC found through the SMBIOS host-interface record. The reader
// and the NIC keep process-wide state, and each test case runs in a process
// of its own, so every case writes one table before its first query.
#include "tests/support/sandbox.h"
#include "tests/zqsrv/smbios_fixture.h"

#include "zqsrv/net/vnic.h"
#include "zqsrv/sysutil/status.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using oxutest::HostInterfaceRecord;
using oxutest::SmbiosImage;

namespace {

QByteArray ipv4(int a, int b, int c, int d)
{
    QByteArray bytes(4, '\0');
    bytes[0] = static_cast<char>(a);
    bytes[1] = static_cast<char>(b);
    bytes[2] = static_cast<char>(c);
    bytes[3] = static_cast<char>(d);
    return bytes;
}

HostInterfaceRecord usbRecord()
{
    HostInterfaceRecord r;
    r.hostAddress = ipv4(16, 1, 15, 2);
    r.serviceAddress = ipv4(16, 1, 15, 1);
    r.servicePort = 443;
    r.serviceHostName = "kel.vnic";
    return r;
}

class NetVnicTest : public oxutest::SandboxTest {
protected:
    void write(const SmbiosImage& image)
    {
        ASSERT_TRUE(image.write(CHostSettings::text(HostKey::SmbiosFile)));
    }
    // A listening TCP socket on 127.0.0.1; its port goes to `port`.
    int listenLocal(uint16_t* port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
        EXPECT_EQ(0, ::listen(fd, 1));
        EXPECT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length));
        *port = ntohs(a.sin_port);
        return fd;
    }
};

}  // namespace

TEST_F(NetVnicTest, RecordGivesAddressesPortAndName)
{
    HostInterfaceRecord r = usbRecord();
    r.otherProtocolFirst = true;
    r.servicePort = 8443;
    SmbiosImage image;
    image.add(1, 0x100, QByteArray(4, '\0')).addHostInterface(r);
    write(image);

    EXPECT_TRUE(Kel::VNIC::Exists());
    EXPECT_EQ("16.1.15.1", Kel::VNIC::GetIPAddress());
    EXPECT_EQ("16.1.15.2", Kel::VNIC::GetHostAddress());
    EXPECT_EQ(8443, Kel::VNIC::GetServicePort());
    EXPECT_EQ("kel.vnic", Kel::VNIC::GetFQDN());
    EXPECT_EQ("", Kel::VNIC::GetDeviceID());
    EXPECT_EQ("", Kel::VNIC::GetSubnet());
}

TEST_F(NetVnicTest, IPv6HostAddressInTextForm)
{
    HostInterfaceRecord r = usbRecord();
    r.hostFormat = 2;
    r.hostAddress = QByteArray::fromHex("fe800000000000000000000000000002");
    write(SmbiosImage().addHostInterface(r));
    EXPECT_EQ("fe80::2", Kel::VNIC::GetHostAddress());
    EXPECT_EQ("16.1.15.1", Kel::VNIC::GetIPAddress());
}

TEST_F(NetVnicTest, NoVnicWithoutARecord)
{
    write(SmbiosImage().add(1, 0x100, QByteArray(4, '\0')));
    EXPECT_FALSE(Kel::VNIC::Exists());
    EXPECT_EQ("", Kel::VNIC::GetIPAddress());
    EXPECT_EQ(443, Kel::VNIC::GetServicePort());
    EXPECT_EQ("", Kel::VNIC::GetFQDN());
    EXPECT_FALSE(Kel::VNIC::VerifyConnectivity());
    EXPECT_FALSE(Kel::VNIC::ReadyToUse(false));
    EXPECT_EQ(ZQSRV_ERR_NOT_FOUND, Kel::VNIC::ConfigureOSNetworkStack());
}

TEST_F(NetVnicTest, UnsuitableRecordsAreNotAVnic)
{
    // Only the first structure of type 42 counts: the suitable one after it is not used.
    HostInterfaceRecord bad = usbRecord();
    bad.deviceType = 3;  // PCI network interface
    write(SmbiosImage().addHostInterface(bad).addHostInterface(usbRecord(), 0x2A01));
    EXPECT_FALSE(Kel::VNIC::Exists());
    EXPECT_EQ("", Kel::VNIC::GetIPAddress());
}

TEST_F(NetVnicTest, IPv6ServiceAddressIsNotTaken)
{
    HostInterfaceRecord r = usbRecord();
    r.serviceFormat = 2;
    r.serviceAddress = QByteArray::fromHex("fe800000000000000000000000000001");
    write(SmbiosImage().addHostInterface(r));
    EXPECT_FALSE(Kel::VNIC::Exists());
}

TEST_F(NetVnicTest, ProtocolDataWithoutAHostNameIsTooShort)
{
    HostInterfaceRecord r = usbRecord();
    r.serviceHostName.clear();
    write(SmbiosImage().addHostInterface(r));
    EXPECT_FALSE(Kel::VNIC::Exists());
}

TEST_F(NetVnicTest, RecordCutShortStaysInside)
{
    // The interface data length claims more than the structure holds.
    HostInterfaceRecord r = usbRecord();
    SmbiosImage full;
    full.addHostInterface(r);
    QByteArray bytes = full.table();
    bytes[5] = static_cast<char>(0xF0);
    write(SmbiosImage().addRaw(bytes));
    EXPECT_FALSE(Kel::VNIC::Exists());
}

TEST_F(NetVnicTest, ReachableServiceIsReadyAndCached)
{
    uint16_t port = 0;
    const int listener = listenLocal(&port);
    HostInterfaceRecord r = usbRecord();
    r.serviceAddress = ipv4(127, 0, 0, 1);
    r.servicePort = port;
    write(SmbiosImage().addHostInterface(r));

    EXPECT_TRUE(Kel::VNIC::VerifyConnectivity());
    EXPECT_TRUE(Kel::VNIC::ReadyToUse(false));
    EXPECT_EQ(0, Kel::VNIC::ConfigureOSNetworkStack());
    ::close(listener);
    // The cached answer holds until a recheck.
    EXPECT_TRUE(Kel::VNIC::ReadyToUse(false));
    EXPECT_FALSE(Kel::VNIC::ReadyToUse(true)) << "a refused connect is not reachability";
    EXPECT_EQ(ZQSRV_ERR_NOT_SUPPORTED, Kel::VNIC::ConfigureOSNetworkStack());
}
