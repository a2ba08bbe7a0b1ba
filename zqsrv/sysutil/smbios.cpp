/*
 * Loads the SMBIOS structure table into one byte buffer and answers questions about firmware,
 * board and TPM from it. Queries by type go through GetFirstRecordOfType, which loads the table on
 * demand, and then read fields with stringAt, byteAt, u16At or u16BigAt; these give an empty or
 * zero result when the record is absent or too short. The records handed out are pointers into
 * m_table, not copies. Once a load has found at least one structure the table is not replaced, so
 * those pointers last as long as the SMBIOS object.
 */
#include "zqsrv/sysutil/smbios.h"

#include "common/src/hostsettings.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace zqsrv {

namespace {

constexpr int kEntryPointSize = 31;
// One byte more than the entry point, so an accepted file leaves a table of at least one byte.
constexpr long kMinFileSize = 32;
constexpr long kMaxFileSize = 65535;
constexpr uint64_t kLegacySearchBase = 0xF0000;
constexpr size_t kLegacySearchSize = 0x10000;

}  // namespace

const char SMBIOS::EmptyString[] = "";
const uint8_t SMBIOS::EmptyGUID[16] = {};

// Built without loading, so the host settings are not read during static initialisation.
SMBIOS SMBios(false);

SMBIOS::SMBIOS(bool load)
{
    if (load)
        Load();
}

// Succeeds when at least one complete structure was found, and then later calls return at once. A
// failed load leaves m_count at 0 with the table and index empty, so the next query tries again.
bool SMBIOS::Load()
{
    if (m_count > 0)
        return true;
    m_table.clear();
    m_index.clear();
    // A short read can leave the buffer sized but only partly filled; clearing it keeps those
    // bytes from being indexed.
    if (!LoadVMware())
        m_table.clear();
    CountRecordsAndCreateIndex();
    if (m_count == 0) {
        m_table.clear();
        m_index.clear();
    }
    return m_count > 0;
}

// Queries must pass through here before they touch m_index, which has no entries until a load
// succeeds.
bool SMBIOS::IsValid()
{
    return m_count > 0 || Load();
}

// Fills m_table only; counting and indexing are left to Load. A file that opens but has a bad size
// or cannot be read in full is a failure and does not lead to the physical memory search.
bool SMBIOS::LoadVMware()
{
    const std::string path = CHostSettings::text(HostKey::SmbiosFile).toStdString();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        bool ok = false;
        struct stat st = {};
        // The size is taken from the open stream, so it belongs to the same file that is read
        // below.
        if (::fstat(fileno(f), &st) == 0 && st.st_size >= kMinFileSize && st.st_size <= kMaxFileSize) {
            // The table is what follows the entry point: a file of 1031 bytes gives a table of
            // 1000.
            const size_t length = static_cast<size_t>(st.st_size) - kEntryPointSize;
            m_table.resize(length);
            ok = std::fseek(f, kEntryPointSize, SEEK_SET) == 0 && std::fread(m_table.data(), 1, length, f) == length;
        }
        std::fclose(f);
        return ok;
    }

    // No file: look for the legacy entry point in physical memory.
    std::vector<uint8_t> area(kLegacySearchSize);
    if (!System::ReadPhysicalMemory(kLegacySearchBase, area.data(), area.size()))
        return false;
    // The bound keeps a whole entry point inside the area, so the reads up to offset 27 below need
    // no checks of their own.
    for (size_t off = 0; off + kEntryPointSize <= area.size(); ++off) {
        if (std::memcmp(&area[off], "_SM_", 4) != 0 || std::memcmp(&area[off + 16], "_DMI_", 5) != 0)
            continue;
        // Table length and address are little-endian fields of the entry point, put together by
        // bytes because off need not be aligned.
        const uint16_t length = static_cast<uint16_t>(area[off + 22] | (area[off + 23] << 8));
        const uint32_t address = static_cast<uint32_t>(area[off + 24]) | (static_cast<uint32_t>(area[off + 25]) << 8)
            | (static_cast<uint32_t>(area[off + 26]) << 16) | (static_cast<uint32_t>(area[off + 27]) << 24);
        if (length == 0 || address == 0)
            return false;
        m_table.resize(length);
        return System::ReadPhysicalMemory(address, m_table.data(), length);
    }
    return false;
}

