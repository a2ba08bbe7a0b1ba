// CHIntent: the universal record. A class name and a table of named members of
// ten kinds (scalars, texts, value lists, child records and lists of them).
// Command parameters, namespace pages, engine reports and database rows all
// travel as trees of these.
#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <string>

class QXmlStreamReader;
class QXmlStreamWriter;
class CDBConnection;
struct CSearchStatement;
class CDBStatement;
namespace Json {
class Value;
}

// The ten member kinds. The tag (kindTag) is the kind's name wherever it is
// written out: database column suffixes and the typed XML form.
enum HIntentMemberType {
    BOOL,
    LONGLONG,
    DOUBLE,
    STRING,
    STRINGLIST,
    HINTENT,
    HINTENTLIST,
    INTLIST,
    DOUBLELIST,
    BOOLLIST
};

class CHIntent {
public:
    CHIntent();
    explicit CHIntent(QString name);
    CHIntent(const CHIntent& other);

    // Virtual operations in slot order. Persistence (save, update, remove)
    // is defined by the database layer (intent/db).
    virtual CHIntent& operator=(const CHIntent& other);
    virtual ~CHIntent();
    virtual CHIntent* clone() const;
    virtual CHIntent* instance() const;
    virtual int save(int parentId, QString parentType);
    virtual int update(bool write);
    virtual bool remove();
    virtual void readLock() {}
    virtual void writeLock() {}
    virtual void unlock() {}
    virtual bool tryWritelock() { return true; }
    virtual bool tryReadlock() { return true; }

    // ---- identity ----
    void setName(QString name) { m_name = name; }
    QString getName() const { return m_name; }
    void setParent(CHIntent* parent) { mp_parent = parent; }
    CHIntent* getParent() const { return mp_parent; }

    // ---- member lookup ----
    bool hasMember(QString name) const;
    // The member's Qt type id (1, 4, 6, 10, 11 or a registered id); 0 when absent.
    int type(QString name) const;
    QStringList getMemberList() const;
    // The kind of a member; false when there is no such member.
    bool memberKind(QString name, HIntentMemberType& kind) const;
    static QString kindTag(HIntentMemberType kind);

    // ---- scalar getters (ok: present with a convertible kind) ----
    int getintMember(QString name, bool& ok) const;
    int gi(QString name, bool& ok) const { return getintMember(name, ok); }
    long long getqlonglongMember(QString name, bool& ok) const;
    long long gll(QString name, bool& ok) const { return getqlonglongMember(name, ok); }
    bool getboolMember(QString name, bool& ok) const;
    bool gb(QString name, bool& ok) const { return getboolMember(name, ok); }
    double getdoubleMember(QString name, bool& ok) const;
    double gd(QString name, bool& ok) const { return getdoubleMember(name, ok); }
    QString getStringMember(QString name, bool& ok) const;
    QString gs(QString name, bool& ok) const { return getStringMember(name, ok); }
    QStringList getStringListMember(QString name, bool& ok) const;
    QStringList gsl(QString name, bool& ok) const { return getStringListMember(name, ok); }

    // ---- list and child getters ----
    QList<long long> getIntListMember(QString name, bool& ok) const;
    QList<long long> gil(QString name, bool& ok) const { return getIntListMember(name, ok); }
    QList<double> getDoubleListMember(QString name, bool& ok) const;
    QList<double> gdl(QString name, bool& ok) const { return getDoubleListMember(name, ok); }
    QList<bool> getBoolListMember(QString name, bool& ok) const;
    QList<bool> gbl(QString name, bool& ok) const { return getBoolListMember(name, ok); }
    QList<QSharedPointer<CHIntent> > getHIntentListMember(QString name, bool& ok) const;
    QList<QSharedPointer<CHIntent> > ghl(QString name, bool& ok) const { return getHIntentListMember(name, ok); }
    QSharedPointer<CHIntent> getHIntentMember(QString name, bool& ok) const;
    QSharedPointer<CHIntent> gh(QString name, bool& ok) const { return getHIntentMember(name, ok); }
    QSharedPointer<CHIntent> ghsw(QString name, bool& ok) const { return gh(name, ok); }
    QSharedPointer<CHIntent> ghsr(QString name, bool& ok) const { return gh(name, ok); }

    QString gslAt(QString name, long long index, bool& ok) const;
    long long gilAt(QString name, long long index, bool& ok) const;
    double gdlAt(QString name, long long index, bool& ok) const;
    bool gblAt(QString name, long long index, bool& ok) const;
    QSharedPointer<CHIntent> ghlAt(QString name, long long index, bool& ok) const;
    QSharedPointer<CHIntent> ghlAtsw(QString name, long long index, bool& ok) const { return ghlAt(name, index, ok); }
    QSharedPointer<CHIntent> ghlAtsr(QString name, long long index, bool& ok) const { return ghlAt(name, index, ok); }

