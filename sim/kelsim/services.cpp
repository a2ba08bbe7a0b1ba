/*
 * Answers the host's SMIF packets and HTTP requests from a blob store, a repository folder and a
 * Redfish tree. A packet enters through answer, which picks a handler by command code, and the
 * handler builds its reply from a zero-filled packet that echoes the request's header fields.
 * Redfish requests arrive inside a packet, over HTTPS or over plain HTTP, and all three routes end
 * in the same tree. Blob changes take effect in memory at once and reach disk later, on a single
 * worker thread, once changes have paused. Control paths on the HTTP side set the counters and
 * faults the packet handlers consult.
 */
#include "sim/kelsim/services.h"

#include "sim/kelsim/kelsim_choices.h"
#include "zqsrv/channel/chifwire.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>
#include <cstring>

using namespace chifwire;
using namespace chifwire::smif;

namespace kelsim {

namespace {

// Reads a fixed-width text field up to its first NUL, or the whole field if it has none. A packet
// too short to hold the field gives an empty string, the same result as a blank field, so callers
// need one check for both.
QByteArray text(const QByteArray& packet, int offset, int field)
{
    if (packet.size() < offset + field)
        return QByteArray();
    const char* p = packet.constData() + offset;
    return QByteArray(p, static_cast<int>(strnlen(p, static_cast<size_t>(field))));
}

// A name field must hold its NUL: 15 characters of namespace, 31 of key at most.
bool terminated(const QByteArray& packet, int offset, int field)
{
    return packet.size() >= offset + field && std::memchr(packet.constData() + offset, 0, static_cast<size_t>(field));
}

// A reply of the given length carrying the request's sequence number.
QByteArray replyFor(const QByteArray& request, int length, uint32_t status)
{
    // The zero fill matters: fields a handler does not set, such as a data length or a string's
    // closing NUL, go out as zero. The request must hold a full header, which answer checks before
    // any handler runs.
    QByteArray r(length, '\0');
    put16(r.data(), kOffLength, static_cast<uint16_t>(length));
    put16(r.data(), kOffSequence, get16(request.constData(), kOffSequence));
    put16(r.data(), kOffCommand, static_cast<uint16_t>(get16(request.constData(), kOffCommand) | kReplyCommandBit));
    r[kOffService] = request.at(kOffService);
    // The status is written only where the reply has room for its four bytes, so a shorter length
    // cannot write past the buffer.
    if (length >= kOffCommandStatus + 4)
        put32(r.data(), kOffCommandStatus, status);
    return r;
}

QByteArray httpJson(int status, const QJsonObject& body)
{
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // Content-Length counts the UTF-8 bytes of the JSON, not its characters, because it is taken
    // after the conversion.
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error")
        + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + QByteArray::number(json.size())
        + "\r\n\r\n" + json;
}

}  // namespace

// ---- Services ----

Services::Services(const QString& root, const QJsonObject& profile)
{
    m_repository = profile.value(QLatin1String("repository")).toString();
    // Countdown of empty first replies. With 2, the first two reads at offset 0 that find their
    // file come back without data and the third carries the first piece.
    m_repoEmptyReplies = profile.value(QLatin1String("repoEmptyReplies")).toInt(0);
    m_fullInlineReplies = profile.value(QLatin1String("fullInlineReplies")).toBool(false);
    m_passString = profile.value(QLatin1String("passString")).toString(QLatin1String(kDefaultPassString)).toUtf8();
    m_blobs.open(root + QStringLiteral("/kelsim/blobs"));
    m_tree.load(root + QStringLiteral("/kelsim/redfish-tree.json"), profile);
    m_tree.armFault(profile.value(QLatin1String("redfishFault")).toObject());
    m_tree.setMediaBusy(profile.value(QLatin1String("mediaBusy")).toBool());
    m_mediaHost.configure(profile.value(QLatin1String("virtualMediaHost")).toObject());
    // The callback captures this, so the Services object must stay at its address for as long as
    // the tree can call it.
    m_tree.onImageChange([this](const QJsonObject& media, const QJsonValue& image) {
        m_mediaHost.imageChanged(media, image);
    });
    m_listWaits = profile.value(QLatin1String("listWaits")).toInt(0);
    m_listPage = profile.value(QLatin1String("listPage")).toInt(0);
}

// False means the packet is not one handled here, and the reply is left untouched. True with an
// empty reply means the command was recognised but gets no answer, which is how redfish drops one.
// The secured flag affects nothing but the inline size limit of Redfish replies.
bool Services::answer(const QByteArray& request, const QByteArray& channelKey, QByteArray* reply, bool secured)
{
    if (request.size() < kHeaderSize || static_cast<uint8_t>(request.at(kOffService)) != kServiceSmif)
        return false;
    switch (get16(request.constData(), kOffCommand)) {
    case kCmdGetOem:
        *reply = repository(request);
        return true;
    case kCmdLegacyFlash: {
        if (request.size() < kLegacyFlashRequestSize || get32(request.constData(), kOffFlashSubop) != kFlashSubopPassString) {
            *reply = replyFor(request, 12, kBlobStatusBadRequest);
            return true;
        }
        QByteArray r = replyFor(request, kLegacyFlashReplyBuffer, 0);
        // The copy stops one byte short of the buffer, so a pass string that is too long is cut
        // and still ends in a NUL from the zero fill.
        std::memcpy(r.data() + kOffFlashPassString, m_passString.constData(),
                    static_cast<size_t>(qMin(m_passString.size(), kLegacyFlashReplyBuffer - kOffFlashPassString - 1)));
        *reply = r;
        return true;
    }
    case kCmdBlob:
        *reply = blob(request, channelKey, secured);
        return true;
    case kCmdLegacyBlob:
        *reply = list(request);
        return true;
    default:
        return false;
    }
}

// Each read stands alone: the request names the file and the offset, and the file is opened afresh
// every time. The host moves through it by raising the offset by the length it received.
QByteArray Services::repository(const QByteArray& request)
{
    if (request.size() < kGetOemRequestSize || get32(request.constData(), kOffOemSubop) != kOemSubopRepoRead)
        return replyFor(request, 12, kBlobStatusBadRequest);
    const QByteArray name = text(request, kOffOemName, kOemNameField);
    const uint32_t offset = get32(request.constData(), kOffOemOffset);
    if (name.isEmpty()) {  // the reset request
        m_repoName.clear();
        return replyFor(request, kOffOemData, 0);
    }
    // With no repository folder set, every named file is reported missing. The name must be a
    // plain file name: a slash or two dots in a row is refused, so even "a..b" counts as missing.
    if (m_repository.isEmpty() || name.contains('/') || name.contains(".."))
        return replyFor(request, 12, kRepoStatusNoFile);
    QFile file(m_repository + QLatin1Char('/') + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly) || (offset > 0 && !file.seek(offset)))
        return replyFor(request, 12, kRepoStatusNoFile);
    if (repositoryReadFails(name, offset))
        return replyFor(request, 12, kRepoStatusTransferFailed);
    m_repoName = name;
    // A transfer not ready yet answers its first read empty.
    if (offset == 0 && m_repoEmptyReplies > 0) {
        --m_repoEmptyReplies;
        // Status 0 with the data length still zero tells the host that nothing has arrived yet.
        // The counter drops by one each time, so repeating the read at offset 0 eventually gets
        // data.
        return replyFor(request, kOffOemData, 0);
    }
    const QByteArray data = file.read(kOemPiece);
    // The reply is sized to what was really read. If 10 bytes remain after the offset, the packet
    // carries 10, and at the end of the file it carries none with status 0.
    QByteArray r = replyFor(request, kOffOemData + data.size(), 0);
    put32(r.data(), kOffOemDataLength, static_cast<uint32_t>(data.size()));
    std::memcpy(r.data() + kOffOemData, data.constData(), static_cast<size_t>(data.size()));
    return r;
}