// A structure is its formatted area, whose size is the second byte, followed by strings and closed
// by two NUL bytes. With a length of 24 at offset 0 and no strings, the NULs sit at 24 and 25 and
// next becomes 26. next is written only on success.
bool SMBIOS::complete(size_t offset, size_t* next) const
{
    const size_t size = m_table.size();
    if (offset + sizeof(SMBIOS_RECORD) > size)
        return false;
    const size_t formatted = m_table[offset + 1];
    // A length below the 4-byte header would make the search for the closing NULs start inside the
    // header.
    if (formatted < sizeof(SMBIOS_RECORD) || offset + formatted > size)
        return false;
    for (size_t i = offset + formatted; i + 1 < size; ++i) {
        if (m_table[i] == 0 && m_table[i + 1] == 0) {
            *next = i + 2;
            return true;
        }
    }
    return false;
}

// Walks the table from its start and stops at the first structure that is not complete, so nothing
// after a damaged one is counted or indexed.
void SMBIOS::CountRecordsAndCreateIndex()
{
    m_count = 0;
    // The type is a single byte, so 256 entries let it be used as an index unchecked.
    m_index.assign(256, -1);
    size_t offset = 0;
    size_t next = 0;
    while (offset < m_table.size() && complete(offset, &next)) {
        ++m_count;
        const uint8_t type = m_table[offset];
        // Only the first structure of a type is kept; later ones are reached by walking on from
        // it.
        if (m_index[type] < 0)
            m_index[type] = static_cast<int>(offset);
        offset = next;
    }
}

const SMBIOS_RECORD* SMBIOS::GetFirstRecordOfType(SMBIOS_RECTYPE type)
{
    if (type < 0 || type > 255 || !IsValid() || m_index[static_cast<size_t>(type)] < 0)
        return nullptr;
    return reinterpret_cast<const SMBIOS_RECORD*>(&m_table[static_cast<size_t>(m_index[static_cast<size_t>(type)])]);
}

// Returns the structure after the given one whatever its type, so callers compare types
// themselves. A pointer from outside the table gives null.
const SMBIOS_RECORD* SMBIOS::_GetNextRecord(const SMBIOS_RECORD* record) const
{
    if (!record || m_table.empty())
        return nullptr;
    const uint8_t* p = bytes(record);
    if (p < m_table.data() || p >= m_table.data() + m_table.size())
        return nullptr;
    size_t next = 0;
    const size_t offset = static_cast<size_t>(p - m_table.data());
    if (!complete(offset, &next) || next >= m_table.size())
        return nullptr;
    size_t after = 0;
    if (!complete(next, &after))  // a cut-off structure ends the walk
        return nullptr;
    return reinterpret_cast<const SMBIOS_RECORD*>(&m_table[next]);
}

// n counts from 0 among structures of this type. It is lowered only on a type match, so n = 1
// skips one match and returns the second.
const SMBIOS_RECORD* SMBIOS::GetRecordByType(SMBIOS_RECTYPE type, int n)
{
    if (n < 0)
        return nullptr;
    for (const SMBIOS_RECORD* r = GetFirstRecordOfType(type); r; r = _GetNextRecord(r)) {
        if (r->type == type && n-- == 0)
            return r;
    }
    return nullptr;
}

const SMBIOS_RECORD* SMBIOS::GetRecordByHandle(uint16_t handle)
{
    if (!IsValid())
        return nullptr;
    // A valid table has a complete structure at offset 0, so the walk can start there.
    for (const SMBIOS_RECORD* r = reinterpret_cast<const SMBIOS_RECORD*>(m_table.data()); r; r = _GetNextRecord(r)) {
        if (u16At(r, 2) == handle)
            return r;
    }
    return nullptr;
}

int SMBIOS::CountRecordsByType(SMBIOS_RECTYPE type)
{
    return static_cast<int>(GetRecordListByType(type).size());
}

std::vector<const SMBIOS_RECORD*> SMBIOS::GetRecordListByType(SMBIOS_RECTYPE type)
{
    std::vector<const SMBIOS_RECORD*> list;
    for (const SMBIOS_RECORD* r = GetFirstRecordOfType(type); r; r = _GetNextRecord(r)) {
        if (r->type == type)
            list.push_back(r);
    }
    return list;
}

