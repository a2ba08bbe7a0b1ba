/*
 * Assembles SMBIOS 2.x images in memory. Each add method ends in addRaw(), which appends to
 * m_table and counts one structure, and returns the image so that calls can be chained.
 * entryPoint() describes the table by its present size and count, and write() stores both in one
 * file, so structures may still be added between two writes.
 */
#include "tests/zqsrv/smbios_fixture.h"

#include <QFile>

namespace oxutest {

namespace {

// Little-endian, low byte first: 0x2A00 is stored as 00 2A.
void put16(QByteArray& b, int at, uint16_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

void put32(QByteArray& b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The byte that makes the sum of the range zero.
char checksum(const QByteArray& b, int from, int count)
{
    unsigned sum = 0;
    for (int i = from; i < from + count; ++i)
        sum += static_cast<unsigned char>(b[i]);
    // A sum of 0x1F3 gives 0x100 - 0xF3 = 0x0D; a low byte of zero gives 0x100, which the mask
    // brings back to 0.
    return static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
}

}  // namespace

SmbiosImage& SmbiosImage::add(uint8_t type, uint16_t handle, const QByteArray& fields, const QStringList& strings)
{
    QByteArray s(4, '\0');
    s[0] = static_cast<char>(type);
    // The strings are not counted here, and one byte holds the length, so fields can have at most
    // 251 bytes.
    s[1] = static_cast<char>(4 + fields.size());
    put16(s, 2, handle);
    s += fields;
    for (const QString& text : strings) {
        s += text.toLatin1();
        s += '\0';
    }
    // The string set ends with an extra NUL, and an empty set still needs two, so this adds the
    // first.
    if (strings.isEmpty())
        s += '\0';
    s += '\0';
    return addRaw(s);
}

SmbiosImage& SmbiosImage::addRaw(const QByteArray& bytes)
{
    m_table += bytes;
    ++m_count;
    return *this;
}

SmbiosImage& SmbiosImage::addTpm(uint8_t statusBits, int length, uint8_t typeByte)
{
    // Fields start at offset 4, so fields[2] is byte 6 of the structure, which a length of 6 does
    // not have.
    QByteArray fields(length - 4, '\0');
    fields[0] = static_cast<char>(statusBits);
    if (length > 6)
        fields[2] = static_cast<char>(typeByte);
    return add(224, 0xE000, fields);
}

SmbiosImage& SmbiosImage::addHostInterface(const HostInterfaceRecord& r, uint16_t handle)
{
    QByteArray fields;
    fields += static_cast<char>(r.interfaceType);
    fields += static_cast<char>(r.interfaceDataLength);
    QByteArray device(r.interfaceDataLength, '\0');
    if (!device.isEmpty())
        device[0] = static_cast<char>(r.deviceType);
    fields += device;
    fields += static_cast<char>(r.otherProtocolFirst ? 2 : 1);
    if (r.otherProtocolFirst) {
        fields += static_cast<char>(0x02);  // a protocol of another kind, 3 data bytes
        fields += static_cast<char>(3);
        fields += QByteArray(3, '\x7F');
    }
    // The fixed part is 91 bytes, the last being the length of the host name that follows. Each
    // replace swaps as many bytes as it inserts, so later offsets hold, and a 4-byte address
    // leaves the rest of its slot zero.
    QByteArray data(91, '\0');
    data[17] = static_cast<char>(r.hostFormat);
    data.replace(18, r.hostAddress.size(), r.hostAddress);
    data[51] = static_cast<char>(r.serviceFormat);
    data.replace(52, r.serviceAddress.size(), r.serviceAddress);
    put16(data, 84, r.servicePort);
    data[90] = static_cast<char>(r.serviceHostName.size());
    data += r.serviceHostName;
    fields += static_cast<char>(r.protocolType);
    fields += static_cast<char>(data.size());
    fields += data;
    return add(42, handle, fields);
}

QByteArray SmbiosImage::entryPoint() const
{
    QByteArray ep(31, '\0');
    ep.replace(0, 4, "_SM_");
    ep[5] = 0x1F;  // entry point length
    ep[6] = 2;     // version 2.8
    ep[7] = 8;
    ep.replace(16, 5, "_DMI_");
    put16(ep, 22, static_cast<uint16_t>(m_table.size()));
    put32(ep, 24, 0x000F0000u + 0x100u);
    put16(ep, 28, static_cast<uint16_t>(m_count));
    ep[30] = 0x28;
    // The inner checksum comes first because the outer one sums all 31 bytes, this one included.
    // Each checksum byte is still zero while its own range is summed.
    ep[21] = checksum(ep, 16, 15);
    ep[4] = checksum(ep, 0, 31);
    return ep;
}

bool SmbiosImage::write(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray all = entryPoint() + m_table;
    // The flush is part of the result, so an error that appears only when the buffer is written
    // out is reported too.
    return file.write(all) == all.size() && file.flush();
}

}  // namespace oxutest
