// A folder of the sandbox shown at a second name for a test's scope (a bind
// mount), or a file system of its own there (a tmpfs), unmounted when the
// guard goes, whatever the test did. Mounting needs root; mounted() says
// whether it took.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <memory>
#include <sys/mount.h>

namespace oxutest {

class BindMount {
public:
    // A folder (or a file, onto an existing file at) shown at at.
    BindMount(const QString& folder, const QString& at) : m_at(at)
    {
        if (!QFileInfo(folder).isFile())
            QDir().mkpath(at);
        m_mounted = ::mount(QFile::encodeName(folder).constData(), QFile::encodeName(at).constData(), nullptr, MS_BIND,
                            nullptr) == 0;
    }
    // A new, empty tmpfs at at, with the mount's flags (MS_RDONLY for a
    // read-only file system) and options.
    static std::unique_ptr<BindMount> tmpfs(const QString& at, unsigned long flags = 0,
                                            const char* options = "mode=0755")
    {
        std::unique_ptr<BindMount> guard(new BindMount(at));
        QDir().mkpath(at);
        guard->m_mounted = ::mount("oxutest", QFile::encodeName(at).constData(), "tmpfs", flags, options) == 0;
        return guard;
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
    explicit BindMount(const QString& at) : m_at(at) {}
    QString m_at;
    bool m_mounted = false;
};

}  // namespace oxutest