// Redfish requests branch off before the name checks because their blob names sit in other fields
// and may be blank. For the other operations a namespace and key are required, each with its NUL
// inside the field, so a cut-off name cannot pass for a shorter one.
QByteArray Services::blob(const QByteArray& request, const QByteArray& channelKey, bool secured)
{
    if (request.size() < kBlobRequestSize)
        return replyFor(request, 12, kBlobStatusBadRequest);
    const uint8_t subop = static_cast<uint8_t>(request.at(kOffBlobSubop));
    if (subop == kBlobRedfish)
        return redfish(request, channelKey, secured);
    const QByteArray ns = text(request, kOffBlobId, kBlobNamespaceField);
    const QByteArray key = text(request, kOffBlobId + kBlobNamespaceField, kBlobKeyField);
    if (ns.isEmpty() || key.isEmpty() || !terminated(request, kOffBlobId, kBlobNamespaceField)
        || !terminated(request, kOffBlobId + kBlobNamespaceField, kBlobKeyField))
        return replyFor(request, 12, kBlobStatusBadRequest);
    BlobStore::Object* object = m_blobs.find(ns, key);
    auto etagOf = [](const BlobStore::Object* o) { return text(o->header, kOffHdrEtag, kHdrEtagField); };
    // Tests an If-Match tag: a blank tag or "*" accepts any object, anything else must equal the
    // stored etag. It reads through object, so every caller must rule out a null object first.
    auto ifMatchFails = [&](int offset) {
        const QByteArray want = text(request, offset, kBlobTagField);
        return !want.isEmpty() && want != "*" && want != etagOf(object);
    };
    switch (subop) {
    case kBlobCreate: {
        if (object) {
            // Creating over an existing object replaces it unless If-None-Match forbids that. "*"
            // refuses any existing object, a specific tag refuses only the one carrying that tag,
            // and a blank field lets the replacement go ahead.
            const QByteArray none = text(request, kOffCreateIfNoneMatch, kBlobTagField);
            if (!none.isEmpty() && (none == "*" || none == etagOf(object)))
                return replyFor(request, 12, kBlobStatusExists);
        }
        m_blobs.create(ns, key, request.mid(kOffCreateHeader, kBlobHeaderSize));
        return replyFor(request, 12, 0);
    }
    case kBlobWrite: {
        if (!object)
            return replyFor(request, 12, kBlobStatusNotFound);
        if (ifMatchFails(kOffWriteIfMatch))
            return replyFor(request, 12, kBlobStatusEtagMismatch);
        const uint32_t offset = get32(request.constData(), kOffWriteOffset);
        const uint32_t length = get32(request.constData(), kOffWriteLength);
        // A write may start inside the data or right at its end, never beyond it, so an object has
        // no gaps. For a 100-byte object, offset 100 appends and offset 101 is refused.
        if (length > static_cast<uint32_t>(kBlobPiece) || offset > static_cast<uint32_t>(object->data.size()))
            return replyFor(request, 12, kBlobStatusBadRequest);
        // The sum is taken in 64 bits so that a large offset cannot wrap round and slip under the
        // limit.
        if (static_cast<qint64>(offset) + length > kBlobStoreMaxObject)
            return replyFor(request, 12, kBlobStatusTooLarge);
        // Data grows but is not cut here: writing 10 bytes at offset 20 of a 100-byte object
        // leaves it at 100, while 50 bytes at offset 100 make it 150.
        if (static_cast<int>(offset + length) > object->data.size())
            object->data.resize(static_cast<int>(offset + length));
        std::memcpy(object->data.data() + offset, request.constData() + kOffWriteData, length);
        // A first byte of 0xFF keeps the present etag. Any other value replaces it, and a field
        // starting with NUL clears it. The old tag is zeroed first so that a shorter new one
        // leaves no tail behind.
        if (static_cast<uint8_t>(request.at(kOffWriteNewEtag)) != 0xFF) {
            const QByteArray tag = text(request, kOffWriteNewEtag, kBlobTagField);
            std::memset(object->header.data() + kOffHdrEtag, 0, kHdrEtagField);
            std::memcpy(object->header.data() + kOffHdrEtag, tag.constData(), static_cast<size_t>(tag.size()));
        }
        m_blobs.changed(ns, key);
        return replyFor(request, 12, 0);
    }
    case kBlobGetInfo: {
        if (!object)
            return replyFor(request, 12, kBlobStatusNotFound);
        QByteArray r = replyFor(request, kOffInfoHeader + kBlobHeaderSize, 0);
        // m_infoExtra, set through /smiffaults, makes the reported length differ from the real
        // one. With 5, a 100-byte object reports 105 while reads still end at 100.
        put32(r.data(), kOffInfoDataLength, static_cast<uint32_t>(object->data.size() + m_infoExtra));
        std::memcpy(r.data() + kOffInfoHeader, object->header.constData(), kBlobHeaderSize);
        return r;
    }
    case kBlobRead: {
        if (!object)
            return replyFor(request, 12, kBlobStatusNotFound);
        if (ifMatchFails(kOffReadIfMatch))
            return replyFor(request, 12, kBlobStatusEtagMismatch);
        const uint32_t offset = get32(request.constData(), kOffReadOffset);
        const uint32_t asked = qMin<uint32_t>(get32(request.constData(), kOffReadLength), kBlobPiece);
        const int size = object->data.size();
        // Reading at or past the end succeeds with zero bytes. Otherwise the count is cut to what
        // is left: size 100, offset 90 and 50 asked give 10. The offset is compared unsigned
        // first, so it fits an int by the time it is subtracted.
        const int n = offset >= static_cast<uint32_t>(size) ? 0 : qMin<int>(static_cast<int>(asked), size - static_cast<int>(offset));
        QByteArray r = replyFor(request, kOffReadData + n, 0);
        put32(r.data(), kOffReadReturned, static_cast<uint32_t>(n));
        if (n > 0)
            std::memcpy(r.data() + kOffReadData, object->data.constData() + offset, static_cast<size_t>(n));
        return r;
    }
    case kBlobDelete:
    case kBlobFinalize:
        if (!object)
            return replyFor(request, 12, kBlobStatusNotFound);
        // Delete and finalize share one request layout for If-Match, so one check serves both
        // before they part.
        if (ifMatchFails(kOffDeleteIfMatch))
            return replyFor(request, 12, kBlobStatusEtagMismatch);
        if (subop == kBlobDelete) {
            m_blobs.remove(ns, key);
        } else {
            object->finalized = true;
            m_blobs.changed(ns, key);
        }
        return replyFor(request, 12, 0);
    default:
        return replyFor(request, 12, kBlobStatusBadRequest);
    }
}

