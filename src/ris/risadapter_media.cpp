// CRISAdapter: virtual media. Finds the processor's virtual-media resource for
// a media type ("DVD", "Floppy"), inserts and ejects an image and tells
// whether one is inserted. Used by the bundle mounter and the configure command.
#include "src/ris/risadapter.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"

#define RISLOG(level, message) OXU_LOG_TAG(level, "src/risadapter", message)

namespace {

const char kMaxConnections[] = "Maximum number of connections are already established";

// "Members" as a list, also when the processor gave a single record.
QList<QSharedPointer<CHIntent>> membersOf(const QSharedPointer<CHIntent>& record)
{
    record->changeBasicToList(MEMBERS_TAG);
    bool ok = false;
    return record->ghl(MEMBERS_TAG, ok);
}

bool hasType(const QSharedPointer<CHIntent>& media, const QString& type)
{
    bool ok = false;
    for (const QString& t : media->gsl(MEDIA_TYPES, ok))
        if (t.compare(type, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

RetCode CRISAdapter::getVirtualMediaPath(QString& path, QString mediaType)
{
    return getVirtualMediaPathRedfish(path, mediaType);
}

RetCode CRISAdapter::getVirtualMediaPathRedfish(QString& path, QString mediaType)
{
    if (m_virtualmediafound && m_virtualmediatype.compare(mediaType, Qt::CaseInsensitive) == 0) {
        path = m_virtualmediauri;
        return RC_OK;
    }
    QSharedPointer<CHIntent> managers;
    RetCode last = funcRISGet(m_managersuri, managers, false);
    if (last != RC_OK)
        return last;
    bool ok = false;
    bool found = false;
    for (const QSharedPointer<CHIntent>& manager : membersOf(managers)) {
        if (found)
            break;
        const QString managerLink = manager ? manager->gs(ODATA_ID, ok) : QString();
        if (!manager || !ok)
            continue;
        QSharedPointer<CHIntent> managerDoc;
        if ((last = funcRISGet(managerLink, managerDoc, false)) != RC_OK)
            continue;
        const QSharedPointer<CHIntent> vm = managerDoc->gh(VIRTUAL_MEDIA, ok);
        if (!ok || !vm)
            continue;
        const QString vmLink = vm->gs(ODATA_ID, ok);
        if (!ok)
            continue;
        QSharedPointer<CHIntent> collection;
        if ((last = funcRISGet(vmLink, collection, false)) != RC_OK)
            continue;
        for (const QSharedPointer<CHIntent>& member : membersOf(collection)) {
            const QString link = member ? member->gs(ODATA_ID, ok) : QString();
            if (!member || !ok)
                continue;
            QSharedPointer<CHIntent> media;
            if ((last = funcRISGet(link, media, false)) != RC_OK)
                continue;
            if (hasType(media, mediaType)) {
                m_virtualmediauri = link;
                m_virtualmediatype = mediaType;
                m_virtualmediafound = true;
                found = true;
                break;
            }
        }
    }
    if (!found)
        return last != RC_OK ? last : RC_FAILURE;
    path = m_virtualmediauri;
    return RC_OK;
}

RetCode CRISAdapter::getVirtualMediaPathLegacy(QString& path, QString mediaType)
{
    if (m_virtualmediafound && m_virtualmediatype.compare(mediaType, Qt::CaseInsensitive) == 0) {
        path = m_virtualmediauri;
        return RC_OK;
    }
    auto linksOf = [](const QSharedPointer<CHIntent>& record) {
        bool ok = false;
        const QSharedPointer<CHIntent> links = record->gh(LINKS_TAG, ok);
        return ok && links ? links->ghl(MEMBER_TAG, ok) : QList<QSharedPointer<CHIntent>>();
    };
    QSharedPointer<CHIntent> managers;
    RetCode last = funcRISGet(m_managersuri, managers, false);
    if (last != RC_OK)
        return last;
    bool ok = false;
    bool found = false;
    for (const QSharedPointer<CHIntent>& manager : linksOf(managers)) {
        if (found)
            break;
        const QString managerLink = manager ? manager->gs(HREF_TAG, ok) : QString();
        if (!manager || !ok)
            continue;
        QSharedPointer<CHIntent> managerDoc;
        if ((last = funcRISGet(managerLink, managerDoc, false)) != RC_OK)
            continue;
        const QSharedPointer<CHIntent> links = managerDoc->gh(LINKS_TAG, ok);
        const QSharedPointer<CHIntent> vm = ok && links ? links->gh(VIRTUAL_MEDIA, ok) : nullptr;
        const QString vmLink = vm ? vm->gs(HREF_TAG, ok) : QString();
        if (!vm || !ok)
            continue;
        QSharedPointer<CHIntent> collection;
        if ((last = funcRISGet(vmLink, collection, false)) != RC_OK)
            continue;
        for (const QSharedPointer<CHIntent>& member : linksOf(collection)) {
            const QString link = member ? member->gs(HREF_TAG, ok) : QString();
            if (!member || !ok)
                continue;
            QSharedPointer<CHIntent> media;
            if ((last = funcRISGet(link, media, false)) != RC_OK)
                continue;
            if (hasType(media, mediaType)) {
                m_virtualmediauri = link;
                m_virtualmediatype = mediaType;
                m_virtualmediafound = true;
                found = true;
                break;
            }
        }
    }
    if (!found)
        return last != RC_OK ? last : RC_FAILURE;
    path = m_virtualmediauri;
    return RC_OK;
}

RetCode CRISAdapter::mountISOViaKEL(QString mediaType, QString imageUrl)
{
    QString path;
    const RetCode lookup = getVirtualMediaPath(path, mediaType);
    RISLOG(LOG_INFO, QStringLiteral("Virtual Media path:%1").arg(path));
    if (lookup != RC_OK) {
        RISLOG(LOG_INFO, QStringLiteral("Not able to retreive the virtual media path"));
        return RC_FAILURE;
    }
    CHIntent body;
    body.amm(QStringLiteral("Image"), imageUrl);
    if (mediaType.compare(QLatin1String("DVD"), Qt::CaseInsensitive) == 0) {
        QSharedPointer<CHIntent> word(new CHIntent());
        word->amm(QStringLiteral("BootOnNextServerReset"), false);
        QSharedPointer<CHIntent> oem(new CHIntent());
        oem->amm(m_oemword, word, false);
        body.amm(OEM_TAG, oem, false);
    }
    QByteArray reply;
    const RetCode result = performRIScalls(RESTPATCH, path, reply, body);
    if (result == RC_HTTP_400) {
        QByteArray text = reply;
        const int nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        if (QString::fromUtf8(text).contains(QLatin1String(kMaxConnections), Qt::CaseInsensitive))
            return RC_VIRTUAL_MEDIA_MAX_CONNECTIONS;
    }
    return result;
}

RetCode CRISAdapter::disMountISO(QString mediaType)
{
    QString path;
    const RetCode lookup = getVirtualMediaPath(path, mediaType);
    RISLOG(LOG_INFO, QStringLiteral("Virtual Media path:%1").arg(path));
    if (lookup != RC_OK) {
        RISLOG(LOG_INFO, QStringLiteral("Not able to retreive the virtual media path"));
        return RC_FAILURE;
    }
    const QSharedPointer<CHIntent> body = CHIntent::toHIntentFromJson(QStringLiteral("{\"Image\": null}"));
    QByteArray reply;
    const RetCode result = performRIScalls(RESTPATCH, path, reply, body ? CHIntent(*body) : CHIntent());
    RISLOG(LOG_INFO, QStringLiteral("ret:%1").arg(result));
    return result;
}

bool CRISAdapter::isMediaMounted(QString mediaType)
{
    QString path;
    const RetCode lookup = getVirtualMediaPath(path, mediaType);
    RISLOG(LOG_INFO, QStringLiteral("Virtual Media path:%1").arg(path));
    if (lookup != RC_OK) {
        RISLOG(LOG_INFO, QStringLiteral("Unable to get Virtual Media path"));
        return false;
    }
    QSharedPointer<CHIntent> media;
    const RetCode result = funcRISGet(path, media, false);
    if (result != RC_OK) {
        RISLOG(LOG_INFO, QStringLiteral("GET REST call error code = %1 for %2").arg(result).arg(path));
        return false;
    }
    bool ok = false;
    const bool inserted = media->gb(MEDIA_INSERTED, ok) && ok;
    RISLOG(LOG_INFO, QStringLiteral("Kel Virtual media is mounted :%1").arg(inserted ? "YES" : "NO"));
    return inserted;
}
