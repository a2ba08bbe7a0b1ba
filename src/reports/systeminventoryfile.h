// CSystemInventoryFile: the exported system inventory,
// "ExportedSystemInventoryData.json" in the staging directory. The export
// executor writes it with a backup (or while a self-update is pending), the
// import executor reads it back and writes the "SystemInventory" namespace
// whole, so the inventory survives namespaces that were created anew.
#pragma once

#include "intent/hintent.h"

#include <QString>

class CRISInterface;

class CSystemInventoryFile {
public:
    // The file's path in the staging folder when that may be used now; else empty.
    static QString path(CRISInterface& risInterface);
    // Writes the namespace (less "Type" and "@odata.type") into the file,
    // owner-only; 0 written, 1 not.
    static int exportSystemInventoryNS(CRISInterface& risInterface);
    // Reads the file into inventory (less "Type", "@odata.type", "@odata.id"
    // and "@odata.context"); 0 read, 1 not (inventory unchanged).
    static int importSystemInventoryNS(CRISInterface& risInterface, CHIntent& inventory);
    // The import executor's inventory step: reads the file and writes the
    // namespace whole; every failure is only logged. 0 restored, 1 not.
    static int restoreSystemInventoryNS(CRISInterface& risInterface);
};
