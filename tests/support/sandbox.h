// A private folder that stands in for the host's file system during a test.
//
// The sandbox writes a host.ini in which every path and device setting points
// inside the folder, names it in OXU_HOST_SETTINGS (so child processes see it
// too) and reloads the settings; on destruction the previous environment is
// restored and the folder removed. Sandboxes nest: every test binary's main
// holds one for the whole run, so no test reaches the real /etc, /var or /tmp/oxu.
#pragma once

#include "common/src/hostsettings.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>

namespace oxutest {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const QString& root() const { return m_root; }
    // A path inside the sandbox: root + "/" + relative.
    QString path(const QString& relative) const;
    // Where a host path lands inside the sandbox: root + hostPath.
    QString sandboxed(const QString& hostPath) const;
    QString hostIni() const { return m_root + QStringLiteral("/host.ini"); }

    // Writes a value for a key (as given, not redirected) and reloads.
    void set(HostKey key, const QVariant& value);
    // Points every "commands" key whose program has a file of that name in
    // `folder` at that file (the host-tool stand-ins).
    void pointCommandsAt(const QString& folder);
    // The value the sandbox wrote for a key (invalid when it wrote none).
    QVariant written(HostKey key) const { return m_values.value(CHostSettings::qualifiedName(key)); }

    // Source and build folders, for tests that start the project's programs.
    static QString sourceDir();
    static QString binaryDir();

private:
    void write();

    QTemporaryDir m_dir;
    QString m_root;
    QMap<QString, QVariant> m_values;
    bool m_hadEnv = false;
    QByteArray m_previousEnv;
};

// A certificate or key made for the tests at configure time.
inline QString testCert(const char* name)
{
    return Sandbox::binaryDir() + QStringLiteral("/sim/kelsim/testcerts/") + QLatin1String(name);
}

// Test fixture with a fresh sandbox per test.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override { sandbox = std::make_unique<Sandbox>(); }
    void TearDown() override { sandbox.reset(); }
    std::unique_ptr<Sandbox> sandbox;
};

}  // namespace oxutest
