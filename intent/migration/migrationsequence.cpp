// The migration's two entry steps: finding and admitting the previous
// installation's folder, the order in which the connection pool is pointed at
// the databases, the key-file copy and the retiring of the folders.
#include "intent/migration/migrationsequence.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/db/dbconnection.h"
#include "intent/db/dbconnectionpool.h"
#include "intent/db/dbhelpers.h"
#include "intent/db/dbstatement.h"
#include "intent/hintent.h"
#include "intent/records/keldetails.h"
#include "intent/migration/migrationfiles.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>

// Messages logged through this macro carry one fixed tag; only the level and the text vary.
#define MIGRATION_LOG(level, message) OXU_LOG_TAG(level, "../common/src/migrationsequence", message)

namespace {

const QString kDatabaseName = QStringLiteral("oxu.pdb");
const QString kKeyFileName = QStringLiteral("oxu_aes");
const QString kHintFileName = QStringLiteral("oxuversion.txt");
const QString kKelClass = QStringLiteral("COXUKelDetails");
// A name with this suffix no longer fits the pattern in getDirectoryList(): 2_4_0_0 is listed,
// 2_4_0_0_old is not. That keeps a retired folder from being migrated again.
const QString kRetiredSuffix = QStringLiteral("_old");
// Kept in dotted form; start() derives 2_5_0_0 from it for the installer step and for the folder
// name it leaves out.
const QString kOwnVersion = QStringLiteral("2.5.0.0");

// Fields of a version text; missing or non-numeric fields read 0.
QList<long long> versionFields(const QString& text, QChar separator, int count)
{
    const QStringList parts = text.split(separator);
    QList<long long> fields;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        // The result has exactly count entries, so two lists can be compared field by field. "2_4"
        // read with count 4 gives 2, 4, 0, 0. A number too large for long long fails the
        // conversion and reads 0 too.
        const long long value = i < parts.size() ? parts.at(i).toLongLong(&ok, 10) : 0;
        fields.append(ok ? value : 0);
    }
    return fields;
}

// The parameter is a copy, so the caller's underscored text stays usable as a folder name.
QString dotted(QString version)
{
    return version.replace(QLatin1Char('_'), QLatin1Char('.'));
}

// A connection taken for one step and let go (not pooled) when it ends.
struct ConnectionHold {
    // May be null. getDataFromDB() tests for that itself; the transfers rely on executeStatement()
    // refusing a null connection, which leaves their Transaction unopened.
    QSharedPointer<CDBConnection> connection;
    ConnectionHold() : connection(CDBConnectionPool::getInstance()->popDBConnection()) {}
    ~ConnectionHold() { CDBConnectionPool::getInstance()->pushDBConnection(connection, true); }
};

}  // namespace

CMigrationSequence::CMigrationSequence()
{
    // The registry registered these under the same names; registering again
    // gives the same ids.
    m_hsharedptrId = qRegisterMetaType<QSharedPointer<CHIntent> >("HSharedPtr");
    m_hintentlistId = qRegisterMetaType<QList<QSharedPointer<CHIntent> > >("HIntentList");
    m_intlistId = qRegisterMetaType<QList<long long> >("IntList");
    m_doublelistId = qRegisterMetaType<QList<double> >("DoubleList");
    m_boollistId = qRegisterMetaType<QList<bool> >("BoolList");
}

CMigrationSequence::~CMigrationSequence() = default;

bool CMigrationSequence::migrationAllowed(QString current, QString previous)
{
    const QList<long long> now = versionFields(current, QLatin1Char('.'), 3);
    const QList<long long> before = versionFields(previous, QLatin1Char('.'), 3);
    return now > before;  // field by field from the first; the fourth is never looked at
}

