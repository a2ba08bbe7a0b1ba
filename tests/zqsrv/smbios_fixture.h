// Writes SMBIOS files for tests: a 31-byte SMBIOS 2.x entry point followed by
// a structure table built from structures added one by one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace oxutest {

// The processor's host interface (type 42) with one Redfish-over-IP protocol
// record, as the virtual NIC path reads it.
struct HostInterfaceRecord {
    uint8_t interfaceType = 0x40;  // network host interface
    uint8_t deviceType = 2;        // USB network interface
    int interfaceDataLength = 8;   // device type and the USB descriptor
    bool otherProtocolFirst = false;  // a protocol record of another type before it
    uint8_t protocolType = 4;         // Redfish over IP
    uint8_t hostFormat = 1;
    QByteArray hostAddress;  // 4 or 16 bytes
    uint8_t serviceFormat = 1;
    QByteArray serviceAddress;
    uint16_t servicePort = 443;
    QByteArray serviceHostName;
};

class SmbiosImage {
public:
    // One structure: type, handle, the formatted bytes after the 4-byte header
    // (the length byte covers header and these), and its string set.
    SmbiosImage& add(uint8_t type, uint16_t handle, const QByteArray& fields, const QStringList& strings = {});
    // A structure given byte for byte (for broken tables).
    SmbiosImage& addRaw(const QByteArray& bytes);
    // The OEM TPM status structure (type 224) of the given length (at least 6).
    SmbiosImage& addTpm(uint8_t statusBits, int length = 7, uint8_t typeByte = 0);

    SmbiosImage& addHostInterface(const HostInterfaceRecord& record, uint16_t handle = 0x2A00);

    QByteArray table() const { return m_table; }
    QByteArray entryPoint() const;
    // Entry point and table; false when the file cannot be written.
    bool write(const QString& path) const;

private:
    QByteArray m_table;
    int m_count = 0;
};

}  // namespace oxutest
