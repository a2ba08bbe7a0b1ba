// CRISAdapter: registration as a provider (the provider document, the
// defaults of the root, settings, inventory and task-settings namespaces, the
// message registries and schemas), its undoing, the walk of the Providers
// collection and the recovery of an interrupted registry and schema upload.
// Started by the register command and by a namespace read answered 404.
#include "src/ris/risadapter.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"

#include <QFileInfo>
#include <cstdlib>
#include <functional>
#include <stdexcept>

// Announces the program to the management processor as a provider, gives its namespaces their
// defaults and uploads the packed message registries and schemas. initializeZQOXUNS drives this in
// a fixed order: provider document, reading of the namespaces, writing of defaults, uploads. A
// refused default is answered by removing the provider again; if that fails too, a recovery file
// stays on disk. The existence of that file is what makes initMsgCtgAndSchema repeat the uploads
// on a later call. The removal finds the provider's link by walking the Providers collection, in
// one of two document shapes chosen by m_isMk10OrHigher.
#define RISLOG(level, message) OXU_LOG_TAG(level, "src/risadapter", message)

namespace {

// These numbers go into the recovery file. On reading it back only 1 is told apart, which leaves
// out the message registries; 5, 4 and 2 all lead to registries and schemas being uploaded.
constexpr int kSequenceRoot = 5;
constexpr int kSequenceSettings = 4;
constexpr int kSequenceTaskSettings = 2;
constexpr int kSequenceSkipRegistries = 1;

// The whole file as read by the zip reader, freed on every path.
class FileBytes {
public:
    // m_data starts as null and free accepts null, so an object whose read allocated nothing is
    // destroyed without harm.
    ~FileBytes() { std::free(m_data); }
    // 0 is success; the callers cast any other value to RetCode and pass it up.
    int read(const QString& path) { return CGlobal::readFromZipFile(path, &m_data, m_length); }
    const char* data() const { return m_data; }
    int length() const { return m_length; }

private:
    char* m_data = nullptr;
    int m_length = 0;
};

bool endsWithAnyCase(const QString& text, const QString& end)
{
    return text.endsWith(end, Qt::CaseInsensitive);
}

// The member link name and the two resource ends of one resource shape.
struct ProviderShape {
    // Applies to the entries of the collection only; the resources inside a provider are read
    // through HREF_TAG in both shapes.
    QString linkTag;
    QString zqtoolsEnd;
    QString settingsEnd;
};

// References to the caller's own strings, so what was found before a failed read is still there
// when the error is returned. deregisterZQToolsNS depends on this.
struct ProviderLinks {
    QString& provider;
    QString& ns;
    QString& type;
    QString& settings;
};

// Reads each provider of the collection for our namespace and the server
// settings resource; stops once both are found, or at the first failed read.
RetCode findProviderLinks(const std::function<RetCode(const QString&, QSharedPointer<CHIntent>&)>& get,
                          const QList<QSharedPointer<CHIntent>>& members, const ProviderShape& shape,
                          ProviderLinks out)
{
    bool ok = false;
    for (const QSharedPointer<CHIntent>& member : members) {
        if (!member)
            continue;
        // An entry without a link cannot be followed and is passed over; it does not end the walk.
        const QString link = member->gs(shape.linkTag, ok);
        if (!ok)
            continue;
        QSharedPointer<CHIntent> provider;
        const RetCode result = get(link, provider);
        if (result != RC_OK)
            return result;
        for (const QSharedPointer<CHIntent>& resource : provider->ghl(RESOURCES_TAG, ok)) {
            bool hasHref = false;
            const QString href = resource ? resource->gs(HREF_TAG, hasHref) : QString();
            if (!hasHref)
                continue;
            // Only the end of the address is compared, so the number or name the processor puts
            // before it does not matter.
            if (endsWithAnyCase(href, shape.zqtoolsEnd)) {
                bool hasType = false;
                const QString type = resource->gs(TYPE_TAG, hasType);
                // The three values are set together or not at all. A namespace resource without a
                // type therefore leaves the provider link empty, and the removal treats it as not
                // registered.
                if (hasType) {
                    out.type = type;
                    out.ns = href;
                    out.provider = link;
                }
                break;
            }
            // Either match ends the inner loop, so one provider contributes our namespace or the
            // settings resource, whichever it lists first.
            if (endsWithAnyCase(href, shape.settingsEnd)) {
                out.settings = href;
                break;
            }
        }
        // Finding our provider alone does not end the walk. If it is the second of five and the
        // settings resource belongs to the fourth, providers three and four are read as well, and
        // a failure there returns an error with the provider link already filled.
        if (!out.provider.isEmpty() && !out.settings.isEmpty())
            return RC_OK;
    }
    return RC_OK;
}

}  // namespace

