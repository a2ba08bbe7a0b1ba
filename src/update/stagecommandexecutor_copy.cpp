// CStageCommandExecutor: copies into the staging folder — the engine's main
// and remaining files, the components' signature files and, after the dry
// run, the applicable components one by one.
#include "src/update/stagecommandexecutor.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/update/stagecommandexecutor_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

QString joined(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// True when path or anything below it is a link: nothing of the bundle is
// copied through one (a link to a host file, a host folder or the folder
// itself).
bool holdsLink(const QString& path)
{
    // lstat describes the link itself; stat would follow it and report the target, and the test
    // for a link below could never succeed.
    struct stat st;
    // A path that is not there counts as holding no link. companionsHoldLink relies on this, since
    // it asks about the configuration folder without checking that the component has one.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return true;
    if (!S_ISDIR(st.st_mode))
        return false;
    // Hidden brings in the dot files and System the links whose target is missing; without them
    // such entries would go unseen.
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // Only real folders are entered, because a link has already returned above. A link that points
    // back up the tree can therefore not make the recursion endless.
    for (const QString& name : QDir(path).entryList(all)) {
        if (holdsLink(joined(path, name)))
            return true;
    }
    return false;
}

// The component's signature files and configuration folder as they lie in
// the bundle: a link among them fails the component's copy.
bool companionsHoldLink(const QString& sourceFolder, const QString& fileName, const QString& conf)
{
    if (fileName.contains(QLatin1String(".rpm"))) {
        const QString pattern = QString(fileName).replace(QLatin1String(".rpm"), QLatin1String("*.compsig"));
        // Wider than the plain file listing in copyCompsigFiles: a link to a folder or to nothing
        // is seen here as well, and it fails the component even though that copy would not list
        // it.
        const QDir::Filters all = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
        for (const QString& name : QDir(sourceFolder).entryList({pattern}, all)) {
            if (holdsLink(joined(sourceFolder, name)))
                return true;
        }
    }
    // Asked for every kind of package, also for those without signature files; a component with no
    // configuration folder passes.
    return holdsLink(joined(sourceFolder, conf));
}

// Turns a null record and an unreadable member alike into an empty string, so the callers have to
// test only for that.
QString member(const QSharedPointer<CHIntent>& record, const char* name)
{
    bool ok = false;
    const QString value = record ? record->gs(QLatin1String(name), ok) : QString();
    return ok ? value : QString();
}

}  // namespace

// Copies the signature files that belong to the named packages, whether a whole set after the
// download or a single one from copyApplicableComponents. Having none to copy counts as success;
// false means that the copy itself failed.
bool CStageCommandExecutor::copyCompsigFiles(QString sourceFolder, QString stagingFolder,
                                             QStringList componentFileNames)
{
    // a-1.0.x86_64.rpm is signed by a-1.0.x86_64*.compsig; other packages
    // (a .jbexe) carry no signature file of their own.
    QStringList patterns;
    for (const QString& name : componentFileNames) {
        // The * before the extension lets one package have several signature files: "a.rpm" gives
        // "a*.compsig", which matches "a.compsig" and "a_part1.compsig".
        if (name.contains(QLatin1String(".rpm")))
            patterns.append(QString(name).replace(QLatin1String(".rpm"), QLatin1String("*.compsig")));
    }
    // An empty filter list would list every file.
    if (patterns.isEmpty()
        || QDir(sourceFolder).entryList(patterns, QDir::Files | QDir::NoDotAndDotDot).isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("No components have compsig files"));
        return true;
    }
    return CGlobal::copyFolder(sourceFolder, stagingFolder, patterns, false, false, false, QStringList(), 0);
}

