// The SMBIOS reader against files written by the fixture.
#include "tests/support/sandbox.h"
#include "tests/zqsrv/smbios_fixture.h"

#include "zqsrv/sysutil/smbios.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>

using oxutest::SmbiosImage;

namespace {

// Checks the SMBIOS reader by building small tables in memory, writing them to the file named in
// the host settings, and querying a reader that loads that file. bytes() and fields() make the raw
// content, SmbiosImage adds headers, strings and the entry point, and the fixture decides where
// the result is stored. The file has to be written before the query that loads it, and
// table-driven tests create a new reader per row so that no earlier content is reused. Field
// positions in the tests are counted from the start of a structure, including its 4-byte header.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b += static_cast<char>(v);
    return b;
}

// Formatted fields (after the header) of a given size, zero-filled, with some bytes set.
QByteArray fields(int size, std::initializer_list<std::pair<int, int>> set = {})
{
    // The array starts after the 4-byte header, hence the subtraction of 4: offset 4 lands at
    // index 0. A size of 20 therefore covers offsets 4 to 23, and offsets outside that span must
    // not be passed.
    QByteArray b(size, '\0');
    for (const auto& kv : set)
        b[kv.first - 4] = static_cast<char>(kv.second);
    return b;
}

// Gives each test access to the sandboxed SMBIOS file, either as a complete image or as raw bytes
// for content that an image cannot express.
class SmbiosTest : public oxutest::SandboxTest {
protected:
    QString file() const { return CHostSettings::text(HostKey::SmbiosFile); }
    bool write(const SmbiosImage& image) const { return image.write(file()); }
    // Replaces the whole file. The method returns void because the ASSERT macros need that, so a
    // failure is recorded but does not stop the calling test.
    void writeRaw(const QByteArray& content) const
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(content.size(), f.write(content));
    }
};

TEST_F(SmbiosTest, FileSizeLimits)
{
    // Filler structures of 206 bytes and one last structure sized to land on the total.
    auto tableOf = [](int size) {
        SmbiosImage image;
        // A filler takes 4 header bytes, 200 data bytes and 2 closing zeros, 206 in all. Stopping
        // below 206 + 7 leaves at least 7 bytes for the last structure, which is the least it
        // needs to hold a one-character string.
        while (size >= 206 + 7) {
            image.add(0xC0, 1, QByteArray(200, '\x11'));
            size -= 206;
        }
        // The header takes 4 bytes and the string's terminator and the end of the set one each, so
        // size - 6 characters fill the rest exactly.
        image.add(0xC1, 2, QByteArray(), {QString(size - 6, QLatin1Char('s'))});
        return image;
    };
    // The entry point takes 31 bytes. Files of 31 and 32 bytes hold next to nothing after it and
    // are refused; 65535 is the largest size accepted, and one byte more is refused.
    const struct {
        int fileSize;
        bool loads;
    } table[] = {{31, false}, {32, false}, {65535, true}, {65536, false}};
    for (const auto& row : table) {
        if (row.fileSize <= 32) {
            // The short files are made by hand: the entry point alone, or followed by a single
            // zero byte.
            writeRaw(SmbiosImage().entryPoint().left(31) + QByteArray(row.fileSize - 31, '\0'));
        } else {
            const SmbiosImage image = tableOf(row.fileSize - 31);
            // Guards the test's own arithmetic: if the table had another size, the file would miss
            // the limit it is meant to hit.
            ASSERT_EQ(row.fileSize - 31, image.table().size());
            ASSERT_TRUE(write(image));
        }
        zqsrv::SMBIOS reader;
        EXPECT_EQ(row.loads, reader.Load()) << row.fileSize;
        EXPECT_EQ(row.loads, reader.IsValid()) << row.fileSize;
        if (row.loads) {
            // 65535 - 31 = 65504 bytes of table. 317 fillers use 65302 of them, and the remaining
            // 202 form the last structure, giving 318 records.
            EXPECT_EQ(65504, reader.TableLength());
            EXPECT_EQ(318, reader.RecordCount());
            EXPECT_EQ(317, reader.CountRecordsByType(0xC0));
        } else {
            // After a refused load, lookups must answer as if the table were empty.
            EXPECT_EQ(0, reader.RecordCount()) << row.fileSize;
            EXPECT_EQ(nullptr, reader.GetFirstRecordOfType(0xC0));
        }
    }
}

