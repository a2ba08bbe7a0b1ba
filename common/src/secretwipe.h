// CSecretWipe: overwrites a buffer that holds a secret (a key, a password,
// plain text) when the guard leaves scope, on every exit path. The stores go
// through a volatile pointer so the compiler keeps them.
#pragma once

#include <cstddef>

class CSecretWipe {
public:
    CSecretWipe(void* data, size_t size, unsigned char value = 0) : m_data(data), m_size(size), m_value(value) {}
    ~CSecretWipe() { wipe(m_data, m_size, m_value); }
    CSecretWipe(const CSecretWipe&) = delete;
    CSecretWipe& operator=(const CSecretWipe&) = delete;

    // The guard now covers another buffer (or none); the old one is not wiped.
    void reset(void* data, size_t size)
    {
        m_data = data;
        m_size = size;
    }

    static void wipe(void* data, size_t size, unsigned char value = 0)
    {
        volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
        while (p && size--)
            *p++ = value;
    }

private:
    void* m_data;
    size_t m_size;
    unsigned char m_value;
};