    // Element count of a list member; -1 for an absent, scalar or child member.
    int lcount(QString name) const;

    // ---- setters: add a member or replace one of the same kind ----
    bool addModifyMember(QString name, bool value);
    bool addModifyMember(QString name, long long value);
    bool addModifyMember(QString name, int value);
    bool addModifyMember(QString name, double value);
    bool addModifyMember(QString name, QString value);
    bool addModifyMember(QString name, const char* value);
    bool addModifyMember(QString name, const std::string& value);
    bool addModifyMember(QString name, const QStringList& list);
    bool addModifyMember(QString name, const QList<long long>& list);
    bool addModifyMember(QString name, const QList<double>& list);
    bool addModifyMember(QString name, const QList<bool>& list);
    bool addModifyMember(QString name, QSharedPointer<CHIntent> child, bool addDefaults);
    bool addModifyMember(QString name, const CHIntent* child, bool addDefaults);
    bool addModifyMember(QString name, const QList<QSharedPointer<CHIntent> >& children, bool addDefaults);
    // A child without addDefaults would otherwise convert to bool and be stored as one.
    bool addModifyMember(QString name, QSharedPointer<CHIntent> child) = delete;
    bool addModifyMember(QString name, const CHIntent* child) = delete;

    template <typename T>
    bool amm(QString name, T value) { return addModifyMember(name, value); }
    bool amm(QString name, const char* value) { return addModifyMember(name, value); }
    bool amm(QString name, QSharedPointer<CHIntent> child, bool addDefaults) { return addModifyMember(name, child, addDefaults); }
    bool amm(QString name, const CHIntent* child, bool addDefaults) { return addModifyMember(name, child, addDefaults); }
    bool amm(QString name, const QList<QSharedPointer<CHIntent> >& children, bool addDefaults)
    {
        return addModifyMember(name, children, addDefaults);
    }

    // ---- appenders: extend an existing list member of the element's kind ----
    bool append(QString name, QString value);
    bool append(QString name, const char* value) { return append(name, QString::fromUtf8(value)); }
    bool append(QString name, long long value);
    bool append(QString name, int value) { return append(name, static_cast<long long>(value)); }
    bool append(QString name, double value);
    bool append(QString name, bool value);
    bool append(QString name, QSharedPointer<CHIntent> child, bool addDefaults);
    bool append(QString name, const CHIntent* child, bool addDefaults);
    bool append(QString name, QSharedPointer<CHIntent> child) = delete;
    bool append(QString name, const CHIntent* child) = delete;

    // ---- other member operations ----
    bool removeMember(QString name);
    // This record's member of that name becomes a deep copy of the other's,
    // whatever either held; false (and nothing changed) when the other has none.
    bool takeMemberFrom(const CHIntent& other, const QString& name);
    bool lremove(QString name, long long index);
    void clearHIntent();
    bool changeMemberToType(QString name, int typeId);
    bool changeBasicToList(QString name);
    QSharedPointer<CHIntent> getTreePathHIntent(QStringList path) const;
    bool membersCopy(QSharedPointer<CHIntent> target, QStringList skip) const;
    static bool membersCopy(QSharedPointer<CHIntent> source, QSharedPointer<CHIntent> target, QStringList skip);
    void copyHIntent(const CHIntent& other);

    // ---- primary key, default members, active record ----
    bool addPrimaryKey(QString name);
    QStringList getPrimaryKey() const { return m_primaryKey; }
    void addDefaultMembers();
    void removeDefaultMembers();
    void enableActiveRecord();
    void resetActiveRecord();
    bool isActiveRecord() const { return m_activeRecord; }
    static bool isDefaultMemberName(const QString& name);

    // ---- class registry and factory ----
    static void registerClass(QString name, QSharedPointer<CHIntent> prototype);
    static bool isClassRegistered(QString name);
    static QSharedPointer<CHIntent> getRegisteredClass(QString name);
    static CHIntent* factory(QString name, bool generic);

    // ---- JSON ----
    static QSharedPointer<CHIntent> toHIntentFromJson(QString json);
    static QSharedPointer<CHIntent> toHIntentFromJsonObject(const Json::Value& value, QString name);
    QString toJsonFromHIntent() const { return generateJson(); }
    QString generateJson() const;
    // One member's value as generateJson writes it; empty for an absent member.
    QString memberJson(const QString& name) const;
    // False for a member read from JSON that its kind could not hold exactly
    // (a zero character in a text, a big or fractional number, ...) and that
    // still holds what the read gave it: its value is not what was stored.
    bool heldExactly(const QString& name) const;
    static QString removeJSONSpecialCharacters(QString text);