// Returns one page of a namespace's keys, joined by slashes, beginning at an index the host
// supplies. An unknown namespace or a start past the last key gives a count of zero with status 0.
QByteArray Services::list(const QByteArray& request)
{
    if (request.size() < kLegacyBlobRequestSize || static_cast<uint8_t>(request.at(kOffBlobSubop)) != kListSubop)
        return replyFor(request, 12, kBlobStatusBadRequest);
    // Each list request uses up one wait. With m_listWaits at 2, two requests are told to wait and
    // the third is answered.
    if (m_listWaits > 0) {
        --m_listWaits;
        return replyFor(request, 12, kBlobStatusWait);
    }
    const QByteArray ns = text(request, kOffListNamespace, kListNamespaceField);
    const QStringList keys = m_blobs.keys(ns);
    const uint32_t start = get32(request.constData(), kOffListStart);
    // One byte is held back for the NUL that ends the joined names.
    const int room = kLegacyBlobReplyBuffer - kOffListNames - 1;
    QByteArray names;
    uint32_t count = 0;
    int i = static_cast<int>(qMin<uint32_t>(start, static_cast<uint32_t>(keys.size())));
    for (; i < keys.size(); ++i) {
        const QByteArray name = keys[i].toUtf8();
        // Size after adding this name, with its separator unless it is the first. "ab/cd" plus
        // "efg" needs 5 + 1 + 3 = 9. A name is taken whole or left for the next page.
        const int need = names.size() + (count ? 1 : 0) + name.size();
        if (need > room || (m_listPage > 0 && static_cast<int>(count) >= m_listPage))
            break;
        if (count)
            names += '/';
        names += name;
        ++count;
    }
    // Keys left over turn the status into "more", and the host continues at start plus count. Five
    // keys with m_listPage at 2 come as 2, 2 and 1, the last with status 0.
    const bool more = i < keys.size();
    QByteArray r = replyFor(request, kOffListNames + names.size() + 1, more ? kBlobStatusMore : 0);
    put32(r.data(), kOffListCount, count);
    std::memcpy(r.data() + kOffListNames, names.constData(), static_cast<size_t>(names.size()));
    return r;
}

