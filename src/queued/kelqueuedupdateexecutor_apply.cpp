// CKELQueuedUpdateExecutor: applying one agent "ApplyUpdate" item (download,
// kind and own-package tests, configuration file, install) and the result-log
// tail. Called by the queue walk's handler of a pending agent item.
#include "src/queued/kelqueuedupdateexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"
#include "src/queued/install.h"
#include "src/queued/kelqueuedupdateexecutor_p.h"
#include "src/queued/kelupdatetask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace queuedwalk;

// Takes one agent item from its queue record to a finished result: reads the component entry,
// downloads the file into the staging folder, tests its kind, settles the program's own package by
// version, writes an optional configuration file and runs the install. Each refusal puts a state
// and message id into the patch record before it returns RC_QUEUE_ITEM_FAILED, so the caller has
// only to write that record. Order matters: the name is tested before it is joined to a path, and
// the configuration is in place before the install starts. The install log goes in full to a
// component log file, while the record gets only its tail.
QString CKELQueuedUpdateExecutor::getCompLogFor2048Bits(const QString& text)
{
    // Latin-1 gives one byte per character, so the cut below counts characters and can't split
    // one.
    QByteArray bytes = text.toLatin1();
    // The end of the log is kept, not the start: of 5000 bytes the first 2952 are dropped. 2048
    // counts bytes here, in spite of the method's name.
    if (bytes.size() > 2048)
        bytes = bytes.right(2048);
    const int zero = bytes.indexOf('\0');
    // Runs after the cut, so it looks for a zero byte only in the part that was kept; text after
    // the first one is dropped.
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(bytes);
}

// Returns RC_QUEUE_ITEM_FAILED for each refusal made here; otherwise the result comes from
// ownPackageDecided or installComponent. The refusals in this method also set m_failed, which
// makes runAgentCommand cancel a later reset item.
RetCode CKELQueuedUpdateExecutor::applyUpdateQueueItem(QSharedPointer<CHIntent> item, bool& selfUpdate, int timeoutMs)
{
    bool ok = false;
    const QSharedPointer<CHIntent> component = item ? item->gh(QStringLiteral("component"), ok) : QSharedPointer<CHIntent>();
    // A null item leaves ok false, so a missing item and a missing component entry end in the same
    // refusal.
    if (!ok || !component) {
        OXU_LOG(LOG_ERROR, QStringLiteral("%1 entry is NULL").arg(QStringLiteral("component")));
        setPatch(TASK_STATE_EXCEPTION, QStringLiteral("UpdateBadParameter"));
        m_failed = true;
        return RC_QUEUE_ITEM_FAILED;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Component Content  : %1").arg(CKELUpdateTask::loggableJson(*component)));
    if (!updatableByAgent(component)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Component state is set to %1, Component not to be updated by Agent")
                              .arg(QStringLiteral("Exception")));
        setPatch(TASK_STATE_EXCEPTION, QStringLiteral("UpdateBadParameter"));
        m_failed = true;
        return RC_QUEUE_ITEM_FAILED;
    }
    const QString fileName = text(component, "filename");
    const QString parametersText = text(component, "executionparameters");
    const QString uri = text(component, "componenturi");
    // The name is joined to the staging folder: only a plain name may be.
    if (!CKELUpdateTask::isPlainFileName(fileName)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Component file name is not a plain file name, refused"));
        setPatch(TASK_STATE_EXCEPTION, QStringLiteral("UpdateBadParameter"));
        m_failed = true;
        return RC_QUEUE_ITEM_FAILED;
    }
    printUserMessage(QStringLiteral("Downloading component %1 to staging directory").arg(fileName), true, true,
                     MSG_INFO, 7);
    const QString target = stagingPath(fileName);
    // The download has to be complete before the kind test, the version test and the install, as
    // the latter two work on the staged file.
    if (m_task->downloadComponent(fileName, target) != RC_OK) {
        printUserMessage(QStringLiteral("Downloading component %1 to staging directory failed").arg(fileName), true,
                         true, MSG_ERROR, 0);
        OXU_LOG(LOG_INFO, QStringLiteral("Component state is set to %1, Component download failed")
                              .arg(QStringLiteral("Exception")));
        // A failed download may leave part of a file under the final name; it is removed so that
        // it can't pass for a whole component. Failing to remove it is only logged, and the item's
        // result stays the same.
        if (QFileInfo::exists(target) && !QFile::remove(target))
            OXU_LOG(LOG_INFO, QStringLiteral("Failed to delete partially downloaded file %1").arg(target));
        setPatch(TASK_STATE_EXCEPTION, QStringLiteral("UpdateRepositoryUnavailable"));
        m_failed = true;
        return RC_QUEUE_ITEM_FAILED;
    }
    printUserMessage(QStringLiteral("Downloading component %1 to staging directory successful").arg(fileName), true,
                     true, MSG_INFO, 0);
    // The match is case-sensitive and may lie anywhere in the name: "tool.zip" goes on, "tool.rpm"
    // ends as UpdateInvalidOS.
    if (!fileName.contains(QLatin1String(".zip"))) {
        printUserMessage(QStringLiteral("The component is not a VMWARE component : %1").arg(fileName), true, true,
                         MSG_ERROR, 0);
        m_failed = true;
        if (CGlobal::gp_logger)
            CGlobal::gp_logger->postEventLog(QStringLiteral("%1 does not apply to VMWARE").arg(fileName), 0, QString(),
                                             false, 3, 1);
        setPatch(TASK_STATE_EXCEPTION, QStringLiteral("UpdateInvalidOS"));
        return RC_QUEUE_ITEM_FAILED;
    }
    const bool ownPackage = isOwnPackage(component);
    RetCode decided = RC_OK;
    // For any other package the version is not compared here. False from ownPackageDecided means
    // the bundle is newer and the normal install below still has to run.
    if (ownPackage && ownPackageDecided(component, fileName, selfUpdate, decided))
        return decided;
    QStringList parameters;
    if (parametersText.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Execution Parameters is empty"));
    } else {
        OXU_LOG(LOG_INFO, QStringLiteral("Execution Parameters is [%1]").arg(parametersText));
        // Splits at each single space and knows no quoting: "-a -b" gives two parameters, while
        // two spaces in a row give an empty one between them.
        parameters = parametersText.split(QLatin1Char(' '));
    }
    // Comes before the install so that the file is already there when the installer runs. It
    // returns nothing, since a bad configuration doesn't stop the item.
    applyComponentConfiguration(component);
    return installComponent(fileName, parameters, ownPackage, selfUpdate, timeoutMs);
}