    // ---- XML ----
    static QSharedPointer<CHIntent> readXML(QXmlStreamReader& reader, bool plain);
    static QSharedPointer<CHIntent> readNextNode(QXmlStreamReader& reader, QString name,
                                                 QSharedPointer<CHIntent> parent, bool& error);
    static QSharedPointer<CHIntent> toHIntentFromNormalXML(QString xml);
    static QSharedPointer<CHIntent> toHIntentFromNormalXMLFile(QString path);
    static QSharedPointer<CHIntent> iToHIntentFromNormalXML(QString xml);
    static QSharedPointer<CHIntent> iReadNextNode(QXmlStreamReader& reader, QString name,
                                                  QSharedPointer<CHIntent> parent, bool& error);
    static QSharedPointer<CHIntent> toHIntent(QString xml);
    static QSharedPointer<CHIntent> readHIntentNextNode(QXmlStreamReader& reader, QString name, bool& error);
    static void populateMembers(QXmlStreamReader& reader, QString kindWord, QString endElementName,
                                QString memberName, QSharedPointer<CHIntent> record, bool& error);
    QString toXml(bool plain) const;
    void generateNormalXML(QXmlStreamWriter& writer, QString elementName) const;
    void generateHIntentXML(QXmlStreamWriter& writer) const;
    void writeAttributes(QXmlStreamWriter& writer) const;

    // ---- database: tables and schema upkeep ----
    QString makeColumnName(QString name, QVariant* value);
    QString makeColumnType(QString name, QVariant* value);
    static int stringToType(QString tag);
    bool createTable();
    int migrationCheck(QSharedPointer<CDBConnection>& connection);
    static void initializeDataBase();
    bool checkActiveRecordCompliant();
    bool sqlTransaction(QSharedPointer<CDBConnection>& connection, bool begin);
    bool rollBack(QSharedPointer<CDBConnection>& connection);
    bool executeStatement(QSharedPointer<CDBConnection>& connection, QString sql, bool rollBackOnFailure);
    // The same with values bound to its positional parameters (qlonglong or text).
    bool executeStatement(QSharedPointer<CDBConnection>& connection, QString sql, const QVariantList& values,
                          bool rollBackOnFailure);
    static bool dropTables(QStringList tables);
    static QStringList getTableList();

    // ---- database: saving, updating, deleting ----
    int save_internal(QSharedPointer<CDBConnection>& connection, int parentId, QString parentType);
    int update_internal(QSharedPointer<CDBConnection>& connection, bool write, bool ownTransaction);
    bool bindValue(QString name, int index, CDBStatement* statement, QVariant* value);
    bool addToPolymorphicTable(QSharedPointer<CDBConnection>& connection, QSharedPointer<CHIntent>& child,
                               QString parentType, int parentId, QString memberName);
    QMultiHash<int, QString> getChildsFromPolymorphic(QSharedPointer<CDBConnection>& connection, QString childName,
                                                      QString parentType, int parentId);
    bool deleteChild(QSharedPointer<CDBConnection>& connection, int childId, QString childType, QString childName,
                     int parentId, QString parentType);
    bool remove_internal(QSharedPointer<CDBConnection> connection, bool ownTransaction);
    bool remove_internal(QSharedPointer<CDBConnection>& connection, const CSearchStatement& query);
    static bool executeRemoveQuery(QSharedPointer<CHIntent> prototype, const CSearchStatement& query);
    static bool remove(QString className, QString key, QString value);
    static bool remove(QString className, QStringList keys, QStringList values);
    static bool removeAll(QString className);