// Carries an HTTP exchange inside SMIF. The request text is in the packet when placement is 0 and
// in a named blob otherwise. The response goes back the same two ways, but its own size decides
// which, not where the request came from.
QByteArray Services::redfish(const QByteArray& request, const QByteArray& channelKey, bool secured)
{
    const uint32_t placement = get32(request.constData(), kOffRfPlacement);
    const QByteArray responseNs = text(request, kOffRfResponseId, kBlobNamespaceField);
    const QByteArray responseKey = text(request, kOffRfResponseId + kBlobNamespaceField, kBlobKeyField);
    QByteArray raw;
    if (placement == 0) {
        const uint32_t length = get32(request.constData(), kOffRfRequestLength);
        if (length == 0 || length > static_cast<uint32_t>(kBlobPiece))
            return replyFor(request, 12, kBlobStatusBadRequest);
        raw = request.mid(kOffRfRequest, static_cast<int>(length));
    } else {
        const QByteArray ns = text(request, kOffRfRequestId, kBlobNamespaceField);
        const QByteArray key = text(request, kOffRfRequestId + kBlobNamespaceField, kBlobKeyField);
        BlobStore::Object* object = m_blobs.find(ns, key);
        if (!object)
            return replyFor(request, 12, kBlobStatusNotFound);
        raw = object->data;
    }
    HttpRequest parsed;
    QString reason;
    QByteArray http;
    if (!parseHttpRequest(raw, &parsed, &reason)) {
        // Logged before the error reply is built, so malformed requests show up in the log too.
        m_tree.logRequest(parsed, raw);
        http = m_tree.badRequest(reason);
    } else {
        m_tree.logRequest(parsed, raw);
        http = m_tree.serve(parsed, true, channelKey);
    }
    if (http.isEmpty())
        return QByteArray();  // a dropped reply: the command is not answered
    // The larger limit, which fills the packet, applies to unprotected channels alone, since
    // protection adds a tag to the reply. A secured channel keeps the smaller limit whatever the
    // profile says.
    const int inlineMax = m_fullInlineReplies && !secured ? kMaxPacket - kOffRfReply : kRedfishInlineReplyMax;
    if (http.size() <= inlineMax) {
        QByteArray r = replyFor(request, kOffRfReply + http.size(), 0);
        put32(r.data(), kOffRfReplyPlacement, 0);
        put32(r.data(), kOffRfReplyLength, static_cast<uint32_t>(http.size()));
        std::memcpy(r.data() + kOffRfReply, http.constData(), static_cast<size_t>(http.size()));
        return r;
    }
    // A response too big for the packet needs a blob to go into, so the host must have named one.
    if (responseNs.isEmpty() || responseKey.isEmpty())
        return replyFor(request, 12, kBlobStatusBadRequest);
    // The blank header gives the response blob an empty etag, so the host has to read it with no
    // If-Match or with "*". Any specific tag would mismatch.
    QByteArray header(kBlobHeaderSize, '\0');
    m_blobs.create(responseNs, responseKey, header);
    // create leaves the object empty, replacing any earlier response under that name, so the data
    // is filled in afterwards and changed is called again to restart the quiet period.
    m_blobs.find(responseNs, responseKey)->data = http;
    m_blobs.changed(responseNs, responseKey);
    QByteArray r = replyFor(request, kOffRfReply, 0);
    // Placement 1 sends the host to the blob it named, and the length tells it how much to fetch
    // with blob reads.
    put32(r.data(), kOffRfReplyPlacement, 1);
    put32(r.data(), kOffRfReplyLength, static_cast<uint32_t>(http.size()));
    return r;
}

