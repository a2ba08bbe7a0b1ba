// The task-queue tests' fixture: the access layer's sandbox and kelsim (with
// a component repository folder), and helpers that play the console around
// the queue: items and components PUT on the control face, repository files
// written into kelsim's folder, and kelsim's records of what the host did.
#pragma once

#include "tests/src/ris/ris_fixture.h"

#include "src/queued/kelupdatetask.h"

#include <QJsonDocument>

namespace oxutest {

namespace queuepaths {
inline const QByteArray queue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
inline const QByteArray repository = "/redfish/v1/UpdateService/ComponentRepository/";
}  // namespace queuepaths

class TaskQueueTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        // Component retries short enough for a test run.
        sandbox->set(HostKey::TaskQueueComponentRetryPause, 20);
        repo = sandbox->path(QStringLiteral("repository"));
        QDir().mkpath(repo);
    }

    void startQueueKelsim(const QJsonObject& extra = QJsonObject())
    {
        QJsonObject profile{{"repository", repo}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            profile.insert(it.key(), it.value());
        startKelsim(profile);
    }

    static QByteArray itemPath(int n) { return queuepaths::queue + QByteArray::number(n) + '/'; }
    static QByteArray componentPath(int n) { return queuepaths::repository + QByteArray::number(n) + '/'; }

    void putItem(int n, const QJsonObject& doc) { ASSERT_EQ(200, put(itemPath(n), doc)); }
    void putComponent(int n, const QJsonObject& doc) { ASSERT_EQ(200, put(componentPath(n), doc)); }
    void writeRepoFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(repo + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(bytes.size(), f.write(bytes));
    }

    QJsonArray patches() { return kelsim->get("/taskqueue/patches").value("patches").toArray(); }
    QJsonArray transfers() { return kelsim->get("/repository").value("transfers").toArray(); }
    int script(const QByteArray& item, const QJsonArray& steps)
    {
        int status = 0;
        kelsim->request("POST", "/taskqueue/script", QJsonObject{{"item", QString::fromLatin1(item)}, {"steps", steps}},
                        &status);
        return status;
    }
    // GETs the host sent for a path, as kelsim logged them.
    int getsOf(const QByteArray& path)
    {
        return calls().count(QStringLiteral("GET ") + QString::fromLatin1(path));
    }

    static QJsonObject recordJson(const QSharedPointer<CHIntent>& record)
    {
        return QJsonDocument::fromJson(record->toJsonFromHIntent().toUtf8()).object();
    }

    QString repo;
};

}  // namespace oxutest