// Callers have to expect two kinds of failure: a returned code when a namespace could not be read,
// with nothing rolled back, and a runtime_error when a required default was refused, whether or
// not the provider could then be removed.
RetCode CRISAdapter::initializeZQOXUNS(bool overwrite)
{
    if (!overwrite && m_providerregistered) {
        // Even with the registration known to be done, a recovery file from an earlier run may
        // still be waiting.
        initMsgCtgAndSchema();
        return RC_OK;
    }
    if (overwrite)
        RISLOG(LOG_INFO, QStringLiteral("Overwriting OXU registration"));
    RISLOG(LOG_INFO, QStringLiteral("OXU is not registered in KEL. Registering as a provider"));
    if (registerZQToolsNS() != RC_OK) {
        KelversionAndUDCcheckMessaging();
    }
    RISLOG(LOG_INFO, QStringLiteral("KEL registration successful"));

    NamespaceNeeds needs;
    const RetCode unjudged = readNamespaceNeeds(overwrite, needs);
    if (unjudged != RC_OK) {
        // Deregistering now would drop every namespace of the provider with
        // what the administrator and the console left there.
        RISLOG(LOG_ERROR, QStringLiteral("OXU provider registration stopped: a namespace could not be read (result %1); "
                                         "the provider and its namespaces are left as they are")
                              .arg(static_cast<int>(unjudged)));
        return unjudged;
    }
    // Stays 0 unless a required namespace is refused, then holds 5, 4 or 2. It is used only when
    // the removal fails as well.
    int sequence = 0;
    if (registerNamespaceDefaults(needs, sequence) != RC_OK) {
        RISLOG(LOG_INFO, QStringLiteral("Failed to create one of the OXU pages, trying to deregister OXU provider"));
        if (deregisterZQToolsNS() == RC_OK) {
            RISLOG(LOG_INFO, QStringLiteral("OXU provider deregistered successfully"));
            throw std::runtime_error(
                "Internal error occurred while OXU provider registration, OXU provider deregistered successfully");
        }
        RISLOG(LOG_ERROR, QStringLiteral("Failed to deregister the external provider OXU"));
        writeRecoveryFile(sequence);
        throw std::runtime_error(
            "Internal error occurred while OXU provider registration, but not able to deregister OXU provider");
    }

    // Failed registries or schemas are only logged: the namespaces work at this point, so the
    // provider is kept and counts as registered.
    if (registerMessageCatalog() != RC_OK)
        RISLOG(LOG_WARN, QStringLiteral("Failed to PUT values to %1 registries").arg(m_registryuri_en));
    if (registerSchemas() != RC_OK)
        RISLOG(LOG_WARN, QStringLiteral("Failed to PUT values to %1 schemas").arg(m_schemauri_root_en));
    RISLOG(LOG_INFO, QStringLiteral("Namespace path=%1\n").arg(m_zqtoolsuri));
    // Set only after the required namespaces went through; a run that returned or threw earlier
    // leaves the flag as it was, so a first attempt that failed is repeated in full.
    m_providerregistered = true;
    initMsgCtgAndSchema();
    return RC_OK;
}