const SMBIOS_RECORD* SMBIOS::GetVersionRecordByFirmwareType(uint16_t firmwareType, int n)
{
    if (n < 0)
        return nullptr;
    for (const SMBIOS_RECORD* r : GetVersionRecordListByFirmwareType(firmwareType)) {
        if (n-- == 0)
            return r;
    }
    return nullptr;
}

int SMBIOS::CountVersionRecordsByFirmwareType(uint16_t firmwareType)
{
    return static_cast<int>(GetVersionRecordListByFirmwareType(firmwareType).size());
}

std::vector<const SMBIOS_RECORD*> SMBIOS::GetVersionRecordListByFirmwareType(uint16_t firmwareType)
{
    std::vector<const SMBIOS_RECORD*> list;
    for (const SMBIOS_RECORD* r : GetRecordListByType(216)) {
        // The has test matters for firmware type 0: u16At gives 0 for a missing field, which would
        // otherwise count as a match.
        if (has(r, 4, 2) && u16At(r, 4) == firmwareType)
            list.push_back(r);
    }
    return list;
}

// String numbers start at 1, and 0 means the field has no string. For the bytes "A", NUL, "BC",
// NUL, NUL, number 2 steps over two bytes and returns "BC"; number 3 meets the empty string and
// gives EmptyString. The record must be one from this table.
const char* SMBIOS::GetString(const SMBIOS_RECORD* record, int number)
{
    if (!record || number <= 0 || !IsValid())
        return EmptyString;
    const uint8_t* p = bytes(record);
    const uint8_t* end = m_table.data() + m_table.size();
    if (p < m_table.data() || p >= end)
        return EmptyString;
    const char* s = reinterpret_cast<const char*>(p + record->length);
    // The set ends at an empty string; every string of a complete structure
    // is NUL-terminated inside the table.
    for (int i = 1; reinterpret_cast<const uint8_t*>(s) < end && *s; ++i) {
        if (i == number)
            return s;
        s += std::strlen(s) + 1;
    }
    return EmptyString;
}

// Also false for a null record, which lets the field readers take the result of a failed lookup
// directly.
bool SMBIOS::has(const SMBIOS_RECORD* r, int offset, int width) const
{
    return r && offset >= 0 && offset + width <= r->length;
}

// The byte at numberOffset holds a string number, not text; GetString resolves it.
std::string SMBIOS::stringAt(const SMBIOS_RECORD* r, int numberOffset)
{
    if (!has(r, numberOffset, 1))
        return std::string();
    return GetString(r, bytes(r)[numberOffset]);
}

int SMBIOS::byteAt(const SMBIOS_RECORD* r, int offset) const
{
    return has(r, offset, 1) ? bytes(r)[offset] : 0;
}

uint16_t SMBIOS::u16At(const SMBIOS_RECORD* r, int offset) const
{
    if (!has(r, offset, 2))
        return 0;
    return static_cast<uint16_t>(bytes(r)[offset] | (bytes(r)[offset + 1] << 8));
}

uint16_t SMBIOS::u16BigAt(const SMBIOS_RECORD* r, int offset) const
{
    if (!has(r, offset, 2))
        return 0;
    return static_cast<uint16_t>((bytes(r)[offset] << 8) | bytes(r)[offset + 1]);
}

std::string SMBIOS::GetRomVendor() { return stringAt(GetFirstRecordOfType(0), 4); }
std::string SMBIOS::GetRomFamily() { return stringAt(GetFirstRecordOfType(0), 5); }
std::string SMBIOS::GetRomDate() { return stringAt(GetFirstRecordOfType(0), 8); }
int SMBIOS::GetRomMajorVersion() { return byteAt(GetFirstRecordOfType(0), 20); }
int SMBIOS::GetRomMinorVersion() { return byteAt(GetFirstRecordOfType(0), 21); }
int SMBIOS::GetEcMajorVersion() { return byteAt(GetFirstRecordOfType(0), 22); }
int SMBIOS::GetEcMinorVersion() { return byteAt(GetFirstRecordOfType(0), 23); }
std::string SMBIOS::GetSystemManufacturer() { return stringAt(GetFirstRecordOfType(1), 4); }
std::string SMBIOS::GetSystemProductName() { return stringAt(GetFirstRecordOfType(1), 5); }
std::string SMBIOS::GetSystemVersionString() { return stringAt(GetFirstRecordOfType(1), 6); }
std::string SMBIOS::GetSystemSerialNumber() { return stringAt(GetFirstRecordOfType(1), 7); }

