// Reader of the server's SMBIOS structure table, taken from the host's SMBIOS
// file (31-byte entry point, then the table), and the system queries built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef int SMBIOS_RECTYPE;

struct __attribute__((packed)) SMBIOS_RECORD {
    uint8_t type;
    uint8_t length;
    uint16_t handle;
};

struct __attribute__((packed)) SMBIOS_BIOS_INFO {
    static constexpr int kType = 0;
    SMBIOS_RECORD header;
};

struct __attribute__((packed)) SMBIOS_SYSTEM_INFO {
    static constexpr int kType = 1;
    SMBIOS_RECORD header;
};

struct __attribute__((packed)) SMBIOS_OEM_TPM_STATUS {
    static constexpr int kType = 224;
    SMBIOS_RECORD header;
    uint8_t status;  // bit 0 enabled, bit 1 disabled, bit 2 measuring option ROMs, bit 3 hidden
    uint8_t reserved;
    uint8_t type;  // low 4 bits: TPM type (3 = TCM), only when the length is above 6
};

namespace zqsrv {

class SMBIOS {
public:
    static const char EmptyString[];
    static const uint8_t EmptyGUID[16];

    explicit SMBIOS(bool load = false);
    SMBIOS(const SMBIOS&) = delete;
    SMBIOS& operator=(const SMBIOS&) = delete;

    bool Load();
    bool IsValid();
    int RecordCount() const { return m_count; }
    int TableLength() const { return static_cast<int>(m_table.size()); }

    const SMBIOS_RECORD* GetFirstRecordOfType(SMBIOS_RECTYPE type);
    const SMBIOS_RECORD* _GetNextRecord(const SMBIOS_RECORD* record) const;
    const SMBIOS_RECORD* GetRecordByType(SMBIOS_RECTYPE type, int n);
    template <class T>
    const T* GetRecordByType(int n = 0)
    {
        return reinterpret_cast<const T*>(GetRecordByType(T::kType, n));
    }
    const SMBIOS_RECORD* GetRecordByHandle(uint16_t handle);
    int CountRecordsByType(SMBIOS_RECTYPE type);
    std::vector<const SMBIOS_RECORD*> GetRecordListByType(SMBIOS_RECTYPE type);

    const SMBIOS_RECORD* GetVersionRecordByFirmwareType(uint16_t firmwareType, int n);
    int CountVersionRecordsByFirmwareType(uint16_t firmwareType);
    std::vector<const SMBIOS_RECORD*> GetVersionRecordListByFirmwareType(uint16_t firmwareType);

    const char* GetString(const SMBIOS_RECORD* record, int number);

    std::string GetRomVendor();
    std::string GetRomFamily();
    std::string GetRomDate();
    int GetRomMajorVersion();
    int GetRomMinorVersion();
    int GetEcMajorVersion();
    int GetEcMinorVersion();
    std::string GetSystemManufacturer();
    std::string GetSystemProductName();
    std::string GetSystemVersionString();
    std::string GetSystemSerialNumber();
    const uint8_t* GetSystemUUID();
    std::string GetSystemSKU();
    std::string GetSystemFamily();
    std::string GetBaseBoardManufacturer();
    std::string GetBaseBoardProduct();
    std::string GetBaseBoardVersionString();
    std::string GetBaseBoardSerialNumber();
    std::string GetChassisManufacturer();
    std::string GetChassisSerialNumber();
    std::string GetChassisAssetTag();
    std::string GetOemRomName();
    std::string GetOemRomDate();
    std::string GetSystemId();
    uint16_t GetPlatformId();
    std::string GetPlatformIdString();
    std::string GetCPLDName(int n);
    uint16_t GetCPLDVersion(int n);
    std::string GetPowerPICVersionString();
    std::string GetBBDate();
    std::string GetSPSVersionString();
    std::string GetRomVersionString();
    int GetTPMStatus();
    bool IsTPMInstalled();
    bool IsTPMEnabled();
    bool IsTPMDisabled();
    bool IsTPMMeasuringOptionROMs();
    bool IsTPMHidden();
    int GetTPMType();
    bool IsTCMInstalled();
    const uint8_t* GetReservedMemoryArea(uint32_t signature);
    std::vector<const uint8_t*> GetReservedMemoryAreaList();

private:
    bool LoadVMware();
    void CountRecordsAndCreateIndex();
    // Whether the structure at an offset lies wholly inside the table; the
    // offset of the one after it.
    bool complete(size_t offset, size_t* next) const;
    const uint8_t* bytes(const SMBIOS_RECORD* r) const { return reinterpret_cast<const uint8_t*>(r); }
    // A field of `width` bytes at `offset`, present only inside the formatted area.
    bool has(const SMBIOS_RECORD* r, int offset, int width) const;
    std::string stringAt(const SMBIOS_RECORD* r, int numberOffset);
    int byteAt(const SMBIOS_RECORD* r, int offset) const;
    uint16_t u16At(const SMBIOS_RECORD* r, int offset) const;
    uint16_t u16BigAt(const SMBIOS_RECORD* r, int offset) const;

    std::vector<uint8_t> m_table;
    int m_count = 0;
    std::vector<int> m_index;  // 256 entries: offset of the first structure of each type, -1 = none
};

// The process-wide reader: loaded by its first query.
extern SMBIOS SMBios;

class System {
public:
    static bool IsTPMInstalled();
    static bool IsTPMEnabled();
    static std::string GetApplicationPath();
    static std::string GetApplicationDirectory();
    static bool ReadPhysicalMemory(uint64_t address, void* buffer, size_t length);
};

}  // namespace zqsrv