TEST_F(SmbiosTest, MissingFileLeavesTheReaderEmptyAndRetries)
{
    // One reader is used throughout. Queries on a missing file give false or empty text, and that
    // failure is not remembered: once the file exists, the same object picks it up without an
    // explicit Load().
    zqsrv::SMBIOS reader;
    EXPECT_FALSE(reader.IsValid());
    EXPECT_FALSE(reader.IsTPMEnabled());
    EXPECT_EQ("", reader.GetSystemManufacturer());
    ASSERT_TRUE(write(SmbiosImage().addTpm(0x01)));
    EXPECT_TRUE(reader.IsTPMEnabled());  // the next query loads it
}

TEST_F(SmbiosTest, CutOffStructuresEndTheWalk)
{
    // Each tail starts like a type 2 structure and then stops short: the first lacks the zeros
    // that close its strings, the second announces 30 bytes but has 7, and the third ends after
    // two of the four header bytes.
    const struct {
        const char* what;
        QByteArray tail;
    } table[] = {
        {"string set", bytes({2, 8, 2, 0, 1, 2, 3, 4, 'a', 'b', 0, 'c'})},
        {"formatted area", bytes({2, 30, 2, 0, 1, 2, 3})},
        {"header", bytes({2, 8})},
    };
    for (const auto& row : table) {
        SmbiosImage image;
        image.add(1, 1, fields(8, {{4, 1}}), {QStringLiteral("Maker")});
        image.addRaw(row.tail);
        ASSERT_TRUE(write(image));
        zqsrv::SMBIOS reader;
        // A damaged tail does not make the load fail. The complete structure before it stays
        // usable, and the damaged one is neither counted nor found nor returned as a successor.
        ASSERT_TRUE(reader.Load()) << row.what;
        EXPECT_EQ(1, reader.RecordCount()) << row.what;
        EXPECT_EQ(nullptr, reader.GetFirstRecordOfType(2)) << row.what;
        EXPECT_EQ(nullptr, reader._GetNextRecord(reader.GetFirstRecordOfType(1))) << row.what;
        EXPECT_EQ("Maker", reader.GetSystemManufacturer()) << row.what;
    }
}

TEST_F(SmbiosTest, LookupsAndStringsFollowTableOrder)
{
    SmbiosImage image;
    // Offsets 4 to 7 hold string numbers, counted from 1. Number 0 means no string, and 5 points
    // past the two strings supplied; both must read as empty text.
    image.add(2, 0x20, fields(11, {{4, 1}, {5, 2}, {6, 0}, {7, 5}}), {QStringLiteral("Board maker"),
                                                                      QStringLiteral("Board one")});
    image.add(127, 0x7F, QByteArray());  // end-of-table marker does not stop the walk
    image.add(2, 0x21, fields(11, {{4, 1}}), {QStringLiteral("Second board")});
    image.add(3, 0x30, fields(9, {{4, 1}, {7, 2}, {8, 3}}), {QStringLiteral("Chassis maker"),
                                                             QStringLiteral("CZ123"), QStringLiteral("Tag 9")});
    ASSERT_TRUE(write(image));
    zqsrv::SMBIOS reader(true);
    // The type 127 structure is counted as well, and the two structures after it are still
    // reached.
    EXPECT_EQ(4, reader.RecordCount());
    EXPECT_EQ("Board maker", reader.GetBaseBoardManufacturer());
    EXPECT_EQ("Board one", reader.GetBaseBoardProduct());
    EXPECT_EQ("", reader.GetBaseBoardVersionString());  // string number 0
    EXPECT_EQ("", reader.GetBaseBoardSerialNumber());   // beyond the strings of the set
    EXPECT_EQ(2, reader.CountRecordsByType(2));
    ASSERT_NE(nullptr, reader.GetRecordByType(2, 1));
    // The second argument is a zero-based position among records of the same type, so 1 selects
    // the second board by table order. Positions 2 and -1 give null.
    EXPECT_EQ(0x21, reader.GetRecordByType(2, 1)->handle);
    EXPECT_EQ(nullptr, reader.GetRecordByType(2, 2));
    EXPECT_EQ(nullptr, reader.GetRecordByType(2, -1));
    // The type is stored in a single byte, so 256 cannot match a record.
    EXPECT_EQ(nullptr, reader.GetFirstRecordOfType(256));
    ASSERT_NE(nullptr, reader.GetRecordByHandle(0x30));
    EXPECT_EQ(3, reader.GetRecordByHandle(0x30)->type);
    EXPECT_EQ(nullptr, reader.GetRecordByHandle(0x99));
    EXPECT_EQ("Chassis maker", reader.GetChassisManufacturer());
    EXPECT_EQ("CZ123", reader.GetChassisSerialNumber());
    EXPECT_EQ("Tag 9", reader.GetChassisAssetTag());
    // A null record yields an empty C string and not a null pointer, so the result can be used as
    // text directly.
    EXPECT_STREQ("", reader.GetString(nullptr, 1));
    EXPECT_EQ(2u, reader.GetRecordListByType(2).size());
}