// Points at the 16 raw bytes inside the table, or at EmptyGUID when the record ends before offset
// 24, so the result is never null.
const uint8_t* SMBIOS::GetSystemUUID()
{
    const SMBIOS_RECORD* r = GetFirstRecordOfType(1);
    return has(r, 8, 16) ? bytes(r) + 8 : EmptyGUID;
}

std::string SMBIOS::GetSystemSKU() { return stringAt(GetFirstRecordOfType(1), 25); }
std::string SMBIOS::GetSystemFamily() { return stringAt(GetFirstRecordOfType(1), 26); }
std::string SMBIOS::GetBaseBoardManufacturer() { return stringAt(GetFirstRecordOfType(2), 4); }
std::string SMBIOS::GetBaseBoardProduct() { return stringAt(GetFirstRecordOfType(2), 5); }
std::string SMBIOS::GetBaseBoardVersionString() { return stringAt(GetFirstRecordOfType(2), 6); }
std::string SMBIOS::GetBaseBoardSerialNumber() { return stringAt(GetFirstRecordOfType(2), 7); }
std::string SMBIOS::GetChassisManufacturer() { return stringAt(GetFirstRecordOfType(3), 4); }
std::string SMBIOS::GetChassisSerialNumber() { return stringAt(GetFirstRecordOfType(3), 7); }
std::string SMBIOS::GetChassisAssetTag() { return stringAt(GetFirstRecordOfType(3), 8); }
std::string SMBIOS::GetOemRomName() { return stringAt(GetFirstRecordOfType(193), 7); }
std::string SMBIOS::GetOemRomDate() { return stringAt(GetFirstRecordOfType(193), 8); }
std::string SMBIOS::GetSystemId() { return stringAt(GetFirstRecordOfType(195), 4); }
uint16_t SMBIOS::GetPlatformId() { return u16At(GetFirstRecordOfType(195), 5); }

// Platform id 0, also the result for a missing record, gives an empty string; 0x8A1 gives "!08A1".
std::string SMBIOS::GetPlatformIdString()
{
    const uint16_t id = GetPlatformId();
    if (id == 0)
        return std::string();
    char text[8];
    std::snprintf(text, sizeof text, "!%04X", id);
    return text;
}

// Version records of firmware type 8 come first. Failing that, the type 193 record has six string
// numbers at offsets 22 to 27, hence the limit of 5 on n and the length above 27.
std::string SMBIOS::GetCPLDName(int n)
{
    if (n < 0)
        return std::string();
    if (const SMBIOS_RECORD* r = GetVersionRecordByFirmwareType(8, n))
        return stringAt(r, 6);
    if (n > 5)
        return std::string();
    const SMBIOS_RECORD* oem = GetFirstRecordOfType(193);
    return oem && oem->length > 27 ? stringAt(oem, 22 + n) : std::string();
}

// Same order of sources as GetCPLDName, but the byte order differs: big-endian in the version
// record, little-endian in the type 193 record, where n = 2 reads offsets 14 and 15.
uint16_t SMBIOS::GetCPLDVersion(int n)
{
    if (n < 0)
        return 0;
    if (const SMBIOS_RECORD* r = GetVersionRecordByFirmwareType(8, n))
        return u16BigAt(r, 10);
    if (n > 5)
        return 0;
    const SMBIOS_RECORD* oem = GetFirstRecordOfType(193);
    return oem && oem->length > 27 ? u16At(oem, 10 + 2 * n) : 0;
}

std::string SMBIOS::GetPowerPICVersionString()
{
    if (const SMBIOS_RECORD* r = GetVersionRecordByFirmwareType(4, 0))
        return stringAt(r, 7);
    const SMBIOS_RECORD* oem = GetFirstRecordOfType(193);
    return oem && oem->length > 9 ? stringAt(oem, 9) : std::string();
}

std::string SMBIOS::GetBBDate()
{
    if (const SMBIOS_RECORD* r = GetVersionRecordByFirmwareType(3, 0))
        return stringAt(r, 7);
    return stringAt(GetFirstRecordOfType(193), 6);
}

