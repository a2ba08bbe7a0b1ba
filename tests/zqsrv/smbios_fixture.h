// Writes SMBIOS files for tests: a 31-byte SMBIOS 2.x entry point followed by
// a structure table built from structures added one by one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace oxutest {

class SmbiosImage {
public:
    // One structure: type, handle, the formatted bytes after the 4-byte header
    // (the length byte covers header and these), and its string set.
    SmbiosImage& add(uint8_t type, uint16_t handle, const QByteArray& fields, const QStringList& strings = {});
    // A structure given byte for byte (for broken tables).
    SmbiosImage& addRaw(const QByteArray& bytes);
    // The OEM TPM status structure (type 224) of the given length (at least 6).
    SmbiosImage& addTpm(uint8_t statusBits, int length = 7, uint8_t typeByte = 0);

    QByteArray table() const { return m_table; }
    QByteArray entryPoint() const;
    // Entry point and table; false when the file cannot be written.
    bool write(const QString& path) const;

private:
    QByteArray m_table;
    int m_count = 0;
};

}  // namespace oxutest
