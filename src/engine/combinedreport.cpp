/*
 * Reads the engine's combined dry-run report into a DryRunState and checks the staging directory
 * against it. readComponentsfromXML finds the single report, takes the components under
 * needs_install, drops the program's own package where it brings no gain, then branches: a stage
 * run adds component types, a verify run builds the exclusion list. The failed dependencies follow
 * if the report flags them. Component records are shared handles, so a member added through one
 * list shows in the others. removeCombinedReports and compareComponents work on the staging
 * directory alone and touch no DryRunState.
 */
#include "src/engine/combinedreport.h"

#include "common/src/engineworkfolder.h"
#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/engine/enginebuild.h"
#include "src/engine/enginehealthlog.h"
#include "src/engine/enginetrace.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kOwnPackage = QStringLiteral("Oxuwares");

// The member's kind is checked before gs is called, so a member that is missing or not a string
// reads as an empty string. Callers compare or search the result without a check of their own.
QString text(const QSharedPointer<CHIntent>& record, const QString& name)
{
    bool ok = false;
    HIntentMemberType kind;
    if (!record->memberKind(name, kind) || kind != STRING)
        return QString();
    return record->gs(name, ok);
}

// Changes the section it is given: "component" is made a list first, because ghl reads a list
// member and a report may hold just one component.
QList<QSharedPointer<CHIntent> > componentList(const QSharedPointer<CHIntent>& section)
{
    bool ok = false;
    section->changeBasicToList(QStringLiteral("component"));
    return section->ghl(QStringLiteral("component"), ok);
}

// The combined reports in an open folder: plain files only, never a link.
QStringList reportsAt(int folderFd, const QString& pattern)
{
    QStringList found;
    DIR* listing = openListing(folderFd);
    if (!listing)
        return found;
    // The name is matched before the file is examined, so fstatat runs for fitting names only.
    // AT_SYMLINK_NOFOLLOW makes it describe a link itself, which then fails the S_ISREG test.
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        struct stat st {};
        if (QDir::match(pattern, name) && ::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            found << name;
    }
    ::closedir(listing);
    return found;
}

// A folder that is missing or holds no fitting file gives an empty list, and that is what starts
// the offline fallback in readComponentsfromXML.
QStringList reportsIn(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList(QStringList{pattern}, QDir::Files);
}

// Copies the report's lower-case members into the names used for failed dependency records. The
// reason sits one level deeper, in failed_dependencies_list, and stays empty when that section is
// absent.
QSharedPointer<CHIntent> failedDependencyRecord(const QSharedPointer<CHIntent>& component)
{
    QSharedPointer<CHIntent> r(new CHIntent(QStringLiteral("FailedDependencyComponent")));
    r->addModifyMember(QStringLiteral("ComponentFileName"), text(component, QStringLiteral("filename")));
    r->addModifyMember(QStringLiteral("ComponentName"), text(component, QStringLiteral("name")));
    r->addModifyMember(QStringLiteral("VersionInBaseline"), text(component, QStringLiteral("version")));
    QString reason;
    bool ok = false;
    const QSharedPointer<CHIntent> list = component->gh(QStringLiteral("failed_dependencies_list"), ok);
    if (ok && list)
        reason = text(list, QStringLiteral("failed_dependency"));
    r->addModifyMember(QStringLiteral("ReasonForFailedDependency"), reason);
    return r;
}