// Requests from the HTTPS side have no channel key, so an empty one is passed. The login page is
// matched without its query string and before the tree sees the request, because it needs the
// certificate's user.
QByteArray Services::serveHttps(const QByteArray& rawRequest, const QString& certificateUser)
{
    HttpRequest parsed;
    QString reason;
    const bool ok = parseHttpRequest(rawRequest, &parsed, &reason);
    m_tree.logRequest(parsed, rawRequest);
    if (!ok)
        return m_tree.badRequest(reason);
    if (parsed.method.toUpper() == "GET" && parsed.path.split('?').value(0) == "/html/login_cert.html")
        return m_tree.certificateLogin(certificateUser);
    return m_tree.serve(parsed, true, QByteArray());
}

// Returns false when no path matches, leaving the response for the caller to produce. Redfish
// paths are matched without regard to case; the control paths below must match exactly.
bool Services::serveHttp(const QByteArray& method, const QByteArray& target, const QByteArray& rawRequest,
                         QByteArray* response)
{
    const QByteArray path = target.split('?').value(0);
    // "/redfish" without its slash too: a standard client starts there.
    const QByteArray lower = path.toLower();
    if (lower == "/redfish" || lower.startsWith("/redfish/")) {
        HttpRequest parsed;
        QString reason;
        *response = parseHttpRequest(rawRequest, &parsed, &reason) ? m_tree.serve(parsed, false, QByteArray())
                                                                   : m_tree.badRequest(reason);
        return true;
    }
    if (serveConsoleControls(method, target, rawRequest, response))
        return true;
    if (serveBlobSeed(method, target, rawRequest, response))
        return true;
    if (path == "/redfishlog" && method == "GET") {
        *response = httpJson(200, QJsonObject{{QStringLiteral("entries"), m_tree.log()}});
        return true;
    }
    // Any method answers with the fault now armed, so a GET simply reads it. A POST whose body is
    // not a JSON object arms an empty one, just as DELETE does.
    if (path == "/redfishfaults") {
        if (method == "POST") {
            HttpRequest parsed;
            QString reason;
            parseHttpRequest(rawRequest, &parsed, &reason);
            m_tree.armFault(QJsonDocument::fromJson(parsed.body).object());
        } else if (method == "DELETE") {
            m_tree.armFault(QJsonObject());
        }
        *response = httpJson(200, m_tree.fault());
        return true;
    }
    if (path == "/mediafaults" && method == "POST") {
        HttpRequest parsed;
        QString reason;
        parseHttpRequest(rawRequest, &parsed, &reason);
        m_tree.setMediaBusy(QJsonDocument::fromJson(parsed.body).object().value(QLatin1String("busy")).toBool());
        *response = httpJson(200, QJsonObject{{QStringLiteral("busy"), m_tree.mediaBusy()}});
        return true;
    }
    if (path == "/vmediahost") {
        HttpRequest parsed;
        QString reason;
        parseHttpRequest(rawRequest, &parsed, &reason);
        *response = httpJson(200, method == "POST" ? m_mediaHost.control(QJsonDocument::fromJson(parsed.body).object())
                                                   : m_mediaHost.state());
        return true;
    }
    if (path == "/blobs" && method == "GET") {
        *response = httpJson(200, m_blobs.toJson());
        return true;
    }
    if (path == "/smiffaults" && method == "POST") {
        HttpRequest parsed;
        QString reason;
        parseHttpRequest(rawRequest, &parsed, &reason);
        const QJsonObject o = QJsonDocument::fromJson(parsed.body).object();
        // Fields missing from the body keep their value, so {"listPage": 2} leaves the waits and
        // the extra length alone. The reply shows all three as they now stand.
        if (o.contains(QLatin1String("listWaits")))
            m_listWaits = o.value(QLatin1String("listWaits")).toInt();
        if (o.contains(QLatin1String("listPage")))
            m_listPage = o.value(QLatin1String("listPage")).toInt();
        if (o.contains(QLatin1String("infoExtra")))
            m_infoExtra = o.value(QLatin1String("infoExtra")).toInt();
        *response = httpJson(200, QJsonObject{{QStringLiteral("listWaits"), m_listWaits},
                                              {QStringLiteral("listPage"), m_listPage},
                                              {QStringLiteral("infoExtra"), m_infoExtra}});
        return true;
    }
    return false;
}