TEST_F(SmbiosTest, TpmStatusBits)
{
    // Each row maps a status byte to the expected answers. Bit 0x01 means enabled, 0x02 disabled,
    // 0x04 measuring and 0x08 hidden. Installed follows from either of the first two, so 0x04 or
    // 0x08 alone does not count. The type byte 0x13 gives type 3, so its 0x10 bit is ignored.
    const struct {
        bool present;
        uint8_t status;
        int length;
        uint8_t typeByte;
        bool installed, enabled, disabled, measuring, hidden;
        int type;
    } table[] = {
        {false, 0, 7, 0, false, false, false, false, false, 0},
        {true, 0x01, 7, 0, true, true, false, false, false, 0},
        {true, 0x02, 7, 0, true, false, true, false, false, 0},
        {true, 0x04, 7, 0, false, false, false, true, false, 0},
        {true, 0x08, 7, 0x02, false, false, false, false, true, 2},
        {true, 0x03, 7, 0x13, true, true, true, false, false, 3},
        {true, 0x01, 6, 0x03, true, true, false, false, false, 0},  // length 6: no type byte
    };
    for (const auto& row : table) {
        SmbiosImage image;
        // Keeps the table from being empty in the row without a TPM, so that row tests a missing
        // record and not a missing table.
        image.add(1, 1, fields(8));
        if (row.present)
            image.addTpm(row.status, row.length, row.typeByte);
        ASSERT_TRUE(write(image));
        zqsrv::SMBIOS reader;
        // Converted to int because a uint8_t would be printed as a character in the failure
        // message.
        const int status = row.status;
        EXPECT_EQ(row.installed, reader.IsTPMInstalled()) << status;
        EXPECT_EQ(row.enabled, reader.IsTPMEnabled()) << status;
        EXPECT_EQ(row.disabled, reader.IsTPMDisabled()) << status;
        EXPECT_EQ(row.measuring, reader.IsTPMMeasuringOptionROMs()) << status;
        EXPECT_EQ(row.hidden, reader.IsTPMHidden()) << status;
        EXPECT_EQ(row.type, reader.GetTPMType()) << status;
        // Type 3 is the one value that also counts as a TCM. In the row of length 6 the type byte
        // is not present, so the type stays 0 although 0x03 was asked for.
        EXPECT_EQ(row.type == 3, reader.IsTCMInstalled()) << status;
        EXPECT_EQ(row.present ? row.status : 0, reader.GetTPMStatus()) << status;
    }
}

