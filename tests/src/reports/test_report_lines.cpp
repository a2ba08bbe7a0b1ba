// The report's line form and where its lines go: the 40/40 columns, whole
// long texts, the separator, the status record's field kinds, and the report
// file that replaces its content and keeps the console quiet.
#include "tests/src/reports/reports_fixture.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace oxutest;

namespace {

class ReportLinesTest : public ReportTest {};

TEST(ReportLineForm, LabelAndValueArePaddedToFortyAndLongTextsStayWhole)
{
    const QString dots29(29, QLatin1Char('.'));
    const QString forty(40, QLatin1Char('v'));
    const QString fortyOne(41, QLatin1Char('w'));
    const QString longLabel(45, QLatin1Char('L'));
    struct Case {
        const char* what;
        QString label, value, expected;
    } cases[] = {
        {"short label and value", "Task Status", "Deploy:Idle",
         "Task Status" + dots29 + ": " + QStringLiteral("Deploy:Idle").leftJustified(40, ' ')},
        {"empty value gives 40 blanks", "Task Status", "", "Task Status" + dots29 + ": " + QString(40, ' ')},
        {"value of exactly 40 has no blank after it", "Task Status", forty, "Task Status" + dots29 + ": " + forty},
        {"longer value printed whole", "Task Status", fortyOne, "Task Status" + dots29 + ": " + fortyOne},
        {"label of 40 or more is not cut", longLabel, "x", longLabel + ": " + QStringLiteral("x").leftJustified(40)},
        {"a placeholder in the value stays", "Baseline URI", "http://h/%1%2",
         QStringLiteral("Baseline URI").leftJustified(40, '.') + ": " + QStringLiteral("http://h/%1%2").leftJustified(40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, CZQToolsReport::formatOneLine(c.label, c.value));
    }
}

TEST_F(ReportLinesTest, ConsoleLinesCarryTheSeparatorAndTheStatusRecordsKinds)
{
    CRISInterface& r = make();
    CZQToolsReport rep(r, *kel, QString(), false);
    rep.statusRecord()->addModifyMember(QStringLiteral("Polling Interval In Minutes"), 5);
    rep.statusRecord()->addModifyMember(QStringLiteral("EnableKelQueuedUpdates"), true);
    const QStringList out = printed([&] {
        rep.displayOneLine("Task Status", "Deploy:Idle", true);
        rep.displayOneLineComponentReport("Polling Interval In Minutes");
        rep.displayOneLineComponentReport("EnableKelQueuedUpdates");
        rep.displayOneLineComponentReport("Force Deploy");
        rep.displayOneLineComponentReport("Kel CAC Strict Mode");
    });
    EXPECT_EQ((QStringList{"--------------------", line("Task Status", "Deploy:Idle"),
                           line("Polling Interval In Minutes", "5"), line("EnableKelQueuedUpdates", "true"),
                           line("Force Deploy", "No"), line("Kel CAC Strict Mode", "")}),
              out);
}

// The report file is made new and renamed into place: an older report, a
// link someone put there or another user's file in its place is replaced,
// and what a link pointed at is never written.
TEST_F(ReportLinesTest, AFileReportReplacesTheFileAndPrintsNothing)
{
    const QString file = sandbox->path(QStringLiteral("oxu_deploy_results.txt"));
    const QString target = sandbox->path(QStringLiteral("root-only.txt"));
    const QByteArray older("an older report that is longer than the new one\n");
    auto writeOlder = [&](const QString& path) {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write(older);
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"an older report", [&] { writeOlder(file); }},
        {"a link to another file", [&] { writeOlder(target); ASSERT_TRUE(QFile::link(target, file)); }},
        {"another user's file",
         [&] { writeOlder(file); ASSERT_EQ(0, ::chown(QFile::encodeName(file).constData(), 65534, 65534)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file);
        c.arrange();
        CRISInterface& r = make();
        const QStringList console = printed([&] {
            CZQToolsReport rep(r, *kel, file, true);
            rep.printReportMessage(QStringLiteral("Grüße"));
            rep.displayOneLine("Task Status", "Deploy:Activated", false);
        });
        EXPECT_TRUE(console.isEmpty()) << console.join('\n').toStdString();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QStringLiteral("Grüße\n%1\n").arg(line("Task Status", "Deploy:Activated")).toUtf8(), f.readAll());
        struct stat st {};
        ASSERT_EQ(0, ::lstat(QFile::encodeName(file).constData(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(::geteuid(), st.st_uid);
        if (QFile::exists(target)) {
            QFile t(target);
            ASSERT_TRUE(t.open(QIODevice::ReadOnly));
            EXPECT_EQ(older, t.readAll());
        }
    }
}

TEST_F(ReportLinesTest, AFileThatCannotBeOpenedDropsEveryLineAndLogsWhy)
{
    const QString file = sandbox->path(QStringLiteral("missing/oxu_deploy_results.txt"));
    CRISInterface& r = make();
    const QStringList console = printed([&] {
        CZQToolsReport rep(r, *kel, file, true);
        rep.displayOneLine("Task Status", "Deploy:Activated", true);
    });
    EXPECT_TRUE(console.isEmpty());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, QStringLiteral("Failed to open %1 for writing").arg(file)));
}

}  // namespace
