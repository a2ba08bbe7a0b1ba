/*
 * Keeps a record as a hash of named QVariants, where the Qt type id of each value decides the
 * member's kind, and builds trees by holding child records through shared pointers. Getters find a
 * member, map its type id to a kind and convert where that is allowed; setters create a missing
 * member but change an existing one only if the kinds fit. Children given to setters and appenders
 * are cloned, while the adopt methods store the caller's own object; both set mp_parent, a plain
 * back pointer. Prototypes entered through registerClass form a table shared by the whole process,
 * from which factory makes records by class name.
 */
#include "intent/hintent.h"

#include "intent/hintentconvert.h"

#include <QTextCodec>
#include <cmath>
#include <limits>

typedef QList<QSharedPointer<CHIntent> > HIntentList;
typedef QList<long long> IntList;
typedef QList<double> DoubleList;
typedef QList<bool> BoolList;

// Set again by the first class registration, which also names the types.
int CHIntent::m_hsharedptr_id = qMetaTypeId<QSharedPointer<CHIntent> >();
int CHIntent::m_hintentlist_id = qMetaTypeId<HIntentList>();
int CHIntent::m_intlist_id = qMetaTypeId<IntList>();
int CHIntent::m_doublelist_id = qMetaTypeId<DoubleList>();
int CHIntent::m_boollist_id = qMetaTypeId<BoolList>();
// A plain pointer set to null is ready before any static constructor runs, so classes can register
// themselves from other files during start-up. A hash object here might not be constructed yet at
// that time.
QHash<QString, QSharedPointer<CHIntent> >* CHIntent::mp_registeredClasses = nullptr;

// Kinds are recognised by the ids Qt holds for the types themselves, so a
// record works whatever the order of static initialisation.
namespace {
inline int idHIntent() { return qMetaTypeId<QSharedPointer<CHIntent> >(); }
inline int idHIntentList() { return qMetaTypeId<HIntentList>(); }
inline int idIntList() { return qMetaTypeId<IntList>(); }
inline int idDoubleList() { return qMetaTypeId<DoubleList>(); }
inline int idBoolList() { return qMetaTypeId<BoolList>(); }
}  // namespace


namespace {

// addDefaultMembers and collectDefaults spell out the same five names themselves, so a change here
// has to be repeated there.
const char* const kDefaultMembers[] = {"h_id", "attachable_id", "attachable_type", "created_at", "update_at"};

}  // namespace

// ---------------------------------------------------------------- construction

CHIntent::CHIntent() : m_name(QStringLiteral("CHIntent")) {}

CHIntent::CHIntent(QString name) : m_name(name) {}

// The copy also takes over the source's mp_parent. Where the copy becomes a child, deepCopyMembers
// and storedCopy replace that with the new owner.
CHIntent::CHIntent(const CHIntent& other) : m_name()
{
    copyHIntent(other);
}

CHIntent::~CHIntent()
{
    clearHIntent();
}

// The caller owns the returned object; the callers here put it straight into a QSharedPointer.
CHIntent* CHIntent::clone() const
{
    return new CHIntent(*this);
}

// Gives an empty record, in contrast to clone(), and the caller owns it. factory uses it to make a
// new object from a prototype and then sets the name.
CHIntent* CHIntent::instance() const
{
    return new CHIntent();
}

// Replaces the whole content, unlike copyHIntent, which merges. The copied children already have
// this record as their parent when they are put in.
CHIntent& CHIntent::operator=(const CHIntent& other)
{
    if (&other == this)
        return *this;
    // Copy first, clear afterwards: other may be a descendant of this record
    // and would be released by the clear.
    QHash<QString, QVariant> members = deepCopyMembers(other);
    // The remaining fields are also read before the clear, for the same reason as the members.
    CHIntent* parent = other.mp_parent;
    QString name = other.m_name;
    bool active = other.m_activeRecord;
    QStringList key = other.m_primaryKey;
    const QHash<QString, ReadForm> readForms = other.m_readForms;
    clearHIntent();
    mp_parent = parent;
    m_name = name;
    m_activeRecord = active;
    m_primaryKey = key;
    m_members = members;
    m_readForms = readForms;
    return *this;
}

// Builds a separate hash and leaves m_members alone, so callers can finish the copy before they
// discard anything. Cloning a child runs the copy constructor, which comes back here for the
// grandchildren, so the whole tree is copied.
QHash<QString, QVariant> CHIntent::deepCopyMembers(const CHIntent& other)
{
    QHash<QString, QVariant> out;
    for (auto it = other.m_members.constBegin(); it != other.m_members.constEnd(); ++it) {
        const QVariant& v = it.value();
        const int id = v.userType();
        if (id == idHIntent()) {
            QSharedPointer<CHIntent> child = v.value<QSharedPointer<CHIntent> >();
            QSharedPointer<CHIntent> copy;
            if (child) {
                copy = QSharedPointer<CHIntent>(child->clone());
                // The clone still carries the parent of its source and must be pointed at this
                // record.
                copy->mp_parent = this;
            }
            out.insert(it.key(), QVariant::fromValue(copy));
        } else if (id == idHIntentList()) {
            HIntentList copies;
            for (const QSharedPointer<CHIntent>& child : v.value<HIntentList>()) {
                // Null entries are dropped, so a list of three with one null becomes a list of two
                // and later positions move up. A single null child, by contrast, stays as a member
                // holding a null pointer.
                if (!child)
                    continue;
                QSharedPointer<CHIntent> copy(child->clone());
                copy->mp_parent = this;
                copies.append(copy);
            }
            out.insert(it.key(), QVariant::fromValue(copies));
        } else {
            out.insert(it.key(), v);  // values and value lists are copied by value
        }
    }
    return out;
}