// The program's own package is installed only when newer. True when the item
// is decided without an install: its result is then in the record and result.
bool CKELQueuedUpdateExecutor::ownPackageDecided(const QSharedPointer<CHIntent>& component, const QString& fileName,
                                                 bool& selfUpdate, RetCode& result)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Self Update is detected"));
    const QString available = text(component, "version").simplified();
    // The installed version is a literal in the code, not read from the host, so the upgrade test
    // is only as current as this text.
    const QString installed = QStringLiteral("2019.12.01");
    OXU_LOG(LOG_INFO, QStringLiteral("Available version is %1 and Installed version is %2.").arg(available, installed));
    // The staging folder and file name are passed too, because the test may need the build from
    // the downloaded bundle, not just the two version texts.
    const UpgradeTest test = checkForUpgrade(available, installed, m_stagingDir, fileName);
    selfUpdate = false;
    if (test == UPGRADE_NEWER) {
        // Stored before the install starts; installComponent sets it back to false when the
        // install of the own package fails.
        risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), true);
        return false;
    }
    if (test == UPGRADE_TEST_FAILED) {
        // An unreadable bundle build proves nothing: the item failed, it is not up to date.
        OXU_LOG(LOG_ERROR, QStringLiteral("Component state to be set to %1").arg(QStringLiteral("Exception")));
        setPatch(TASK_STATE_EXCEPTION, QStringLiteral("UpdateFailed"));
        result = RC_QUEUE_ITEM_FAILED;
        return true;
    }
    const QString upToDate = QStringLiteral("Component (%1) is already up to date. skipping the update").arg(fileName);
    // Not newer counts as success: the item ends Complete with AlreadyUpToDate and RC_OK, so the
    // walk isn't stopped by it.
    setPatch(TASK_STATE_COMPLETE, QStringLiteral("AlreadyUpToDate"), upToDate);
    OXU_LOG(LOG_INFO, QStringLiteral("Component state to be set to %1").arg(QStringLiteral("Complete")));
    OXU_LOG(LOG_INFO, QStringLiteral("Component results set to %1").arg(QStringLiteral("AlreadyUpToDate")));
    printUserMessage(upToDate, true, true, MSG_INFO, 0);
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postEventLog(upToDate, 101, QStringLiteral("Application Log"), true, 3, 1);
    result = RC_OK;
    return true;
}