// Which namespaces get their defaults. With overwrite every one does; without
// it a namespace that has content keeps it, and only one the processor answers
// absent (404) or empty (204) gets them. Every namespace is read before
// anything is written: a read answered otherwise (a failure, no answer, a body
// that does not parse) says nothing about the content, so its result ends the
// registration before any write. The inventory is not required: it then only
// keeps what it has.
RetCode CRISAdapter::readNamespaceNeeds(bool overwrite, NamespaceNeeds& needs)
{
    // With overwrite these reset values are the whole answer and no namespace is read.
    needs = NamespaceNeeds{};
    if (overwrite)
        return RC_OK;
    // Separates "has no content" from "could not be read": RC_OK gives needsDefaults false, 404
    // and 204 give true, and all three return RC_OK. Another result, such as a server error, is
    // returned unchanged with needsDefaults false.
    auto read = [this](const QString& ns, bool& needsDefaults) {
        QSharedPointer<CHIntent> scratch;
        const RetCode result = funcRISGet(namespacePath(ns, QString(), false), scratch, false);
        needsDefaults = result == RC_HTTP_404 || result == RC_HTTP_204;
        return (result == RC_OK || needsDefaults) ? RC_OK : result;
    };
    // The empty name stands for the root namespace.
    if (const RetCode r = read(QString(), needs.root))
        return r;
    if (const RetCode r = read(QStringLiteral("settings"), needs.settings))
        return r;
    if (read(QStringLiteral("systeminventory"), needs.inventory) != RC_OK)
        needs.inventory = false;
    return read(QStringLiteral("tasksettings"), needs.taskSettings);
}

// Writes the defaults the needs name; the sequence of the first required
// namespace the processor refused.
RetCode CRISAdapter::registerNamespaceDefaults(const NamespaceNeeds& needs, int& failedSequence)
{
    // One variable carries the outcome through the steps. A namespace that needs nothing leaves it
    // at RC_OK and so passes its check. The first refusal returns, leaving the namespaces after it
    // unwritten; failedSequence is set only then.
    RetCode refused = RC_OK;
    if (needs.root) {
        CZQToolsNS root;
        refused = initZQToolsNS(root);
    }
    if (refused != RC_OK) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to PUT values to %1 page").arg(ZQOXU_JSON));
        failedSequence = kSequenceRoot;
        return RC_FAILURE;
    }
    if (needs.settings) {
        CZQToolsSettingsNS settings;
        refused = initZQToolsSettingsNS(settings);
    }
    if (refused != RC_OK) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to PUT values to %1/%2 page").arg(ZQOXU_JSON, ZQTOOLS_SETTINGS_NS));
        failedSequence = kSequenceSettings;
        return RC_FAILURE;
    }
    // Does not touch refused: an inventory that cannot be written has no sequence number and does
    // not stop the task settings from being written.
    if (needs.inventory) {
        CZQToolsSystemInventoryNS inventory;
        if (initZQToolsSystemInventoryNS(inventory) != RC_OK)
            RISLOG(LOG_INFO, QStringLiteral("Unable to PUT default value in zqoxu/systeminventory namespace"));
    }
    if (needs.taskSettings) {
        CTaskSettingsNS tasks;
        refused = initZQToolsTasksettingsNS(tasks);
    }
    // With root and settings already filled and only the task settings needed, a refused PUT
    // arrives here and gives RC_FAILURE with sequence 2. The processor's own code is not passed
    // on.
    if (refused != RC_OK) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to PUT values to %1/%2 page").arg(ZQOXU_JSON, ZQTOOLS_TASKSETTINGS_NS));
        failedSequence = kSequenceTaskSettings;
        return RC_FAILURE;
    }
    return RC_OK;
}

// Stores a JSON object with the sequence as its single value. The caller throws whatever this
// returns, so a failed write shows only in the log.
RetCode CRISAdapter::writeRecoveryFile(int sequence)
{
    CHIntent record;
    record.amm(REGSEQ_TAG, sequence);
    QString text = record.toJsonFromHIntent();
    const QString path = installedFile(REGISTRY_SEQUENCE);
    if (CGlobal::writeToFile(text, path)) {
        RISLOG(LOG_ERROR, QStringLiteral("Recovery file %1 is created").arg(path));
        return RC_OK;
    }
    RISLOG(LOG_ERROR, QStringLiteral("Recovery file %1 creation failed").arg(path));
    return RC_FAILURE;
}

