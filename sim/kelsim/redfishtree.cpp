/*
 * Answers Redfish requests from a tree of JSON documents held in memory and mirrored to one state
 * file. parseHttpRequest turns text into an HttpRequest; serve takes it through a fixed order of
 * checks (armed faults, token, body, login, special resources, then the plain methods) and returns
 * the whole reply as bytes. Paths are looked up in the form key() gives, so documents, sessions
 * and cached replies agree on one spelling. Changes to the tree end in save(), which writes a
 * little later. load has to run first: it fills the tree and sets the state file's name.
 */
#include "sim/kelsim/services.h"

#include "sim/kelsim/kelsim_choices.h"
#include "sim/kelsim/redact.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <cstdio>
#include <cstring>
#include <sys/random.h>

namespace kelsim {

namespace {

const char kProviderHeader[] = "X-VXNQ-RIS-PROVIDER-ID";

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 412: return "Precondition Failed";
    case 415: return "Unsupported Media Type";
    default: return "Internal Server Error";
    }
}

// The default message id for an error status. Callers that know more, such as the login and the
// provider check in serve, pass their own id to error() instead.
const char* messageFor(int status)
{
    switch (status) {
    case 400: return "Base.1.4.MalformedJSON";
    case 401: return "Base.1.4.NoValidSession";
    case 404: return "Base.1.4.ResourceMissingAtURI";
    case 405: return "Base.1.4.ActionNotSupported";
    case 412: return "Base.1.4.PreconditionFailed";
    case 415: return "Base.1.4.UnsupportedMediaType";
    default: return "Base.1.4.InternalError";
    }
}

// Expects a path in the form key() gives, without a trailing slash: "/redfish/v1/systems/1" gives
// "/redfish/v1/systems". A path with one segment, such as "/redfish", has no parent and gives an
// empty string.
QString parentOf(const QString& k)
{
    const int slash = k.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QString() : k.left(slash);
}

QByteArray printableToken()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray token;
    while (token.size() < 32) {
        unsigned char b[32];
        if (getrandom(b, sizeof b, 0) <= 0)
            continue;
        for (unsigned char c : b)
            if (c < 248 && token.size() < 32)
                token += alphabet[c % 62];
    }
    return token;
}

}  // namespace

// Merges by member: null removes, an object meets an object recursively, anything else replaces.
// {"A": {"x": 1, "y": 2}} patched with {"A": {"x": null, "z": 3}} gives {"A": {"y": 2, "z": 3}}.
// Arrays are replaced whole, not merged by element. base is taken by value, so the caller's
// document stays as it was.
QJsonObject mergePatch(QJsonObject base, const QJsonObject& patch)
{
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value().isNull())
            base.remove(it.key());
        else if (it.value().isObject() && base.value(it.key()).isObject())
            base.insert(it.key(), mergePatch(base.value(it.key()).toObject(), it.value().toObject()));
        else
            base.insert(it.key(), it.value());
    }
    return base;
}

// The first header of that name wins, whatever its case. An absent header and an empty one both
// give an empty array, so callers cannot tell them apart.
QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

namespace {

// The next CR LF (CR LF CR LF for `blankLine`) from `from`, -1 if none. By
// memchr: QByteArray::indexOf hashes its needle at each call, and a request
// has a dozen lines.
int findCrLf(const QByteArray& text, int from, bool blankLine)
{
    const char* data = text.constData();
    const char* end = data + text.size();
    const int need = blankLine ? 4 : 2;
    for (const char* p = data + from; end - p >= need;) {
        // The search stops need - 1 bytes before the end, so the bytes tested after a hit always
        // lie inside the text. With 10 bytes left and need 4 it looks at the first 7, and a hit on
        // the last of them still has three bytes behind it.
        p = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p - need + 1)));
        if (!p)
            break;
        if (p[1] == '\n' && (!blankLine || (p[2] == '\r' && p[3] == '\n')))
            return static_cast<int>(p - data);
        ++p;
    }
    return -1;
}

}  // namespace