// A configuration that cannot be decoded, parsed or written is logged; the
// install goes on.
void CKELQueuedUpdateExecutor::applyComponentConfiguration(const QSharedPointer<CHIntent>& component)
{
    const QString configuration = text(component, "configuration");
    if (configuration.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Component configuration is empty"));
    } else {
        // The decoded bytes are cut at the first zero byte, so padding behind the JSON text
        // doesn't reach the parser.
        QByteArray decoded = QByteArray::fromBase64(configuration.toUtf8());
        const int zero = decoded.indexOf('\0');
        if (zero >= 0)
            decoded.truncate(zero);
        const QSharedPointer<CHIntent> config = CHIntent::toHIntentFromJson(QString::fromLatin1(decoded));
        if (!config) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Component configuration data can not be converted to JSON data"));
        } else if (!sameText(text(config, "Type"), "File")) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Only file variable type is supported for component configuration"));
        } else if (!generateComponentConfigFile(config)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Component Configuration file generation failed."));
        }
    }
}

// The install and its result in the record.
RetCode CKELQueuedUpdateExecutor::installComponent(const QString& fileName, const QStringList& parameters,
                                                   bool ownPackage, bool& selfUpdate, int timeoutMs)
{
    printUserMessage(QStringLiteral("Deploying component (%1) with parameters (%2)")
                         .arg(fileName, parameters.join(QLatin1Char(' '))),
                     true, true, MSG_INFO, 7);
    QString logText;
    // The install leaves this as it stands when the download holds no usable
    // payload: such a component is not an offline bundle.
    QString messageId = QStringLiteral("UpdateInvalidOS");
    long long processId = 0;
    // The installer runs as root from the staging folder: only from one that
    // no one else could have changed since the download.
    if (CStagingFolder::checkForUse(m_stagingDir) != CStagingFolder::Outcome::Ready) {
        setPatch(TASK_STATE_EXCEPTION, QStringLiteral("UpdateFailed"),
                 QStringLiteral("The staging directory cannot be used"));
        selfUpdate = false;
        return RC_QUEUE_ITEM_FAILED;
    }
    // Fills logText and messageId, which the record, the log file and the reboot test below all
    // depend on.
    const int rc = m_install->deployVMwareComponent(m_stagingDir, fileName, parameters, selfUpdate, logText, messageId,
                                                    processId, timeoutMs);
    const eTaskState state = convertRetCodeState(static_cast<RetCode>(rc));
    // The record takes only the log's tail; generateComponentLogFile below gets the whole text.
    setPatch(state, messageId, getCompLogFor2048Bits(logText));
    OXU_LOG(LOG_INFO,
            QStringLiteral("Component state to be set to %1").arg(CKELUpdateTask::getStringFromTaskState(state)));
    OXU_LOG(LOG_INFO, QStringLiteral("Component results set to %1").arg(messageId));
    if (CInstall::generateComponentLogFile(fileName, logText) == 1)
        OXU_LOG(LOG_WARN, QStringLiteral("Writing component log failed for component %1").arg(fileName));
    // The flag is only raised here, never lowered, so a reboot asked for by an earlier component
    // survives a later one that needs none.
    if (!m_rebootRequired && messageId.contains(QLatin1String("SystemResetRequired"), Qt::CaseInsensitive))
        m_rebootRequired = true;
    printUserMessage(QStringLiteral("Component (%1) deployment completed with (%2)").arg(fileName, messageId), true,
                     true, MSG_INFO, 7);
    // Only a failed install of the own package takes the stored flag back. After another result it
    // stays set, and a later run may find this item InProgress and finish it through
    // completeSelfUpdate.
    if (rc == RC_QUEUE_ITEM_FAILED && ownPackage) {
        OXU_LOG(LOG_INFO, QStringLiteral("Setting isselfupdate flag to false as OXU component went into exception state"));
        risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    }
    selfUpdate = false;
    return static_cast<RetCode>(rc);
}

// Writes Content to the path in FileName, replacing what was there. False means no record, no
// path, no folder or no open file; empty content is no failure and gives an empty file.
bool CKELQueuedUpdateExecutor::generateComponentConfigFile(QSharedPointer<CHIntent> config)
{
    if (!config)
        return false;
    const QString path = text(config, "FileName");
    const QString content = text(config, "Content");
    if (path.isEmpty())
        return false;
    // Removing first makes the open below create a new file: a link at this path is replaced, not
    // written through. The result is ignored because having no earlier file is normal.
    QFile::remove(path);
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also creates missing parent folders, so the path may lie several levels below an
    // existing one.
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        OXU_LOG(LOG_ERROR,
                QStringLiteral("Unable to create directory for generating component configuration files %1").arg(path));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to open component configuration file for edit %1.").arg(path));
        return false;
    }
    file.write(content.toUtf8());
    file.close();
    return true;
}

