// CSystemInventoryFile: export and import of the system inventory file in the
// staging directory. Called by the configuration export and import executors.
#include "src/reports/systeminventoryfile.h"

#include "common/src/constants.h"
#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"

#include <QByteArray>
#include <QFileInfo>

// Moves the system inventory between its namespace and a JSON file in the staging folder. Export
// touches the file only after the namespace was read and the folder found usable; restore runs the
// other way, through the import into a record and then one write of the namespace. Both directions
// ask for the folder anew on each call and take type members out of the record. A failed step in
// export, import or restore is logged and ends in 1.
#define INVENTORYLOG(level, message) OXU_LOG_TAG(level, "src/systeminventoryfile.cpp", message)

QString CSystemInventoryFile::path(CRISInterface& risInterface)
{
    const QString staging = stagingaccess::folderForUse(risInterface);
    // The folder is tested before the name is appended; an empty one would otherwise give a path
    // directly under the root.
    return staging.isEmpty() ? QString() : staging + QLatin1Char('/') + EXPORT_SYSTEM_INVENTORY_FILE_NAME;
}

int CSystemInventoryFile::exportSystemInventoryNS(CRISInterface& risInterface)
{
    CZQToolsSystemInventoryNS inventory;
    // A namespace that could not be read must not replace an earlier file with
    // an empty inventory.
    if (risInterface.getZQToolsSystemInventoryNS(inventory) != RC_OK) {
        INVENTORYLOG(LOG_ERROR, QStringLiteral("Could not read the system inventory; system inventory export failed"));
        return 1;
    }
    // Only the two type members are left out here. Others, such as the OData id, may still be in
    // the file, which is why the import removes more than the export does.
    inventory.removeMember(TYPE_TAG);
    inventory.removeMember(ODATA_TYPE);
    const QString json = inventory.toJsonFromHIntent();

    QString why;
    const QString staging = stagingaccess::folderForUse(risInterface, &why);
    if (staging.isEmpty()) {
        // Fetched only for the message: the folder call above returned nothing that could be named
        // there.
        const QString configured = stagingaccess::valueToPrepare(risInterface);
        const QFileInfo info(configured);
        // exists() follows a link and is false when its target is gone. The isSymLink() test makes
        // a dangling link count as a folder that cannot be used, with the reason given, and not as
        // one that is absent.
        INVENTORYLOG(LOG_ERROR, info.exists() || info.isSymLink()
                                    ? QStringLiteral("Staging Directory %1 cannot be used (%2); system inventory "
                                                     "export failed")
                                          .arg(configured, why)
                                    : QStringLiteral("Staging Directory %1 does not exists; system inventory export "
                                                     "failed")
                                          .arg(configured));
        return 1;
    }
    const QString file = staging + QLatin1Char('/') + EXPORT_SYSTEM_INVENTORY_FILE_NAME;
    // The file is part of the settings backups: owner-only, written whole
    // through a new file and a rename, so a cut-off write leaves the old one.
    if (!replacePlainFile(QFile::encodeName(file), json.toUtf8(), 0600)) {
        INVENTORYLOG(LOG_ERROR, QStringLiteral("Could not write to %1; system inventory export failed").arg(file));
        return 1;
    }
    return 0;
}

int CSystemInventoryFile::importSystemInventoryNS(CRISInterface& risInterface, CHIntent& inventory)
{
    const QString file = path(risInterface);
    if (file.isEmpty()) {
        INVENTORYLOG(LOG_ERROR, QStringLiteral("The staging directory cannot be used; the system inventory file is "
                                               "not read"));
        return 1;
    }
    // Keeps a missing file apart from an unreadable one in the log, and also turns away a
    // directory of that name.
    if (!QFileInfo(file).isFile()) {
        INVENTORYLOG(LOG_ERROR, QStringLiteral("File %1 does not exists").arg(file));
        return 1;
    }
    QString content;
    if (!CGlobal::readFromFile(content, file)) {
        INVENTORYLOG(LOG_ERROR, QStringLiteral("Failed to read from %1").arg(file));
        return 1;
    }
    // The caller's record is not touched until the parse has succeeded, so every early return
    // leaves it as it was.
    const QSharedPointer<CHIntent> parsed = CHIntent::toHIntentFromJson(content);
    if (!parsed) {
        INVENTORYLOG(LOG_ERROR, QStringLiteral("Failed to create JSON out of %1").arg(file));
        return 1;
    }
    // The identity members travel in the file but never go back into the namespace.
    for (const QString& member : {TYPE_TAG, ODATA_TYPE, ODATA_ID, ODATA_CONTEXT})
        parsed->removeMember(member);
    // The assignment replaces the caller's whole record, so its name is saved first and set again
    // afterwards.
    const QString name = inventory.getName();
    inventory = *parsed;
    inventory.setName(name);
    return 0;
}

int CSystemInventoryFile::restoreSystemInventoryNS(CRISInterface& risInterface)
{
    INVENTORYLOG(LOG_INFO, QStringLiteral("Importing system inventory content"));
    CZQToolsSystemInventoryNS inventory;
    if (importSystemInventoryNS(risInterface, inventory) != 0) {
        INVENTORYLOG(LOG_ERROR, QStringLiteral("Failed to import system inventory name space content"));
        return 1;
    }
    // Reached only once the file was found, read and parsed, so a missing or broken file leaves
    // the namespace as it is.
    if (risInterface.setZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS(inventory)) != RC_OK) {
        INVENTORYLOG(LOG_ERROR, QStringLiteral("Failed to import system inventory name space content"));
        return 1;
    }
    INVENTORYLOG(LOG_INFO, QStringLiteral("Successfully imported system inventory name space content"));
    return 0;
}
