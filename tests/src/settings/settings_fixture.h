// The settings commands' shared fixture: kelsim with the program's namespaces
// seeded, a set executor run over a list of (code, value) items with its
// console output captured, and follow-up executors that only count their runs.
#pragma once

#include "tests/src/reports/reports_fixture.h"

#include "intent/rules/setparameters.h"
#include "src/cli/commandexecutorfactory.h"
#include "src/settings/exportconfigcommandexecutor.h"
#include "src/settings/importconfigcommandexecutor.h"
#include "src/settings/setcommandexecutor.h"

#include <QFileInfo>
#include <utility>
#include <vector>

namespace oxutest {

// Stands in for the register and deregister executors: counts its runs and
// answers with a fixed result.
class CountingExecutor : public CCommandExecutor {
public:
    CountingExecutor(CRISInterface& ris, int answer) : CCommandExecutor(false, true, ris), answer(answer) {}
    int execute() override
    {
        ++runs;
        return answer;
    }
    bool isCommandAllowed() override { return true; }
    int answer;
    int runs = 0;
};

using Items = std::vector<std::pair<int, QString> >;

class SettingsTest : public ReportTest {
protected:
    void SetUp() override
    {
        ReportTest::SetUp();
        backupFile = CHostSettings::text(HostKey::ConfigBackupFile);
        QDir().mkpath(QFileInfo(backupFile).absolutePath());
    }

    static QList<QSharedPointer<CHIntent> > list(const Items& items)
    {
        QList<QSharedPointer<CHIntent> > out;
        for (const auto& it : items) {
            auto p = QSharedPointer<CHIntent>::create();
            p->amm(QStringLiteral("parameter_index"), it.first);
            p->amm(QStringLiteral("parameter_value"), it.second);
            out.append(p);
        }
        return out;
    }

    // One set run over a fresh interface; its output lands in `out`. `meanwhile`
    // runs after the run has read both namespaces and before it writes them,
    // as a console writing during the run's long step would.
    int runSet(const Items& items, bool fromImport = false, bool admitted = false, bool withBackup = true,
               const std::function<void()>& meanwhile = {})
    {
        CRISInterface& r = make();
        if (meanwhile) {
            r.getZQToolsNS();
            r.getZQToolsSettingsNS();
            meanwhile();
        }
        reg = QSharedPointer<CountingExecutor>::create(r, registerAnswer);
        dereg = QSharedPointer<CountingExecutor>::create(r, 0);
        QSharedPointer<CCommandExecutor> backup;
        if (withBackup)
            backup = CCommandExecutorFactory::formExportConfigCommandExecutorObject(false, true, QStringLiteral("backup_cfg.dat"), r, false);
        CSetCommandExecutor set(false, false, r, list(items), reg, dereg, backup, QStringLiteral("/opt/oxu/bin/oxu"),
                                fromImport);
        set.setInternalKeysAdmitted(admitted);
        int result = -1;
        out = printed([&] { result = set.execute(); });
        return result;
    }
    QString rootString(const char* m) { return resource(paths::root).value(m).toString(); }
    QJsonValue rootValue(const char* m) { return resource(paths::root).value(m); }
    QJsonValue settingsValue(const char* m) { return settingsDoc().value(m); }

    QString backupFile;
    QStringList out;
    QSharedPointer<CountingExecutor> reg, dereg;
    int registerAnswer = 0;
};

}  // namespace oxutest