// Brings over what the signature and version checks need. A return of 1 means that an engine file
// copy failed and nothing has been reported yet; prepareEngine turns it into the right status. Any
// other nonzero value comes from a status update already made here.
int CStageCommandExecutor::copyRequiredFiles(QString sourceFolder, QString stagingFolder, bool debranded,
                                             QStringList engineFiles, QStringList restToolFiles)
{
    printUserMessage(QStringLiteral("Copying PUX files to %1...").arg(stagingFolder), true, true, MSG_INFO, 0);
    setGranularMessage(RC_COPYING_REQUIRED_FILES, QString(), true);
    // The same name list filters the bundle's top folder and its x64 folder, and x64 keeps its
    // place below the staging folder. The second copy starts only after the first has succeeded.
    if (!CGlobal::copyFolder(sourceFolder, stagingFolder, engineFiles, false, true, false, QStringList(),
                             stage::kBudgetMs)
        || !CGlobal::copyFolder(joined(sourceFolder, QStringLiteral("x64")),
                                joined(stagingFolder, QStringLiteral("x64")), engineFiles, false, true, false,
                                QStringList(), stage::kBudgetMs))
        return 1;
    OXU_LOG(LOG_INFO, QStringLiteral("Elapsed time = %1").arg(stage::elapsedMs()));

    // A missing hash file is found by the engine check that follows.
    const QString signatures = joined(sourceFolder, QStringLiteral("assets/signature"));
    // The hash and signature files leave assets/signature and land directly in the staging folder,
    // which is the folder that engineSignatureCheck hands to the verification.
    for (const char* name :
         {"pux_linux64.hash", "pux_linux64.compsig", "pux_aggr_linux64.hash", "pux_aggr_linux64.compsig"}) {
        const QString file = QLatin1String(name);
        if (QFileInfo(joined(signatures, file)).isFile())
            CGlobal::copyFile(joined(signatures, file), joined(stagingFolder, file), false);
    }
    // The rest tool files exist as a separate step for a debranded bundle only; otherwise the work
    // ends here.
    if (!debranded)
        return 0;
    if (!CGlobal::copyFolder(joined(sourceFolder, QStringLiteral("x64/rest")),
                             joined(stagingFolder, QStringLiteral("x64/rest")), restToolFiles, true, true, false,
                             QStringList(), stage::kBudgetMs)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Copying kelrest files to staging directory failed"));
        // This failure has its own wording, so it is reported on the spot and the resulting code
        // is handed up in place of the general 1.
        return updateRequestStatus(RequestState::StageFailed,
                                   QStringLiteral("kelrest files could not be copied to staging directory; Staging "
                                                  "Failed"),
                                   RC_FILE_COPY_ERROR, false);
    }
    return 0;
}

// Copies the files that can wait until prepareEngine has passed the signature and version checks.
// The return values follow copyRequiredFiles: 1 is a failure still to be reported, another nonzero
// value one that has been reported here.
int CStageCommandExecutor::copyRemainingFiles(QString sourceFolder, QString stagingFolder, bool debranded,
                                              QStringList fileNames)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Copying remaining PUX files to %1\n").arg(stagingFolder));
    if (!CGlobal::copyFolder(sourceFolder, stagingFolder, fileNames, false, true, false, QStringList(),
                             stage::kBudgetMs))
        return 1;
    if (!debranded)
        return 0;
    // No name filter is given, unlike in the rest tool copy: the driver folder is not picked over
    // by file name.
    if (!CGlobal::copyFolder(joined(sourceFolder, QStringLiteral("x64/chifdriver")),
                             joined(stagingFolder, QStringLiteral("x64/chifdriver")), QStringList(), true, true, false,
                             QStringList(), stage::kBudgetMs)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Copying chif driver files to staging directory failed"));
        return updateRequestStatus(RequestState::StageFailed,
                                   QStringLiteral("chif drivers could not be copied to staging directory; Staging "
                                                  "Failed"),
                                   RC_FILE_COPY_ERROR, false);
    }
    return 0;
}