// Adds the copied members to those already present; only members of the same name are replaced. In
// the copy constructor the hash is still empty, so the result there is a full copy.
void CHIntent::copyHIntent(const CHIntent& other)
{
    QHash<QString, QVariant> members = deepCopyMembers(other);
    mp_parent = other.mp_parent;
    m_name = other.m_name;
    m_activeRecord = other.m_activeRecord;
    m_primaryKey = other.m_primaryKey;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it)
        m_members.insert(it.key(), it.value());
    for (auto it = other.m_readForms.constBegin(); it != other.m_readForms.constEnd(); ++it)
        m_readForms.insert(it.key(), it.value());
}

// m_activeRecord and m_primaryKey are not touched here; operator= sets them itself after the call.
void CHIntent::clearHIntent()
{
    m_name.clear();
    mp_parent = nullptr;
    m_members.clear();
    m_readForms.clear();
}

// ---------------------------------------------------------------- lookup

QVariant* CHIntent::pr_findMember(const QString& name)
{
    if (name.isEmpty() || m_members.isEmpty())
        return nullptr;
    // The returned pointer leads into the hash, so assigning through it changes the member in
    // place. It must not be used after a member has been inserted or removed.
    auto it = m_members.find(name);
    return it == m_members.end() ? nullptr : &it.value();
}

// constFind does not detach, so a read never forces a copy of a hash that is shared with another
// one.
const QVariant* CHIntent::pr_findMember(const QString& name) const
{
    if (name.isEmpty() || m_members.isEmpty())
        return nullptr;
    auto it = m_members.constFind(name);
    return it == m_members.constEnd() ? nullptr : &it.value();
}

// The ids of Qt's own types are constants and fit a switch, while those of the record and list
// types are known only at run time and need the chain below. Other types, a 32-bit int among them,
// give false and leave kind unset, so kind may be read only after true.
bool CHIntent::kindOfVariant(const QVariant& value, HIntentMemberType& kind)
{
    const int id = value.userType();
    switch (id) {
    case QMetaType::Bool: kind = BOOL; return true;
    case QMetaType::LongLong: kind = LONGLONG; return true;
    case QMetaType::Double: kind = DOUBLE; return true;
    case QMetaType::QString: kind = STRING; return true;
    case QMetaType::QStringList: kind = STRINGLIST; return true;
    default: break;
    }
    if (id == idHIntent()) kind = HINTENT;
    else if (id == idHIntentList()) kind = HINTENTLIST;
    else if (id == idIntList()) kind = INTLIST;
    else if (id == idDoubleList()) kind = DOUBLELIST;
    else if (id == idBoolList()) kind = BOOLLIST;
    else return false;
    return true;
}

// False covers both a missing member and one whose type has no kind.
bool CHIntent::memberKind(QString name, HIntentMemberType& kind) const
{
    const QVariant* v = pr_findMember(name);
    return v && kindOfVariant(*v, kind);
}

// These texts become part of the column names and are read back by stringToType. Changing one here
// alone would make existing columns look like a mismatch.
QString CHIntent::kindTag(HIntentMemberType kind)
{
    switch (kind) {
    case BOOL: return QStringLiteral("BOOL");
    case LONGLONG: return QStringLiteral("LONGLONG");
    case DOUBLE: return QStringLiteral("DOUBLE");
    case STRING: return QStringLiteral("STRING");
    case STRINGLIST: return QStringLiteral("STRINGLIST");
    case HINTENT: return QStringLiteral("HINTENT");
    case HINTENTLIST: return QStringLiteral("HINTENTLIST");
    case INTLIST: return QStringLiteral("INTLIST");
    case DOUBLELIST: return QStringLiteral("DOUBLELIST");
    case BOOLLIST: return QStringLiteral("BOOLLIST");
    }
    return QString();
}

bool CHIntent::hasMember(QString name) const
{
    return pr_findMember(name) != nullptr;
}

// Returns the Qt type id and not the kind; 0 stands for a missing member.
int CHIntent::type(QString name) const
{
    const QVariant* v = pr_findMember(name);
    return v ? v->userType() : 0;
}

// The names come in hash order, which is arbitrary and can differ between two records with the
// same members. Code that compares records has to go by name, as checkActiveRecordCompliant does.
QStringList CHIntent::getMemberList() const
{
    return m_members.keys();
}

