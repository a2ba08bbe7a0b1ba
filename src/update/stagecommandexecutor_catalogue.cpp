// CStageCommandExecutor: which component files of the bundle reach the
// staging folder. The self-discovery list comes from the bundle's catalogue,
// reconciled with the files really in the bundle folder; the download copies
// the chosen files; after the dry run the inapplicable ones go again.
#include "src/update/stagecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/db/dbconnection.h"
#include "intent/db/dbstatement.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"
#include "src/update/stagecommandexecutor_p.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Key-path tags of the firmware components that the engine discovers itself.
const char* const kDeviceTags[] = {"QLOGIC", "EMULEX",   "BROCADE", "NIC",    "INTEL_NIC", "NETXEN_NIC", "TAPE",
                                   "SEP",    "BPM",      "broadcom", "sashba", "lom",       "legacy",     "sactrl"};

QString selectionQuery()
{
    QStringList tags;
    // Each tag becomes one LIKE term: TAPE gives '%:TAPE%', so a tag counts only directly after a
    // colon. An underscore is a wildcard for one character in LIKE, so the one in INTEL_NIC
    // matches any character there.
    for (const char* tag : kDeviceTags)
        tags << QStringLiteral("k.sw_key_expected_path_h_STRING LIKE '%:%1%'").arg(QLatin1String(tag));
    // The tag terms are joined with OR and stand in brackets of their own. AND binds tighter than
    // OR in SQL, so without them "firmware" would be demanded of the first tag alone.
    return QStringLiteral(
               "SELECT DISTINCT c.component_file_name_h_STRING FROM CComponent c JOIN CSWKey k "
               "ON c.h_id_h_LONGLONG = k.attachable_id_h_LONGLONG "
               "WHERE (c.component_file_name_h_STRING LIKE '%.rpm' OR c.component_file_name_h_STRING LIKE '%.jbexe') "
               "AND (k.sw_key_expected_path_h_STRING LIKE '%:sd:%' OR (k.sw_key_expected_path_h_STRING LIKE "
               "'%firmware%' AND (%1)))")
        .arg(tags.join(QStringLiteral(" OR ")));
}

// Names every package that the catalogue knows, with no condition on the key path.
// getSelfDiscoveryComponentList needs it to tell a package that was known and not selected from
// one the catalogue has never heard of.
const char kCatalogueQuery[] =
    "SELECT DISTINCT component_file_name_h_STRING FROM CComponent "
    "WHERE component_file_name_h_STRING LIKE '%.rpm' OR component_file_name_h_STRING LIKE '%.jbexe'";

// Column 0 of every row that reads and is not empty; false when the statement
// could not be made or run. The statement is released on every path.
bool readNames(CDBConnection& db, const QString& sql, QStringList& names)
{
    CDBStatement* statement = db.createStatement(sql);
    // The destructor runs at each return below, so no branch has to release the statement itself.
    // It holds a reference to the pointer because deleteStatement takes the pointer's address, and
    // the null test covers a statement that was never made.
    struct Release {
        CDBConnection& db;
        CDBStatement*& statement;
        ~Release()
        {
            if (statement)
                db.deleteStatement(&statement);
        }
    } release{db, statement};
    if (!statement) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to create query statement."));
        return false;
    }
    if (!statement->execute()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to execute the statement: %1").arg(sql));
        return false;
    }
    // Column 0 is read before the first nextRow, so execute is taken to stand on the first row
    // already. With no columns the loop body does not run at all.
    for (bool row = statement->numColumns() > 0; row; row = statement->nextRow()) {
        bool ok = false;
        const QString value = statement->getText(0, ok);
        // A row that cannot be read or is empty is passed over without failing the query; the rows
        // after it still count.
        if (ok && !value.isEmpty())
            names.append(value);
    }
    // A query that ran and found nothing is a success too: names simply gains no entry.
    return true;
}