// Takes exactly one complete request. On false, reason is set and out may already hold the parts
// read so far, so it must not be used. On true, reason is left alone.
bool parseHttpRequest(const QByteArray& text, HttpRequest* out, QString* reason)
{
    *out = HttpRequest();
    const int end = findCrLf(text, 0, true);
    if (end < 0) {
        *reason = QStringLiteral("no end of headers");
        return false;
    }
    // Read in place, line by line up to the blank line: only what is kept is copied.
    const char* data = text.constData();
    // Cannot be -1: the blank line found above begins with a CR LF itself, so the first line ends
    // at end at the latest.
    int lineEnd = findCrLf(text, 0, false);
    {
        const char* line = data;
        const int length = lineEnd;
        const char* s1 = static_cast<const char*>(std::memchr(line, ' ', static_cast<size_t>(length)));
        const char* s2 = s1 ? static_cast<const char*>(std::memchr(s1 + 1, ' ', static_cast<size_t>(line + length - s1 - 1)))
                            : nullptr;
        const char* s3 = s2 ? static_cast<const char*>(std::memchr(s2 + 1, ' ', static_cast<size_t>(line + length - s2 - 1)))
                            : nullptr;
        // The line must be method, target and version with exactly two spaces between them. Only
        // HTTP/1.1 is taken, and the target must begin with a slash, which also rules out an empty
        // one and a full URL.
        if (!s2 || s3 || QByteArray::fromRawData(s2 + 1, static_cast<int>(line + length - s2 - 1)) != "HTTP/1.1"
            || s2 == s1 + 1 || s1[1] != '/') {
            *reason = QStringLiteral("bad request line");
            return false;
        }
        out->method = QByteArray(line, static_cast<int>(s1 - line));
        out->path = QByteArray(s1 + 1, static_cast<int>(s2 - s1 - 1));
    }
    out->headers.reserve(16);
    // end is where the last header line stops, so the loop is over once from lies past it. In "GET
    // / HTTP/1.1", "A: b" and the blank line, the first line ends at 14, the header runs from 16
    // to 20, and 20 is end: the next start, 22, stops the loop. Without headers it never runs.
    for (int from = lineEnd + 2; from <= end; from = lineEnd + 2) {
        lineEnd = findCrLf(text, from, false);
        const char* line = data + from;
        const int length = lineEnd - from;
        const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(length)));
        // A name is required before the colon, and a lone CR or LF inside the line is refused:
        // other readers might take it for a line break and see different headers.
        if (!colon || colon == line || std::memchr(line, '\n', static_cast<size_t>(length))
            || std::memchr(line, '\r', static_cast<size_t>(length))) {
            *reason = QStringLiteral("bad header line");
            return false;
        }
        const char* value = colon + 1;
        const char* valueEnd = line + length;
        const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
        while (value < valueEnd && space(*value))
            ++value;
        while (valueEnd > value && space(valueEnd[-1]))
            --valueEnd;
        out->headers.append({QByteArray(line, static_cast<int>(colon - line)),
                             QByteArray(value, static_cast<int>(valueEnd - value))});
    }
    const int restSize = text.size() - end - 4;
    const QByteArray lengthText = out->header("Content-Length");
    bool ok = true;
    // No Content-Length counts as 0, so a body without one is refused below, as is a body shorter
    // or longer than announced. That also means a second request behind the first is never taken
    // as part of its body.
    const int length = lengthText.isEmpty() ? 0 : lengthText.toInt(&ok);
    if (!ok || length < 0 || length != restSize) {
        *reason = QStringLiteral("body length %1 does not match Content-Length").arg(restSize);
        return false;
    }
    out->body = text.mid(end + 4);
    return true;
}