bool CHIntent::isDefaultMemberName(const QString& name)
{
    for (const char* d : kDefaultMembers)
        if (name == QLatin1String(d))
            return true;
    return false;
}

// ---------------------------------------------------------------- scalar getters

long long CHIntent::getqlonglongMember(QString name, bool& ok) const
{
    // ok is cleared first, so every early return reports failure. The number returned with it
    // could also be a stored value, so callers have to test ok rather than the result.
    ok = false;
    const QVariant* v = pr_findMember(name);
    HIntentMemberType kind;
    if (!v || !kindOfVariant(*v, kind))
        return -3276890;
    switch (kind) {
    case LONGLONG: ok = true; return v->toLongLong();
    case BOOL: ok = true; return v->toBool() ? 1 : 0;
    // Reading goes through roundToInteger, while setScalar stores a double in an integer member
    // through truncateToInteger, so the two ways need not agree on a fraction.
    case DOUBLE: ok = true; return hintentconv::roundToInteger(v->toDouble());
    // ok says that a text member was found, not that its text is a number; the same holds for the
    // bool and double getters.
    case STRING: ok = true; return hintentconv::textToInteger(v->toString());
    default: return -3276890;
    }
}

// Keeps the low 32 bits: a stored 4294967297 comes back as 1 with ok true. The failure value fits
// in an int and passes through unchanged.
int CHIntent::getintMember(QString name, bool& ok) const
{
    const long long value = getqlonglongMember(name, ok);
    return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(value)));
}

// Any number other than zero is true, so 0.5 counts as true. Since false is also the failure
// result, only ok tells a stored false from a missing member.
bool CHIntent::getboolMember(QString name, bool& ok) const
{
    ok = false;
    const QVariant* v = pr_findMember(name);
    HIntentMemberType kind;
    if (!v || !kindOfVariant(*v, kind))
        return false;
    switch (kind) {
    case BOOL: ok = true; return v->toBool();
    case LONGLONG: ok = true; return v->toLongLong() != 0;
    case DOUBLE: ok = true; return v->toDouble() != 0.0;
    case STRING: ok = true; return hintentconv::textToBool(v->toString());
    default: return false;
    }
}

double CHIntent::getdoubleMember(QString name, bool& ok) const
{
    ok = false;
    const QVariant* v = pr_findMember(name);
    HIntentMemberType kind;
    if (!v || !kindOfVariant(*v, kind))
        return -65335.0;
    switch (kind) {
    case DOUBLE: ok = true; return v->toDouble();
    // A double holds whole numbers exactly only up to 2 to the power of 53, so 9007199254740993
    // reads as 9007199254740992.
    case LONGLONG: ok = true; return static_cast<double>(v->toLongLong());
    case BOOL: ok = true; return v->toBool() ? 1.0 : 0.0;
    case STRING: ok = true; return hintentconv::textToDouble(v->toString());
    default: return -65335.0;
    }
}

QString CHIntent::getStringMember(QString name, bool& ok) const
{
    ok = false;
    const QVariant* v = pr_findMember(name);
    HIntentMemberType kind;
    if (!v || !kindOfVariant(*v, kind))
        return QString();
    switch (kind) {
    case STRING: ok = true; return v->toString();
    case LONGLONG: ok = true; return QString::number(v->toLongLong());
    // Seventeen significant digits are what a double needs to come back unchanged from text.
    case DOUBLE: ok = true; return hintentconv::doubleToText(v->toDouble(), 17);
    case BOOL: ok = true; return v->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case STRINGLIST: {
        ok = true;
        // A list with exactly one entry reads as that entry. An empty or longer list gives an
        // empty text, and ok is true all the same.
        const QStringList list = v->toStringList();
        return list.size() == 1 ? list.first() : QString();
    }
    default: return QString();
    }
}

// No conversion takes place: a plain STRING member gives an empty list and ok false. The other
// list getters follow the same rule.
QStringList CHIntent::getStringListMember(QString name, bool& ok) const
{
    const QVariant* v = pr_findMember(name);
    ok = v && v->userType() == QMetaType::QStringList;
    return ok ? v->toStringList() : QStringList();
}

// ---------------------------------------------------------------- list and child getters

QList<long long> CHIntent::getIntListMember(QString name, bool& ok) const
{
    const QVariant* v = pr_findMember(name);
    ok = v && v->userType() == idIntList();
    return ok ? v->value<IntList>() : IntList();
}

QList<double> CHIntent::getDoubleListMember(QString name, bool& ok) const
{
    const QVariant* v = pr_findMember(name);
    ok = v && v->userType() == idDoubleList();
    return ok ? v->value<DoubleList>() : DoubleList();
}

QList<bool> CHIntent::getBoolListMember(QString name, bool& ok) const
{
    const QVariant* v = pr_findMember(name);
    ok = v && v->userType() == idBoolList();
    return ok ? v->value<BoolList>() : BoolList();
}

