// The trust data compiled into the program (resources at ":/"): the engine
// lists' public keys, the per-version engine lists, the unsigned-component
// list and the signing keys. Used by the security utility only; the data is
// fixed at build time and never a setting.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace trustdata {

// The resource's bytes; false when the program carries no such resource.
bool resource(const QString& name, QByteArray& content);

// The identity of an OpenPGP version-4 public key.
struct PgpKeyId {
    QString fullId;   // 16 lower-case hex digits
    QString shortId;  // its last 8
    QString stamp;    // creation time, 8 lower-case hex digits
};
// The first public-key packet of an ASCII-armoured block; false when the text
// holds none that can be read.
bool readPgpKeyId(const QByteArray& armoured, PgpKeyId& id);

struct SigningKey {
    QString resourceName;  // short id in upper case and ".pub"
    PgpKeyId id;
    QString packageName;   // "gpg-pubkey-<short id>-<stamp>", as rpm lists it
    QByteArray block;
};
// The built-in signing keys in their fixed order (by resource name).
const QList<SigningKey>& signingKeys();

}  // namespace trustdata