// Returns bare folder names, not paths, so callers join them to the work folder again. A folder
// that fails the trust test is logged and skipped, and the remaining ones are still considered.
QStringList CMigrationSequence::getDirectoryList(QDir folder, QString fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d+_\\d+_\\d+_\\d+$"));
    QStringList kept;
    const QStringList names = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!pattern.match(name).hasMatch())
            continue;
        const QString sub = folder.filePath(name);
        const QString file = QDir(sub).filePath(fileName);
        // exists() follows links and is false for a dangling one. The isSymLink() test lets such
        // an entry go on to trusted(), where it is refused with a logged reason instead of being
        // passed over in silence.
        if (!QFileInfo(file).exists() && !QFileInfo(file).isSymLink())
            continue;
        QString why;
        // Whoever could have written the folder or its database could have
        // chosen the credentials this program would carry over.
        if (!migrationfiles::trusted(sub, true, why) || !migrationfiles::trusted(file, false, why)) {
            MIGRATION_LOG(LOG_WARN, QStringLiteral("The folder %1 is not migrated: %2").arg(name, why));
            continue;
        }
        MIGRATION_LOG(LOG_INFO, QStringLiteral("Found a DB file in %1 directory.").arg(name));
        kept.append(name);
    }
    return kept;
}

QString CMigrationSequence::getHighestVersionDBFile(QStringList names)
{
    // Starting from zeros with a strict comparison means 0_0_0_0 is never chosen; the result is
    // empty when no name beats it, and callers take that as nothing to migrate.
    QList<long long> best = {0, 0, 0, 0};
    QString choice;
    int count = 0;
    for (const QString& name : names) {
        const QString last = name.section(QLatin1Char('/'), -1);
        MIGRATION_LOG(LOG_INFO, QStringLiteral("%1. Version %2 exists.").arg(++count).arg(last));
        const QList<long long> fields = versionFields(last, QLatin1Char('_'), 4);
        // Fields compare as numbers, so 2_10_0_0 beats 2_9_0_0 although it sorts lower as text.
        // The fourth field counts here, unlike in migrationAllowed().
        if (fields > best) {
            best = fields;
            choice = name;
        }
    }
    return choice;
}

QString CMigrationSequence::getCorrectVersionDBFile(QStringList names)
{
    const QString hintFile = m_workDir.filePath(kHintFileName);
    QString hint;
    QString why;
    if (QFileInfo(hintFile).exists() || QFileInfo(hintFile).isSymLink()) {
        // A refused hint file does not stop the migration: hint stays empty and the highest
        // version is taken.
        if (!migrationfiles::trusted(hintFile, false, why))
            MIGRATION_LOG(LOG_WARN, QStringLiteral("The hint file %1 is not used: %2").arg(kHintFileName, why));
        else
            CGlobal::readFromFile(hint, hintFile);
    }
    if (!hint.isEmpty()) {
        hint.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (names.contains(hint))
            return hint;
    }
    return getHighestVersionDBFile(names);
}

// Sets m_version, m_workDir and m_workDirFound, which the entry steps and their helpers read
// afterwards, so it has to run first. The version is set before the early return because
// checkStoredRecord() needs it even when there is no work folder. True means folders holds at
// least one candidate.
bool CMigrationSequence::start(bool installerStep, QStringList& folders)
{
    // QString::fromLocal8Bit() and QFile::encodeName() go through this codec, so error texts and
    // paths are converted as UTF-8 whatever the process locale is.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_version = kOwnVersion;
    const QString canonical = CGlobal::g_engineTmpDir.canonicalPath();
    // An unresolved work folder would stand for the current folder: nothing
    // there belongs to a previous installation.
    m_workDirFound = !canonical.isEmpty();
    m_workDir = QDir(canonical);
    if (installerStep)
        m_version.replace(QLatin1Char('.'), QLatin1Char('_'));
    if (!m_workDirFound)
        return false;
    folders = getDirectoryList(m_workDir, kDatabaseName);
    // The current version's own folder holds the installer's target, never a
    // previous installation: retiring it would rename the migrated database away.
    QString own = kOwnVersion;
    folders.removeAll(own.replace(QLatin1Char('.'), QLatin1Char('_')));
    return !folders.isEmpty();
}

// Reads from the database file the pool currently names, so the caller must point the pool at the
// previous installation first. Rows are appended to records, and false means the result must not
// be transferred.
bool CMigrationSequence::getDataFromDB(QList<QSharedPointer<CHIntent> >& records)
{
    ConnectionHold hold;
    if (!hold.connection || !hold.connection->isIntialized())
        return false;
    QSharedPointer<CHIntent> structure = createTableStructure(kKelClass, hold.connection);
    if (!structure)
        return false;
    structure->setName(kKelClass);
    // records may already hold entries, so only its growth is compared with the ids in the table:
    // going from 2 to 5 entries needs 3 ids.
    const int before = records.size();
    populateDataFromDB(kKelClass, structure, hold.connection, records);
    m_structures.insert(kKelClass, structure);
    // Every row that exists must have been read, or the transfer would lose it.
    return records.size() - before == getallIds(kKelClass, hold.connection).size();
}