    // ---- database: queries ----
    static QSharedPointer<CHIntent> findOne(QString className, bool& ok, QString key, QString value);
    static QSharedPointer<CHIntent> findOne(QString className, bool& ok, QStringList keys, QStringList values);
    static QSharedPointer<CHIntent> findOne(QString className, bool& ok, QString condition);
    static QList<QSharedPointer<CHIntent> > find(QString className, bool& ok, QString key, QString value, int offset,
                                                 int limit, QString orderBy, bool ascending);
    static QList<QSharedPointer<CHIntent> > find(QString className, bool& ok, QStringList keys, QStringList values,
                                                 int offset, int limit, QString orderBy, bool ascending);
    static QList<QSharedPointer<CHIntent> > find(QString className, bool& ok, QString condition, int offset,
                                                 int limit, QString orderBy, bool ascending);
    static QList<QSharedPointer<CHIntent> > all(QString className, bool& ok, int offset, int limit,
                                                QString orderBy, bool ascending);
    static bool isPresent(QString className, bool& ok, QString key, QString value);
    static bool isPresent(QString className, bool& ok, QStringList keys, QStringList values);
    static int recordCount(QString className);
    CSearchStatement makeSearchQuery(QString key, QString value, int offset, int limit, QString orderBy,
                                     bool ascending, bool withAttachable);
    CSearchStatement makeSearchQuery(QStringList keys, QStringList values, int offset, int limit, QString orderBy,
                                     bool ascending, bool withAttachable);
    CSearchStatement makeConditionSearchQuery(QString condition, int offset, int limit, QString orderBy,
                                              bool ascending);
    QString sortOrderString(QString orderBy, bool ascending);
    static QSharedPointer<CHIntent> find_internal(QSharedPointer<CHIntent> record, const CSearchStatement& query,
                                                  bool& ok);
    static QList<QSharedPointer<CHIntent> > find_internal(const CSearchStatement& query, QString className,
                                                          bool& ok);
    static bool isPresent_internal(const CSearchStatement& query, bool& ok);
    static QString createTabledotVariable(QString classDotMember);
    static bool addAllElements(QString className, QStringList& names);
    static void dumpRegisteredClasses();
    static QList<QSharedPointer<CHIntent> > join(QStringList fields, bool& ok, QString condition, QString groupBy,
                                                 bool distinct, int offset, int limit);

    // Type ids of the registered kinds (valid for this run only).
    static int m_hsharedptr_id;
    static int m_hintentlist_id;
    static int m_intlist_id;
    static int m_doublelist_id;
    static int m_boollist_id;

protected:
    QVariant* pr_findMember(const QString& name);
    const QVariant* pr_findMember(const QString& name) const;

private:
    friend class CDBTransaction;
    static bool kindOfVariant(const QVariant& value, HIntentMemberType& kind);
    QSharedPointer<CHIntent> storedCopy(const CHIntent& child, bool addDefaults);
    // The JSON and XML readers store the records they have just built as
    // they are: the public setters' copy would cost a copy of the whole
    // subtree at every level. Same kind rules as the setters.
    bool adoptMember(const QString& name, const QSharedPointer<CHIntent>& child);
    bool adoptMember(const QString& name, const QList<QSharedPointer<CHIntent> >& children);
    bool adoptAppend(const QString& name, const QSharedPointer<CHIntent>& child);
    static QSharedPointer<CHIntent> recordOfObject(const Json::Value& value, const QString& name);
    static void storePlainElement(const QSharedPointer<CHIntent>& parent, const QString& name,
                                  const QSharedPointer<CHIntent>& record, const QString& text);
    template <typename L>
    bool setList(const QString& name, const L& list, HIntentMemberType kind);
    template <typename T>
    bool appendValue(const QString& name, const T& value, HIntentMemberType kind);
    bool setScalar(const QString& name, const QVariant& value, HIntentMemberType kind);
    QHash<QString, QVariant> deepCopyMembers(const CHIntent& other);
    // Default members of every record of a tree, kept so that a rolled-back
    // save, write-back or remove can put the tree back as it was.
    typedef QList<QPair<CHIntent*, QHash<QString, QVariant> > > TreeDefaults;
    void collectDefaults(TreeDefaults& out);
    // Restores them, except that a record whose stored row was found gone
    // becomes unsaved with its whole subtree, so the next save inserts it.
    static void restoreDefaults(const TreeDefaults& saved);
    void markTreeUnsaved();

    // A member read from JSON whose kind cannot hold it exactly (a big or
    // fractional number, a mixed or nested array, a zero character, a text
    // "null"): its written form at the read, and the exact text read. While
    // the member still writes as it did, the exact text is written instead.
    struct ReadForm {
        QString written;
        QString exact;
    };
    void noteReadForm(const QString& name, const QString& exact);
    QString valueJson(const QVariant& value) const;
    QHash<QString, ReadForm> m_readForms;
    QHash<QString, QVariant> m_members;
    CHIntent* mp_parent = nullptr;
    QString m_name;
    bool m_activeRecord = false;
    bool m_rowGone = false;  // a write-back found no stored row
    QStringList m_primaryKey;

    static QHash<QString, QSharedPointer<CHIntent> >* mp_registeredClasses;
};

// The base of every typed record class: it names itself, and supplies clone
// and instance of its own class.
class CHIntentInheritor : public CHIntent {
public:
    CHIntentInheritor() = default;
    CHIntentInheritor(const CHIntentInheritor& other) = default;
    CHIntentInheritor& operator=(const CHIntentInheritor& other) = default;
    ~CHIntentInheritor() override = default;
    CHIntent* clone() const override = 0;
    CHIntent* instance() const override = 0;
};

Q_DECLARE_METATYPE(QSharedPointer<CHIntent>)