// Having no recovery file is the normal case and ends at once. A file that cannot be read, or a
// failed registry upload, returns before the deletion, so the next call tries again.
void CRISAdapter::initMsgCtgAndSchema()
{
    const QString path = installedFile(REGISTRY_SEQUENCE);
    if (!QFileInfo::exists(path))
        return;
    RISLOG(LOG_INFO,
           QStringLiteral("OXU recovery file %1 exists attempting to recover message catalogue and schema files").arg(path));
    CHIntent record;
    // A nonzero result means the file could not be turned into a document, as in
    // registerZQToolsNS.
    if (getHIntentFromJSONFile(path, record)) {
        RISLOG(LOG_INFO, QStringLiteral("Failed to read from file %1").arg(REGISTRY_SEQUENCE));
        return;
    }
    bool ok = false;
    const int sequence = record.gi(REGSEQ_TAG, ok);
    // A missing number counts like any number other than 1. Sequence 5 makes the bracket false, so
    // the registries are uploaded first; sequence 1 makes it true and the step goes straight to
    // the schemas.
    if (!(ok && sequence == kSequenceSkipRegistries) && registerMessageCatalog() != RC_OK) {
        RISLOG(LOG_ERROR, QStringLiteral("OXU Message Catalog registration failed"));
        return;
    }
    if (registerSchemas() != RC_OK)
        RISLOG(LOG_WARN, QStringLiteral("Failed to PUT values to %1 schemas").arg(m_schemauri_root_en));
    RISLOG(LOG_INFO, QStringLiteral("OXU Message Catalog or schema registration is success during recovery attempt"));
    if (!CGlobal::deleteFile(path))
        RISLOG(LOG_ERROR, QStringLiteral("Failed to delete file %1").arg(path));
}

// Returns RC_FAILURE without contacting the processor when the provider document cannot be read,
// otherwise the result of the POST. The reply body is not looked at.
RetCode CRISAdapter::registerZQToolsNS()
{
    CHIntent provider;
    const QString file = installedFile(m_providerfile);
    // An empty document would be refused for its content, hiding the cause.
    if (getHIntentFromJSONFile(file, provider))
        return RC_FAILURE;
    QByteArray reply;
    return performRIScalls(RESTPOST, m_providersuri, reply, provider);
}

// Stops at the first failure, so the second registry is not tried when the first was refused. A
// recovery starts again from the first, repeating a PUT that had already succeeded.
RetCode CRISAdapter::registerMessageCatalog()
{
    const QPair<QString, QString> uploads[] = {{m_registryfile_en, m_registryuri_en},
                                               {m_registryfile_jp, m_registryuri_jp}};
    for (const auto& upload : uploads) {
        FileBytes bytes;
        const int read = bytes.read(installedFile(upload.first));
        // The reader's number is only cast; the callers here compare it with RC_OK and nothing
        // finer.
        if (read != 0)
            return static_cast<RetCode>(read);
        QByteArray reply;
        // The length travels with the pointer because packed data may contain zero bytes and
        // cannot be measured as text.
        const RetCode result = performRIScallsForGZip(RESTPUT, upload.second, reply, bytes.data(), bytes.length());
        if (result != RC_OK) {
            RISLOG(LOG_INFO, QStringLiteral("Failed to register schema for %1").arg(upload.second));
            return result;
        }
    }
    return RC_OK;
}

// Four files with two addresses each make up to eight uploads, stopping at the first failure. If
// the second address of the third file is refused, five uploads have already been accepted and
// stay in place.
RetCode CRISAdapter::registerSchemas()
{
    struct Schema {
        QString file, jp, en;
    };
    const Schema schemas[] = {
        {m_schemafile_root, m_schemauri_root_jp, m_schemauri_root_en},
        {m_schemafile_settings, m_schemauri_settings_jp, m_schemauri_settings_en},
        {m_schemafile_tasksettings, m_schemauri_tasksettings_jp, m_schemauri_tasksettings_en},
        {m_schemafile_inventory, m_schemauri_inventory_jp, m_schemauri_inventory_en},
    };
    for (const Schema& s : schemas) {
        // Declared outside the address loop, so a single read serves both uploads and the buffer
        // lives until the second is done.
        FileBytes bytes;
        const int read = bytes.read(installedFile(s.file));
        if (read != 0)
            return static_cast<RetCode>(read);
        for (const QString& uri : {s.jp, s.en}) {
            QByteArray reply;
            const RetCode result = performRIScallsForGZip(RESTPUT, uri, reply, bytes.data(), bytes.length());
            if (result != RC_OK) {
                RISLOG(LOG_INFO, QStringLiteral("Failed to register schema for %1").arg(uri));
                return result;
            }
        }
    }
    return RC_OK;
}