// The list is the caller's own, but its pointers lead to the children stored here. Changing a
// child through it changes this record; adding to or removing from the returned list does not.
QList<QSharedPointer<CHIntent> > CHIntent::getHIntentListMember(QString name, bool& ok) const
{
    const QVariant* v = pr_findMember(name);
    ok = v && v->userType() == idHIntentList();
    return ok ? v->value<HIntentList>() : HIntentList();
}

// Returns the stored child itself, not a copy. ok can be true with a null pointer, because a
// member may hold an empty child, so callers have to test both.
QSharedPointer<CHIntent> CHIntent::getHIntentMember(QString name, bool& ok) const
{
    const QVariant* v = pr_findMember(name);
    ok = v && v->userType() == idHIntent();
    return ok ? v->value<QSharedPointer<CHIntent> >() : QSharedPointer<CHIntent>();
}

namespace {

// typeId must be the id of L, which the callers ensure by passing matching pairs. On failure out
// keeps its former value.
template <typename L>
bool elementAt(const QVariant* v, int typeId, long long index, typename L::value_type& out)
{
    if (!v || v->userType() != typeId || index < 0)
        return false;
    const L list = v->value<L>();
    // The index is compared at its full 64-bit width before it is narrowed to int. An index of
    // 4294967296 is therefore refused and does not turn into 0.
    if (index >= list.size())
        return false;
    out = list.at(static_cast<int>(index));
    return true;
}

}  // namespace

QString CHIntent::gslAt(QString name, long long index, bool& ok) const
{
    QString out;
    ok = elementAt<QStringList>(pr_findMember(name), QMetaType::QStringList, index, out);
    return ok ? out : QStringLiteral("");
}

// The failure value differs from that of the scalar integer getter, so the two cannot be tested
// alike; ok works for both.
long long CHIntent::gilAt(QString name, long long index, bool& ok) const
{
    long long out = 0;
    ok = elementAt<IntList>(pr_findMember(name), idIntList(), index, out);
    return ok ? out : -32768;
}

double CHIntent::gdlAt(QString name, long long index, bool& ok) const
{
    double out = 0;
    ok = elementAt<DoubleList>(pr_findMember(name), idDoubleList(), index, out);
    return ok ? out : -65335.0;
}

bool CHIntent::gblAt(QString name, long long index, bool& ok) const
{
    bool out = false;
    ok = elementAt<BoolList>(pr_findMember(name), idBoolList(), index, out);
    return ok ? out : false;
}

QSharedPointer<CHIntent> CHIntent::ghlAt(QString name, long long index, bool& ok) const
{
    QSharedPointer<CHIntent> out;
    ok = elementAt<HIntentList>(pr_findMember(name), idHIntentList(), index, out);
    return ok ? out : QSharedPointer<CHIntent>();
}

// -1 marks a member that is missing or not a list, which keeps it apart from an empty list with
// its count of 0.
int CHIntent::lcount(QString name) const
{
    const QVariant* v = pr_findMember(name);
    HIntentMemberType kind;
    if (!v || !kindOfVariant(*v, kind))
        return -1;
    switch (kind) {
    case STRINGLIST: return v->toStringList().size();
    case INTLIST: return v->value<IntList>().size();
    case DOUBLELIST: return v->value<DoubleList>().size();
    case BOOLLIST: return v->value<BoolList>().size();
    case HINTENTLIST: return v->value<HIntentList>().size();
    default: return -1;
    }
}

// ---------------------------------------------------------------- scalar setters

bool CHIntent::setScalar(const QString& name, const QVariant& value, HIntentMemberType kind)
{
    if (name.isEmpty())
        return false;
    // A missing member is created with the kind of the value. An existing one keeps its kind for
    // good: the same kind is replaced, integers and doubles are converted to the stored kind, and
    // every other pairing is refused. Setting 3 on a DOUBLE member stores 3.0, while setting true
    // on a LONGLONG member returns false and changes nothing.
    QVariant* v = pr_findMember(name);
    if (!v) {
        m_members.insert(name, value);
        return true;
    }
    HIntentMemberType existing;
    if (!kindOfVariant(*v, existing))
        return false;
    if (existing == kind) {
        *v = value;
        return true;
    }
    if (kind == LONGLONG && existing == DOUBLE) {
        *v = QVariant(static_cast<double>(value.toLongLong()));
        return true;
    }
    // The fraction is given up so that the member stays an integer and still matches its
    // registered kind and its column.
    if (kind == DOUBLE && existing == LONGLONG) {
        *v = QVariant(hintentconv::truncateToInteger(value.toDouble()));
        return true;
    }
    return false;
}

bool CHIntent::addModifyMember(QString name, bool value)
{
    return setScalar(name, QVariant(value), BOOL);
}

bool CHIntent::addModifyMember(QString name, long long value)
{
    return setScalar(name, QVariant(static_cast<qlonglong>(value)), LONGLONG);
}

// An int is widened because kindOfVariant knows no 32-bit kind; stored as it is, the member could
// not be read again.
bool CHIntent::addModifyMember(QString name, int value)
{
    return addModifyMember(name, static_cast<long long>(value));
}

