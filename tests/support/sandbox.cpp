/*
 * Redirects the program's host settings into a temporary folder for the life of one object. The
 * constructor moves absolute default paths under that folder, writes them to an ini file and names
 * the file in an environment variable before CHostSettings reloads. Later changes go into
 * m_values, from which the whole file is rewritten, followed by another reload. The variable
 * belongs to the process, so nested sandboxes must end in reverse order.
 */
#include "tests/support/sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <stdexcept>

namespace oxutest {

namespace {

bool redirected(const HostSettingInfo& info)
{
    if (info.hostOnly)
        return false;
    const QString group = QString::fromLatin1(info.group);
    return group == QLatin1String("paths") || group == QLatin1String("devices");
}

// Makes the parent folder of a redirected path, as a host would have it.
void makeParent(const QString& path)
{
    // With a trailing slash QFileInfo::path() would give the folder itself: "/r/var/x/" must yield
    // "/r/var", not "/r/var/x".
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    QDir().mkpath(QFileInfo(p).path());
}

}  // namespace

Sandbox::Sandbox()
    : m_dir(QDir::tempPath() + QStringLiteral("/oxu-test-XXXXXX"))
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create the test sandbox");
    // Resolved, so that paths built on it still match when the temporary folder is reached through
    // a symbolic link.
    m_root = QDir(m_dir.path()).canonicalPath();
    // qgetenv() returns an empty array for both an unset and an empty variable; this flag lets the
    // destructor tell them apart.
    m_hadEnv = qEnvironmentVariableIsSet(CHostSettings::kEnvironmentVariable);
    m_previousEnv = qgetenv(CHostSettings::kEnvironmentVariable);

    for (const HostSettingInfo& info : CHostSettings::all()) {
        if (!redirected(info))
            continue;
        const QString name = CHostSettings::qualifiedName(info.id);
        if (info.kind == HostValueKind::List) {
            QStringList items = info.defaultValue.toStringList();
            for (QString& item : items) {
                // Relative items stay as they are, but the list is stored whole.
                if (item.startsWith(QLatin1Char('/'))) {
                    item = sandboxed(item);
                    makeParent(item);
                }
            }
            m_values.insert(name, items);
        } else {
            const QString value = info.defaultValue.toString();
            if (value.startsWith(QLatin1Char('/'))) {
                m_values.insert(name, sandboxed(value));
                makeParent(sandboxed(value));
            }
        }
    }
    write();
    qputenv(CHostSettings::kEnvironmentVariable, QFile::encodeName(hostIni()));
    CHostSettings::reload();
}

Sandbox::~Sandbox()
{
    if (m_hadEnv)
        qputenv(CHostSettings::kEnvironmentVariable, m_previousEnv);
    else
        qunsetenv(CHostSettings::kEnvironmentVariable);
    CHostSettings::reload();
}

QString Sandbox::path(const QString& relative) const
{
    return m_root + QLatin1Char('/') + relative;
}

QString Sandbox::sandboxed(const QString& hostPath) const
{
    // Plain joining, so hostPath must begin with a slash: root "/tmp/t" and "/var/x" give
    // "/tmp/t/var/x".
    return m_root + hostPath;
}

void Sandbox::set(HostKey key, const QVariant& value)
{
    m_values.insert(CHostSettings::qualifiedName(key), value);
    write();
    CHostSettings::reload();
}

void Sandbox::pointCommandsAt(const QString& folder)
{
    for (const HostSettingInfo& info : CHostSettings::all()) {
        if (QString::fromLatin1(info.group) != QLatin1String("commands"))
            continue;
        // Arguments and folder are dropped: "/bin/ps -e" becomes "ps".
        const QString program = QFileInfo(info.defaultValue.toString().section(QLatin1Char(' '), 0, 0)).fileName();
        const QString candidate = folder + QLatin1Char('/') + program;
        // A command with no executable in the folder keeps its present setting.
        if (!program.isEmpty() && QFileInfo(candidate).isExecutable())
            m_values.insert(CHostSettings::qualifiedName(info.id), candidate);
    }
    write();
    CHostSettings::reload();
}

QString Sandbox::sourceDir()
{
    return QStringLiteral(OXU_SOURCE_DIR);
}

QString Sandbox::binaryDir()
{
    return QStringLiteral(OXU_BINARY_DIR);
}

void Sandbox::write()
{
    // Shared by all sandboxes of the process.
    static int generation = 0;
    {
        QSettings ini(hostIni(), QSettings::IniFormat);
        ini.clear();
        for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
            ini.setValue(it.key(), it.value());
        ini.sync();
        if (ini.status() != QSettings::NoError)
            throw std::runtime_error("cannot write the sandbox host.ini");
    }
    // QSettings caches parsed files by size and modification time: make every
    // rewrite look newer than the last so the reader never sees a stale copy.
    QFile file(hostIni());
    // The growing offset keeps stamps apart even for writes within the same clock tick.
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(QDateTime::currentDateTime().addSecs(++generation), QFileDevice::FileModificationTime);
}

}  // namespace oxutest
