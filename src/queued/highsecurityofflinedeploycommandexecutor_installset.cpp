// CHighSecurityOfflineDeployCommandExecutor: the reader of "installset.json".
// Entries for other updaters, other commands or without a file name or
// execution parameters are skipped without a message.
#include "src/queued/highsecurityofflinedeploycommandexecutor.h"

#include "common/src/global.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"

// Turns the JSON text of a deployment sequence into a list of entries to carry out. The file
// reader only fetches the text and hands it to the static parser, which can therefore run without
// a file. Both append to the caller's list and never clear it, and unreadable or unparsable input
// adds nothing, so the caller sees failure only as an empty list.
void CHighSecurityOfflineDeployCommandExecutor::getComponentListFromInstallSet(QString path,
                                                                               QList<InstallSetEntry>& entries)
{
    QString text;
    if (!CGlobal::readFromFile(text, path))
        return;
    parseInstallSet(text, entries);
}

void CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(const QString& text, QList<InstallSetEntry>& entries)
{
    const QSharedPointer<CHIntent> root = CHIntent::toHIntentFromJson(text);
    if (!root)
        return;
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > sequence = root->getHIntentListMember(QStringLiteral("Sequence"), ok);
    if (!ok)
        return;
    for (const QSharedPointer<CHIntent>& child : sequence) {
        if (!child)
            continue;
        bool listed = false;
        bool commanded = false;
        const QStringList updatableBy = child->getStringListMember(QStringLiteral("UpdatableBy"), listed);
        const QString command = child->getStringMember(QStringLiteral("Command"), commanded);
        // The updater list must hold exactly one name: an entry that lists RuntimeAgent together
        // with a second updater is skipped too.
        if (!commanded || updatableBy.size() != 1 || !sameText(updatableBy.first(), "RuntimeAgent")
            || !sameText(command, "ApplyUpdate"))
            continue;
        InstallSetEntry entry;
        bool named = false;
        bool parameterised = false;
        entry.fileName = child->getStringMember(QStringLiteral("Filename"), named);
        entry.executionParameters = child->getStringMember(QStringLiteral("ExecutionParameters"), parameterised);
        if (!named || !parameterised)
            continue;
        bool waited = false;
        const QString wait = child->getStringMember(QStringLiteral("WaitTimeSeconds"), waited);
        // The whole text must be a decimal number: "30" gives 30, while "30s" fails to convert and
        // gives 0. A negative number is kept here and becomes no wait in waitMilliseconds.
        const int seconds = waited ? wait.toInt(&ok, 10) : 0;
        entry.waitTimeSeconds = waited && ok ? seconds : 0;
        entries.append(entry);
    }
}