bool CHIntent::addModifyMember(QString name, double value)
{
    return setScalar(name, QVariant(value), DOUBLE);
}

bool CHIntent::addModifyMember(QString name, QString value)
{
    return setScalar(name, QVariant(value), STRING);
}

// Without this overload a string literal would pick the bool version, since C++ prefers the
// built-in conversion from pointer to bool over building a QString. addDefaultMembers relies on it
// for its empty texts. A null pointer is stored as an empty text.
bool CHIntent::addModifyMember(QString name, const char* value)
{
    return addModifyMember(name, value ? QString::fromUtf8(value) : QString());
}

// Reads through c_str(), so the stored text ends at the first zero byte.
bool CHIntent::addModifyMember(QString name, const std::string& value)
{
    return addModifyMember(name, QString::fromUtf8(value.c_str()));
}

// ---------------------------------------------------------------- list setters

template <typename L>
bool CHIntent::setList(const QString& name, const L& list, HIntentMemberType kind)
{
    // Replaces the whole list and never converts one list kind into another. An empty list is
    // accepted and creates the member, which is how a list is prepared for append.
    if (name.isEmpty())
        return false;
    QVariant* v = pr_findMember(name);
    if (!v) {
        m_members.insert(name, QVariant::fromValue(list));
        return true;
    }
    HIntentMemberType existing;
    if (!kindOfVariant(*v, existing) || existing != kind)
        return false;
    *v = QVariant::fromValue(list);
    return true;
}

bool CHIntent::addModifyMember(QString name, const QStringList& list)
{
    return setList(name, list, STRINGLIST);
}

bool CHIntent::addModifyMember(QString name, const QList<long long>& list)
{
    return setList(name, list, INTLIST);
}

bool CHIntent::addModifyMember(QString name, const QList<double>& list)
{
    return setList(name, list, DOUBLELIST);
}

bool CHIntent::addModifyMember(QString name, const QList<bool>& list)
{
    return setList(name, list, BOOLLIST);
}

// ---------------------------------------------------------------- children

QSharedPointer<CHIntent> CHIntent::storedCopy(const CHIntent& child, bool addDefaults)
{
    // Makes the private copy that setters and appenders store, so later changes to the caller's
    // object do not reach this record. With addDefaults, a copy that is an active record gets h_id
    // -1 and so does not claim the row of the original.
    QSharedPointer<CHIntent> copy(child.clone());
    if (addDefaults && copy->m_activeRecord)
        copy->addDefaultMembers();
    copy->mp_parent = this;
    return copy;
}

// Stores the caller's object without cloning it, so both sides keep working on the same child. The
// checks come before mp_parent is set, so a refused child is left unchanged.
bool CHIntent::adoptMember(const QString& name, const QSharedPointer<CHIntent>& child)
{
    if (name.isEmpty() || !child)
        return false;
    QVariant* v = pr_findMember(name);
    if (v && v->userType() != idHIntent())
        return false;
    child->mp_parent = this;
    if (v)
        *v = QVariant::fromValue(child);
    else
        m_members.insert(name, QVariant::fromValue(child));
    return true;
}

// The list form replaces an existing list instead of extending it. Null entries are left out, and
// an empty result is still stored.
bool CHIntent::adoptMember(const QString& name, const HIntentList& children)
{
    if (name.isEmpty())
        return false;
    QVariant* v = pr_findMember(name);
    if (v && v->userType() != idHIntentList())
        return false;
    HIntentList kept;
    kept.reserve(children.size());
    for (const QSharedPointer<CHIntent>& child : children) {
        if (!child)
            continue;
        child->mp_parent = this;
        kept.append(child);
    }
    if (v)
        *v = QVariant::fromValue(kept);
    else
        m_members.insert(name, QVariant::fromValue(kept));
    return true;
}

// Works only on a list member that already exists; it neither creates one nor turns a single child
// into a list.
bool CHIntent::adoptAppend(const QString& name, const QSharedPointer<CHIntent>& child)
{
    QVariant* v = pr_findMember(name);
    if (!child || !v || v->userType() != idHIntentList())
        return false;
    child->mp_parent = this;
    // The cast relies on the type check above. data() gives the variant's own list, so the child
    // is added without copying the others out and back.
    static_cast<HIntentList*>(v->data())->append(child);
    return true;
}

bool CHIntent::addModifyMember(QString name, QSharedPointer<CHIntent> child, bool addDefaults)
{
    return addModifyMember(name, child.data(), addDefaults);
}

// A null child is refused and does not clear the member, so an existing child stays in place. The
// kind is checked before the clone is made, so a refused call copies nothing.
bool CHIntent::addModifyMember(QString name, const CHIntent* child, bool addDefaults)
{
    if (name.isEmpty() || !child)
        return false;
    QVariant* v = pr_findMember(name);
    if (v && v->userType() != idHIntent())
        return false;
    QVariant stored = QVariant::fromValue(storedCopy(*child, addDefaults));
    v = pr_findMember(name);  // the copy may have been made from a member of this record
    if (v)
        *v = stored;
    else
        m_members.insert(name, stored);
    return true;
}

