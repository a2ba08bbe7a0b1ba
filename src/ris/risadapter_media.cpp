// CRISAdapter: virtual media. Finds the processor's virtual-media resource for
// a media type ("DVD", "Floppy"), inserts and ejects an image and tells
// whether one is inserted. Used by the bundle mounter and the configure command.
#include "src/ris/risadapter.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"

#include <functional>

// Turns a media type into the link of a matching virtual-media resource, then patches or reads
// that link. Insert, eject and check all enter through mediaPathFor, which reaches
// findVirtualMedia; that answers from the link kept in the adapter or starts a walk of reads four
// levels deep: managers, manager, collection, member. A MediaWalk supplies the tags and accessors,
// so the two resource shapes run through one walk. The kept link is shared by both shapes and
// holds one media type at a time, so alternating between types walks again on each change.
#define RISLOG(level, message) OXU_LOG_TAG(level, "src/risadapter", message)

namespace {

// Matched against the reply text of a refused insert in mountISOViaKEL; the wording has to agree
// with what the processor sends, apart from letter case.
const char kMaxConnections[] = "Maximum number of connections are already established";

// "Members" as a list, also when the processor gave a single record.
QList<QSharedPointer<CHIntent>> membersOf(const QSharedPointer<CHIntent>& record)
{
    // The conversion changes the record itself and has to come before the list read, so that a
    // lone member is walked like a list of one.
    record->changeBasicToList(MEMBERS_TAG);
    bool ok = false;
    return record->ghl(MEMBERS_TAG, ok);
}

// "Links"/"Member" of the older resource shape.
QList<QSharedPointer<CHIntent>> linksOf(const QSharedPointer<CHIntent>& record)
{
    bool ok = false;
    const QSharedPointer<CHIntent> links = record->gh(LINKS_TAG, ok);
    // A record without links gives an empty list, which ends the caller's loop at once instead of
    // counting as an error.
    return ok && links ? links->ghl(MEMBER_TAG, ok) : QList<QSharedPointer<CHIntent>>();
}

bool hasType(const QSharedPointer<CHIntent>& media, const QString& type)
{
    bool ok = false;
    return containsText(media->gsl(MEDIA_TYPES, ok), type);
}

// How one resource shape links managers, collections and members.
struct MediaWalk {
    // Used twice in a walk, on the managers record and again on a virtual-media collection, so
    // both levels must have the same shape.
    std::function<QList<QSharedPointer<CHIntent>>(const QSharedPointer<CHIntent>&)> listOf;
    QString linkTag;
    std::function<QSharedPointer<CHIntent>(const QSharedPointer<CHIntent>&)> virtualMediaOf;
};

using RecordGet = std::function<RetCode(const QString&, QSharedPointer<CHIntent>&)>;

// Managers, then each one's virtual-media collection, then its members, until
// one offers the media type; the last failed read when none does.
RetCode walkVirtualMedia(const RecordGet& get, const MediaWalk& walk, const QString& managersUri,
                         const QString& mediaType, QString& found)
{
    QSharedPointer<CHIntent> managers;
    // Holds the outcome of the most recent read, not of the most recent failure. If manager 1
    // cannot be read but manager 2 and its members can, and none offers the type, this is RC_OK
    // again at the end and the walk reports RC_FAILURE.
    RetCode last = get(managersUri, managers);
    if (last != RC_OK)
        return last;
    bool ok = false;
    for (const QSharedPointer<CHIntent>& manager : walk.listOf(managers)) {
        // For a null entry the flag keeps its value from an earlier read, so the test below has to
        // look at the pointer as well as the flag.
        const QString managerLink = manager ? manager->gs(walk.linkTag, ok) : QString();
        if (!manager || !ok)
            continue;
        QSharedPointer<CHIntent> managerDoc;
        // A failed read skips this manager only; a later one may still offer the media type.
        if ((last = get(managerLink, managerDoc)) != RC_OK)
            continue;
        const QSharedPointer<CHIntent> vm = walk.virtualMediaOf(managerDoc);
        const QString vmLink = vm ? vm->gs(walk.linkTag, ok) : QString();
        if (!vm || !ok)
            continue;
        QSharedPointer<CHIntent> collection;
        if ((last = get(vmLink, collection)) != RC_OK)
            continue;
        for (const QSharedPointer<CHIntent>& member : walk.listOf(collection)) {
            const QString link = member ? member->gs(walk.linkTag, ok) : QString();
            if (!member || !ok)
                continue;
            QSharedPointer<CHIntent> media;
            if ((last = get(link, media)) != RC_OK)
                continue;
            if (hasType(media, mediaType)) {
                found = link;
                return RC_OK;
            }
        }
    }
    // Reached only without a match. RC_OK here means that the last read worked but led to nothing,
    // and it must not be returned, since the caller would then keep an empty link.
    return last != RC_OK ? last : RC_FAILURE;
}

// The kept find when it is for the same type; otherwise a walk whose find is
// kept for the next call.
struct MediaFind {
    // References to the adapter's own fields: the struct is passed by value, yet writing through
    // it updates the adapter.
    bool& found;
    QString& type;
    QString& uri;
};

RetCode findVirtualMedia(const RecordGet& get, const MediaWalk& walk, const QString& managersUri, MediaFind kept,
                         QString& path, const QString& mediaType)
{
    // A hit makes no request, so the link is not checked again here. After a find for "DVD", a
    // call for "dvd" is a hit, while "Floppy" walks and, if it succeeds, replaces the kept link.
    if (kept.found && kept.type.compare(mediaType, Qt::CaseInsensitive) == 0) {
        path = kept.uri;
        return RC_OK;
    }
    QString link;
    const RetCode rc = walkVirtualMedia(get, walk, managersUri, mediaType, link);
    if (rc != RC_OK)
        return rc;
    // Stored only after a successful walk; a failed one leaves the earlier find, and the caller's
    // path, as they were.
    kept.uri = link;
    kept.type = mediaType;
    kept.found = true;
    path = link;
    return RC_OK;
}

// The media path for an insert, eject or check, logged; false (with the
// caller's line) when there is none.
bool mediaPathFor(CRISAdapter& adapter, const QString& mediaType, QString& path, const char* failure)
{
    const RetCode lookup = adapter.getVirtualMediaPath(path, mediaType);
    // Logged before the result is checked, so a failed lookup shows the path as the caller passed
    // it in, which is empty for the callers below.
    RISLOG(LOG_INFO, QStringLiteral("Virtual Media path:%1").arg(path));
    if (lookup != RC_OK) {
        RISLOG(LOG_INFO, QString::fromLatin1(failure));
        return false;
    }
    return true;
}

}  // namespace

