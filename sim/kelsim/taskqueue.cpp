// The processor's update task queue and component repository, and the
// control-face hooks a test uses to play the console around them. Both are
// collections that always exist; their members are whatever documents lie
// below them (a test PUTs them on the control face). "?$expand=." gives the
// members whole instead of links. The unreadable switch keeps the queue's
// listing but fails an item (500) and cuts the expanded reply short where the
// first item would begin. The host's item PATCHes are recorded; scripted
// steps change an item as the host polls it; the processor's clock is
// settable.
#include "sim/kelsim/services.h"

#include <QJsonDocument>
#include <QUrlQuery>
#include <algorithm>

namespace kelsim {

namespace {

// Lower case, because these are compared case-sensitively with document keys. The mixed-case ids
// that go into replies are spelled out separately in serveTaskQueue.
const QString kQueue = QStringLiteral("/redfish/v1/updateservice/updatetaskqueue");
const QString kRepository = QStringLiteral("/redfish/v1/updateservice/componentrepository");

// A document directly below the collection.
bool isChildOf(const QString& k, const QString& collection)
{
    // The slash count keeps deeper documents out. The queue path has four slashes, so an item has
    // exactly five, and something stored below an item has six and does not match.
    return k.startsWith(collection + QLatin1Char('/')) && k.count(QLatin1Char('/')) == collection.count(QLatin1Char('/')) + 1;
}

// Builds a whole HTTP reply by hand. Content-Length is taken from the encoded bytes, so the JSON
// has to be serialised before the header is put together.
QByteArray controlJson(int status, const QJsonObject& body)
{
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error")
        + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

// The result of the parse is not looked at. A body that is not a JSON object comes back as an
// empty object, so callers see absent keys rather than an error.
QJsonObject bodyOf(const QByteArray& rawRequest)
{
    HttpRequest parsed;
    QString reason;
    parseHttpRequest(rawRequest, &parsed, &reason);
    return QJsonDocument::fromJson(parsed.body).object();
}

// Items in the order of their last path segment, numbers by value.
bool itemBefore(const QString& a, const QString& b)
{
    // Items 9 and 10 come out in that order, where a plain string comparison would put "10" first.
    // If either segment is not a number, both are compared as text.
    const QString sa = a.section(QLatin1Char('/'), -1);
    const QString sb = b.section(QLatin1Char('/'), -1);
    bool oka = false;
    bool okb = false;
    const long long na = sa.toLongLong(&oka);
    const long long nb = sb.toLongLong(&okb);
    if (oka && okb)
        return na < nb;
    return sa < sb;
}

}  // namespace

// Returns true once *out holds the reply, and false when the caller has to answer instead. Only
// requests with channelSide set are recorded or advance an item's script, so a test can look at an
// item without disturbing the sequence it has set up.
bool RedfishTree::serveTaskQueue(const QString& path, const QString& k, const QByteArray& method,
                                 const QJsonObject& body, bool channelSide, QByteArray* out)
{
    const bool isItem = isChildOf(k, kQueue);
    if (isItem && method == "PATCH") {
        // Recorded before the existence check, so a PATCH to an absent item also shows up in the
        // list, with status 404.
        if (channelSide)
            m_queuePatches.append(QJsonObject{{QStringLiteral("path"), path},
                                              {QStringLiteral("body"), body},
                                              {QStringLiteral("status"), m_docs.contains(k) ? 200 : 404}});
        if (!m_docs.contains(k))
            return false;  // the tree's own 404
        // Each entry pairs the item's path, as sent in "@odata.id", with its document. The path is
        // carried over and only the document is merged.
        m_docs.insert(k, {m_docs.value(k).first, mergePatch(m_docs.value(k).second, body)});
        // Stamped after the merge, so the processor's time replaces a "Modified" sent in the body.
        // The reply below reads the entry again to include the stamp.
        stampModified(k);
        save();
        *out = reply(200, m_docs.value(k).second);
        return true;
    }
    if (method != "GET")
        return false;
    if (isItem || isChildOf(k, kRepository)) {
        // Runs before the lookup, so a step that falls due on this poll already shows in this
        // reply. The poll also counts when the item then turns out to be missing or unreadable.
        if (isItem && channelSide)
            runScript(k);
        if (!m_docs.contains(k)) {
            // Answered here: a script step may just have removed the item.
            *out = error(404, "Base.1.4.ResourceMissingAtURI");
            return true;
        }
        if (isItem && m_taskQueueUnreadable) {
            *out = error(500, "Base.1.4.InternalError");
            return true;
        }
        // The id is added to a copy for the reply, and the stored document stays as it was put.
        QJsonObject doc = m_docs.value(k).second;
        doc.insert(QStringLiteral("@odata.id"), m_docs.value(k).first);
        *out = reply(200, doc);
        return true;
    }
    // Takes everything after the first question mark. Without a query this is empty and the
    // listing has links only, as it does for an "$expand" value other than ".".
    const QString query = path.section(QLatin1Char('?'), 1);
    const bool expand = QUrlQuery(query).queryItemValue(QStringLiteral("$expand")) == QLatin1String(".");
    if (k == kRepository) {
        *out = collection(k, expand, QStringLiteral("Component Repository"),
                          QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/"), !channelSide);
        return true;
    }
    if (k != kQueue)
        return false;
    // Without "$expand" the request falls through to the normal listing, which only needs the item
    // ids.
    if (expand && m_taskQueueUnreadable) {
        // The listing holds, the items do not: the reply breaks off where
        // the first item would begin.
        *out = rawReply(200, QByteArrayLiteral("{\"Members\":["));
        return true;
    }
    *out = collection(k, expand, QStringLiteral("Update Task Queue"),
                      QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/"), !channelSide);
    return true;
}

// Gathers the members afresh from the stored documents on each call. No scripts run here, so
// listing the queue, even expanded, does not count as a poll of its items.
QByteArray RedfishTree::collection(const QString& k, bool expand, const QString& name, const QString& id,
                                   bool described)
{
    QStringList items;
    for (auto it = m_docs.begin(); it != m_docs.end(); ++it)
        if (isChildOf(it.key(), k))
            items.append(it.key());
    std::sort(items.begin(), items.end(), itemBefore);

    // When nothing is stored for the collection itself this is an empty object, and the reply is
    // built from the defaults. A stored "Name" is kept, while the id, members and count are
    // overwritten.
    QJsonObject doc = m_docs.value(k).second;
    if (!doc.contains(QLatin1String("Name")))
        doc.insert(QStringLiteral("Name"), name);
    doc.insert(QStringLiteral("@odata.id"), id);
    QJsonArray members;
    for (const QString& item : items) {
        const QString itemId = m_docs.value(item).first;
        if (expand) {
            QJsonObject whole = m_docs.value(item).second;
            whole.insert(QStringLiteral("@odata.id"), itemId);
            members.append(whole);
        } else {
            members.append(QJsonObject{{QStringLiteral("@odata.id"), itemId}});
        }
    }
    doc.insert(QStringLiteral("Members"), members);
    doc.insert(QStringLiteral("Members@odata.count"), members.size());
    if (described)
        describe(doc, k, id);
    return reply(200, doc);
}

// The item must exist: for an unknown key the insert would create an entry with an empty path.
// Saving is left to the caller.
void RedfishTree::stampModified(const QString& k)
{
    QJsonObject doc = m_docs.value(k).second;
    doc.insert(QStringLiteral("Modified"), processorTime().toString(Qt::ISODate));
    m_docs.insert(k, {m_docs.value(k).first, doc});
}

// Applies the steps that are due, in array order, and then counts the poll. A step is compared
// with the number of earlier polls, so "afterPolls" 0 acts on the first GET and 2 on the third.
void RedfishTree::runScript(const QString& k)
{
    auto it = m_scripts.find(k);
    if (it == m_scripts.end())
        return;
    QJsonArray left;
    bool changed = false;
    for (const QJsonValue& v : it->steps) {
        const QJsonObject step = v.toObject();
        if (step.value(QLatin1String("afterPolls")).toInt() > it->polls) {
            // Steps not yet due are kept and the loop goes on, so the steps need not be sorted by
            // "afterPolls".
            left.append(step);
            continue;
        }
        changed = true;
        if (step.value(QLatin1String("delete")).toBool()) {
            m_docs.remove(k);
        } else if (step.contains(QLatin1String("put"))) {
            // After a "delete" step the entry and its path are gone, so a later "put" brings the
            // item back under the path given with the script.
            const QString original = m_docs.contains(k) ? m_docs.value(k).first : it->path;
            m_docs.insert(k, {original, step.value(QLatin1String("put")).toObject()});
        } else if (m_docs.contains(k)) {
            // A "set" that falls due while the item is absent is used up without effect.
            const QJsonObject set = step.value(QLatin1String("set")).toObject();
            m_docs.insert(k, {m_docs.value(k).first, mergePatch(m_docs.value(k).second, set)});
            // The processor notes when it changed the item, unless the script says.
            if (!set.contains(QLatin1String("Modified")))
                stampModified(k);
        }
    }
    // Replaced only after the loop, which is still iterating over the old array. The script stays
    // registered when no steps are left, so its poll count keeps growing and remains visible in
    // scripts().
    it->steps = left;
    ++it->polls;
    if (changed)
        save();
}

// The item need not exist yet, since a "put" step can create it. All steps are checked before
// anything is stored, so a rejected script leaves the earlier one for that item in place, and an
// accepted one replaces it.
bool RedfishTree::scriptItem(const QString& path, const QJsonArray& steps, QString* error)
{
    const QString k = key(path);
    if (!isChildOf(k, kQueue)) {
        *error = QStringLiteral("not an item of the task queue: ") + path;
        return false;
    }
    for (const QJsonValue& v : steps) {
        const QJsonObject step = v.toObject();
        // Counts usable actions, of which there must be exactly one. A step with both "set" and
        // "put" gives 2 and is refused, and "delete": false counts as 0.
        const int kinds = (step.value(QLatin1String("set")).isObject() ? 1 : 0)
            + (step.value(QLatin1String("put")).isObject() ? 1 : 0)
            + (step.value(QLatin1String("delete")).toBool() ? 1 : 0);
        if (!v.isObject() || kinds != 1 || step.value(QLatin1String("afterPolls")).toInt(-1) < 0) {
            *error = QStringLiteral("a step needs \"afterPolls\" >= 0 and one of \"set\", \"put\", \"delete\"");
            return false;
        }
    }
    ItemScript script;
    script.path = path;
    script.steps = steps;
    m_scripts.insert(k, script);
    return true;
}

// Shows the steps still waiting, not the whole script as it was posted, under the item path as the
// test wrote it.
QJsonObject RedfishTree::scripts() const
{
    QJsonObject out;
    for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it)
        out.insert(it->path, QJsonObject{{QStringLiteral("polls"), it->polls}, {QStringLiteral("steps"), it->steps}});
    return out;
}

QDateTime RedfishTree::processorTime() const
{
    // A frozen clock repeats one stored moment. A running one is the machine's UTC time plus an
    // offset, so it advances by itself.
    if (m_clockFrozen)
        return m_clockFrozenAt;
    return QDateTime::currentDateTimeUtc().addMSecs(m_clockOffsetMs);
}

QJsonObject RedfishTree::clock() const
{
    return QJsonObject{{QStringLiteral("DateTime"), processorTime().toString(Qt::ISODate)},
                       {QStringLiteral("frozen"), m_clockFrozen}};
}

bool RedfishTree::setClock(const QJsonObject& request, QString* error)
{
    // Read before the frozen flag changes, so freezing holds the time just shown and unfreezing
    // carries on from the held time.
    QDateTime now = processorTime();
    if (request.contains(QLatin1String("set"))) {
        const QDateTime set = QDateTime::fromString(request.value(QLatin1String("set")).toString(), Qt::ISODate);
        if (!set.isValid()) {
            *error = QStringLiteral("\"set\" is not an ISO 8601 date and time");
            return false;
        }
        now = set.toUTC();
    }
    // Applied on top of "set": 12:00:00 with 90 seconds gives 12:01:30. An absent value adds
    // nothing, a negative one goes back, and fractions of a second are dropped.
    now = now.addSecs(static_cast<qint64>(request.value(QLatin1String("advanceSeconds")).toDouble()));
    if (request.contains(QLatin1String("frozen")))
        m_clockFrozen = request.value(QLatin1String("frozen")).toBool();
    // Both forms are updated whichever mode is on, so processorTime() continues from the same
    // moment after a later switch.
    m_clockFrozenAt = now;
    m_clockOffsetMs = QDateTime::currentDateTimeUtc().msecsTo(now);
    return true;
}

// Returns false, with *response untouched, when the path is none of these controls. Most controls
// answer with their current state after a change, so a test sees the effect in the same reply.
bool Services::serveConsoleControls(const QByteArray& method, const QByteArray& target, const QByteArray& rawRequest,
                                    QByteArray* response)
{
    const QByteArray path = target.split('?').value(0);
    if (path == "/taskqueue/patches") {
        if (method == "DELETE")
            m_tree.clearQueuePatches();
        *response = controlJson(200, QJsonObject{{QStringLiteral("patches"), m_tree.queuePatches()}});
        return true;
    }
    if (path == "/taskqueue/script") {
        if (method == "POST") {
            const QJsonObject o = bodyOf(rawRequest);
            QString why;
            if (!m_tree.scriptItem(o.value(QLatin1String("item")).toString(), o.value(QLatin1String("steps")).toArray(),
                                   &why)) {
                *response = controlJson(400, QJsonObject{{QStringLiteral("error"), why}});
                return true;
            }
        } else if (method == "DELETE") {
            m_tree.clearScripts();
        }
        *response = controlJson(200, m_tree.scripts());
        return true;
    }
    if (path == "/clock") {
        if (method == "POST") {
            QString why;
            if (!m_tree.setClock(bodyOf(rawRequest), &why)) {
                *response = controlJson(400, QJsonObject{{QStringLiteral("error"), why}});
                return true;
            }
        }
        *response = controlJson(200, m_tree.clock());
        return true;
    }
    if (path == "/repository") {
        *response = controlJson(200, repositoryControl(method, bodyOf(rawRequest)));
        return true;
    }
    if (path == "/taskqueue") {
        if (method == "POST") {
            const QJsonObject o = bodyOf(rawRequest);
            // A POST without the key changes nothing and just reports the switch.
            if (o.contains(QLatin1String("unreadable")))
                m_tree.setTaskQueueUnreadable(o.value(QLatin1String("unreadable")).toBool());
        }
        *response = controlJson(200, QJsonObject{{QStringLiteral("unreadable"), m_tree.taskQueueUnreadable()}});
        return true;
    }
    if (path == "/blob" && method == "GET") {
        // Skips the path and the question mark. Without a query the result is empty, and so are
        // both the namespace and the key.
        const QUrlQuery q(QString::fromUtf8(target.mid(path.size() + 1)));
        const QByteArray ns = q.queryItemValue(QStringLiteral("namespace"), QUrl::FullyDecoded).toUtf8();
        const QByteArray key = q.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded).toUtf8();
        const BlobStore::Object* o = m_blobs.find(ns, key);
        if (!o) {
            *response = controlJson(404, QJsonObject{{QStringLiteral("error"), QStringLiteral("no such object")}});
            return true;
        }
        *response = controlJson(200, QJsonObject{{QStringLiteral("size"), o->data.size()},
                                                 {QStringLiteral("data"), QString::fromLatin1(o->data.toBase64())}});
        return true;
    }
    return false;
}

}  // namespace kelsim