bool CHIntent::addModifyMember(QString name, const QList<QSharedPointer<CHIntent> >& children, bool addDefaults)
{
    if (name.isEmpty())
        return false;
    const QVariant* existing = pr_findMember(name);
    if (existing && existing->userType() != idHIntentList())
        return false;
    // All copies are finished before the old list is replaced, because that may release the very
    // children being copied.
    HIntentList copies;
    for (const QSharedPointer<CHIntent>& child : children)
        if (child)
            copies.append(storedCopy(*child, addDefaults));
    QVariant* v = pr_findMember(name);
    if (v)
        *v = QVariant::fromValue(copies);
    else
        m_members.insert(name, QVariant::fromValue(copies));
    return true;
}

// ---------------------------------------------------------------- appenders

template <typename T>
bool CHIntent::appendValue(const QString& name, const T& value, HIntentMemberType kind)
{
    // Never creates the member: the list must be there already and have the kind passed in. The
    // cast below is valid only because each caller pairs T with the matching kind, such as long
    // long with INTLIST.
    QVariant* v = pr_findMember(name);
    HIntentMemberType existing;
    if (!v || !kindOfVariant(*v, existing) || existing != kind)
        return false;
    // In place: a copy of the list per element would make long lists quadratic.
    static_cast<QList<T>*>(v->data())->append(value);
    return true;
}

// Text lists are handled apart from appendValue because QStringList has a type id of its own and
// is not looked up as a QList of QString.
bool CHIntent::append(QString name, QString value)
{
    QVariant* v = pr_findMember(name);
    if (!v || v->userType() != QMetaType::QStringList)
        return false;
    static_cast<QStringList*>(v->data())->append(value);
    return true;
}

bool CHIntent::append(QString name, long long value)
{
    return appendValue<long long>(name, value, INTLIST);
}

bool CHIntent::append(QString name, double value)
{
    return appendValue<double>(name, value, DOUBLELIST);
}

bool CHIntent::append(QString name, bool value)
{
    return appendValue<bool>(name, value, BOOLLIST);
}

bool CHIntent::append(QString name, QSharedPointer<CHIntent> child, bool addDefaults)
{
    return append(name, child.data(), addDefaults);
}

bool CHIntent::append(QString name, const CHIntent* child, bool addDefaults)
{
    if (!child)
        return false;
    const QVariant* v = pr_findMember(name);
    if (!v || v->userType() != idHIntentList())
        return false;
    // The clone is complete before the list grows, so the child may itself be an element of that
    // same list.
    QSharedPointer<CHIntent> copy = storedCopy(*child, addDefaults);
    QVariant* target = pr_findMember(name);
    if (!target || target->userType() != idHIntentList())
        return false;
    static_cast<HIntentList*>(target->data())->append(copy);
    return true;
}

// ---------------------------------------------------------------- removal and kind changes

bool CHIntent::removeMember(QString name)
{
    if (name.isEmpty())
        return false;
    // The read form goes with the member, so a later member of the same name does not inherit it.
    m_readForms.remove(name);
    return m_members.remove(name) > 0;
}

// Replaces the member whatever kind it had, unlike the setters, and leaves this record unchanged
// when the other one has no such member.
bool CHIntent::takeMemberFrom(const CHIntent& other, const QString& name)
{
    const QVariant* value = other.pr_findMember(name);
    if (!value)
        return false;
    // A throwaway record holding just this member lets deepCopyMembers do the cloning, so children
    // are copied and get this record as their parent.
    CHIntent single;
    single.m_members.insert(name, *value);
    const QHash<QString, QVariant> copied = deepCopyMembers(single);
    m_members.insert(name, copied.value(name));
    const auto form = other.m_readForms.constFind(name);
    // The read form has to match the new value, so an old entry is removed when the source has
    // none.
    if (form != other.m_readForms.constEnd())
        m_readForms.insert(name, form.value());
    else
        m_readForms.remove(name);
    return true;
}

bool CHIntent::lremove(QString name, long long index)
{
    QVariant* v = pr_findMember(name);
    HIntentMemberType kind;
    if (!v || index < 0 || !kindOfVariant(*v, kind))
        return false;
    // The lambda changes its own copy of the list and writes it back only after the index has
    // passed, so a bad index leaves the member as it was. Removing the last element leaves an
    // empty list, not a missing member.
    auto removeAt = [&](auto list) -> bool {
        if (index >= list.size())
            return false;
        list.removeAt(static_cast<int>(index));
        *v = QVariant::fromValue(list);
        return true;
    };
    switch (kind) {
    case STRINGLIST: return removeAt(v->toStringList());
    case INTLIST: return removeAt(v->value<IntList>());
    case DOUBLELIST: return removeAt(v->value<DoubleList>());
    case BOOLLIST: return removeAt(v->value<BoolList>());
    case HINTENTLIST: return removeAt(v->value<HIntentList>());
    default: return false;
    }
}

