// CKELQueuedUpdateExecutor: whether a queue component of the program's own
// package is newer than the running program.
#include "src/queued/kelqueuedupdateexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "src/namespaces/risinterface.h"
#include "src/queued/install.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// Decides in two stages whether an offered package should replace the running program.
// checkForUpgrade compares the first three version parts as numbers and answers at once when one
// differs. Only a tie leads on to checkForESXiUpgrade, which runs an outside tool on the bundle
// and compares the build number it reports with the one compiled in here. A test that could not be
// carried out has an answer of its own, so a caller can tell it from a package that is not newer.
const int kCurrentBuild = 83;

// The list has exactly three entries whatever the text holds, which lets checkForUpgrade index
// both lists without a size check. "4.2" gives 4, 2, 0, and a fourth part is ignored.
QList<int> threeParts(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    QList<int> out;
    // A missing part reads 0, like one that is not a number.
    for (int i = 0; i < 3; ++i)
        out.append(i < parts.size() ? parts[i].toInt() : 0);
    return out;
}

}  // namespace

CKELQueuedUpdateExecutor::UpgradeTest CKELQueuedUpdateExecutor::checkForUpgrade(const QString& available,
                                                                              const QString& installed,
                                                                              QString folder, QString fileName)
{
    const QList<int> a = threeParts(available);
    const QList<int> b = threeParts(installed);
    // The leftmost part that differs decides. 4.10.0 offered against 4.9.5 is newer because 10 is
    // above 9 as a number, although it would sort lower as text.
    for (int i = 0; i < 3; ++i) {
        if (b[i] < a[i])
            return UPGRADE_NEWER;
        if (b[i] > a[i])
            return UPGRADE_NOT_NEWER;
    }
    const UpgradeTest result = checkForESXiUpgrade(folder, fileName);
    CGlobal::resetOXURewriteFlag();
    return result;
}

CKELQueuedUpdateExecutor::UpgradeTest CKELQueuedUpdateExecutor::checkForESXiUpgrade(QString folder, QString fileName)
{
    // The bundle is read, and the tool's output kept, only in a staging folder
    // no one else could have changed.
    if (CStagingFolder::checkForUse(folder) != CStagingFolder::Outcome::Ready)
        return UPGRADE_TEST_FAILED;
    m_install->getOfflineBundleZip(fileName, folder);
    OXU_LOG(LOG_INFO, QStringLiteral("component name and component path are %1, %2").arg(fileName, folder));
    // An absolute path: the processor's names never read as options.
    const QString bundle = QDir(folder).absoluteFilePath(fileName);
    const QString program = CHostSettings::text(HostKey::EsxcliCommand);
    const QStringList args{QStringLiteral("software"), QStringLiteral("sources"), QStringLiteral("vib"),
                           QStringLiteral("get"),      QStringLiteral("-d"),      bundle,
                           QStringLiteral("-n"),       QStringLiteral("oxu")};
    const QString commandText = program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
    OXU_LOG(LOG_INFO, QStringLiteral("Executing the command (%1)").arg(commandText));
    QByteArray output;
    const int rc = CGlobal::executeProgram(commandText, program, args, false, &output, false, true);
    // Written before the exit code is tested, so the output of a failed run is kept too. A log
    // that cannot be opened does not change the answer.
    QFile log(QDir(folder).absoluteFilePath(QStringLiteral("oxubuildversion.log")));
    if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log.write(output);
        log.close();
    }
    if (rc != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to execute the command is : [%1]").arg(commandText));
        return UPGRADE_TEST_FAILED;
    }
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Version: *(.+)")).match(QString::fromLocal8Bit(output));
    if (!m.hasMatch()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Could not find version field in the command output"));
        return UPGRADE_TEST_FAILED;
    }
    const QString line = m.captured(1).section(QLatin1Char('\n'), 0, 0).trimmed();
    const QStringList pieces = line.split(QLatin1Char('-'));
    // "4.2.0-84" splits into "4.2.0" and "84", and 84 is above 83, so the package is newer.
    // Without a dash, or with a second piece that is not a whole number, the build is 0 and the
    // package counts as not newer.
    const int build = pieces.size() > 1 ? pieces[1].toInt() : 0;
    OXU_LOG(LOG_INFO,
            QStringLiteral("Available build number is %1 and current build number is %2").arg(build).arg(kCurrentBuild));
    return kCurrentBuild < build ? UPGRADE_NEWER : UPGRADE_NOT_NEWER;
}
