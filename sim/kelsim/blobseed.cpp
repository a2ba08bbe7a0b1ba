// The control face's BLOB seeding: POST /blob?namespace=..&key=.. with
// {"data": base64} stores a finished object as whoever fills the store on a
// real processor would (the console leaves configuration programs in "tmp"
// this way); DELETE removes it. Names are checked as the wire checks them.
#include "sim/kelsim/services.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace kelsim {

namespace {

QByteArray seedReply(int status, const QJsonObject& body)
{
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error")
        + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

bool plainName(const QByteArray& name)
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    return word.match(QString::fromLatin1(name)).hasMatch();
}

}  // namespace

bool Services::serveBlobSeed(const QByteArray& method, const QByteArray& target, const QByteArray& rawRequest,
                             QByteArray* response)
{
    const QByteArray path = target.split('?').value(0);
    if (path != "/blob" || (method != "POST" && method != "DELETE"))
        return false;
    const QUrlQuery q(QString::fromUtf8(target.mid(path.size() + 1)));
    const QByteArray ns = q.queryItemValue(QStringLiteral("namespace"), QUrl::FullyDecoded).toUtf8();
    const QByteArray key = q.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded).toUtf8();
    if (!plainName(ns) || !plainName(key)) {
        *response = seedReply(400, QJsonObject{{QStringLiteral("error"), QStringLiteral("bad namespace or key")}});
        return true;
    }
    if (method == "DELETE") {
        const bool gone = m_blobs.remove(ns, key);
        *response = seedReply(gone ? 200 : 404, QJsonObject{{QStringLiteral("removed"), gone}});
        return true;
    }
    HttpRequest parsed;
    QString reason;
    parseHttpRequest(rawRequest, &parsed, &reason);
    const QByteArray data =
        QByteArray::fromBase64(QJsonDocument::fromJson(parsed.body).object().value(QLatin1String("data")).toString().toLatin1());
    m_blobs.create(ns, key, QByteArray());
    BlobStore::Object* o = m_blobs.find(ns, key);
    o->data = data;
    o->finalized = true;
    m_blobs.changed(ns, key);
    *response = seedReply(200, QJsonObject{{QStringLiteral("size"), data.size()}});
    return true;
}

}  // namespace kelsim
