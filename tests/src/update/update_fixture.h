// The stage executor's shared fixture: kelsim with the program's namespaces,
// a stage executor over a fresh namespace interface, and a `ps` stand-in that
// says whether an engine process runs.
#pragma once

#include "tests/src/namespaces/namespaces_fixture.h"

#include "src/update/stagecommandexecutor.h"

#include <QFile>
#include <memory>
#include <sys/stat.h>

namespace oxutest {

// Stands in for the clear-staging executor: counts its runs.
class ClearStagingProbe : public CCommandExecutor {
public:
    ClearStagingProbe(CRISInterface& ris, int result) : CCommandExecutor(true, true, ris), result(result) {}
    int execute() override
    {
        ++runs;
        return result;
    }
    bool isCommandAllowed() override { return true; }
    int result;
    int runs = 0;
};

class StageTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        seedRoot();
        setEngineRunning(false);
    }
    void TearDown() override
    {
        stage.reset();
        NamespacesTest::TearDown();
    }

    void writeScript(const QString& path, const QByteArray& body)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(body.size(), f.write(body));
        f.close();
        ASSERT_EQ(0, chmod(QFile::encodeName(path).constData(), 0755));
    }
    // The process listing shows an engine service process, or only others.
    void setEngineRunning(bool running)
    {
        const QString ps = sandbox->path(QStringLiteral("ps"));
        writeScript(ps, running ? "#!/bin/sh\necho ARGS\necho /sbin/init\necho /opt/engine/pux_service_x64\n"
                                : "#!/bin/sh\necho ARGS\necho /sbin/init\necho /usr/bin/vim pux_notes.txt\n");
        sandbox->set(HostKey::PsCommand, ps);
    }
    CStageCommandExecutor& makeStage(bool offline = false, bool kelQueued = false, int clearResult = 0,
                                     bool autoMode = false)
    {
        stage.reset();
        CRISInterface& r = make(true, offline);
        clear = QSharedPointer<ClearStagingProbe>::create(r, clearResult);
        stage = std::make_unique<CStageCommandExecutor>(autoMode, false, *kel, r, clear,
                                                        QSharedPointer<CSecurityUtility>(), offline, kelQueued);
        return *stage;
    }
    QStringList additionalIds()
    {
        QStringList out;
        for (const QJsonValue& v : settingsDoc().value("AdditionalMessageIDs").toArray()) {
            const QJsonObject o = v.toObject();
            QString id = o.value("MessageID").toString();
            if (id.isEmpty())
                continue;
            QStringList args;
            for (const QJsonValue& a : o.value("MessageArgs").toArray())
                args << a.toString();
            if (!args.isEmpty())
                id += QLatin1Char('(') + args.join(QLatin1Char('|')) + QLatin1Char(')');
            out << id;
        }
        return out;
    }

    QSharedPointer<ClearStagingProbe> clear;
    std::unique_ptr<CStageCommandExecutor> stage;
};

}  // namespace oxutest