// Joins two parts of the report by file name: the inventory section knows each type, the
// needs_install records do not. Without an inventory the table stays empty, no type is added, and
// the search for the own package still runs.
void readStageTypes(const QSharedPointer<CHIntent>& report, DryRunState& state, bool& selfUpdate,
                    QString& ownComponentName)
{
    QHash<QString, QString> types;
    bool ok = false;
    const QSharedPointer<CHIntent> inventory = report->gh(QStringLiteral("inventoryreport"), ok);
    if (!ok || !inventory) {
        OXU_LOG(LOG_INFO, QStringLiteral("There are no components in inventory report"));
    } else {
        for (const QSharedPointer<CHIntent>& c : componentList(inventory)) {
            HIntentMemberType kind;
            // Here kind is not looked at; the calls only test that both members exist, so no entry
            // is made for a half-filled record.
            if (c && c->memberKind(QStringLiteral("filename"), kind) &&
                c->memberKind(QStringLiteral("typeofcomponent"), kind))
                types.insert(text(c, QStringLiteral("filename")), text(c, QStringLiteral("typeofcomponent")));
        }
    }
    for (const QSharedPointer<CHIntent>& c : state.dryRunCompList) {
        const QString file = text(c, QStringLiteral("filename"));
        // A component the inventory does not know keeps its record as it was, rather than getting
        // an empty type.
        if (types.contains(file))
            c->addModifyMember(QStringLiteral("typeofcomponent"), types.value(file));
        // Only the first match counts, and a selfUpdate that is already true on entry skips the
        // search. The package is recognised by its name, but ownComponentName receives its file
        // name.
        if (!selfUpdate && text(c, QStringLiteral("name")).contains(kOwnPackage, Qt::CaseInsensitive)) {
            selfUpdate = true;
            ownComponentName = file;
        }
    }
}

void readFailedDependencies(const QSharedPointer<CHIntent>& report, const QString& path, DryRunState& state)
{
    const QSharedPointer<CHIntent> system =
        report->getTreePathHIntent(QStringList{QStringLiteral("faileddependencyreport"), QStringLiteral("system")});
    if (!system) {
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to read failed dependency components from report xml file %1").arg(path));
        return;
    }
    const QList<QSharedPointer<CHIntent> > failed = componentList(system);
    OXU_LOG(LOG_INFO, QStringLiteral("Reading %1 number of failed dependency components").arg(failed.size()));
    const QString signatureFailure = CHostSettings::text(HostKey::EngineSignatureFailureReason);
    for (const QSharedPointer<CHIntent>& c : failed) {
        if (!c)
            continue;
        const QSharedPointer<CHIntent> r = failedDependencyRecord(c);
        bool ok = false;
        // A component that failed its signature check goes into both lists, since the append below
        // is unconditional. The verification list is thus a subset of what this call adds to the
        // failed dependency list.
        if (r->gs(QStringLiteral("ReasonForFailedDependency"), ok).compare(signatureFailure, Qt::CaseInsensitive) == 0)
            state.verificationFailedCompList.append(r);
        state.failedDependencyCompList.append(r);
    }
}

}  // namespace