// Lists the plain files directly in the folder, sorted by name without regard to case. QDir
// matches name filters without regard to case as well unless told otherwise, so "*.rpm" also finds
// "A.RPM". A folder that does not exist gives an empty list.
QStringList filesIn(const QString& folder, const QStringList& filters)
{
    return QDir(folder).entryList(filters, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

// Makes a record in the form the other steps read: "filename" is what removeInApplicableComponents
// builds its patterns from, and an empty "name" is the case in which messages show the file name
// alone.
QSharedPointer<CHIntent> componentRecord(const QString& fileName)
{
    QSharedPointer<CHIntent> record(new CHIntent());
    record->addModifyMember(QStringLiteral("name"), QString());
    record->addModifyMember(QStringLiteral("filename"), fileName);
    return record;
}

}  // namespace

// Keeps the selected packages that lie in the folder and adds the folder's packages that the
// catalogue does not know. With a, b and c in the folder, a, b and d in the catalogue and a and d
// selected, d is dropped as absent, b is left out as known but not selected, and c is added: the
// result is a and c. Returns 1, with components untouched, when the catalogue cannot be opened or
// the selection fails.
int CStageCommandExecutor::getSelfDiscoveryComponentList(QStringList& components, QString catalogueFile,
                                                         QString bundleFolder)
{
    // A connection of its own: the process-wide pool stays on the program's
    // own database, and the catalogue comes from outside.
    CDBConnection db(catalogueFile);
    // The file test comes first, so a missing path or a folder never gets as far as opening the
    // database.
    if (!QFileInfo(catalogueFile).isFile() || !db.initDBReadOnly()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to connect to Database."));
        return 1;
    }
    QStringList selected;
    if (!readNames(db, selectionQuery(), selected)) {
        db.cleanUpDB();
        return 1;
    }
    QStringList catalogue;
    // The result is not looked at: if this query yields nothing, every package in the folder
    // counts as unknown below and is staged, so the list grows wider and loses nothing.
    readNames(db, QString::fromLatin1(kCatalogueQuery), catalogue);
    // Both lists are in memory by now, so the connection can be closed before the comparison with
    // the folder.
    db.cleanUpDB();

    components.append(selected);
    const QStringList listed = filesIn(bundleFolder, {QStringLiteral("*.rpm"), QStringLiteral("*.jbexe")});
    // Goes from the back because removeAt moves the later entries down; counting upwards would
    // skip the one after each removal. The names must agree in case too.
    for (int i = components.size() - 1; i >= 0; --i) {
        if (!listed.contains(components.at(i), Qt::CaseSensitive))
            components.removeAt(i);
    }
    // A component the catalogue does not know is always staged.
    for (const QString& name : listed) {
        if (!catalogue.contains(name, Qt::CaseSensitive))
            components.append(name);
    }
    return 0;
}

// Chooses the file filters in one of three ways: the stored InstallSet for a direct deploy, the
// self-discovery list if it has entries, or else the general patterns. The copy then runs with the
// chosen filters. Only a direct deploy adds records to components. The return value is RC_SUCCESS
// or whatever updateRequestStatus gives back.
RetCode CStageCommandExecutor::downloadComponents(QString sourceFolder, QString stagingFolder,
                                                  QList<QSharedPointer<CHIntent> >& components,
                                                  QStringList& selfDiscoveryList, bool directDeploy, bool debranded,
                                                  bool& nothingToStage)
{
    QStringList filters;
    if (directDeploy) {
        for (const QSharedPointer<CHIntent>& item :
             risInterface.getHIntentList(ZQTOOLS_SETTINGS_NS, QStringLiteral("InstallSet"))) {
            bool ok = false;
            const QString name = item ? item->gs(QStringLiteral("InstallComponent"), ok) : QString();
            // An entry that is null or has no readable name leaves ok false and is skipped. Names
            // that differ only in case count as one, so the first gets the filter and the record
            // and a repeat adds neither.
            if (!ok || filters.contains(name, Qt::CaseInsensitive))
                continue;
            filters.append(name);
            components.append(componentRecord(name));
        }
    } else if (!selfDiscoveryList.isEmpty()) {
        filters = selfDiscoveryList;
    } else {
        // A debranded bundle is staged by *.rpm alone; otherwise the fixed firmware names are
        // added. Names among them that the bundle lacks match nothing and do no harm in the
        // listing.
        filters.append(QStringLiteral("*.rpm"));
        if (!debranded)
            filters.append(fixedComponentList());
    }
    OXU_LOG(LOG_INFO, QStringLiteral("dir = :%1").arg(QDir(sourceFolder).absolutePath()));

    // Taken before bp*.xml joins the filters: a folder that holds descriptions but no component
    // must come out empty here and end in the Activated state. The space check also works on this
    // list.
    const QStringList entries = filesIn(sourceFolder, filters);
    // The descriptions go along without counting as components.
    filters.append(QStringLiteral("bp*.xml"));
    if (entries.isEmpty()) {
        OXU_LOG(LOG_INFO,
                QStringLiteral("There are no components in the provided QPK. Thus moving the state to activated"));
        // Having nothing to stage is no failure: the request moves on to Activated with
        // RC_SUCCESS. nothingToStage lets the caller tell this from a finished copy, since the
        // returned code need not differ.
        const int reported =
            updateRequestStatus(RequestState::Activated,
                                QStringLiteral("Moving the firmware Install state to activated as the server is "
                                               "up-to-date"),
                                RC_SUCCESS, true);
        nothingToStage = true;
        return static_cast<RetCode>(reported);
    }
    // The folder is made before the space check because that check measures the file system the
    // folder lies in. mkpath creates missing parent folders as well.
    if (!QFileInfo::exists(stagingFolder)) {
        OXU_LOG(LOG_INFO, QStringLiteral("swpackages directory not present in staging directory...creating it"));
        if (QDir().mkpath(stagingFolder))
            OXU_LOG(LOG_INFO, QStringLiteral("swpackages directory successfully created"));
    }

    int result = RC_SUCCESS;
    quint64 needed = 0;
    // On a shortage needed holds the bytes demanded, which go into the message together with the
    // folder. The sum covers the component files in entries, not the descriptions or the _conf
    // folders.
    if (!checkFreeSpaceComp(sourceFolder, entries, stagingFolder, needed)) {
        result = updateRequestStatus(RequestState::StageFailed,
                                     QStringLiteral("Insufficient available disk space to copy the components; "
                                                    "Staging Failed"),
                                     RC_INSUFFICIENT_DISK_SPACE, false, RC_INSUFFICIENT_DISK_SPACE_DETAIL,
                                     QStringList{stagingFolder, QString::number(needed)});
    } else if (!CGlobal::copyFolder(sourceFolder, stagingFolder, filters, false, false, false, QStringList(),
                                    stage::kBudgetMs)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Copying failed"));
        // The copy only says that it failed, so the clock decides the reason: up to and including
        // the budget it is a copy error, beyond it a timeout.
        if (stage::elapsedMs() <= stage::kBudgetMs)
            result = updateRequestStatus(RequestState::StageFailed,
                                         QStringLiteral("Components could not be copied to staging "
                                                        "directory/swpackages; Staging Failed"),
                                         RC_FILE_COPY_ERROR, false);
        else
            result = updateRequestStatus(RequestState::StageFailed,
                                         QStringLiteral("Components could not be copied in the alloted time for "
                                                        "staging"),
                                         RC_STAGING_TIME_OUT_OCCURRED, false);
    } else {
        // Signature files are matched from the names really found, not from the filters, which may
        // be wildcards. A failure is logged and leaves the result at RC_SUCCESS.
        if (directDeploy && debranded) {
            if (copyCompsigFiles(sourceFolder, stagingFolder, entries))
                OXU_LOG(LOG_INFO, QStringLiteral("copied the compsig files"));
            else
                OXU_LOG(LOG_ERROR, QStringLiteral("compsig files copying failed"));
        }
        // All configuration folders go along, whichever components were chosen.
        // removeInApplicableComponents takes away the ones that match no applicable component.
        for (const QString& folder :
             QDir(sourceFolder).entryList({QStringLiteral("*_conf")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (CGlobal::copyFolder(sourceFolder + QLatin1Char('/') + folder,
                                    stagingFolder + QLatin1Char('/') + folder, QStringList(), true, false, false,
                                    QStringList(), 0))
                OXU_LOG(LOG_INFO, QStringLiteral("Copied config directory %1").arg(folder));
            else
                OXU_LOG(LOG_WARN, QStringLiteral("Unable to copy config directory %1").arg(folder));
        }
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Elapsed time = %1").arg(stage::elapsedMs()));
    return static_cast<RetCode>(result);
}

// Deletes the packages, signature files and configuration folders in the staging folder that match
// none of the given components. It returns 0 when at least one was removed and 1 when none was, so
// 1 also stands for a folder where nothing had to go. A deletion that fails is only logged.
int CStageCommandExecutor::removeInApplicableComponents(QString stagingFolder,
                                                        QList<QSharedPointer<CHIntent> >& components)
{
    QStringList patterns;
    for (const QSharedPointer<CHIntent>& record : components) {
        bool ok = false;
        const QString name = record ? record->gs(QStringLiteral("filename"), ok) : QString();
        // Cuts the extension and puts a * in its place, so one pattern covers a component and its
        // companions: "a.x86_64.rpm" loses 4 characters and gives "a.x86_64*", which also matches
        // "a.x86_64.compsig" and "a.x86_64_conf". For .jbexe it is 6 characters.
        const int cut = name.endsWith(QLatin1String(".jbexe"), Qt::CaseInsensitive) ? 6 : 4;
        // qMax is needed for names shorter than the cut, because QString::left returns the whole
        // string when given a negative count.
        patterns.append(name.left(qMax(0, name.size() - cut)) + QLatin1Char('*'));
    }
    const QDir::Filters kinds = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;
    const QDir staging(stagingFolder);
    const QStringList applicable = staging.entryList(patterns, kinds);
    // Only these four kinds can be deleted. Files of other kinds in the same folder, such as the
    // bp*.xml descriptions, never become candidates.
    const QStringList candidates = staging.entryList(
        {QStringLiteral("*.rpm"), QStringLiteral("*.jbexe"), QStringLiteral("*.compsig"), QStringLiteral("*_conf")},
        kinds);
    bool removedAny = false;
    for (const QString& candidate : candidates) {
        if (applicable.contains(candidate, Qt::CaseInsensitive))
            continue;
        const QString path = staging.absoluteFilePath(candidate);
        if (path.contains(QLatin1String("_conf"), Qt::CaseInsensitive)) {
            // A configuration folder has to go with its contents, hence removeFolder; packages and
            // signature files go through deleteFile.
            if (CGlobal::removeFolder(path))
                removedAny = true;
            else
                OXU_LOG(LOG_INFO, QStringLiteral("Unable to delete folder %1").arg(path));
        } else if (CGlobal::deleteFile(path)) {
            removedAny = true;
        } else {
            OXU_LOG(LOG_INFO, QStringLiteral("Unable to delete component %1").arg(path));
        }
    }
    return removedAny ? 0 : 1;
}

// Gives 40 names, ten kinds in four generations each, from "firmware-system-rom-g1.jbexe" to
// "firmware-backplane-g4.jbexe". The list is built at the first call and shared by later ones. A
// new kind or a fifth generation must be entered here, or downloadComponents will not pick it up
// through the general patterns.
QStringList CStageCommandExecutor::fixedComponentList()
{
    // Firmware packages that carry their own installer: the engine finds
    // out itself which of them apply, so all that a bundle holds are staged.
    static const QStringList names = [] {
        QStringList list;
        const char* const kinds[] = {"system-rom",  "power-mgmt",  "nic-adapter", "fc-hba",  "sas-hba",
                                     "raid-ctrl",   "disk-drive",  "ssd-drive",   "tape-drive", "backplane"};
        for (const char* kind : kinds) {
            for (int generation = 1; generation <= 4; ++generation)
                list << QStringLiteral("firmware-%1-g%2.jbexe").arg(QLatin1String(kind)).arg(generation);
        }
        return list;
    }();
    return names;
}
