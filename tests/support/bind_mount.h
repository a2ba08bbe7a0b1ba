// A folder of the sandbox shown at a second name for a test's scope (a bind
// mount), unmounted when the guard goes, whatever the test did. Mounting
// needs root; mounted() says whether it took.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

namespace oxutest {

class BindMount {
public:
    BindMount(const QString& folder, const QString& at) : m_at(at)
    {
        QDir().mkpath(at);
        m_mounted = ::mount(QFile::encodeName(folder).constData(), QFile::encodeName(at).constData(), nullptr, MS_BIND,
                            nullptr) == 0;
    }
    ~BindMount()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_at).constData(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return m_mounted; }

private:
    QString m_at;
    bool m_mounted = false;
};

}  // namespace oxutest