TEST_F(SmbiosTest, ProcessWideReaderAnswersTheSystemQuery)
{
    // These static queries take no reader, so the file has to exist before the first of them is
    // made.
    ASSERT_TRUE(write(SmbiosImage().addTpm(0x01)));
    EXPECT_TRUE(zqsrv::System::IsTPMEnabled());
    EXPECT_TRUE(zqsrv::System::IsTPMInstalled());
    // The application path is empty, the directory falls back to ".", and reading physical memory
    // reports failure.
    EXPECT_EQ("", zqsrv::System::GetApplicationPath());
    EXPECT_EQ(".", zqsrv::System::GetApplicationDirectory());
    char buffer[4];
    EXPECT_FALSE(zqsrv::System::ReadPhysicalMemory(0xF0000, buffer, sizeof buffer));
}

TEST_F(SmbiosTest, OemAndVersionRecords)
{
    SmbiosImage image;
    // BIOS information: vendor, version, date strings; ROM version 3.05 in bytes 20/21.
    image.add(0, 0, fields(20, {{4, 1}, {5, 2}, {8, 3}, {20, 3}, {21, 5}, {22, 1}, {23, 2}}),
              {QStringLiteral("Vendor"), QStringLiteral("U99"), QStringLiteral("01/02/2023")});
    // System information with a UUID and SKU/family strings.
    QByteArray system = fields(23, {{4, 1}, {25, 2}, {26, 3}});
    // The array begins at structure offset 4, so index 4 is offset 8. The sixteen bytes A0 to AF
    // fill offsets 8 to 23 and end just before the SKU and family string numbers at 25 and 26.
    for (int i = 0; i < 16; ++i)
        system[4 + i] = static_cast<char>(0xA0 + i);
    image.add(1, 1, system, {QStringLiteral("Maker"), QStringLiteral("SKU-1"), QStringLiteral("Family X")});
    // The platform number is stored low byte first: 0x2B at offset 5 and 0x1A at offset 6 read as
    // 0x1A2B.
    image.add(195, 2, fields(4, {{4, 1}, {5, 0x2B}, {6, 0x1A}}), {QStringLiteral("SYSID")});
    // Version indicators: ROM (type 1) with and without the leading v, SPS (type 9), CPLD (type 8).
    image.add(216, 3, fields(4, {{4, 1}, {6, 1}, {7, 2}}), {QStringLiteral("ROM"), QStringLiteral("v2.10 (03/01/2020)")});
    // Here the byte pairs are stored high byte first. Offsets 9 to 16 hold 00 04, 00 05, 12 34 and
    // AB CD, which become the text 0004.0005.1234.abcd with lower-case digits.
    image.add(216, 4, fields(13, {{4, 9}, {9, 0x00}, {10, 0x04}, {11, 0x00}, {12, 0x05}, {13, 0x12}, {14, 0x34},
                                  {15, 0xAB}, {16, 0xCD}}));
    // Offset 6 names the string for the CPLD, and offsets 10 and 11 give its version high byte
    // first, 0x1234.
    image.add(216, 5, fields(8, {{4, 8}, {6, 1}, {10, 0x12}, {11, 0x34}}), {QStringLiteral("CPLD A")});
    // Reserved memory areas: two entries, signatures stored little-endian.
    QByteArray reserved = fields(32);
    // Entries are 16 bytes apart and begin with their signature, so the second one starts at index
    // 16 of the 32 bytes.
    std::memcpy(reserved.data(), "$ABC", 4);
    std::memcpy(reserved.data() + 16, "$XYZ", 4);
    image.add(229, 6, reserved);
    ASSERT_TRUE(write(image));

    zqsrv::SMBIOS reader;
    EXPECT_EQ("Vendor", reader.GetRomVendor());
    EXPECT_EQ("U99", reader.GetRomFamily());
    EXPECT_EQ("01/02/2023", reader.GetRomDate());
    EXPECT_EQ(3, reader.GetRomMajorVersion());
    EXPECT_EQ(5, reader.GetRomMinorVersion());
    EXPECT_EQ(1, reader.GetEcMajorVersion());
    EXPECT_EQ(2, reader.GetEcMinorVersion());
    EXPECT_EQ(0xA0, reader.GetSystemUUID()[0]);
    EXPECT_EQ(0xAF, reader.GetSystemUUID()[15]);
    EXPECT_EQ("SKU-1", reader.GetSystemSKU());
    EXPECT_EQ("Family X", reader.GetSystemFamily());
    EXPECT_EQ("SYSID", reader.GetSystemId());
    EXPECT_EQ(0x1A2B, reader.GetPlatformId());
    // The number is written as upper-case hexadecimal after an exclamation mark.
    EXPECT_EQ("!1A2B", reader.GetPlatformIdString());
    // The indicator's text wins over version 3.05 from the BIOS structure; the leading v and the
    // date are cut off.
    EXPECT_EQ("2.10", reader.GetRomVersionString());
    EXPECT_EQ("0004.0005.1234.abcd", reader.GetSPSVersionString());
    EXPECT_EQ("CPLD A", reader.GetCPLDName(0));
    EXPECT_EQ(0x1234, reader.GetCPLDVersion(0));
    // The CPLD index is zero-based, and a negative one gives empty text.
    EXPECT_EQ("", reader.GetCPLDName(-1));
    EXPECT_EQ("", reader.GetCPLDName(1));  // no second indicator, no OEM record
    EXPECT_EQ(1, reader.CountVersionRecordsByFirmwareType(1));

    uint32_t abc = 0;
    // Copying the characters into an integer keeps them in the order they have in memory, the same
    // as in the table. The lookup must also accept the byte-swapped value and return the same
    // entry for both.
    std::memcpy(&abc, "$ABC", 4);
    const uint8_t* byStored = reader.GetReservedMemoryArea(abc);
    const uint8_t* byReversed = reader.GetReservedMemoryArea(__builtin_bswap32(abc));
    ASSERT_NE(nullptr, byStored);
    EXPECT_EQ(byStored, byReversed);
    uint32_t xyz = 0;
    std::memcpy(&xyz, "$XYZ", 4);
    // The result points at the entry inside the loaded table, so the two signatures give addresses
    // exactly 16 bytes apart.
    EXPECT_EQ(byStored + 16, reader.GetReservedMemoryArea(xyz));
    EXPECT_EQ(nullptr, reader.GetReservedMemoryArea(0x12345678));
    EXPECT_EQ(2u, reader.GetReservedMemoryAreaList().size());
}