// Callers must look at the return code first: on the paths that return 1, nothingToInstall is not
// set and keeps the caller's value, while components is already cleared.
int readComponentsfromXML(DryRunState& state, const CombinedReportPlace& place,
                          QList<QSharedPointer<CHIntent> >& components, bool& selfUpdate, QString& ownComponentName,
                          bool& nothingToInstall, bool verifyMode)
{
    components.clear();
    const QString pattern = EngineBuild(place.debranded).combinedReportPattern();
    QString folder = place.stagingDir;
    QStringList found = reportsIn(folder, pattern);
    // The second folder is tried only offline and only when the staging directory has no report,
    // so reports from the two places are never counted together.
    if (place.offlineEnvironment && found.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("The combined report xml file was not found in default path checking in "
                                         "/tmp/ZQPUX/localhost path as well"));
        // Read only when it and every folder above it are the engine's
        // (root's) alone: then no one else can change what is read there.
        const QString own = engineworkfolder::reportFolder();
        QString why;
        const Fd ownFolder(engineworkfolder::openForUse(own, why));
        if (ownFolder.get() >= 0) {
            folder = own;
            found = reportsAt(ownFolder.get(), pattern);
        } else {
            OXU_LOG(LOG_WARN, QStringLiteral("The folder %1 is not used (%2); its reports are not used").arg(own, why));
        }
    }
    // Nothing here tells which of several reports belongs to this run, so two or more are refused
    // instead of taking the first.
    if (found.size() > 1) {
        OXU_LOG(LOG_ERROR, QStringLiteral("There are multiple reports found, Staging will fail."));
        return 1;
    }
    if (found.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("The combined report xml file does not exists in %1\n").arg(place.stagingDir));
        return 1;
    }
    const QString path = QDir(folder).absolutePath() + QLatin1Char('/') + found.first();
    if (!QFileInfo::exists(path)) {
        OXU_LOG(LOG_INFO, QStringLiteral("The combined report xml file does not exist"));
        return 1;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Reading the report xml file %1").arg(path));
    const QSharedPointer<CHIntent> report = CHIntent::toHIntentFromNormalXMLFile(path);
    if (!report) {
        OXU_LOG(LOG_INFO, QStringLiteral("Error in reading the mapping file %1").arg(path));
        return 1;
    }
    const QSharedPointer<CHIntent> needs = report->getTreePathHIntent(
        QStringList{QStringLiteral("updatetobeappliedreport"), QStringLiteral("system"), QStringLiteral("needs_install")});
    // A missing needs_install section differs from an empty one. Missing sets nothingToInstall and
    // returns before the dependency flags are read; a list that is empty, or emptied by
    // removeOXUComponents, leaves it false and goes on to the flags.
    if (!needs) {
        nothingToInstall = true;
        OXU_LOG(LOG_INFO, QStringLiteral("needs to install components is empty in the combined report"));
        return 0;
    }
    nothingToInstall = false;
    state.dryRunCompList = componentList(needs);
    // Must come before the copy into components below, so that both lists lack a dropped own
    // package.
    removeOXUComponents(state.dryRunCompList, place.sourcePath);
    if (state.dryRunCompList.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("There are no needs install components in the combined report"));
    } else {
        // The list is copied but its records are shared, so the types readStageTypes adds
        // afterwards reach the caller's components too.
        components = state.dryRunCompList;
        if (!verifyMode)
            readStageTypes(report, state, selfUpdate, ownComponentName);
        else
            VerificationFailedCompCheck(state, nothingToInstall);
    }
    // Read even when no component is left to install, because failed dependencies are reported in
    // their own section and must still be collected.
    const QSharedPointer<CHIntent> system =
        report->getTreePathHIntent(QStringList{QStringLiteral("updatetobeappliedreport"), QStringLiteral("system")});
    if (!system) {
        OXU_LOG(LOG_INFO, QStringLiteral("The content inside %1 tag is empty").arg(QStringLiteral("system")));
    } else {
        bool ok = false;
        state.failedDependencyCompFlag = system->gb(QStringLiteral("has_failed_dependencies"), ok);
        state.omittedCompFlag = system->gb(QStringLiteral("has_omitted_components"), ok);
    }
    if (state.failedDependencyCompFlag)
        readFailedDependencies(report, path, state);
    return 0;
}

// Scans for the first component whose name contains the own package name and decides on that one
// alone. With own packages at positions 1 and 3, position 1 is kept or removed and position 3 is
// not looked at.
void removeOXUComponents(QList<QSharedPointer<CHIntent> >& components, const QString& sourcePath)
{
    for (int i = 0; i < components.size(); ++i) {
        const QSharedPointer<CHIntent>& c = components.at(i);
        if (!c || !text(c, QStringLiteral("name")).contains(kOwnPackage, Qt::CaseInsensitive))
            continue;
        const QString version = text(c, QStringLiteral("version"));
        const QString file = text(c, QStringLiteral("filename"));
        // A higher version stays. An equal one stays only if a rewrite is requested for its file
        // in sourcePath, and a lower one goes.
        const bool keep = CGlobal::isHigherVersion(version) ||
                          (CGlobal::isOXUSameVersion(version) &&
                           CGlobal::isOXURewriteRequested(sourcePath + QLatin1Char('/') + file));
        if (!keep) {
            // c refers into the list and must not be used after this; the log line works from the
            // copied file name. Returning afterwards also means the shifted positions do not
            // matter.
            components.removeAt(i);
            logEngineHealth(
                QStringLiteral("Skipping OXU component[%1] to block rewrite to lower build number").arg(file));
        }
        return;  // only the first own package is examined
    }
}

