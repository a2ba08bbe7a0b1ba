// CCryptoInterface: the key holder and payload cipher of the REST layer and
// the update-engine adapter. Keys are lower-case hexadecimal text; every
// operation returns 0 for success and 1 for failure.
#pragma once

#include <QString>

class CCryptoInterface {
public:
    // The key kind: the session key enciphers payloads, the pass-phrase key
    // wraps the session key. Every other value is refused.
    enum cryptokeytypes : int { SESSION_KEY = 0, PASSPHRASE_KEY = 1 };

    virtual int generateKey(cryptokeytypes kind) = 0;
    virtual int destroyKey() = 0;
    virtual int exportKey(cryptokeytypes kind, QString& key, bool wrapped) = 0;
    virtual int importKey(cryptokeytypes kind, QString key, bool wrapped) = 0;
    virtual int encrypt(QString plaintext, QString& ciphertext) = 0;
    virtual int decrypt(QString ciphertext, QString& plaintext) = 0;
    // Virtual so that an implementation held by a base pointer is released whole.
    virtual ~CCryptoInterface() = default;
};
