/*
 * Reads resources compiled into the program and derives key identities from armoured OpenPGP
 * public keys. signingKeys() lists the "*.pub" resources, loads each block through resource() and
 * passes it to readPgpKeyId(), which unwraps the armour, parses the first packet header and hashes
 * the packet body. The finished list is built once and shared by later callers. Both resource()
 * and signingKeys() register the resources themselves, so callers need no set-up step.
 */
#include "src/verify/trustdata.h"

#include "common/src/global.h"
#include "common/src/logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QList>
#include <mutex>

// Q_INIT_RESOURCE must stand outside any namespace; it also keeps the linker
// from dropping the resource object out of the static library.
static void initTrustResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(trustdata); });
}

namespace trustdata {

bool resource(const QString& name, QByteArray& content)
{
    initTrustResources();
    // A slash would reach into a resource subfolder, so only top-level names are served; content
    // stays untouched on refusal.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return false;
    QFile file(QStringLiteral(":/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    content = file.readAll();
    return true;
}

namespace {

// Gives the decoded bytes between the blank line after the armour headers and the "=" checksum or
// closing dashes; empty when there is no BEGIN line.
QByteArray dearmour(const QByteArray& armoured)
{
    const QList<QByteArray> lines = armoured.split('\n');
    int i = 0;
    while (i < lines.size() && !lines.at(i).trimmed().startsWith("-----BEGIN PGP PUBLIC KEY BLOCK-----"))
        ++i;
    if (i == lines.size())
        return QByteArray();
    ++i;
    while (i < lines.size() && !lines.at(i).trimmed().isEmpty())  // armour headers
        ++i;
    QByteArray base64;
    for (++i; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.startsWith('=') || line.startsWith("-----"))
            break;
        base64 += line;
    }
    return QByteArray::fromBase64(base64);
}

}  // namespace

bool readPgpKeyId(const QByteArray& armoured, PgpKeyId& id)
{
    const QByteArray data = dearmour(armoured);
    if (data.size() < 2)
        return false;
    // The cast matters: a plain char may be signed, and a byte such as 0x99 would then spoil the
    // length sums.
    const auto byte = [&data](int at) { return static_cast<quint8>(data.at(at)); };
    const quint8 head = byte(0);
    if ((head & 0x80) == 0)
        return false;
    int tag = 0;
    int at = 1;
    quint32 length = 0;
    if (head & 0x40) {  // new packet format
        tag = head & 0x3f;
        const quint8 first = byte(at++);
        if (first < 192) {
            length = first;
        } else if (first < 224) {
            if (at >= data.size())
                return false;
            // Two-octet length: 193 followed by 5 gives (1 << 8) + 5 + 192 = 453.
            length = ((first - 192u) << 8) + byte(at++) + 192u;
        } else if (first == 255) {
            if (at + 4 > data.size())
                return false;
            length = (quint32(byte(at)) << 24) | (quint32(byte(at + 1)) << 16) | (quint32(byte(at + 2)) << 8) |
                     byte(at + 3);
            at += 4;
        } else {
            return false;  // partial lengths are not used for key packets
        }
    } else {
        tag = (head >> 2) & 0x0f;
        // Old format: the low two bits pick the length size. Head 0x99 gives tag 6 and two octets;
        // the value 3 means an open-ended length and is refused.
        const int octets = (head & 3) == 0 ? 1 : (head & 3) == 1 ? 2 : (head & 3) == 2 ? 4 : 0;
        if (octets == 0 || at + octets > data.size())
            return false;
        for (int k = 0; k < octets; ++k)
            length = (length << 8) | byte(at++);
    }
    // Tag 6 is a public key. Six bytes cover version, creation time and algorithm; the upper limit
    // fits the two length bytes hashed below and keeps the int sum from overflowing.
    if (tag != 6 || length < 6 || length > 65535 || at + static_cast<int>(length) > data.size())
        return false;
    const QByteArray body = data.mid(at, static_cast<int>(length));
    if (static_cast<quint8>(body.at(0)) != 4)
        return false;
    // The prefix is 0x99 whatever header the packet had, so one key gets the same id in either
    // format.
    QByteArray hashed;
    hashed.append(char(0x99));
    hashed.append(char((length >> 8) & 0xff));
    hashed.append(char(length & 0xff));
    hashed.append(body);
    const QByteArray fingerprint = QCryptographicHash::hash(hashed, QCryptographicHash::Sha1).toHex();
    id.fullId = QString::fromLatin1(fingerprint.right(16));
    id.shortId = id.fullId.right(8);
    id.stamp = QString::fromLatin1(body.mid(1, 4).toHex());
    return true;
}

const QList<SigningKey>& signingKeys()
{
    // Built once, even with concurrent first calls, and not changed afterwards, so pointers to its
    // elements stay valid.
    static const QList<SigningKey> keys = [] {
        initTrustResources();
        QList<SigningKey> list;
        const QStringList names =
            QDir(QStringLiteral(":/")).entryList(QStringList{QStringLiteral("*.pub")}, QDir::Files, QDir::Name);
        for (const QString& name : names) {
            SigningKey key;
            key.resourceName = name;
            if (!resource(name, key.block) || !readPgpKeyId(key.block, key.id)) {
                OXU_LOG(LOG_ERROR, QStringLiteral("The built-in signing key %1 cannot be read").arg(name));
                // An unreadable key is logged and left out; the others still load.
                continue;
            }
            key.packageName = QStringLiteral("gpg-pubkey-%1-%2").arg(key.id.shortId, key.id.stamp);
            list.append(key);
        }
        return list;
    }();
    return keys;
}

}  // namespace trustdata