// Changes the kind of a member and converts its value, which the setters refuse to do. A member
// that already has the type counts as success.
bool CHIntent::changeMemberToType(QString name, int typeId)
{
    const QVariant* v = pr_findMember(name);
    if (!v)
        return false;
    if (v->userType() == typeId)
        return true;
    HIntentMemberType kind;
    if (!kindOfVariant(*v, kind))
        return false;
    const bool numeric = kind == LONGLONG || kind == DOUBLE || kind == BOOL;
    const bool toScalar = typeId == QMetaType::LongLong || typeId == QMetaType::Bool || typeId == QMetaType::Double;
    // Numbers and bools may turn into one another or into text, and text into a number or bool.
    // Lists and child records are refused on either side, so STRING to LONGLONG passes and
    // STRINGLIST to STRING does not.
    if (!((numeric && (toScalar || typeId == QMetaType::QString)) || (kind == STRING && toScalar)))
        return false;
    bool ok = false;
    QVariant converted;
    switch (typeId) {
    case QMetaType::LongLong: converted = QVariant(static_cast<qlonglong>(getqlonglongMember(name, ok))); break;
    case QMetaType::Bool: converted = QVariant(getboolMember(name, ok)); break;
    case QMetaType::Double: converted = QVariant(getdoubleMember(name, ok)); break;
    default: converted = QVariant(getStringMember(name, ok)); break;
    }
    // The value is converted before this point because the getters look the member up by name.
    // From here on v no longer points to anything valid.
    m_members.remove(name);
    m_members.insert(name, converted);
    return true;
}

// Turns a single value into a list with that one element; a member that is already a list gives
// false. Each branch removes the member first, because the setters would refuse a list for a
// member of another kind.
bool CHIntent::changeBasicToList(QString name)
{
    const QVariant* v = pr_findMember(name);
    HIntentMemberType kind;
    if (!v || !kindOfVariant(*v, kind))
        return false;
    bool ok = false;
    switch (kind) {
    case HINTENT: {
        HIntentList list;
        QSharedPointer<CHIntent> child = v->value<QSharedPointer<CHIntent> >();
        // A null child gives an empty list, as there is nothing to put in it.
        if (child)
            list.append(child);
        removeMember(name);  // the list keeps the former child alive
        // The setter clones, so the list ends up with a copy and not the former child. With false
        // for the defaults, the copy keeps its h_id and dates.
        return addModifyMember(name, list, false);
    }
    case DOUBLE: {
        // The value is taken out before the removal, which destroys the entry v points to. The
        // branches below keep the same order.
        const double d = getdoubleMember(name, ok);
        removeMember(name);
        return addModifyMember(name, DoubleList{d});
    }
    case STRING: {
        const QString s = getStringMember(name, ok);
        removeMember(name);
        return addModifyMember(name, QStringList{s});
    }
    case LONGLONG: {
        const long long n = getqlonglongMember(name, ok);
        removeMember(name);
        return addModifyMember(name, IntList{n});
    }
    case BOOL: {
        const bool b = getboolMember(name, ok);
        removeMember(name);
        return addModifyMember(name, BoolList{b});
    }
    default: return false;
    }
}

// Follows child members by name: the path a, b gives the child b of the child a. The walk stops
// with null at the first name that is missing or not a single child, so it does not pass through
// lists. An empty path gives null, not this record.
QSharedPointer<CHIntent> CHIntent::getTreePathHIntent(QStringList path) const
{
    if (path.isEmpty())
        return QSharedPointer<CHIntent>();
    bool ok = false;
    QSharedPointer<CHIntent> node = gh(path.first(), ok);
    for (int i = 1; node && i < path.size(); ++i)
        node = node->gh(path.at(i), ok);
    return node;
}

bool CHIntent::membersCopy(QSharedPointer<CHIntent> target, QStringList skip) const
{
    if (!target)
        return false;
    bool copied = false;
    const QStringList names = getMemberList();
    for (const QString& name : names) {
        // The bookkeeping members are left out so that the target keeps its own h_id and dates.
        // Names with __attr anywhere in them and those in skip are passed over as well.
        if (isDefaultMemberName(name) || name.contains(QStringLiteral("__attr")) || skip.contains(name))
            continue;
        // Set as soon as one name passes the filter, so true does not mean that the target
        // accepted every value.
        copied = true;
        HIntentMemberType kind;
        if (!memberKind(name, kind))
            continue;
        bool ok = false;
        switch (kind) {
        case BOOL: target->amm(name, gb(name, ok)); break;
        case LONGLONG: target->amm(name, gi(name, ok)); break;
        case DOUBLE: target->amm(name, gd(name, ok)); break;
        case STRING: target->amm(name, gs(name, ok)); break;
        case STRINGLIST: target->amm(name, gsl(name, ok)); break;
        case INTLIST: target->amm(name, gil(name, ok)); break;
        case DOUBLELIST: target->amm(name, gdl(name, ok)); break;
        case BOOLLIST: target->amm(name, gbl(name, ok)); break;
        case HINTENTLIST: target->amm(name, ghl(name, ok), true); break;
        case HINTENT: {
            QSharedPointer<CHIntent> child = gh(name, ok);
            // A null child is passed over, so the target keeps what it had under that name.
            if (child)
                target->amm(name, child, true);
            break;
        }
        }
    }
    return copied;
}