// Only the provider link matters here; the other three are fetched because the walk delivers them
// together. A link that was found is used even if the walk failed later, and the walk's result is
// judged only when there is none: 404 and 204 then count as nothing registered.
RetCode CRISAdapter::deregisterZQToolsNS()
{
    QString provider, nsLink, nsType, serverSettings;
    const RetCode walk = getRISLinksForZQToolsAndOSSettings(provider, nsLink, nsType, serverSettings);
    if (provider.isEmpty()) {
        // An unreadable collection is no proof that nothing is registered:
        // saying "removed" then would leave the provider behind unnoticed.
        if (walk != RC_OK && walk != RC_HTTP_404 && walk != RC_HTTP_204)
            return walk;
        return RC_OK;
    }
    QByteArray reply;
    return performRIScalls(RESTDELETE, provider, reply, CHIntent());
}

// The strings are written only when something is found, so callers pass them empty and take an
// empty provider link as "not found".
RetCode CRISAdapter::getRISLinksForZQToolsAndOSSettings(QString& providerLink, QString& namespaceLink,
                                                        QString& namespaceType, QString& serverSettingsLink)
{
    if (m_isMk10OrHigher)
        return getRISLinksForZQToolsAndOSSettingsRedfish(providerLink, namespaceLink, namespaceType,
                                                         serverSettingsLink);
    return getRISLinksForZQToolsAndOSSettingsLegacy(providerLink, namespaceLink, namespaceType, serverSettingsLink);
}

// In this shape the member list sits directly in the collection. A collection without one returns
// RC_OK with the outputs untouched, which reads as not registered.
RetCode CRISAdapter::getRISLinksForZQToolsAndOSSettingsRedfish(QString& providerLink, QString& namespaceLink,
                                                               QString& namespaceType, QString& serverSettingsLink)
{
    QSharedPointer<CHIntent> collection;
    const RetCode result = funcRISGet(m_providersuri, collection, false);
    if (result != RC_OK)
        return result;
    bool ok = false;
    const QList<QSharedPointer<CHIntent>> members = collection->ghl(MEMBERS_TAG, ok);
    if (!ok)
        return RC_OK;
    const ProviderShape shape{ODATA_ID, ZQTOOLS_URI_END_REDFISH, OS_SETTINGS_URI_END_REDFISH};
    return findProviderLinks(
        [this](const QString& uri, QSharedPointer<CHIntent>& out) { return funcRISGet(uri, out, false); }, members,
        shape, ProviderLinks{providerLink, namespaceLink, namespaceType, serverSettingsLink});
}

// Here the members lie one level deeper, inside a links object; without that object the result is
// RC_OK and nothing found.
RetCode CRISAdapter::getRISLinksForZQToolsAndOSSettingsLegacy(QString& providerLink, QString& namespaceLink,
                                                              QString& namespaceType, QString& serverSettingsLink)
{
    QSharedPointer<CHIntent> collection;
    const RetCode result = funcRISGet(m_providersuri, collection, false);
    if (result != RC_OK)
        return result;
    bool ok = false;
    const QSharedPointer<CHIntent> links = collection->gh(LINKS_TAG, ok);
    if (!ok || !links)
        return RC_OK;
    const QList<QSharedPointer<CHIntent>> members = links->ghl(MEMBER_TAG, ok);
    const ProviderShape shape{HREF_TAG, ZQTOOLS_URI_END_LEGACY, OS_SETTINGS_URI_END_LEGACY};
    return findProviderLinks(
        [this](const QString& uri, QSharedPointer<CHIntent>& out) { return funcRISGet(uri, out, false); }, members,
        shape, ProviderLinks{providerLink, namespaceLink, namespaceType, serverSettingsLink});
}
