// The queue walk's records in the work folder: what is kept is read back
// exactly, only for the item it names, and a record that cannot be told
// apart from its value is not kept.
#include "tests/support/workfolder_test.h"

#include "common/src/global.h"
#include "intent/hintent.h"
#include "src/queued/walkrecords.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace oxutest;

const QString kItem = QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/3/");

class WalkRecordsTest : public WorkFolderTest {};

TEST_F(WalkRecordsTest, AKeptResultIsReadBackExactlyForItsItemOnly)
{
    const QString logs[] = {QStringLiteral("!OXU!"), QStringLiteral("line one\nline two\r\n\t\"quoted\" \\ back"),
                            QString::fromUtf8("f\xc3\xbcr das Ger\xc3\xa4t \xe2\x9c\x93"), QString(2048, QLatin1Char('x'))};
    for (const QString& log : logs) {
        SCOPED_TRACE(log.left(40).toStdString());
        CHIntent patch;
        patch.amm(QStringLiteral("State"), QStringLiteral("Complete"));
        patch.amm(QStringLiteral("ResultLog"), log);
        QSharedPointer<CHIntent> result(new CHIntent());
        result->amm(QStringLiteral("MessageId"), QStringLiteral("SuccessFeedback"));
        patch.amm(QStringLiteral("Result"), result, false);
        ASSERT_TRUE(walkrecords::keepOutcome(kItem, patch));

        const QSharedPointer<CHIntent> back = walkrecords::keptOutcome(kItem);
        ASSERT_TRUE(back);
        bool ok = false;
        EXPECT_EQ("Complete", back->gs(QStringLiteral("State"), ok));
        EXPECT_EQ(log, back->gs(QStringLiteral("ResultLog"), ok));
        const QSharedPointer<CHIntent> id = back->gh(QStringLiteral("Result"), ok);
        ASSERT_TRUE(id);
        EXPECT_EQ("SuccessFeedback", id->gs(QStringLiteral("MessageId"), ok));
        EXPECT_FALSE(walkrecords::keptOutcome(QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/30/")));
    }
    // Only the program's user reads it.
    struct stat st {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("item.outcome")))
                            .constData(),
                        &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    walkrecords::forgetOutcome();
    EXPECT_FALSE(walkrecords::keptOutcome(kItem));
}

TEST_F(WalkRecordsTest, TheBootTimeOfATakenResetCountsOnlyForThatItem)
{
    const QDateTime boot = QDateTime::fromSecsSinceEpoch(1766000000);
    ASSERT_TRUE(walkrecords::keepResetTaken(kItem, boot));
    EXPECT_EQ(boot, walkrecords::resetTakenBoot(kItem));
    EXPECT_FALSE(walkrecords::resetTakenBoot(kItem + QStringLiteral("x")).isValid());
    // A uri with a line end, or no boot time, is not kept.
    EXPECT_FALSE(walkrecords::keepResetTaken(QStringLiteral("/a\n1766000000"), boot));
    EXPECT_FALSE(walkrecords::keepResetTaken(kItem, QDateTime()));
    EXPECT_EQ(boot, walkrecords::resetTakenBoot(kItem));
    // Whether a reset was asked on that boot is kept beside it; a record
    // without the word is one of a reset not asked yet.
    bool asked = true;
    EXPECT_EQ(boot, walkrecords::resetTakenBoot(kItem, &asked));
    EXPECT_FALSE(asked);
    ASSERT_TRUE(walkrecords::keepResetTaken(kItem, boot, true));
    EXPECT_EQ(boot, walkrecords::resetTakenBoot(kItem, &asked));
    EXPECT_TRUE(asked);
    walkrecords::forgetResetTaken();
    EXPECT_FALSE(walkrecords::resetTakenBoot(kItem).isValid());
}

}  // namespace
