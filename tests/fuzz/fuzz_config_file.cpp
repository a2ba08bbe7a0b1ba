// The configuration file of the import commands, read with the set
// parameters' own key table and value rules: reading ends, and every entry
// taken has a known key and a value its rule accepts.
#include "common/src/constants.h"
#include "intent/hintent.h"
#include "intent/rules/setparameters.h"
#include "src/settings/exportconfigcommandexecutor.h"
#include "src/settings/importconfigcommandexecutor.h"
#include "tests/fuzz/fuzz_support.h"

#include <QFile>
#include <QHash>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The folder is emptied for each input, so nothing left by an earlier one can be read again.
    const QString folder = oxufuzz::emptyFolder(QStringLiteral("config"));
    // Static, so the key tables are filled on the first input and reused for the rest of the run.
    static QHash<QString, int> setKeys, internalKeys;
    if (setKeys.isEmpty())
        CSetParameterRules::initSetCommandParamHash(setKeys, internalKeys);
    const QString path = folder + QStringLiteral("/oxu.conf");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    // Closing flushes the buffered bytes; the reader opens the file by its path and would
    // otherwise miss them.
    file.close();

    QList<QSharedPointer<CHIntent> > entries;
    // One lookup serves both the reader and the check below, so the two cannot differ on what a
    // known key is.
    const auto name = [](const QString& n, int& code) {
        return CImportConfigCommandExecutor::lookUpConfigKey(setKeys, internalKeys, n, code);
    };
    // The validator gets a copy because the value arrives const. Code -1 is refused before the
    // rules are asked.
    const auto value = [](int code, const QString& v) {
        QString copy = v;
        return code != -1 && CSetParameterRules::validateValuesSetCommandParam(code, copy, true);
    };
    (void)CExportConfigCommandExecutor::readConfigFileContents(path, entries, name, value);
    for (const QSharedPointer<CHIntent>& e : entries) {
        bool ok = false;
        const QString key = e->gs(QStringLiteral("parameter_name"), ok);
        int code = -1;
        // The order matters: name() fills code, which is then compared with the index stored in
        // the entry.
        if (!ok || !name(key, code) || code != e->gi(QStringLiteral("parameter_index"), ok)) {
            std::fprintf(stderr, "an entry with an unknown key: %s\n", qPrintable(key));
            std::abort();
        }
    }
    (void)CImportConfigCommandExecutor::withoutMaskedBaseline(entries, path);
    return 0;
}