bool CHIntent::membersCopy(QSharedPointer<CHIntent> source, QSharedPointer<CHIntent> target, QStringList skip)
{
    if (!source || !target)
        return false;
    return source->membersCopy(target, skip);
}

// ---------------------------------------------------------------- keys, defaults, active record

bool CHIntent::addPrimaryKey(QString name)
{
    // The member has to exist already, so keys are added after the members. Only single values
    // qualify, and a name can be added once. makeColumnType and createTable read the list, so it
    // must be complete before the table is made.
    HIntentMemberType kind;
    if (!memberKind(name, kind) || m_primaryKey.contains(name))
        return false;
    if (kind != BOOL && kind != LONGLONG && kind != DOUBLE && kind != STRING)
        return false;
    m_primaryKey.append(name);
    return true;
}

// Also serves as a reset, since it overwrites values that are present: resetActiveRecord and
// markTreeUnsaved use it for that. The -1 becomes a LONGLONG member through the int overload, and
// "" a STRING member.
void CHIntent::addDefaultMembers()
{
    addModifyMember(QStringLiteral("h_id"), -1);
    addModifyMember(QStringLiteral("attachable_id"), -1);
    addModifyMember(QStringLiteral("attachable_type"), "");
    addModifyMember(QStringLiteral("created_at"), "");
    addModifyMember(QStringLiteral("update_at"), "");
}

void CHIntent::removeDefaultMembers()
{
    for (const char* d : kDefaultMembers)
        removeMember(QString::fromLatin1(d));
}

// The flag makes initializeDataBase create a table for a registered class and lets storedCopy give
// copies fresh default members. Calling it again resets h_id and the other defaults.
void CHIntent::enableActiveRecord()
{
    addDefaultMembers();
    m_activeRecord = true;
}

// Visits the whole tree, including children below records that are not active, but resets the
// default members only of active ones.
void CHIntent::resetActiveRecord()
{
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        const int id = it.value().userType();
        if (id == idHIntent()) {
            QSharedPointer<CHIntent> child = it.value().value<QSharedPointer<CHIntent> >();
            if (child)
                child->resetActiveRecord();
        } else if (id == idHIntentList()) {
            for (const QSharedPointer<CHIntent>& child : it.value().value<HIntentList>())
                if (child)
                    child->resetActiveRecord();
        }
    }
    if (m_activeRecord)
        addDefaultMembers();
}

// ---------------------------------------------------------------- class registry

void CHIntent::registerClass(QString name, QSharedPointer<CHIntent> prototype)
{
    // The first registration also creates the table and gives the types their names in Qt's type
    // system. No locking is done, so registrations must not run at the same time in several
    // threads.
    if (!mp_registeredClasses) {
        mp_registeredClasses = new QHash<QString, QSharedPointer<CHIntent> >();
        m_hsharedptr_id = qRegisterMetaType<QSharedPointer<CHIntent> >("HSharedPtr");
        m_hintentlist_id = qRegisterMetaType<HIntentList>("HIntentList");
        m_intlist_id = qRegisterMetaType<IntList>("IntList");
        m_doublelist_id = qRegisterMetaType<DoubleList>("DoubleList");
        m_boollist_id = qRegisterMetaType<BoolList>("BoolList");
        // This changes the locale codec for the whole process, so every later conversion with
        // toLocal8Bit or fromLocal8Bit uses UTF-8.
        if (QTextCodec* utf8 = QTextCodec::codecForName("UTF-8"))
            QTextCodec::setCodecForLocale(utf8);
    }
    // The first prototype for a name wins; a second registration is ignored without a message.
    if (mp_registeredClasses->contains(name))
        return;
    mp_registeredClasses->insert(name, prototype);
}

bool CHIntent::isClassRegistered(QString name)
{
    return mp_registeredClasses && mp_registeredClasses->contains(name);
}

// Returns the shared prototype itself and not a copy, so a change made to it is seen by everyone
// who asks for that name later. An unknown name gives null.
QSharedPointer<CHIntent> CHIntent::getRegisteredClass(QString name)
{
    if (!mp_registeredClasses)
        return QSharedPointer<CHIntent>();
    return mp_registeredClasses->value(name);
}

// Returns a new record that the caller must delete or put under a smart pointer. For an unknown
// name, generic decides between a plain CHIntent with that name and null.
CHIntent* CHIntent::factory(QString name, bool generic)
{
    QSharedPointer<CHIntent> prototype = getRegisteredClass(name);
    if (prototype) {
        CHIntent* record = prototype->instance();
        // instance() starts with a name of its own, so the requested one is set afterwards.
        // getRegisteredClass needs it to find the prototype again when the record is checked.
        record->setName(name);
        return record;
    }
    return generic ? new CHIntent(name) : nullptr;
}
