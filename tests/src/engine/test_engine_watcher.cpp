// The engine-progress watcher: the node and baseline decisions on successive
// readings, the choice of a report that is new for the run, and its stop; and
// a whole run in which fakepux rewrites its execution-details report.
#include "common/src/global.h"
#include "intent/hintent.h"
#include "src/engine/enginerun.h"
#include "src/engine/engineinput.h"
#include "src/engine/granularupdate.h"
#include "tests/src/engine/engine_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

using enginetest::EngineTest;

namespace {

struct Posts {
    QMutex lock;
    QStringList seen;  // "code|args"
    EngineProgressPost hook()
    {
        return [this](const QString& code, const QString& args) {
            QMutexLocker guard(&lock);
            seen << code + QLatin1Char('|') + args;
        };
    }
    QStringList taken()
    {
        QMutexLocker guard(&lock);
        return seen;
    }
};

QByteArray report(const char* nodeCode, const char* nodeArgs, const char* baselineCode)
{
    QByteArray xml = "<executiondetails>";
    if (nodeCode) {
        xml += QByteArray("<noderesults><node><name>localhost</name><status_code>") + nodeCode + "</status_code>";
        if (nodeArgs)
            xml += QByteArray("<status_args>") + nodeArgs + "</status_args>";
        xml += "</node></noderesults>";
    }
    if (baselineCode)
        xml += QByteArray("<baselineresults><baseline><status_code>") + baselineCode + "</status_code></baseline></baselineresults>";
    return xml + "</executiondetails>";
}

}  // namespace

TEST(EngineWatcher, ReadingsPostOnlyWhatIsNew)
{
    Posts posts;
    CPuxGranularUpdate watcher(QStringList(), posts.hook());
    const struct {
        QByteArray xml;
        QStringList expected;  // posts of this reading
    } readings[] = {
        {report("", nullptr, "B.Started"), {"B.Started|"}},  // an empty node code is nothing new
        {report("N.Deploying", nullptr, "B.Started"), {"N.Deploying|"}},
        {report("N.Deploying", nullptr, "B.Running"), {"B.Running|"}},  // node unchanged: baseline looked at
        {report("N.Deploying", "a,b", "B.Running"), {"N.Deploying|a,b"}},
        {report("N.Deploying", "a,b", "B.Running"), {}},
        {report("Reg.Msg.DeploymentCompleted", "c1", "B.Done"), {"Reg.Msg.ComponentDeploymentInProgress|c1"}},
        // The stored code is the rewritten one: the same reading counts as a new code, posts nothing.
        {report("Reg.Msg.DeploymentCompleted", "c1", "B.Done"), {}},
        {report("Reg.Msg.DeploymentCompleted", "c1", "B.Done"), {"B.Done|"}},
        {report("DeploymentCompleted", "c2", "B.Done"), {"ComponentDeploymentInProgress|c2"}},
        {report("x.deploymentcompleted", "c3", "B.Done"), {"x.deploymentcompleted|c3"}},
        {report("N.Other", "c3", "B.Done"), {"N.Other|c3"}},
        {report("N.Alone", nullptr, "B.Done"), {"N.Alone|"}},
    };
    int n = 0;
    for (const auto& r : readings) {
        const int before = posts.taken().size();
        const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromNormalXML(QString::fromUtf8(r.xml));
        ASSERT_TRUE(tree);
        if (!watcher.setNodeStatus(tree))
            watcher.setBaselineStatus(tree);
        EXPECT_EQ(posts.taken().mid(before), r.expected) << "reading " << n;
        ++n;
    }
}

TEST(EngineWatcher, TwoNodesCountAsNoNodeSection)
{
    Posts posts;
    CPuxGranularUpdate watcher(QStringList(), posts.hook());
    const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromNormalXML(QStringLiteral(
        "<r><noderesults><node><status_code>A</status_code></node><node><status_code>B</status_code></node>"
        "</noderesults><baselineresults><baseline><status_code>Base</status_code></baseline></baselineresults></r>"));
    ASSERT_TRUE(tree);
    EXPECT_FALSE(watcher.setNodeStatus(tree));
    EXPECT_TRUE(watcher.setBaselineStatus(tree));
    EXPECT_EQ(posts.taken(), QStringList{"Base|"});
}

TEST_F(EngineTest, WatcherChoosesOnlyANewReportAndStopsWithinAPoll)
{
    const QString folder = CHostSettings::text(HostKey::EngineExecutionDetailsFolder);
    QDir().mkpath(folder);
    const QString old = folder + "/PUX_Execution_Details_old.xml";
    writeFile(old, report("N.Old", nullptr, nullptr));
    Posts posts;
    CPuxGranularUpdate watcher(QStringList{"PUX_Execution_Details_old.xml"}, posts.hook());
    watcher.start();
    // The old report is the newest and is modified, yet it is never chosen.
    CGlobal::sleep(150);
    setModified(old, 5);
    CGlobal::sleep(150);
    EXPECT_TRUE(watcher.watchedFile().isEmpty());

    const QString fresh = folder + "/PUX_Execution_Details_new.xml";
    writeFile(fresh, report("N.New", nullptr, nullptr));
    setModified(fresh, 10);
    for (int i = 0; i < 100 && watcher.watchedFile().isEmpty(); ++i)
        CGlobal::sleep(20);
    EXPECT_EQ(watcher.watchedFile(), fresh);
    // A last change just before the stop is still posted by the final check.
    writeFile(fresh, report("N.Last", nullptr, nullptr));
    setModified(fresh, 20);
    watcher.StopFileWatcher();
    EXPECT_TRUE(watcher.wait(5000));
    EXPECT_EQ(posts.taken().value(posts.taken().size() - 1), QStringLiteral("N.Last|"));
    EXPECT_FALSE(posts.taken().contains("N.Old|"));
}

TEST_F(EngineTest, WatcherPostsWhatFakepuxWritesDuringARun)
{
    makeTree(false);
    const QString folder = CHostSettings::text(HostKey::EngineExecutionDetailsFolder);
    QDir().mkpath(folder);
    writeFile(staging + "/x64/s1.xml", report("Node.Started", nullptr, "Base.Started"));
    writeFile(staging + "/x64/s2.xml", report("Node.Deploying", "comp1.rpm", "Base.Started"));
    writeFile(staging + "/x64/s3.xml", report("Node.Deploying", "comp1.rpm", "Base.Finished"));
    scenario("exit=0\nexecution_details_dir=" + folder + "\nexecution_steps=s1.xml,s2.xml,s3.xml\nstep_ms=400");
    EngineInputOptions o;
    o.mode = "Deploy";
    o.stagingDir = staging;
    Posts posts;
    EngineRun run;
    ASSERT_NO_FATAL_FAILURE(prepareRun(o, run));
    run.post = posts.hook();
    EXPECT_EQ(runZQPUX(run), RC_ENGINE_SUCCESS);
    EXPECT_EQ(posts.taken(), (QStringList{"Node.Started|", "Node.Deploying|comp1.rpm", "Base.Finished|"}));
}