// ---- BlobStore ----

void BlobStore::open(const QString& folder)
{
    // One thread makes disk jobs run in the order they were queued. With more, a removal could
    // overtake an earlier write of the same object and the file would come back.
    m_writer.setMaxThreadCount(1);
    m_folder = folder;
    QDir().mkpath(folder);
    // Objects kept by an earlier run: <ns hex>/<key hex>.data and .header.
    for (const QFileInfo& space : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray ns = QByteArray::fromHex(space.fileName().toLatin1());
        for (const QFileInfo& f : QDir(space.filePath()).entryInfoList({QStringLiteral("*.header")}, QDir::Files)) {
            const QByteArray key = QByteArray::fromHex(f.completeBaseName().toLatin1());
            QFile header(f.filePath());
            QFile data(f.path() + QLatin1Char('/') + f.completeBaseName() + QStringLiteral(".data"));
            // An object is restored only when both of its files open; a lone header or a lone data
            // file is passed over.
            if (!header.open(QIODevice::ReadOnly) || !data.open(QIODevice::ReadOnly))
                continue;
            Object o;
            o.header = header.read(kBlobHeaderSize);
            o.data = data.readAll();
            m_spaces[ns][key] = o;
        }
    }
}

// Gives the path without an extension, which callers add. Namespace "ab" and key "k1" become
// 6162/6b31 under the folder, and open turns the hex back into names.
QString BlobStore::fileOf(const QByteArray& ns, const QByteArray& key) const
{
    // Names come off the wire: hex keeps them from ever forming a path.
    return m_folder + QLatin1Char('/') + QString::fromLatin1(ns.toHex()) + QLatin1Char('/')
        + QString::fromLatin1(key.toHex());
}

