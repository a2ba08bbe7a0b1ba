// The queue walk's records in the work folder (see walkrecords.h). Each is one
// small file: the item's uri on the first line, what is kept on the second.
#include "src/queued/walkrecords.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"

#include <QDir>
#include <QFile>

namespace {

const char* const kResetName = "reset.taken";
const char* const kOutcomeName = "item.outcome";

QString recordPath(const char* name)
{
    // Only in the work folder the program made; never in a working folder.
    if (!QDir::isAbsolutePath(CGlobal::g_engineTmpDir.path()))
        return QString();
    return CGlobal::g_engineTmpDir.absoluteFilePath(QLatin1String(name));
}

}  // namespace

namespace walkrecords {

bool keep(const char* name, const QString& uri, const QByteArray& value)
{
    const QString path = recordPath(name);
    // A uri with a line end could not be told from the value.
    if (path.isEmpty() || uri.contains(QLatin1Char('\n')) || value.contains('\n'))
        return false;
    // Both are for the next walk, which may come after a reset or a power
    // loss: the record reaches the disk, its name in the folder too.
    if (replaceFile(QFile::encodeName(path), uri.toUtf8() + '\n' + value + '\n', 0600, Durability::FoundAfterReboot))
        return true;
    OXU_LOG(LOG_ERROR, QStringLiteral("Unable to keep the record %1 for %2").arg(path, uri));
    return false;
}

// The kept value when the record names uri.
QByteArray kept(const char* name, const QString& uri)
{
    const QString path = recordPath(name);
    QByteArray text;
    if (path.isEmpty() || !readPlainFile(QFile::encodeName(path), 1 << 20, text))
        return QByteArray();
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 2 || QString::fromUtf8(lines[0]) != uri)
        return QByteArray();
    return lines[1];
}

void forget(const char* name)
{
    const QString path = recordPath(name);
    if (!path.isEmpty())
        QFile::remove(path);
}

// The boot in seconds, then " asked" once a reset was asked on it (a record
// without the word is one of a reset not asked yet).
bool keepResetTaken(const QString& uri, const QDateTime& boot, bool asked)
{
    const QByteArray value = QByteArray::number(boot.toSecsSinceEpoch()) + (asked ? " asked" : "");
    return boot.isValid() && keep(kResetName, uri, value);
}

QDateTime resetTakenBoot(const QString& uri, bool* asked)
{
    const QList<QByteArray> words = kept(kResetName, uri).split(' ');
    bool ok = false;
    const qint64 secs = words.isEmpty() ? 0 : words.first().toLongLong(&ok);
    if (asked)
        *asked = ok && words.size() > 1 && words.at(1) == "asked";
    return ok ? QDateTime::fromSecsSinceEpoch(secs) : QDateTime();
}

void forgetResetTaken()
{
    forget(kResetName);
}

bool keepOutcome(const QString& uri, const CHIntent& patch)
{
    // Base64: the JSON may run over lines.
    return keep(kOutcomeName, uri, patch.toJsonFromHIntent().toUtf8().toBase64());
}

QSharedPointer<CHIntent> keptOutcome(const QString& uri)
{
    const QByteArray json = QByteArray::fromBase64(kept(kOutcomeName, uri));
    return json.isEmpty() ? QSharedPointer<CHIntent>() : CHIntent::toHIntentFromJson(QString::fromUtf8(json));
}

void forgetOutcome()
{
    forget(kOutcomeName);
}

}  // namespace walkrecords
