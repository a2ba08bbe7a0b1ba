// CMigrationSequence: carries the stored management-processor details of a
// previous installation into the current database. The program entry makes
// one per use: migrateDB() for the installer's step, migrateDBESXi() at every
// other start, before the database is opened for the run.
//
// A previous installation is a folder of the work folder named by its version
// ("2_4_0_0") holding "oxu.pdb" and "oxu_aes"; "oxuversion.txt" in the work
// folder may name the one to use. Its tables are read by the columns they
// have (not through the registered classes) and written into the current
// schema; then the folders are renamed with "_old" so they are taken once.
#pragma once

#include <QDir>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CDBConnection;
class CDBStatement;
class CHIntent;

class CMigrationSequence : public QObject {
    Q_OBJECT
public:
    CMigrationSequence();
    ~CMigrationSequence() override;

    // Both return true only when the previous records could not be read (the
    // caller logs it as an error); every other outcome is logged here.
    bool migrateDB();
    bool migrateDBESXi();

    // Versions "a.b.c.d": allowed when current is newer in its first three fields.
    static bool migrationAllowed(QString current, QString previous);
    // The sub-folders of folder named "\d+_\d+_\d+_\d+" that hold fileName, in
    // name order; folders or files others could have written are left out.
    QStringList getDirectoryList(QDir folder, QString fileName);
    // The name with the highest four-field version, "" when none beats 0_0_0_0.
    QString getHighestVersionDBFile(QStringList names);
    // The name the hint file gives, else the highest.
    QString getCorrectVersionDBFile(QStringList names);

    // The previous database's COXUKelDetails rows (the pool names that file).
    bool getDataFromDB(QList<QSharedPointer<CHIntent> >& records);
    // Writes the records read into the database the pool names, all or none.
    bool transferData();
    QList<long long> getallIds(QString table, QSharedPointer<CDBConnection> connection);
    bool sqlTransaction(QSharedPointer<CDBConnection>& connection, bool begin);
    bool rollBack(QSharedPointer<CDBConnection>& connection);
    bool executeStatement(QSharedPointer<CDBConnection>& connection, QString sql, bool rollBackOnFailure);

    // ---- old tables into the new schema (migrationsequence_tables.cpp) ----
    // One member per column "<member>_h_<TAG>" of the table, at the kind's
    // default; null when the table does not exist.
    QSharedPointer<CHIntent> createTableStructure(QString table, QSharedPointer<CDBConnection> connection);
    // The structure of a class read from the previous database.
    QSharedPointer<CHIntent> getStructure(QString className);
    void populateDataFromDB(QString table, QSharedPointer<CHIntent> structure,
                            QSharedPointer<CDBConnection>& connection, QList<QSharedPointer<CHIntent> >& records);
    bool populateData(QString table, QSharedPointer<CHIntent> record, QSharedPointer<CDBConnection> connection,
                      int id);
    bool populatePolyMorphicInfo(QString table, QSharedPointer<CHIntent> record,
                                 QSharedPointer<CDBConnection> connection);
    // The record's counterpart with the columns of its table in the target
    // database; null when that table or a child's cannot be read.
    QSharedPointer<CHIntent> copyToNewStructure(QSharedPointer<CHIntent> record,
                                                QSharedPointer<CDBConnection> connection);
    // Inserts the record and its children as new rows; a top-level save (empty
    // parentType) is one transaction. The new row id, 0 on failure.
    int save(QSharedPointer<CHIntent> record, QSharedPointer<CDBConnection>& connection, int parentId,
             QString parentType);
    bool addToPolymorphicTable(QSharedPointer<CDBConnection>& connection, QSharedPointer<CHIntent>& child,
                               QString parentClass, int parentId, QString memberName);
    bool bindValue(QString member, int index, CDBStatement* statement, QSharedPointer<CHIntent> record);
    QString makeColumnName(QSharedPointer<CHIntent> record, QString member);

    const QList<QSharedPointer<CHIntent> >& oldRecords() const { return m_oldRecords; }

private:
    bool start(bool installerStep, QStringList& folders);
    void checkStoredRecord();
    void saveDefaultRecord();
    void retireFolders(const QStringList& folders);
    // Inserts m_oldRecords inside a transaction the caller holds; their new
    // ids, in order. False at the first record that cannot be written.
    bool insertOldRecords(QSharedPointer<CDBConnection>& connection, QList<int>& newIds);
    int insertRecord(QSharedPointer<CHIntent> record, QSharedPointer<CDBConnection>& connection, int parentId,
                     QString parentType);
    // What the current database and key file hold before a migration.
    enum class CurrentStore { Unreadable, NoRow, RowWithoutKey, Credentials };
    CurrentStore currentStore();
    bool transferWithKeyFile(const QString& previousFolder, int foundId, bool replaceCurrentRow);
    QSharedPointer<CHIntent> targetStructure(const QString& className, QSharedPointer<CDBConnection>& connection);

    QString m_version;
    QDir m_workDir;
    bool m_workDirFound = false;
    QList<QSharedPointer<CHIntent> > m_oldRecords;
    QMap<QString, QSharedPointer<CHIntent> > m_structures;        // read from the previous database
    QMap<QString, QSharedPointer<CHIntent> > m_targetStructures;  // read from the target database
    int m_hsharedptrId = 0;
    int m_hintentlistId = 0;
    int m_intlistId = 0;
    int m_doublelistId = 0;
    int m_boollistId = 0;
};