// Points into the store's own map, so edits through it alter the stored object directly. The
// editor must call changed afterwards or the edit is not scheduled for disk. The pointer must not
// be used once the object is removed.
BlobStore::Object* BlobStore::find(const QByteArray& ns, const QByteArray& key)
{
    auto space = m_spaces.find(ns);
    if (space == m_spaces.end())
        return nullptr;
    auto it = space->find(key);
    return it == space->end() ? nullptr : &it.value();
}

bool BlobStore::create(const QByteArray& ns, const QByteArray& key, const QByteArray& header)
{
    Object o;
    // Padded with NULs or cut to the exact header size, because later etag updates and info
    // replies address the header at fixed offsets.
    o.header = header.leftJustified(kBlobHeaderSize, '\0', true);
    m_spaces[ns][key] = o;
    changed(ns, key);
    return true;
}

bool BlobStore::remove(const QByteArray& ns, const QByteArray& key)
{
    auto space = m_spaces.find(ns);
    if (space == m_spaces.end() || !space->remove(key))
        return false;
    // An emptied namespace is dropped too, so toJson does not go on listing it.
    if (space->isEmpty())
        m_spaces.erase(space);
    // Cancels a write still waiting for the timer. One already handed to the worker runs first and
    // the removal queued below then deletes its files.
    m_dirty.remove(qMakePair(ns, key));
    if (ns != "volatile" && !m_folder.isEmpty()) {
        const QString base = fileOf(ns, key);
        m_writer.start([base]() {
            QFile::remove(base + QStringLiteral(".header"));
            QFile::remove(base + QStringLiteral(".data"));
        });
    }
    return true;
}

