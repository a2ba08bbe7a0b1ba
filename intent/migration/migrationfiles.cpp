/*
 * Tests whether files belong to this program's own user, copies one by way of a staged file, and
 * ties SQL transactions and statements to a scope. trusted() inspects a path by name, while
 * StagedCopy::stage() applies the same test to the open descriptor before the bytes are written
 * beside the target. Nothing at the target changes until StagedCopy::commit() renames the staged
 * file over it. Transaction and Statement keep a reference to the caller's connection, so that
 * connection must outlive them.
 */
#include "intent/migration/migrationfiles.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "intent/db/dbconnection.h"
#include "intent/db/dbhelpers.h"
#include "intent/db/dbstatement.h"
#include "intent/migration/migrationsequence.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace migrationfiles {

namespace {

// A descriptor closed on every path out.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The tests run in the order type, owner, mode, and the first to fail sets why. A folder with mode
// 0755 passes; 0775 is refused for its group write bit.
bool trustedStat(const struct stat& st, bool folder, QString& why)
{
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        why = folder ? QStringLiteral("not a folder") : QStringLiteral("not a regular file");
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        why = QStringLiteral("owned by another user");
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = QStringLiteral("writable by group or others");
        return false;
    }
    return true;
}

// Reads the whole source through one descriptor, so the file checked is the file read.
bool readSource(const QString& source, QByteArray& bytes, QString& why)
{
    Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) {
        why = QStringLiteral("%1: %2").arg(source, errnoText());
        return false;
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !trustedStat(st, false, why)) {
        // trustedStat() fills why whenever it refuses, so an empty why here means fstat() itself
        // failed and errno holds the cause.
        if (why.isEmpty())
            why = errnoText();
        why = QStringLiteral("%1: %2").arg(source, why);
        return false;
    }
    bytes.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk, sizeof chunk);
        // A signal can interrupt read() before any byte arrives; that is retried, not reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = QStringLiteral("%1: %2").arg(source, errnoText());
            return false;
        }
        if (n == 0)
            return true;
        bytes.append(chunk, static_cast<int>(n));
    }
}

bool writeStaged(const QString& staged, const QByteArray& bytes, QString& why)
{
    const QByteArray path = QFile::encodeName(staged);
    ::unlink(path.constData());  // a leftover of an interrupted start
    // O_EXCL refuses an existing entry, so mode 0600 applies to a file created by this very call.
    // Without the unlink before it, a leftover would make the open fail with EEXIST.
    Fd out(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        why = QStringLiteral("%1: %2").arg(staged, errnoText());
        return false;
    }
    if (!writeAll(out.get(), bytes.constData(), bytes.size())) {
        why = QStringLiteral("%1: %2").arg(staged, errnoText());
        return false;
    }
    // The bytes are flushed before commit() can move the name into place. The close is checked
    // too, since it can report a late write error.
    if (::fsync(out.get()) != 0 || !out.close()) {
        why = QStringLiteral("%1: %2").arg(staged, errnoText());
        return false;
    }
    return true;
}

}  // namespace

bool trusted(const QString& path, bool folder, QString& why)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        why = errnoText();
        return false;
    }
    // trustedStat() would refuse a link as well, being neither folder nor regular file; testing it
    // first gives the exact reason.
    if (S_ISLNK(st.st_mode)) {
        why = QStringLiteral("a symbolic link");
        return false;
    }
    return trustedStat(st, folder, why);
}

Transaction::Transaction(CMigrationSequence& owner, QSharedPointer<CDBConnection>& connection)
    : m_owner(owner), m_connection(connection)
{
    m_open = m_owner.sqlTransaction(m_connection, true);
}

Transaction::~Transaction()
{
    if (m_open)
        m_owner.rollBack(m_connection);
}

bool Transaction::commit()
{
    if (!m_open)
        return false;
    if (!m_owner.sqlTransaction(m_connection, false))
        return false;  // still open: the destructor rolls it back
    m_open = false;
    return true;
}

Statement::Statement(QSharedPointer<CDBConnection>& connection, const QString& sql) : m_connection(connection)
{
    if (m_connection)
        m_statement = m_connection->createStatement(sql);
}

Statement::~Statement()
{
    if (m_statement)
        m_connection->deleteStatement(&m_statement);
}

bool Statement::run(const QVariantList& values)
{
    if (!m_statement)
        return false;
    if (oxudb::bindAll(m_statement, values) && m_statement->execute())
        return true;
    m_statement->printStatusMsg(QString());
    return false;
}

StagedCopy::StagedCopy(const QString& target) : m_target(target), m_staged(target + QStringLiteral(".migrating")) {}

StagedCopy::~StagedCopy()
{
    if (m_made)
        ::unlink(QFile::encodeName(m_staged).constData());
}

bool StagedCopy::stage(const QString& source, QString& why)
{
    const int pause = static_cast<int>(CHostSettings::number(HostKey::CopyRetryPause));
    // Only the writing is retried: three attempts with two pauses between them, each reading the
    // source afresh.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QByteArray bytes;
        if (!readSource(source, bytes, why))
            return false;  // a refused or missing source does not change by waiting
        if (writeStaged(m_staged, bytes, why)) {
            m_made = true;
            return true;
        }
        ::unlink(QFile::encodeName(m_staged).constData());
        if (attempt < 3)
            CGlobal::sleep(pause);
    }
    return false;
}

bool StagedCopy::commit(QString& why)
{
    if (!m_made)
        return false;
    // Both names lie in the same folder, so rename() replaces the target in one step and a reader
    // finds either the old file or the new one. On failure m_made stays true and the destructor
    // removes the staged file.
    if (::rename(QFile::encodeName(m_staged).constData(), QFile::encodeName(m_target).constData()) != 0) {
        why = QStringLiteral("%1: %2").arg(m_target, errnoText());
        return false;
    }
    m_made = false;
    return true;
}

}  // namespace migrationfiles