QList<long long> CMigrationSequence::getallIds(QString table, QSharedPointer<CDBConnection> connection)
{
    QList<long long> ids;
    if (!connection)
        return ids;
    // A table name cannot be a bound parameter in SQL, so it goes into the text in quoted form.
    CDBStatement* statement = connection->createStatement(
        QStringLiteral("select h_id_h_LONGLONG from %1").arg(oxudb::quoted(table)));
    if (!statement)
        return ids;
    if (!statement->execute()) {
        connection->deleteStatement(&statement);
        MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: Table %1 does not exist.").arg(table));
        return ids;
    }
    if (statement->numColumns() > 0) {
        // Column 0 is read before the first nextRow(), so the row that execute() stands on is
        // counted too.
        do {
            bool ok = false;
            ids.append(statement->getInt(0, ok));
        } while (statement->nextRow());
    }
    connection->deleteStatement(&statement);
    return ids;
}

// With begin false this sends COMMIT, not a rollback; abandoning a transaction goes through
// rollBack().
bool CMigrationSequence::sqlTransaction(QSharedPointer<CDBConnection>& connection, bool begin)
{
    return executeStatement(connection, begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"), false);
}

bool CMigrationSequence::rollBack(QSharedPointer<CDBConnection>& connection)
{
    return executeStatement(connection, QStringLiteral("ROLLBACK"), false);
}

// The statement is released before any rollback is sent. rollBack() comes back through here with
// rollBackOnFailure false, so a failing ROLLBACK does not start another one.
bool CMigrationSequence::executeStatement(QSharedPointer<CDBConnection>& connection, QString sql,
                                          bool rollBackOnFailure)
{
    if (!connection || sql.isEmpty())
        return false;
    CDBStatement* statement = connection->createStatement(sql);
    if (!statement)
        return false;
    const bool ran = statement->execute();
    if (!ran)
        statement->printStatusMsg(QString());
    connection->deleteStatement(&statement);
    if (!ran && rollBackOnFailure)
        rollBack(connection);
    return ran;
}

// Appends one new id per record in the order of m_oldRecords; transferWithKeyFile() pairs the two
// lists by index and depends on that. It stops at the first record without a counterpart or a
// positive id and leaves the earlier inserts for the caller's transaction to undo.
bool CMigrationSequence::insertOldRecords(QSharedPointer<CDBConnection>& connection, QList<int>& newIds)
{
    for (const QSharedPointer<CHIntent>& record : qAsConst(m_oldRecords)) {
        QSharedPointer<CHIntent> counterpart = copyToNewStructure(record, connection);
        int id = 0;
        if (counterpart) {
            counterpart->resetActiveRecord();
            id = insertRecord(counterpart, connection, -1, QString());
        }
        if (id <= 0) {
            MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: to save data for %1").arg(record->getName()));
            return false;
        }
        MIGRATION_LOG(LOG_INFO, QStringLiteral("Successfully transfered and saved data for %1").arg(record->getName()));
        newIds.append(id);
    }
    return true;
}

bool CMigrationSequence::transferData()
{
    // Declared before the transaction so that it is destroyed after it: a ROLLBACK from the
    // destructor still needs the connection.
    ConnectionHold hold;
    // Having no old rows counts as success, so migrateDB() goes on to retire the folders.
    if (m_oldRecords.isEmpty())
        return true;
    // One transaction: a transfer that fails leaves no rows behind, so the
    // next start can try again without doubling any.
    migrationfiles::Transaction transaction(*this, hold.connection);
    if (!transaction.begun())
        return false;
    QList<int> newIds;
    if (!insertOldRecords(hold.connection, newIds))
        return false;
    return transaction.commit();
}

// The current store decides whether a previous installation may be carried
// over: stored credentials (a key file) are never replaced, and a row that
// stays beside the migrated one would be read first and not fit the key.
CMigrationSequence::CurrentStore CMigrationSequence::currentStore()
{
    bool ok = false;
    const QSharedPointer<CHIntent> row = CHIntent::findOne(kKelClass, ok, QStringLiteral("kelname"),
                                                           QStringLiteral("localkel"));
    // A failed read and a missing row are kept apart: Unreadable ends the migration, while NoRow
    // lets it go on without deleting anything.
    if (!ok)
        return CurrentStore::Unreadable;
    if (!row)
        return CurrentStore::NoRow;
    QString key;
    const bool keyStored = CGlobal::readFromFile(key, CHostSettings::text(HostKey::AesKeyFile)) && !key.isEmpty();
    key.fill(QChar(0));
    QString passphrase = row->gs(QStringLiteral("passphrase"), ok);
    // Both halves are needed. A key file beside a row with an empty passphrase gives
    // RowWithoutKey, and so does a passphrase without a readable, non-empty key file; the caller
    // then has that row replaced.
    const bool credentials = keyStored && !passphrase.isEmpty();
    passphrase.fill(QChar(0));
    return credentials ? CurrentStore::Credentials : CurrentStore::RowWithoutKey;
}

// Works in a fixed order: delete the current row if asked, insert the old ones, stage the key
// file, stamp the version, COMMIT, then move the key into place. A return before the COMMIT rolls
// the rows back and drops the staged key. foundId is the id the localkel row had in the previous
// database, not in this one.
bool CMigrationSequence::transferWithKeyFile(const QString& previousFolder, int foundId, bool replaceCurrentRow)
{
    // Locals go in reverse order: the stamp statement is released, the staged key dropped, the
    // transaction rolled back, and the connection let go last. Keep the declarations in this
    // order.
    ConnectionHold hold;
    migrationfiles::Transaction transaction(*this, hold.connection);
    if (!transaction.begun())
        return false;
    // The delete has to come before the inserts. It matches by name, so run afterwards it would
    // also remove the localkel row just carried over.
    if (replaceCurrentRow) {
        migrationfiles::Statement drop(hold.connection, QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                                            .arg(oxudb::quoted(kKelClass),
                                                                 oxudb::quoted(QStringLiteral("kelname_h_STRING"))));
        if (!drop.run({QStringLiteral("localkel")})) {
            MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: the current %1 row could not be replaced").arg(kKelClass));
            return false;
        }
    }
    QList<int> newIds;
    if (!insertOldRecords(hold.connection, newIds))
        return false;

    // The key file is put beside its place first and moved there only once
    // the rows are in: the stored passwords and their key arrive together.
    const QString source = QDir(previousFolder).filePath(kKeyFileName);
    const QString target = CHostSettings::text(HostKey::AesKeyFile);
    // A dangling link counts as a key file here. stage() then refuses it and the transfer fails,
    // where exists() alone would let the rows go over without their key.
    const bool hasKey = QFileInfo(source).exists() || QFileInfo(source).isSymLink();
    migrationfiles::StagedCopy key(target);
    if (hasKey) {
        QString why;
        if (!key.stage(source, why)) {
            MIGRATION_LOG(LOG_ERROR,
                          QStringLiteral("ERROR :: the AES key file could not be copied to %1: %2").arg(target, why));
            return false;
        }
    } else {
        MIGRATION_LOG(LOG_INFO, QStringLiteral("The previous installation has no AES key file; none is copied"));
    }

    // The position in the list links an old row to its new id. With old ids 3 and 7, new ids 1 and
    // 2 and foundId 7, the match is at index 1 and stampId becomes 2. Without a match it stays -1
    // and the transfer is given up.
    int stampId = -1;
    for (int i = 0; i < m_oldRecords.size(); ++i) {
        bool ok = false;
        if (m_oldRecords.at(i)->gi(QStringLiteral("h_id"), ok) == foundId && ok) {
            stampId = newIds.at(i);
            break;
        }
    }
    // Table and column names are quoted into the text, while the version and the id are bound as
    // values.
    migrationfiles::Statement stamp(
        hold.connection, QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?")
                             .arg(oxudb::quoted(kKelClass), oxudb::quoted(QStringLiteral("oxuversionDB_h_STRING")),
                                  oxudb::quoted(oxudb::kKeyColumn)));
    if (stampId <= 0 || !stamp.run({m_version, static_cast<qlonglong>(stampId)})) {
        MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: the migrated %1 row could not be given the version %2")
                                     .arg(kKelClass, m_version));
        return false;
    }
    if (!transaction.commit())
        return false;
    // A rename cannot be undone by ROLLBACK, so it waits for the COMMIT. Done earlier, a failing
    // COMMIT would leave the new key beside the old rows.
    if (hasKey) {
        QString why;
        if (!key.commit(why)) {
            MIGRATION_LOG(LOG_ERROR,
                          QStringLiteral("ERROR :: the AES key file could not be copied to %1: %2").arg(target, why));
            return false;
        }
        MIGRATION_LOG(LOG_INFO, QStringLiteral("AES file copied successfully"));
    }
    MIGRATION_LOG(LOG_INFO, QStringLiteral("Modified the OXU version successfully"));
    return true;
}