// Stages the components one at a time and then one bundle description. RC_OK needs both every copy
// and the description to succeed; a failed copy ends the loop and gives RC_FILE_COPY_ERROR. Too
// little space gives RC_FAILURE before anything is copied.
RetCode CStageCommandExecutor::copyApplicableComponents(QList<QSharedPointer<CHIntent> >& components,
                                                        QString stagingFolder, QString sourceFolder,
                                                        QString ownComponentName, bool& isSelfUpdate,
                                                        bool& ownComponentAvailable)
{
    if (!checkFreeSpaceZqpuxComp(sourceFolder, components, stagingFolder))
        return RC_FAILURE;
    QStringList staged;
    bool copyFailed = false;
    // selfUpgradeCalculate may take records out of `components` meanwhile.
    const QList<QSharedPointer<CHIntent> > walk = components;
    for (const QSharedPointer<CHIntent>& record : walk) {
        const QString fileName = member(record, "filename");
        const QString displayName = member(record, "name");
        QString base = fileName;
        // Only .rpm is cut off: "a.x86_64.rpm" looks for "a.x86_64_conf", while "tool.jbexe" keeps
        // its extension and looks for "tool.jbexe_conf". The patterns in
        // removeInApplicableComponents match both forms.
        if (base.endsWith(QLatin1String(".rpm"), Qt::CaseInsensitive))
            base.chop(4);
        const QString conf = base + QStringLiteral("_conf");
        OXU_LOG(LOG_INFO,
                QStringLiteral("\tCopying %1 from %2 to %3 ").arg(fileName, sourceFolder, stagingFolder));
        // Looked at before the package is copied, so a component refused for its companions does
        // not leave its package behind. Without a file name there are no companions to ask about.
        const bool linked = !fileName.isEmpty() && companionsHoldLink(sourceFolder, fileName, conf);
        if (linked)
            OXU_LOG(LOG_ERROR, QStringLiteral("A link of the bundle is refused: %1 is not staged").arg(fileName));
        // The order of the tests matters: with an empty name the joined path would be the folder
        // itself, and a refused component must not reach copyFile.
        if (fileName.isEmpty() || linked
            || !CGlobal::copyFile(joined(sourceFolder, fileName), joined(stagingFolder, fileName), false)) {
            if (displayName.isEmpty()) {
                printUserMessage(QStringLiteral("Staging failed %1\n").arg(fileName), true, true, MSG_ERROR, 0);
                OXU_LOG(LOG_ERROR, QStringLiteral("Staging failed %1\n").arg(fileName));
            } else {
                printUserMessage(QStringLiteral("Staging failed %1 : %2").arg(fileName, displayName), true, true,
                                 MSG_ERROR, 0);
            }
            // Emptying the list keeps the message about staged components from going out after a
            // failure. The files copied before it stay in the staging folder.
            staged.clear();
            copyFailed = true;
            break;
        }
        const bool own = fileName.trimmed().compare(ownComponentName.trimmed(), Qt::CaseInsensitive) == 0;
        bool ownAllowed = false;
        // The package is already in the staging folder when selfUpgradeCalculate is given that
        // folder. It works on a copy of the name, so ownComponentName stays fit for the comparison
        // in later rounds.
        if (isSelfUpdate && own) {
            QString name = ownComponentName;
            ownAllowed = selfUpgradeCalculate(isSelfUpdate, name, components, stagingFolder, ownComponentAvailable);
        }
        // When isSelfUpdate is false the own component always ends here. Its package has been
        // copied, but it is not listed as staged and gets neither signature files nor
        // configuration folder.
        if (own && !ownAllowed)
            continue;
        printUserMessage(displayName.isEmpty() ? QStringLiteral("Staging %1").arg(fileName)
                                               : QStringLiteral("Staging %1 : %2").arg(fileName, displayName),
                         true, true, MSG_INFO, 0);
        staged.append(fileName);
        // A failure to copy the signature files or the configuration folder only gives a warning;
        // the component stays in the list and the loop goes on.
        if (copyCompsigFiles(sourceFolder, stagingFolder, QStringList{fileName}))
            OXU_LOG(LOG_INFO, QStringLiteral("Compsig file is copied successfully"));
        else
            OXU_LOG(LOG_WARN, QStringLiteral("Copy of compsig file failed"));
        if (QFileInfo(joined(sourceFolder, conf)).isDir()) {
            if (CGlobal::copyFolder(joined(sourceFolder, conf), joined(stagingFolder, conf), QStringList(), true,
                                    false, false, QStringList(), 0))
                OXU_LOG(LOG_INFO, QStringLiteral("Copied config directory %1\n").arg(conf));
            else
                OXU_LOG(LOG_WARN, QStringLiteral("Unable to copy config directory %1\n").arg(conf));
        }
    }
    if (!staged.isEmpty())
        setGranularMessage(RC_STAGE_COMPONENT, staged.join(QLatin1Char(',')), false);
    CGlobal::sleep(static_cast<int>(CHostSettings::number(HostKey::StageComponentCopyPause)));

    // Starts as a failure, so that only a description that was really copied can turn it into
    // RC_OK.
    RetCode result = RC_FILE_COPY_ERROR;
    // Sorted by name, so the choice does not depend on the order of the file system: of bp1.xml
    // and bp2.xml the first one is taken.
    const QStringList descriptions = QDir(sourceFolder).entryList(
        {QStringLiteral("bp*.xml")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    // Without a description the deploy has nothing to go by: a copy failure.
    const QString description = descriptions.isEmpty() ? QStringLiteral("bp*.xml") : descriptions.first();
    if (!descriptions.isEmpty()
        && CGlobal::copyFile(joined(sourceFolder, description), joined(stagingFolder, description), true)) {
        OXU_LOG(LOG_INFO,
                QStringLiteral("Successfully copied %1 file from swpackages to staging directory").arg(description));
        result = RC_OK;
    } else {
        OXU_LOG(LOG_ERROR,
                QStringLiteral("Could not copy the %1 file from swpackages to staging directory").arg(description));
    }
    // The description is copied even after a component has failed, so its success must not hide
    // that failure.
    return copyFailed ? RC_FILE_COPY_ERROR : result;
}
