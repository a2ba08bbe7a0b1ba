// The SMBIOS reader on a table file of any content, and every query on it.
#include "common/src/hostsettings.h"
#include "tests/fuzz/fuzz_support.h"
#include "zqsrv/sysutil/smbios.h"

#include <QFile>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The sandbox has to exist before the host setting is read, so that the table path points into
    // it and not at the real machine.
    oxufuzz::prepare();
    QFile file(CHostSettings::text(HostKey::SmbiosFile));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();  // the reader would fall back to physical memory without it
    file.write(oxufuzz::bytes(data, size));
    // Closed before the reader is constructed, so that the whole input is on disk by then.
    file.close();

    zqsrv::SMBIOS s(true);
    // A table the reader rejects ends the run here; the queries below are made only on one it
    // accepted.
    if (!s.IsValid())
        return 0;
    // An SMBIOS record type is one byte, so 0 to 255 covers them all. The counter is an int
    // because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int type = 0; type < 256; ++type) {
        const SMBIOS_RECTYPE t = static_cast<SMBIOS_RECTYPE>(type);
        for (const SMBIOS_RECORD* r : s.GetRecordListByType(t)) {
            // SMBIOS counts a record's strings from 1 and uses 0 for no string. Numbers 0 to 3
            // therefore try the empty reference and, on a record with a single string, two numbers
            // past its end.
            for (int n = 0; n < 4; ++n)
                (void)s.GetString(r, n);
            (void)s._GetNextRecord(r);
        }
        (void)s.CountRecordsByType(t);
        (void)s.GetRecordByType(t, 1);
    }
    // Handles are 16 bits wide: the low values are likely to exist in a small table, and 0xffff is
    // the top of the range.
    for (uint16_t handle : {0, 1, 2, 0xffff})
        (void)s.GetRecordByHandle(handle);
    for (uint16_t firmware = 0; firmware < 16; ++firmware)
        for (const SMBIOS_RECORD* r : s.GetVersionRecordListByFirmwareType(firmware))
            (void)s.GetString(r, 1);
    (void)s.GetRomVendor();
    (void)s.GetRomFamily();
    (void)s.GetRomDate();
    (void)s.GetRomMajorVersion();
    (void)s.GetRomMinorVersion();
    (void)s.GetEcMajorVersion();
    (void)s.GetEcMinorVersion();
    (void)s.GetSystemManufacturer();
    (void)s.GetSystemProductName();
    (void)s.GetSystemVersionString();
    (void)s.GetSystemSerialNumber();
    (void)s.GetSystemUUID();
    (void)s.GetSystemSKU();
    (void)s.GetSystemFamily();
    (void)s.GetBaseBoardManufacturer();
    (void)s.GetBaseBoardProduct();
    (void)s.GetBaseBoardVersionString();
    (void)s.GetBaseBoardSerialNumber();
    (void)s.GetChassisManufacturer();
    (void)s.GetChassisSerialNumber();
    (void)s.GetChassisAssetTag();
    (void)s.GetOemRomName();
    (void)s.GetOemRomDate();
    (void)s.GetSystemId();
    (void)s.GetPlatformId();
    (void)s.GetPlatformIdString();
    (void)s.GetPowerPICVersionString();
    (void)s.GetBBDate();
    (void)s.GetSPSVersionString();
    (void)s.GetRomVersionString();
    (void)s.GetTPMStatus();
    (void)s.IsTPMInstalled();
    (void)s.IsTPMEnabled();
    (void)s.IsTPMDisabled();
    (void)s.IsTPMMeasuringOptionROMs();
    (void)s.IsTPMHidden();
    (void)s.GetTPMType();
    (void)s.IsTCMInstalled();
    // The index is not checked against the table first, so the getters also meet indexes that have
    // no entry.
    for (int n = 0; n < 3; ++n) {
        (void)s.GetCPLDName(n);
        (void)s.GetCPLDVersion(n);
    }
    (void)s.GetReservedMemoryArea(0x24534d42);
    (void)s.GetReservedMemoryAreaList();
    return 0;
}