// Renames each folder that was listed, not just the one migrated from, so that older installations
// are not picked up at the next start.
void CMigrationSequence::retireFolders(const QStringList& folders)
{
    for (const QString& name : folders) {
        if (!QFileInfo(m_workDir.filePath(name)).isDir())
            continue;
        // A failed rename is only logged; the folder keeps its name and is a candidate again next
        // time.
        if (!m_workDir.rename(name, name + kRetiredSuffix))
            MIGRATION_LOG(LOG_WARN, QStringLiteral("The folder %1 could not be renamed to %1%2").arg(name, kRetiredSuffix));
    }
}

// Takes no connection, so the pool must already name the current database; both callers set the
// file name first.
void CMigrationSequence::saveDefaultRecord()
{
    MIGRATION_LOG(LOG_INFO, QStringLiteral("No entry in the DB..adding default values"));
    COXUKelDetails details;
    if (details.save(-1, QString()) <= 0)
        MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: to save data for %1").arg(kKelClass));
}

void CMigrationSequence::checkStoredRecord()
{
    CGlobal::setDatabase();
    CDBConnectionPool::getInstance()->setFileName(CHostSettings::text(HostKey::DatabaseFile));
    bool ok = false;
    QSharedPointer<CHIntent> record = CHIntent::findOne(kKelClass, ok, QStringLiteral("kelname"),
                                                        QStringLiteral("localkel"));
    if (!ok) {
        // A read that failed is not a missing row: a second row would be added.
        MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: the %1 row could not be read").arg(kKelClass));
        return;
    }
    if (!record) {
        saveDefaultRecord();
        return;
    }
    const QString stored = record->gs(QStringLiteral("oxuversionDB"), ok);
    // A row without a version is left unstamped, since there is nothing to compare with.
    if (stored.isEmpty()) {
        MIGRATION_LOG(LOG_INFO, QStringLiteral("l_oxuVersionFromDB is empty"));
        return;
    }
    MIGRATION_LOG(LOG_INFO, QStringLiteral("l_oxuVersionFromDB is %1").arg(stored));
    const QString storedVersion = dotted(stored);
    if (!migrationAllowed(m_version, storedVersion)) {
        MIGRATION_LOG(LOG_INFO, QStringLiteral("Migration not allowed from %1 to %2.").arg(storedVersion, m_version));
        return;
    }
    MIGRATION_LOG(LOG_INFO, QStringLiteral("DB Migration allowed"));
    record->amm(QStringLiteral("oxuversionDB"), m_version);
    if (record->update(true) > 0)
        MIGRATION_LOG(LOG_INFO, QStringLiteral("Modified the OXU version successfully"));
}