// Fills the tree from the state file if it can be opened; only without one are the built-in
// resources, the fixture folder and the profile's "resources" used. A changed profile therefore
// shows in the tree only after the state file is gone. The users are read from the profile each
// time.
void RedfishTree::load(const QString& stateFile, const QJsonObject& profile)
{
    m_stateFile = stateFile;
    m_users = profile.value(QLatin1String("users")).toArray();
    // The map key is the normalised path; the value keeps the path as written, for links in
    // replies. A later put under the same key replaces the whole document, so the order of the
    // steps below decides who wins.
    auto put = [this](const QString& path, const QJsonObject& doc) { m_docs.insert(key(path), {path, doc}); };
    QFile state(stateFile);
    if (state.open(QIODevice::ReadOnly)) {
        const QJsonObject o = QJsonDocument::fromJson(state.readAll()).object();
        for (auto it = o.begin(); it != o.end(); ++it)
            put(it.key(), it.value().toObject());
        m_nextId = o.size() + 1;
        return;
    }
    const auto link = [](const char* path) { return QJsonObject{{QStringLiteral("@odata.id"), QLatin1String(path)}}; };
    put(QStringLiteral("/redfish/v1/"),
        QJsonObject{{QStringLiteral("@odata.id"), QStringLiteral("/redfish/v1/")},
                    {QStringLiteral("@odata.type"), QStringLiteral("#ServiceRoot.v1_5_0.ServiceRoot")},
                    {QStringLiteral("Id"), QStringLiteral("RootService")},
                    {QStringLiteral("Name"), QStringLiteral("Root Service")},
                    {QStringLiteral("RedfishVersion"), QStringLiteral("1.6.0")},
                    {QStringLiteral("Systems"), link("/redfish/v1/Systems/")},
                    {QStringLiteral("Managers"), link("/redfish/v1/Managers/")},
                    {QStringLiteral("UpdateService"), link("/redfish/v1/UpdateService/")},
                    {QStringLiteral("SessionService"), link("/redfish/v1/SessionService/")},
                    {QStringLiteral("Links"),
                     QJsonObject{{QStringLiteral("Sessions"), link("/redfish/v1/SessionService/Sessions/")}}}});
    put(QStringLiteral("/redfish/v1/SessionService/"),
        QJsonObject{{QStringLiteral("@odata.type"), QStringLiteral("#SessionService.v1_1_0.SessionService")},
                    {QStringLiteral("ServiceEnabled"), true},
                    {QStringLiteral("Sessions"), link("/redfish/v1/SessionService/Sessions/")}});
    put(QStringLiteral("/redfish/v1/UpdateService/"),
        QJsonObject{{QStringLiteral("@odata.type"), QStringLiteral("#UpdateService.v1_5_0.UpdateService")},
                    {QStringLiteral("Id"), QStringLiteral("UpdateService")},
                    {QStringLiteral("ServiceEnabled"), true}});
    put(QStringLiteral("/redfish/v1/SessionService/Sessions/"),
        QJsonObject{{QStringLiteral("Name"), QStringLiteral("Sessions")}});
    put(QStringLiteral("/redfish/v1/Systems/"), QJsonObject{{QStringLiteral("Name"), QStringLiteral("Systems")}});
    put(QStringLiteral("/redfish/v1/Systems/1/"),
        QJsonObject{{QStringLiteral("@odata.type"), QStringLiteral("#ComputerSystem.v1_10_0.ComputerSystem")},
                    {QStringLiteral("Id"), QStringLiteral("1")}});
    put(QStringLiteral("/redfish/v1/Sessions/"), QJsonObject{{QStringLiteral("Name"), QStringLiteral("Sessions")}});
    put(QStringLiteral("/redfish/v1/Providers/"), QJsonObject{{QStringLiteral("Name"), QStringLiteral("Providers")}});
    put(QStringLiteral("/redfish/v1/Managers/"), QJsonObject{{QStringLiteral("Name"), QStringLiteral("Managers")}});
    put(QStringLiteral("/redfish/v1/Managers/1/"),
        QJsonObject{{QStringLiteral("@odata.type"), QStringLiteral("#Manager.v1_5_0.Manager")},
                    {QStringLiteral("Id"), QStringLiteral("1")},
                    {QStringLiteral("VirtualMedia"),
                     QJsonObject{{QStringLiteral("@odata.id"), QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/")}}}});
    put(QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/"),
        QJsonObject{{QStringLiteral("Name"), QStringLiteral("Virtual Media Services")}});
    put(QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/1/"),
        QJsonObject{{QStringLiteral("@odata.id"), QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/1/")},
                    {QStringLiteral("MediaTypes"), QJsonArray{QStringLiteral("Floppy"), QStringLiteral("USBStick")}},
                    {QStringLiteral("Inserted"), false}});
    put(QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/2/"),
        QJsonObject{{QStringLiteral("@odata.id"), QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/2/")},
                    {QStringLiteral("MediaTypes"), QJsonArray{QStringLiteral("CD"), QStringLiteral("DVD")}},
                    {QStringLiteral("Inserted"), false}});
    put(QStringLiteral("/redfish/v1/Managers/1/DateTime/"), QJsonObject{{QStringLiteral("Name"), QStringLiteral("DateTime")}});
    put(QStringLiteral("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/"),
        QJsonObject{{QStringLiteral("CertificateLoginEnabled"), false}, {QStringLiteral("StrictCACModeEnabled"), false}});
    // A fixture folder: every *.json file is one resource, named by its path
    // inside the folder ("index.json" stands for the folder itself).
    const QString folder = profile.value(QLatin1String("tree")).toString();
    if (!folder.isEmpty()) {
        QDirIterator it(folder, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QString rel = QDir(folder).relativeFilePath(file);
            // Cuts ".json", then "index" as well: "redfish/v1/Systems/index.json" becomes
            // "redfish/v1/Systems/", and key() drops the slash that is left.
            rel.chop(5);
            if (rel.endsWith(QLatin1String("index")))
                rel.chop(5);
            QFile f(file);
            if (f.open(QIODevice::ReadOnly))
                put(QLatin1Char('/') + rel, QJsonDocument::fromJson(f.readAll()).object());
        }
    }
    // Applied last, so an entry here overrides both the fixture folder and the built-in document
    // of the same path.
    const QJsonObject resources = profile.value(QLatin1String("resources")).toObject();
    for (auto it = resources.begin(); it != resources.end(); ++it)
        put(it.key(), it.value().toObject());
    save();
}

// A change younger than the save delay is still waiting for its timer; without this write it would
// be lost at the end of the run.
RedfishTree::~RedfishTree()
{
    if (m_saveArmed)
        writeState();
}

// Gathers changes: the first one arms the timer and those that follow ride along, because
// writeState reads the tree when the timer fires. A burst of writes so costs one file write. An
// empty state file name keeps the tree in memory only.
void RedfishTree::save()
{
    if (m_saveArmed || m_stateFile.isEmpty())
        return;
    m_saveArmed = true;
    // m_saveTimer is the context object: once it is destroyed with the tree Qt drops the pending
    // call, so the lambda never runs on a dead object.
    QTimer::singleShot(kTreeSaveDelayMs, &m_saveTimer, [this]() { writeState(); });
}

void RedfishTree::writeState()
{
    // Cleared before anything can fail, so the next change arms a new attempt even when this write
    // does not succeed.
    m_saveArmed = false;
    QJsonObject o;
    for (auto it = m_docs.begin(); it != m_docs.end(); ++it)
        o.insert(it->first, it->second);
    // Whole or not at all for a reader or a restart, by a rename; no sync to
    // the disk, which would cost every write about a millisecond.
    const QString part = m_stateFile + QStringLiteral(".part");
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    const bool written = file.write(json) == json.size();
    file.close();
    // close() flushes, so a full disk may show only in error() after it. The plain rename replaces
    // the old file in one step, where QFile::rename refuses an existing target. On any failure the
    // old state file stays and the partial one is removed.
    if (!written || file.error() != QFileDevice::NoError
        || ::rename(QFile::encodeName(part).constData(), QFile::encodeName(m_stateFile).constData()) != 0)
        QFile::remove(part);
}

// The one spelling used for lookups: no query, lower case, no trailing slash.
// "/Redfish/v1/Systems/?$expand=." becomes "/redfish/v1/systems". The size test keeps "/" itself
// from shrinking to nothing. Path literals compared with a key must be lower case for this reason.
QString RedfishTree::key(const QString& path) const
{
    QString k = path.section(QLatin1Char('?'), 0, 0).toLower();
    while (k.size() > 1 && k.endsWith(QLatin1Char('/')))
        k.chop(1);
    return k;
}

// Looks at direct children only: a document at "/a/b/c" gives "/a/b" a child, but not "/a". It
// scans the whole tree, so serve asks its reply cache before building a listing.
bool RedfishTree::hasChildren(const QString& k) const
{
    for (auto it = m_docs.begin(); it != m_docs.end(); ++it)
        if (parentOf(it.key()) == k)
            return true;
    return false;
}

// Gives the document as a GET shows it, without changing the stored one. A path without a document
// starts from an empty object, counts as untyped and so becomes a plain list of what lies below
// it.
QJsonObject RedfishTree::withMembers(const QString& k) const
{
    QJsonObject doc = m_docs.value(k).second;
    // Only a collection lists its members. A resource typed as anything else
    // (the service root, a system, a manager) merely has resources below it;
    // an untyped one stands as a collection, as the program's namespaces do.
    const QString type = doc.value(QLatin1String("@odata.type")).toString();
    if (!type.isEmpty() && !type.contains(QLatin1String("Collection")))
        return doc;
    // Members a loaded document lists stay as loaded, in their order; those
    // made since follow.
    QJsonArray members = doc.value(QLatin1String("Members")).toArray();
    // Holds keys rather than the listed text, so a member the document names in another case or
    // without its trailing slash is not added a second time.
    QSet<QString> listed;
    for (const QJsonValue& m : members)
        listed.insert(key(m.toObject().value(QLatin1String("@odata.id")).toString()));
    for (auto it = m_docs.begin(); it != m_docs.end(); ++it)
        if (parentOf(it.key()) == k && !listed.contains(it.key()))
            members.append(QJsonObject{{QStringLiteral("@odata.id"), it->first}});
    // An empty "Members" appears only where the document has one already or where clients expect a
    // list before its first entry: sessions and providers. Other resources without children keep
    // their document as it is. The count is worked out anew and replaces a loaded one.
    if (!members.isEmpty() || doc.contains(QLatin1String("Members")) || k.endsWith(QLatin1String("/sessions"))
        || k == QLatin1String("/redfish/v1/providers")) {
        doc.insert(QStringLiteral("Members"), members);
        doc.insert(QStringLiteral("Members@odata.count"), members.size());
    }
    return doc;
}

QByteArray RedfishTree::reply(int status, const QJsonObject& body, const QList<QPair<QByteArray, QByteArray>>& extra)
{
    QByteArray json;
    if (status != 204)
        json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return replyWith(status, json, extra);
}

// Takes the body already serialised, so Content-Length is the size of exactly the bytes sent. The
// values in extra go in unchecked: a caller must keep CR and LF out of them.
QByteArray RedfishTree::replyWith(int status, const QByteArray& json, const QList<QPair<QByteArray, QByteArray>>& extra)
{
    QByteArray out;
    out.reserve(json.size() + 160);
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (status != 204)
        out += "Content-Type: application/json; charset=utf-8\r\n";
    out += "OData-Version: 4.0\r\n";
    for (const auto& h : extra)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n";
    out += json;
    return out;
}

// For a fault's own body: it may be no JSON at all, so no content type is claimed for it.
QByteArray RedfishTree::rawReply(int status, const QByteArray& body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Wraps the message id in the error object Redfish clients read, where the id sits in
// "@Message.ExtendedInfo" and not in the outer code. The optional message text goes beside it.
QByteArray RedfishTree::error(int status, const char* messageId, const QString& message)
{
    QJsonObject info{{QStringLiteral("MessageId"), QLatin1String(messageId)}};
    if (!message.isEmpty())
        info.insert(QStringLiteral("Message"), message);
    // A 401 names how to authenticate: a session token.
    QList<QPair<QByteArray, QByteArray>> extra;
    if (status == 401)
        extra.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("X-Auth-Token realm=\"kelsim\"")));
    return reply(status, QJsonObject{{QStringLiteral("error"),
                                      QJsonObject{{QStringLiteral("code"), QStringLiteral("Base.1.4.GeneralError")},
                                                  {QStringLiteral("message"),
                                                   QStringLiteral("See @Message.ExtendedInfo for more information.")},
                                                  {QStringLiteral("@Message.ExtendedInfo"), QJsonArray{info}}}}},
                 extra);
}

// Only looks the name up among the profile's users and opens a session; whether the certificate is
// good must be settled before the call. The session is stored like one from a password login, so
// its token and a DELETE of its location work the same way.
QByteArray RedfishTree::certificateLogin(const QString& user)
{
    for (const QJsonValue& v : m_users) {
        // An empty name is refused outright, or it would match a profile entry that has no "name".
        if (user.isEmpty() || v.toObject().value(QLatin1String("name")).toString() != user)
            continue;
        const QByteArray token = printableToken();
        // Named in capitals, as the processor names certificate sessions.
        const QString location = QStringLiteral("/redfish/v1/SessionService/Sessions/CERT%1/").arg(m_nextId++);
        m_sessions.insert(token, key(location));
        m_docs.insert(key(location), {location, QJsonObject{{QStringLiteral("UserName"), user}}});
        save();
        return reply(200, QJsonObject{{QStringLiteral("@odata.id"), location}},
                     {{"X-Auth-Token", token}, {"Location", location.toUtf8()}});
    }
    return error(401, messageFor(401));
}

QByteArray RedfishTree::badRequest(const QString& reason)
{
    Q_UNUSED(reason);
    // The request text itself could not be read; its body was never looked at.
    return error(400, "Base.1.4.GeneralError");
}

void RedfishTree::logRequest(const HttpRequest& request, const QByteArray& raw)
{
    // The log is served on the control face: secrets stay out of it.
    LogEntry e;
    e.method = request.method;
    e.path = request.path;
    e.headers = request.headers;
    for (auto& h : e.headers)
        if (isSecretName(h.first))
            h.second = kRedacted;
    e.body = redactedBody(request.body);
    e.raw = redactedRequest(raw);
    // The size as received, taken from the raw text: redaction can make the logged text shorter or
    // longer.
    e.length = raw.size();
    m_log.append(std::move(e));
}

QJsonArray RedfishTree::log() const
{
    QJsonArray out;
    for (const LogEntry& e : m_log) {
        QJsonObject headers;
        // An object holds a name once, so of repeated headers the last is shown here; "raw" still
        // has them all.
        for (const auto& h : e.headers)
            headers.insert(QString::fromLatin1(h.first), QString::fromLatin1(h.second));
        out.append(QJsonObject{{QStringLiteral("method"), QString::fromLatin1(e.method)},
                               {QStringLiteral("path"), QString::fromLatin1(e.path)},
                               {QStringLiteral("headers"), headers},
                               {QStringLiteral("body"), QString::fromLatin1(e.body)},
                               {QStringLiteral("raw"), QString::fromLatin1(e.raw)},
                               {QStringLiteral("length"), e.length}});
    }
    return out;
}

// The slash in the second test keeps out a sibling whose name merely begins the same way.
bool RedfishTree::isProvidedArea(const QString& k) const
{
    return k == QLatin1String("/redfish/v1/systems/1/zqoxu") || k.startsWith(QLatin1String("/redfish/v1/systems/1/zqoxu/"));
}

// Finds the registered provider that has k as one of its resources or above it; the first match
// wins. An empty object means nobody has claimed the path, and serve then lets the write through.
QJsonObject RedfishTree::providerOf(const QString& k) const
{
    for (auto it = m_docs.begin(); it != m_docs.end(); ++it) {
        if (parentOf(it.key()) != QLatin1String("/redfish/v1/providers"))
            continue;
        for (const QJsonValue& r : it->second.value(QLatin1String("Resources")).toArray()) {
            const QString href = key(r.toObject().value(QLatin1String("href")).toString());
            // Without the test for an empty href, the prefix would be a bare slash and the
            // provider would own every path.
            if (!href.isEmpty() && (k == href || k.startsWith(href + QLatin1Char('/'))))
                return it->second;
        }
    }
    return QJsonObject();
}

// True for a single medium such as ".../virtualmedia/2", not for the collection itself nor for
// anything deeper.
bool RedfishTree::isVirtualMedia(const QString& k) const
{
    return parentOf(k).endsWith(QLatin1String("/virtualmedia"));
}

// Replaces whatever was armed before. An object with "list" arms several faults, tried in that
// order by serve; an empty object disarms all.
void RedfishTree::armFault(const QJsonObject& fault)
{
    m_faults = QJsonArray();
    if (fault.contains(QLatin1String("list")))
        m_faults = fault.value(QLatin1String("list")).toArray();
    else if (!fault.isEmpty())
        m_faults.append(fault);
}

QJsonObject RedfishTree::fault() const
{
    return m_faults.isEmpty() ? QJsonObject() : m_faults.first().toObject();
}

// checkAuth tells the faces apart: true means a request that needs a token and can meet faults,
// false means the control face, which skips both and gets self-describing replies. An empty result
// means that no reply is to be sent.
QByteArray RedfishTree::serve(const HttpRequest& request, bool checkAuth, const QByteArray& channelKey)
{
    const QString path = QString::fromUtf8(request.path);
    const QString k = key(path);
    const QByteArray method = request.method.toUpper();
    if (method == "HEAD") {
        // The GET's status and headers, Content-Length included, without its body.
        HttpRequest get = request;
        // Served as a GET, so a fault armed for GET strikes a HEAD too. A dropped request comes
        // back empty, has no header end and is passed on as it is.
        get.method = "GET";
        const QByteArray full = serve(get, checkAuth, channelKey);
        const int end = full.indexOf("\r\n\r\n");
        return end < 0 ? full : full.left(end + 4);
    }
    // The version document is open to everyone, as the service root is.
    if (method == "GET" && k == QLatin1String("/redfish"))
        return reply(200, QJsonObject{{QStringLiteral("v1"), QStringLiteral("/redfish/v1/")}});

    // Goes through the faults in order, and the first one that matches and is due answers the
    // request. This comes before the token check, so a fault strikes requests without a valid
    // token as well.
    for (int i = 0; checkAuth && i < m_faults.size(); ++i) {
        QJsonObject fault = m_faults.at(i).toObject();
        const int status = fault.value(QLatin1String("status")).toInt();
        const bool drop = fault.value(QLatin1String("drop")).toBool();
        const QString only = fault.value(QLatin1String("path")).toString();
        const QString onlyMethod = fault.value(QLatin1String("method")).toString();
        // "writes": any request but a read.
        const bool writesOnly = fault.value(QLatin1String("writes")).toBool();
        // A filter that is absent matches everything. A fault with neither a status nor "drop" has
        // nothing to do: it is passed over and stays in the list.
        if ((status <= 0 && !drop) || (!only.isEmpty() && key(only) != k)
            || (!onlyMethod.isEmpty() && onlyMethod.toLatin1().toUpper() != method)
            || (writesOnly && method == "GET"))
            continue;
        // "after": that many matching requests pass before the fault strikes.
        const int after = fault.value(QLatin1String("after")).toInt(0);
        // With "after" 2 and "count" 1, two matching requests pass and the third is struck. A
        // request let through here still goes on to the later faults, and one of those may strike
        // it.
        if (after > 0) {
            fault.insert(QStringLiteral("after"), after - 1);
            m_faults.replace(i, fault);
            continue;
        }
        const QString location = fault.value(QLatin1String("location")).toString();
        // Counts this strike. "count" 3 leaves 2, then 1, then 0, and the fault is removed with
        // its third strike. Without "count" it strikes once.
        const int left = fault.value(QLatin1String("count")).toInt(1) - 1;
        if (left > 0) {
            fault.insert(QStringLiteral("count"), left);
            m_faults.replace(i, fault);
        } else {
            m_faults.removeAt(i);
        }
        if (drop)
            return QByteArray();  // the request is seen, no reply ever comes
        if (status == 308)
            return reply(308, QJsonObject(), {{"Location", location.toUtf8()}});
        if (fault.contains(QLatin1String("body")))
            return rawReply(status, fault.value(QLatin1String("body")).toString().toUtf8());
        const QByteArray id = fault.value(QLatin1String("messageId")).toString().toUtf8();
        return error(status, id.isEmpty() ? messageFor(status) : id.constData(),
                     fault.value(QLatin1String("message")).toString());
    }

    const bool sessionPost = method == "POST" && k == QLatin1String("/redfish/v1/sessionservice/sessions");
    if (checkAuth && !sessionPost && !(method == "GET" && k == QLatin1String("/redfish/v1"))) {
        const QByteArray token = request.header("X-Auth-Token");
        // The test for an empty token is needed: on a channel without a session key channelKey may
        // be empty, and a request without the header would then equal it.
        const bool valid = !token.isEmpty() && (m_sessions.contains(token) || token == channelKey);
        if (!valid)
            return error(401, messageFor(401));
    }

    QJsonObject body;
    // A gzip body is neither unpacked nor parsed. It becomes an ordinary JSON object, so the
    // methods below store it like any other document.
    const bool gzip = request.header("Content-Encoding").compare("gzip", Qt::CaseInsensitive) == 0;
    if (!request.body.isEmpty() && !gzip) {
        QJsonParseError e;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &e);
        if (e.error != QJsonParseError::NoError)
            return error(400, "Base.1.4.MalformedJSON");
        if (!doc.isObject())
            return error(400, "Base.1.4.UnrecognizedRequestBody");
        body = doc.object();
    } else if (gzip) {
        body = QJsonObject{{QStringLiteral("ContentEncoding"), QStringLiteral("gzip")},
                           {QStringLiteral("Length"), request.body.size()},
                           {QStringLiteral("Data"), QString::fromLatin1(request.body.toBase64())}};
    }

    if (sessionPost) {
        const QString user = body.value(QLatin1String("UserName")).toString();
        const QString password = body.value(QLatin1String("Password")).toString();
        for (const QJsonValue& v : m_users) {
            const QJsonObject u = v.toObject();
            if (u.value(QLatin1String("name")).toString() == user && u.value(QLatin1String("password")).toString() == password) {
                const QByteArray token = printableToken();
                const QString id = QString::number(m_nextId++);
                const QString location = QStringLiteral("/redfish/v1/SessionService/Sessions/%1/").arg(id);
                const QJsonObject session{{QStringLiteral("@odata.id"), location},
                                          {QStringLiteral("@odata.type"), QStringLiteral("#Session.v1_1_0.Session")},
                                          {QStringLiteral("Id"), id},
                                          {QStringLiteral("Name"), QStringLiteral("User Session")},
                                          {QStringLiteral("UserName"), user}};
                // The token points to the session's key, which is how a DELETE of that resource
                // finds the token to end.
                m_sessions.insert(token, key(location));
                m_docs.insert(key(location), {location, session});
                save();
                return reply(201, session, {{"X-Auth-Token", token}, {"Location", location.toUtf8()}});
            }
        }
        // The credentials were wrong: no session was asked of this request.
        return error(401, "Base.1.4.ResourceAtUriUnauthorized");
    }

    // A path with resources below it stands as a collection even without a document.
    const bool exists = m_docs.contains(k) || hasChildren(k);
    // Only writes over a channel or HTTPS are checked. An area no provider has registered is open;
    // a registered one needs the owner's id in the header, compared exactly.
    if (checkAuth && method != "GET" && isProvidedArea(k)) {
        const QJsonObject owner = providerOf(k);
        const QString id = owner.value(QLatin1String("ProviderId")).toString();
        if (!owner.isEmpty() && QString::fromLatin1(request.header(kProviderHeader)) != id)
            return error(403, "Base.1.4.InsufficientPrivilege");
    }
    // Has to stand before the PATCH branch, because it changes the body that is merged there. A
    // PATCH without "Image" leaves "Inserted" alone. With the media busy, only an insert is
    // refused: an eject by null still goes through.
    if (method == "PATCH" && isVirtualMedia(k) && exists) {
        const QJsonValue image = body.value(QLatin1String("Image"));
        if (m_mediaBusy && image.isString())
            return error(400, "Oem.Zqx.1.0.MaxVirtualMediaConnectionEstablished",
                         QStringLiteral("Maximum number of connections are already established"));
        if (body.contains(QLatin1String("Image")))
            body.insert(QStringLiteral("Inserted"), image.isString() && !image.toString().isEmpty());
    }
    // The control face answers a standard client: its replies name themselves.
    const bool described = !checkAuth;
    // Answered ahead of the reply cache: the clock moves without a change to the tree, so a cached
    // reply would show an old time. The time is put into a copy and never stored, or it would
    // count as a written "DateTime" from then on.
    if (method == "GET" && k.endsWith(QLatin1String("/managers/1/datetime")) && exists
        && !m_docs.value(k).second.contains(QLatin1String("DateTime"))) {
        QJsonObject doc = m_docs.value(k).second;
        doc.insert(QStringLiteral("DateTime"), processorTime().toString(Qt::ISODate));
        if (described)
            describe(doc, k, path);
        return reply(200, doc);
    }
    // The task queue comes before the general methods, so its own listing and PATCH rules win for
    // its paths. False means the path is not its concern and the request goes on.
    QByteArray queued;
    if (serveTaskQueue(path, k, method, body, checkAuth, &queued))
        return queued;
    if (method == "GET") {
        if (!exists)
            return error(404, messageFor(404));
        // Two caches, because the described reply has members the other faces must not see. An
        // entry counts only while m_docs has the generation it was built at, so a write needs no
        // clean-up here: a stale entry is overwritten at the next GET.
        QHash<QString, QPair<quint64, QByteArray>>& replies = described ? m_describedReplies : m_getReplies;
        const auto cached = replies.constFind(k);
        if (cached != replies.constEnd() && cached->first == m_docs.generation())
            return cached->second;
        if (m_docs.value(k).second.isEmpty() && !hasChildren(k))
            return reply(204, QJsonObject());
        QJsonObject doc = withMembers(k);
        if (described)
            describe(doc, k, path);
        const QByteArray json = QJsonDocument(doc).toJson(QJsonDocument::Compact);
        const QString etag = doc.value(QLatin1String("@odata.etag")).toString();
        // A line break in the stored tag would end the header line early, so such a tag stays in
        // the body only.
        const QByteArray out = !etag.isEmpty() && !etag.contains(QLatin1Char('\r')) && !etag.contains(QLatin1Char('\n'))
            ? replyWith(200, json, {{"ETag", etag.toUtf8()}})
            : replyWith(200, json);
        replies.insert(k, qMakePair(m_docs.generation(), out));
        return out;
    }
    // Replaces the whole document and, unlike PATCH and POST, creates a resource that is absent.
    // No parent is required.
    if (method == "PUT") {
        m_docs.insert(k, {exists ? m_docs.value(k).first : path, body});
        save();
        return reply(200, QJsonObject{{QStringLiteral("@odata.id"), m_docs.value(k).first}});
    }
    if (method == "PATCH") {
        if (!exists)
            return error(404, messageFor(404));
        // A path that stands only through its children has no document yet: the patch is then
        // merged into an empty one and stored under the path of this request.
        m_docs.insert(k, {m_docs.contains(k) ? m_docs.value(k).first : path, mergePatch(m_docs.value(k).second, body)});
        save();
        // Called after the merge is stored, so the hook gets the document with the new "Inserted".
        // The value is passed too, so it can tell an insert from an eject.
        if (m_imageHook && isVirtualMedia(k) && body.contains(QLatin1String("Image")))
            m_imageHook(m_docs.value(k).second, body.value(QLatin1String("Image")));
        return reply(200, m_docs.value(k).second);
    }
    if (method == "POST") {
        if (!exists)
            return error(404, messageFor(404));
        QString base = m_docs.contains(k) ? m_docs.value(k).first : path;
        if (!base.endsWith(QLatin1Char('/')))
            base += QLatin1Char('/');
        QString child = base + QString::number(m_nextId++) + QLatin1Char('/');
        // After a reload the counter starts from the number of documents, not from the highest
        // number in use, so a name can be taken already. Stepping on keeps a POST from overwriting
        // an older child.
        while (m_docs.contains(key(child)))
            child = base + QString::number(m_nextId++) + QLatin1Char('/');
        m_docs.insert(key(child), {child, body});
        if (k == QLatin1String("/redfish/v1/providers")) {
            // A registered provider's namespace exists, empty, until written.
            for (const QJsonValue& r : body.value(QLatin1String("Resources")).toArray()) {
                const QString href = r.toObject().value(QLatin1String("href")).toString();
                // An existing document is kept, so a provider that registers again finds what it
                // wrote before.
                if (href.startsWith(QLatin1Char('/')) && !m_docs.contains(key(href)))
                    m_docs.insert(key(href), {href, QJsonObject()});
            }
        }
        save();
        return reply(201, QJsonObject{{QStringLiteral("@odata.id"), child}}, {{"Location", child.toUtf8()}});
    }
    if (method == "DELETE") {
        if (!exists)
            return error(404, messageFor(404));
        // Collected before anything is erased, since the provider's document, which names its
        // resources, is among the first to go.
        QStringList dropped{k};
        if (parentOf(k) == QLatin1String("/redfish/v1/providers"))
            for (const QJsonValue& r : m_docs.value(k).second.value(QLatin1String("Resources")).toArray()) {
                const QString href = r.toObject().value(QLatin1String("href")).toString();
                if (href.startsWith(QLatin1Char('/')))
                    dropped.append(key(href));
            }
        auto droppedBy = [&dropped](const QString& doc) {
            for (const QString& d : dropped)
                if (doc == d || doc.startsWith(d + QLatin1Char('/')))
                    return true;
            return false;
        };
        for (auto it = m_docs.begin(); it != m_docs.end();) {
            if (droppedBy(it.key()))
                it = m_docs.erase(it);
            else
                ++it;
        }
        // Deleting a session's resource is the logout: its token is refused from the next request
        // on.
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it.value() == k)
                it = m_sessions.erase(it);
            else
                ++it;
        }
        save();
        return reply(200, QJsonObject());
    }
    return error(405, messageFor(405));
}

}  // namespace kelsim