// One component and several are handled differently. A single listed SATA package sets
// nothingToInstall; a single other package changes nothing. With three components of which one is
// listed, the other two file names go into exclusionList and nothingToInstall keeps its value.
bool VerificationFailedCompCheck(DryRunState& state, bool& nothingToInstall)
{
    const QStringList sata = CHostSettings::list(HostKey::EngineSataDriverPackages);
    if (state.dryRunCompList.size() == 1) {
        if (sata.contains(text(state.dryRunCompList.first(), QStringLiteral("filename")), Qt::CaseSensitive)) {
            OXU_LOG(LOG_INFO, QStringLiteral("SATA drivers are present "));
            nothingToInstall = true;
        }
    } else if (state.dryRunCompList.size() > 1) {
        for (const QSharedPointer<CHIntent>& c : state.dryRunCompList) {
            const QString file = text(c, QStringLiteral("filename"));
            if (!sata.contains(file, Qt::CaseSensitive))
                state.exclusionList.append(file);
        }
        OXU_LOG(LOG_INFO, QStringLiteral("names of needs_install field components %1")
                              .arg(state.exclusionList.join(QLatin1Char(','))));
    }
    return true;
}

void removeCombinedReports(const QString& stagingDir)
{
    // The leading wildcard covers the report names of both engine builds. Leftovers matter because
    // readComponentsfromXML refuses to choose between two matching reports.
    const QFileInfoList entries = QDir(stagingDir).entryInfoList(
        QStringList{QStringLiteral("*PUX_Combined_Report*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        OXU_LOG(LOG_INFO, QStringLiteral(" combined report files : %1 ").arg(name));
        // The name, not the entry's type, decides how it is removed: with "xml" or "csv" anywhere
        // in it, it is deleted as a file, otherwise as a folder. A failure is logged and the loop
        // goes on.
        if (name.contains(QLatin1String("xml"), Qt::CaseInsensitive) ||
            name.contains(QLatin1String("csv"), Qt::CaseInsensitive)) {
            if (CGlobal::deleteFile(e.absoluteFilePath()))
                OXU_LOG(LOG_INFO, QStringLiteral("combinedreport file is removed"));
            else
                OXU_LOG(LOG_INFO, QStringLiteral(" not able to remove combinedreport"));
        } else if (CGlobal::removeFolder(e.absoluteFilePath())) {
            OXU_LOG(LOG_INFO, QStringLiteral("combinedreport folder is removed"));
        } else {
            OXU_LOG(LOG_INFO, QStringLiteral(" not able to remove combinedreport folder"));
        }
    }
}

bool compareComponents(const CHIntent& inventory, const QString& stagingDir, const QStringList& exclusions)
{
    logEngineEntry("compareComponents");
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > list = inventory.ghl(QStringLiteral("ComponentInventory"), ok);
    // An unreadable or empty inventory counts as "missing", so the caller is not told that
    // everything is in place.
    if (list.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return true;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Getting component names from the system inventory"));
    // The directory is listed once, before the loop, so all names are checked against the same
    // snapshot.
    const QStringList entries = QDir(stagingDir).entryList();
    for (const QSharedPointer<CHIntent>& c : list) {
        const QString name = c ? text(c, QStringLiteral("ComponentFileName")) : QString();
        OXU_LOG(LOG_INFO, QStringLiteral("component names :%1\n").arg(name));
        if (exclusions.contains(name, Qt::CaseInsensitive)) {
            OXU_LOG(LOG_INFO, QStringLiteral("Skipping component since it is present in exclusion list\n"));
            continue;
        }
        // The first missing file settles the answer and later ones are not logged. A null record
        // has an empty name, which no directory entry matches.
        if (!entries.contains(name, Qt::CaseInsensitive)) {
            OXU_LOG(LOG_INFO, QStringLiteral("one or more components are missing in staging directory\n"));
            return true;
        }
    }
    OXU_LOG(LOG_INFO, QStringLiteral("all the components are present in staging directory\n"));
    return false;
}