// Installer step, which carries over rows only; the key file and the version stamp are handled in
// migrateDBESXi(). True is returned only when the chosen database could not be read. False covers
// the rest: nothing to migrate, a version not allowed, a failed transfer and a finished one.
bool CMigrationSequence::migrateDB()
{
    QStringList folders;
    const bool found = start(true, folders);
    const QString chosen = found ? getCorrectVersionDBFile(folders) : QString();
    if (chosen.isEmpty()) {
        MIGRATION_LOG(LOG_INFO,
                      QStringLiteral("No previous version of OXU detected to migrate, migration is not needed."));
        return false;
    }
    // m_version is in its underscored form here, so this is the folder 2_5_0_0, whose database
    // receives the rows.
    const QString currentFolder = m_workDir.filePath(m_version);
    const QString previousDatabase = QDir(m_workDir.filePath(chosen)).filePath(kDatabaseName);
    const QString previous = dotted(chosen);
    const QString current = dotted(m_version);
    // Decided before the pool is touched. Only the chosen folder is tested; when it is not older
    // than this version, no other one is tried.
    if (!migrationAllowed(current, previous)) {
        MIGRATION_LOG(LOG_INFO, QStringLiteral("Migration not allowed from %1 to %2.").arg(previous, current));
        return false;
    }
    CGlobal::setDatabase();
    MIGRATION_LOG(LOG_INFO, QStringLiteral("Migration will be done from %1 to %2").arg(previous, current));
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    // The pool names the previous database while m_oldRecords is filled and the current one while
    // transferData() writes. The records in memory are what connects the two halves.
    pool->setFileName(previousDatabase);
    if (!getDataFromDB(m_oldRecords)) {
        MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: Error getting node information from the selected database."));
        return true;
    }
    pool->reset();
    pool->setFileName(QDir(currentFolder).filePath(kDatabaseName));
    // After a failed transfer the folders keep their names, so the next start finds them again.
    if (!transferData())
        return false;
    retireFolders(folders);
    return false;
}

