// The processor's update task queue and the control-face hooks a test uses
// to play the console around it. The queue is a collection that always
// exists; its items are whatever documents lie below it (a test PUTs them on
// the control face). "?$expand=." gives the items whole instead of links.
// The unreadable switch keeps the listing but fails an item (500) and cuts
// the expanded reply short where the first item would begin.
#include "sim/kelsim/services.h"

#include <QJsonDocument>
#include <QUrlQuery>
#include <algorithm>

namespace kelsim {

namespace {

const QString kQueue = QStringLiteral("/redfish/v1/updateservice/updatetaskqueue");

QByteArray controlJson(int status, const QJsonObject& body)
{
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error")
        + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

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

bool RedfishTree::serveTaskQueue(const QString& path, const QString& k, const QByteArray& method, QByteArray* out)
{
    if (method != "GET")
        return false;
    const bool isItem = k.startsWith(kQueue + QLatin1Char('/')) && k.count(QLatin1Char('/')) == kQueue.count(QLatin1Char('/')) + 1;
    if (isItem) {
        if (!m_taskQueueUnreadable || !m_docs.contains(k))
            return false;
        *out = error(500, "Base.1.4.InternalError");
        return true;
    }
    if (k != kQueue)
        return false;

    const QString query = path.section(QLatin1Char('?'), 1);
    const bool expand = QUrlQuery(query).queryItemValue(QStringLiteral("$expand")) == QLatin1String(".");
    if (expand && m_taskQueueUnreadable) {
        // The listing holds, the items do not: the reply breaks off where
        // the first item would begin.
        *out = rawReply(200, QByteArrayLiteral("{\"Members\":["));
        return true;
    }
    QStringList items;
    for (auto it = m_docs.begin(); it != m_docs.end(); ++it)
        if (it.key().startsWith(kQueue + QLatin1Char('/'))
            && it.key().count(QLatin1Char('/')) == kQueue.count(QLatin1Char('/')) + 1)
            items.append(it.key());
    std::sort(items.begin(), items.end(), itemBefore);

    QJsonObject doc = m_docs.value(k).second;
    if (!doc.contains(QLatin1String("Name")))
        doc.insert(QStringLiteral("Name"), QStringLiteral("Update Task Queue"));
    doc.insert(QStringLiteral("@odata.id"), QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/"));
    QJsonArray members;
    for (const QString& item : items) {
        const QString id = m_docs.value(item).first;
        if (expand) {
            QJsonObject whole = m_docs.value(item).second;
            whole.insert(QStringLiteral("@odata.id"), id);
            members.append(whole);
        } else {
            members.append(QJsonObject{{QStringLiteral("@odata.id"), id}});
        }
    }
    doc.insert(QStringLiteral("Members"), members);
    doc.insert(QStringLiteral("Members@odata.count"), members.size());
    *out = reply(200, doc);
    return true;
}

bool Services::serveConsoleControls(const QByteArray& method, const QByteArray& target, const QByteArray& rawRequest,
                                    QByteArray* response)
{
    const QByteArray path = target.split('?').value(0);
    if (path == "/taskqueue") {
        if (method == "POST") {
            const QJsonObject o = bodyOf(rawRequest);
            if (o.contains(QLatin1String("unreadable")))
                m_tree.setTaskQueueUnreadable(o.value(QLatin1String("unreadable")).toBool());
        }
        *response = controlJson(200, QJsonObject{{QStringLiteral("unreadable"), m_tree.taskQueueUnreadable()}});
        return true;
    }
    if (path == "/blob" && method == "GET") {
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