std::string SMBIOS::GetSPSVersionString()
{
    const SMBIOS_RECORD* r = GetVersionRecordByFirmwareType(9, 0);
    // Covers all four big-endian words, offsets 9 to 16, and a null record.
    if (!has(r, 9, 8))
        return std::string();
    char text[24];
    std::snprintf(text, sizeof text, "%04x.%04x.%04x.%04x", u16BigAt(r, 9), u16BigAt(r, 11), u16BigAt(r, 13),
                  u16BigAt(r, 15));
    return text;
}

std::string SMBIOS::GetRomVersionString()
{
    if (const SMBIOS_RECORD* r = GetVersionRecordByFirmwareType(1, 0)) {
        const std::string s = stringAt(r, 7);
        // Takes the number from text such as "v1.40 ...", giving "1.40"; any other layout falls
        // through to the BIOS record.
        if (s.size() >= 6 && s[0] == 'v' && s[2] == '.' && s[5] == ' ')
            return s.substr(1, 4);
    }
    const SMBIOS_RECORD* bios = GetFirstRecordOfType(0);
    if (bios && bios->length > 21) {
        const int major = byteAt(bios, 20);
        // Major values 0 and 255 yield no version. Major 2 with minor 5 becomes "2.05".
        if (major >= 1 && major <= 254) {
            char text[16];
            std::snprintf(text, sizeof text, "%d.%02d", major, byteAt(bios, 21));
            return text;
        }
    }
    return std::string();
}

int SMBIOS::GetTPMStatus() { return byteAt(GetFirstRecordOfType(224), 4); }
// Either the enabled or the disabled bit counts as installed. Without a type 224 record the status
// is 0, so each of these tests is false.
bool SMBIOS::IsTPMInstalled() { return (GetTPMStatus() & 0x03) != 0; }
bool SMBIOS::IsTPMEnabled() { return (GetTPMStatus() & 0x01) != 0; }
bool SMBIOS::IsTPMDisabled() { return (GetTPMStatus() & 0x02) != 0; }
bool SMBIOS::IsTPMMeasuringOptionROMs() { return (GetTPMStatus() & 0x04) != 0; }
bool SMBIOS::IsTPMHidden() { return (GetTPMStatus() & 0x08) != 0; }

int SMBIOS::GetTPMType()
{
    const SMBIOS_RECORD* r = GetFirstRecordOfType(224);
    return r && r->length > 6 ? (byteAt(r, 6) & 0x0F) : 0;
}

bool SMBIOS::IsTCMInstalled() { return GetTPMType() == 3; }

// Matches the first four bytes of an entry in either byte order: an entry starting with 41 42 43
// 44 hex is found by 0x44434241 and by 0x41424344. The result points at the entry in the table.
const uint8_t* SMBIOS::GetReservedMemoryArea(uint32_t signature)
{
    const uint32_t reversed = __builtin_bswap32(signature);
    for (const uint8_t* entry : GetReservedMemoryAreaList()) {
        const uint32_t v = static_cast<uint32_t>(entry[0]) | (static_cast<uint32_t>(entry[1]) << 8)
            | (static_cast<uint32_t>(entry[2]) << 16) | (static_cast<uint32_t>(entry[3]) << 24);
        if (v == signature || v == reversed)
            return entry;
    }
    return nullptr;
}

std::vector<const uint8_t*> SMBIOS::GetReservedMemoryAreaList()
{
    std::vector<const uint8_t*> list;
    for (const SMBIOS_RECORD* r : GetRecordListByType(229)) {
        // Entries are 16 bytes after the 4-byte header, and the division drops a partial last one:
        // a length of 36 gives two, at offsets 4 and 20.
        const int entries = r->length > 4 ? (r->length - 4) / 16 : 0;
        for (int i = 0; i < entries; ++i)
            list.push_back(bytes(r) + 4 + 16 * i);
    }
    return list;
}

bool System::IsTPMInstalled()
{
    return SMBios.IsTPMInstalled();
}

bool System::IsTPMEnabled()
{
    return SMBios.IsTPMEnabled();
}

std::string System::GetApplicationPath()
{
    return std::string();
}

std::string System::GetApplicationDirectory()
{
    return ".";
}

bool System::ReadPhysicalMemory(uint64_t, void*, size_t)
{
    // The hosts served have no physical-memory access for programs.
    return false;
}

}  // namespace zqsrv
