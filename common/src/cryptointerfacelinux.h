// The one CCryptoInterface: random keys from the random device, payloads in the
// 128-bit text cipher form (16-byte keys) or the 256-bit form (32-byte keys).
#pragma once

#include "common/src/cryptointerface.h"

class CCryptoInterfaceLinux : public CCryptoInterface {
public:
    CCryptoInterfaceLinux();
    explicit CCryptoInterfaceLinux(int keyLengthBytes);
    ~CCryptoInterfaceLinux() override;

    int generateKey(cryptokeytypes kind) override;
    // Leaves both keys in place.
    int destroyKey() override;
    int exportKey(cryptokeytypes kind, QString& key, bool wrapped) override;
    int importKey(cryptokeytypes kind, QString key, bool wrapped) override;
    int encrypt(QString plaintext, QString& ciphertext) override;
    int decrypt(QString ciphertext, QString& plaintext) override;

private:
    QString m_passPhraseKey;
    QString m_sessionKey;
    int m_keyLength;
};