// Carries over rows, key file and version stamp together. True means that the previous or the
// current database could not be read, and the folders were kept. False covers everything else,
// from nothing to migrate to a failed or finished transfer.
bool CMigrationSequence::migrateDBESXi()
{
    QStringList folders;
    const bool found = start(false, folders);
    const QString chosen = found ? getCorrectVersionDBFile(folders) : QString();
    if (chosen.isEmpty()) {
        // Also when no listed folder names a version (only 0_0_0_0): nothing
        // is migrated and the folders stay.
        MIGRATION_LOG(LOG_INFO, QStringLiteral("No previous version of OXU DB detected to migrate"));
        checkStoredRecord();
        return false;
    }
    const QString previousFolder = m_workDir.filePath(chosen);
    const QString previousDatabase = QDir(previousFolder).filePath(kDatabaseName);
    const QString previous = dotted(chosen);
    const QString current = m_version;
    if (!migrationAllowed(current, previous)) {
        MIGRATION_LOG(LOG_INFO, QStringLiteral("Migration not allowed from %1 to %2.").arg(previous, current));
        return false;
    }
    CGlobal::setDatabase();
    MIGRATION_LOG(LOG_INFO, QStringLiteral("Migration will be done from %1 to %2").arg(previous, current));
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    pool->setFileName(previousDatabase);
    bool ok = false;
    QSharedPointer<CHIntent> previousRecord = CHIntent::findOne(kKelClass, ok, QStringLiteral("kelname"),
                                                        QStringLiteral("localkel"));
    const QString currentDatabase = CHostSettings::text(HostKey::DatabaseFile);
    if (!ok) {
        // A database that cannot be read is not one without the record: its
        // folder stays for a later start.
        MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: Error getting node information from the selected database."));
        pool->reset();
        return true;
    }
    // The previous database is readable but has no localkel row, so there is nothing to carry
    // over. The pool is switched before the default record is saved, or that record would land in
    // the previous database.
    if (!previousRecord) {
        pool->reset();
        pool->setFileName(currentDatabase);
        saveDefaultRecord();
        retireFolders(folders);
        return false;
    }
    // Remembered while the pool still names the previous database; transferWithKeyFile() uses it
    // to find which of the new rows gets the version.
    const int foundId = previousRecord->gi(QStringLiteral("h_id"), ok);
    if (!getDataFromDB(m_oldRecords)) {
        MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: Error getting node information from the selected database."));
        pool->reset();
        return true;
    }
    pool->reset();
    pool->setFileName(currentDatabase);
    // Has to follow the switch of the file name, or it would judge the previous installation's own
    // row. Unreadable and Credentials return below with the folders untouched, NoRow goes straight
    // to the inserts, and RowWithoutKey has the current row deleted first.
    const CurrentStore store = currentStore();
    if (store == CurrentStore::Unreadable) {
        MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: the current database cannot be read; the previous "
                                                "installation is left for a later start"));
        return true;
    }
    if (store == CurrentStore::Credentials) {
        MIGRATION_LOG(LOG_INFO, QStringLiteral("The current installation already holds stored credentials; the "
                                               "previous installation in %1 is left as it is")
                                    .arg(previousFolder));
        return false;
    }
    // The folders stay for the next start unless rows, key file and version
    // stamp all arrived.
    if (transferWithKeyFile(previousFolder, foundId, store == CurrentStore::RowWithoutKey))
        retireFolders(folders);
    return false;
}