TEST_F(SmbiosTest, RomVersionFallsBackWithoutTheLeadingV)
{
    // Only the first indicator is accepted. Text without the v, or the short "v2.1", falls back to
    // the BIOS bytes, where 3 and 5 become "3.05" with a two-digit minor number. A major number of
    // 0 or 255 counts as no version, and the result is then empty.
    const struct {
        const char* indicator;  // null = no indicator structure
        int major;
        const char* expected;
    } table[] = {
        {"v2.10 (03/01/2020)", 3, "2.10"},
        {"2.10 (03/01/2020)", 3, "3.05"},
        {"v2.1", 3, "3.05"},
        {nullptr, 3, "3.05"},
        {nullptr, 0, ""},
        {nullptr, 255, ""},
    };
    for (const auto& row : table) {
        SmbiosImage image;
        image.add(0, 0, fields(20, {{20, row.major}, {21, 5}}));
        if (row.indicator)
            image.add(216, 3, fields(4, {{4, 1}, {7, 1}}), {QString::fromLatin1(row.indicator)});
        ASSERT_TRUE(write(image));
        zqsrv::SMBIOS reader;
        // A null indicator is replaced by "-" in the message, since a null pointer must not be
        // printed as text.
        EXPECT_EQ(row.expected, reader.GetRomVersionString()) << (row.indicator ? row.indicator : "-") << row.major;
    }
}

TEST_F(SmbiosTest, PlatformIdZeroGivesNoText)
{
    // The record exists and has a string, but the bytes for the platform number are zero. The text
    // is then empty and not "!0000".
    ASSERT_TRUE(write(SmbiosImage().add(195, 2, fields(4), {QStringLiteral("SYSID")})));
    zqsrv::SMBIOS reader;
    EXPECT_EQ(0, reader.GetPlatformId());
    EXPECT_EQ("", reader.GetPlatformIdString());
}

}  // namespace