BlobStore::~BlobStore()
{
    // Changes still waiting for the quiet period are queued now, and the wait lets the worker
    // finish them before the store goes away.
    flush();
    m_writer.waitForDone();
}

// Records that an object needs saving without touching the disk. Objects in "volatile" live in
// memory alone, as do all objects while no folder is set.
void BlobStore::changed(const QByteArray& ns, const QByteArray& key)
{
    if (ns == "volatile" || m_folder.isEmpty())
        return;
    // Per packet only a time stamp; the timer is armed once per burst.
    if (!m_clock.isValid())
        m_clock.start();
    m_lastChange = m_clock.elapsed();
    m_dirty.insert(qMakePair(ns, key));
    if (!m_flushArmed) {
        m_flushArmed = true;
        QTimer::singleShot(kBlobFlushDelayMs, &m_timer, [this]() { flushWhenIdle(); });
    }
}

// Puts the write off while changes keep coming. If the delay were 500 ms and the last change 200
// ms old, it would look again in 300 ms. m_flushArmed stays set meanwhile, so changed starts no
// second timer.
void BlobStore::flushWhenIdle()
{
    const qint64 quiet = m_clock.elapsed() - m_lastChange;
    if (quiet < kBlobFlushDelayMs) {
        QTimer::singleShot(static_cast<int>(kBlobFlushDelayMs - quiet), &m_timer, [this]() { flushWhenIdle(); });
        return;
    }
    m_flushArmed = false;
    flush();
}

// An object changed many times since the last flush appears once in the set and is written once,
// with its latest contents.
void BlobStore::flush()
{
    const auto dirty = m_dirty;
    m_dirty.clear();
    for (const auto& id : dirty)
        persist(id.first, id.second);
}

void BlobStore::persist(const QByteArray& ns, const QByteArray& key)
{
    const Object* o = find(ns, key);
    if (!o)
        return;
    const QString base = fileOf(ns, key);
    // Copies are taken here so the worker never reads the map. A later change in memory leaves the
    // queued job's bytes as they were, and marks the object for another write.
    const QByteArray header = o->header;
    const QByteArray data = o->data;
    m_writer.start([base, header, data]() {
        QDir().mkpath(QFileInfo(base).path());
        QFile h(base + QStringLiteral(".header"));
        if (h.open(QIODevice::WriteOnly | QIODevice::Truncate))
            h.write(header);
        QFile d(base + QStringLiteral(".data"));
        if (d.open(QIODevice::WriteOnly | QIODevice::Truncate))
            d.write(data);
    });
}

// The sorted order matters to list, whose start index has to mean the same key from one page to
// the next.
QStringList BlobStore::keys(const QByteArray& ns) const
{
    QStringList out;
    const auto space = m_spaces.find(ns);
    if (space == m_spaces.end())
        return out;
    for (auto it = space->begin(); it != space->end(); ++it)
        out.append(QString::fromUtf8(it.key()));
    return out;  // QMap keeps them sorted
}

// Reports sizes rather than contents, in the form {"namespace": {"key": bytes}}.
QJsonObject BlobStore::toJson() const
{
    QJsonObject o;
    for (auto space = m_spaces.begin(); space != m_spaces.end(); ++space) {
        QJsonObject objects;
        for (auto it = space->begin(); it != space->end(); ++it)
            objects.insert(QString::fromUtf8(it.key()), it->data.size());
        o.insert(QString::fromUtf8(space.key()), objects);
    }
    return o;
}

}  // namespace kelsim
