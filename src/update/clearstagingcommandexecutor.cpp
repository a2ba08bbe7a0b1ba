// CClearStagingDirectoryCommandExecutor: admission by request state and the
// clearing, with the relocation of a staging folder of the old install place.
#include "src/update/clearstagingcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/queuewalklock.h"
#include "common/src/stagingfolder.h"
#include "src/namespaces/stagingaccess.h"

#include <QDir>
#include <QFileInfo>

CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(bool autoMode, bool silent,
                                                                             CRISInterface& risInterface,
                                                                             bool internal, bool kestrelMode)
    : CCommandExecutor(autoMode, silent, m_risInterfaceCopy),
      m_risInterfaceCopy(risInterface),
      m_sharedInterface(risInterface),
      m_internal(internal),
      m_kestrelMode(kestrelMode)
{
}

CClearStagingDirectoryCommandExecutor::~CClearStagingDirectoryCommandExecutor() = default;

bool CClearStagingDirectoryCommandExecutor::isCommandAllowed()
{
    // The raw word for the refusal message, the value for the decision.
    const QString stateText = m_risInterfaceCopy.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    if (m_kestrelMode)
        return true;
    const RequestState state = parseRequestState(stateText);
    const bool busy =
        isAnyOf(state, {RequestState::Staging, RequestState::Installing, RequestState::InstalledPendingReboot});
    // Only a graph that is about to stage again may drop a staged bundle.
    const bool staged = !m_internal && state == RequestState::Staged;
    if (!busy && !staged)
        return true;
    printUserMessage(
        QStringLiteral("Current deploy status is %1. Staging directory cannot be cleared in this state").arg(stateText),
        true, true, MSG_INFO, 0);
    return false;
}

int CClearStagingDirectoryCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // Before the relocation is written: beside a walk nothing is changed.
    CQueueWalkLock stagingHold;
    if (!stagingaccess::holdForChange(stagingHold))
        return 1;
    // The clear applies the staging-folder rules itself.
    QString path = stagingaccess::valueToPrepare(m_risInterfaceCopy);
    OXU_LOG(LOG_INFO, QStringLiteral("Clearing staging directory %1").arg(path));

    if (stagingaccess::isOlderVersionsFolder(path)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Updating branded staging directory to debranded one"));
        path = QDir(CGlobal::g_engineTmpDir.absolutePath()).absoluteFilePath(STAGING_DIRECTORY_NAME);
        OXU_LOG(LOG_INFO, QStringLiteral("The new staging directory is: %1").arg(path));
        if (stagingaccess::setValue(m_sharedInterface, path) != 0)
            OXU_LOG(LOG_INFO, QStringLiteral("Failed to update the new staging directory in RIS"));
    }

    if (!QFileInfo::exists(path)) {
        printUserMessage(QStringLiteral("Clear staging: Staging directory %1 does not exist").arg(path), true, true,
                         MSG_ERROR, 0);
        return 0;
    }
    // Only a folder carrying the program's marker is ever emptied.
    CWalkStop stop;
    if (CStagingFolder::clear(path, &stop)) {
        printUserMessage(QStringLiteral("Cleared Staging directory"), true, true, MSG_INFO, 0);
        return 0;
    }
    printUserMessage(stagingaccess::clearFailedText(stop), true, true, MSG_ERROR, 0);
    return 1;
}
