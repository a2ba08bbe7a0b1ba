// A read-only file system for a test: an empty tmpfs mounted read-only on a
// folder of the sandbox for the scope, unmounted when it goes. Mounting needs
// root (or the right to mount); mounted() says whether it took.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

namespace oxutest {

class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const QString& folder) : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV,
                            "size=64k,mode=0755") == 0;
    }
    ~ReadOnlyMount()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

}  // namespace oxutest