RetCode CRISAdapter::getVirtualMediaPath(QString& path, QString mediaType)
{
    return getVirtualMediaPathRedfish(path, mediaType);
}

RetCode CRISAdapter::getVirtualMediaPathRedfish(QString& path, QString mediaType)
{
    const MediaWalk walk{membersOf, ODATA_ID, [](const QSharedPointer<CHIntent>& manager) {
                             bool ok = false;
                             const QSharedPointer<CHIntent> vm = manager->gh(VIRTUAL_MEDIA, ok);
                             return ok ? vm : QSharedPointer<CHIntent>();
                         }};
    // Captures the adapter by pointer, which is fine because the walk calls it only while this
    // method is running.
    const RecordGet get = [this](const QString& uri, QSharedPointer<CHIntent>& out) {
        return funcRISGet(uri, out, false);
    };
    return findVirtualMedia(get, walk, m_managersuri,
                            MediaFind{m_virtualmediafound, m_virtualmediatype, m_virtualmediauri}, path, mediaType);
}

RetCode CRISAdapter::getVirtualMediaPathLegacy(QString& path, QString mediaType)
{
    // In this shape the virtual-media record sits under the manager's links, one level deeper than
    // in the Redfish shape, so a missing links record also counts as no virtual media.
    const MediaWalk walk{linksOf, HREF_TAG, [](const QSharedPointer<CHIntent>& manager) {
                             bool ok = false;
                             const QSharedPointer<CHIntent> links = manager->gh(LINKS_TAG, ok);
                             return ok && links ? links->gh(VIRTUAL_MEDIA, ok) : QSharedPointer<CHIntent>();
                         }};
    const RecordGet get = [this](const QString& uri, QSharedPointer<CHIntent>& out) {
        return funcRISGet(uri, out, false);
    };
    return findVirtualMedia(get, walk, m_managersuri,
                            MediaFind{m_virtualmediafound, m_virtualmediatype, m_virtualmediauri}, path, mediaType);
}

RetCode CRISAdapter::mountISOViaKEL(QString imageUrl, QString mediaType)
{
    QString path;
    if (!mediaPathFor(*this, mediaType, path, "Not able to retreive the virtual media path"))
        return RC_FAILURE;
    CHIntent body;
    body.amm(QStringLiteral("Image"), imageUrl);
    // Only a DVD image carries the boot flag, explicitly false, nested as OEM_TAG, then m_oemword,
    // then the flag. For a floppy the body holds the image address alone.
    if (mediaType.compare(QLatin1String("DVD"), Qt::CaseInsensitive) == 0) {
        QSharedPointer<CHIntent> word(new CHIntent());
        word->amm(QStringLiteral("BootOnNextServerReset"), false);
        QSharedPointer<CHIntent> oem(new CHIntent());
        oem->amm(m_oemword, word, false);
        body.amm(OEM_TAG, oem, false);
    }
    QByteArray reply;
    const RetCode result = performRIScalls(RESTPATCH, path, reply, body);
    // One kind of 400 gets its own result code so that callers can tell exhausted connections from
    // other refusals. The text is cut at the first NUL in a copy, so bytes after it play no part
    // in the match. Any other 400 is returned unchanged.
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
    if (!mediaPathFor(*this, mediaType, path, "Not able to retreive the virtual media path"))
        return RC_FAILURE;
    // Ejecting means patching the image to JSON null, which is why the body is parsed from text.
    // The check on the pointer below avoids dereferencing a failed parse.
    const QSharedPointer<CHIntent> body = CHIntent::toHIntentFromJson(QStringLiteral("{\"Image\": null}"));
    QByteArray reply;
    const RetCode result = performRIScalls(RESTPATCH, path, reply, body ? CHIntent(*body) : CHIntent());
    RISLOG(LOG_INFO, QStringLiteral("ret:%1").arg(result));
    return result;
}

// False also covers a failed lookup, a failed read and a missing member, so it does not prove that
// the drive is empty.
bool CRISAdapter::isMediaMounted(QString mediaType)
{
    QString path;
    if (!mediaPathFor(*this, mediaType, path, "Unable to get Virtual Media path"))
        return false;
    QSharedPointer<CHIntent> media;
    const RetCode result = funcRISGet(path, media, false);
    if (result != RC_OK) {
        RISLOG(LOG_INFO, QStringLiteral("GET REST call error code = %1 for %2").arg(result).arg(path));
        return false;
    }
    bool ok = false;
    // The order matters: the read sets the flag that the right-hand side then tests. Swapped, the
    // initial false would end the expression before the read.
    const bool inserted = media->gb(MEDIA_INSERTED, ok) && ok;
    RISLOG(LOG_INFO, QStringLiteral("Kel Virtual media is mounted :%1").arg(inserted ? "YES" : "NO"));
    return inserted;
}
