/*
 * Answers typed reads of host settings from a key table built once and a cache of the INI file's
 * values. The first read after start or after reload() fills the cache under the store's mutex. A
 * key absent from the file stays an invalid QVariant there, and the readers then use the table's
 * default. Conversion to text, number or list happens on every read, not at load.
 */
#include "common/src/hostsettings.h"

#include "common/src/constants.h"
#include "oxu_build_config.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QVector>
#include <cstdio>

namespace {

// Each kind word of the .def files expands to two initialisers, the value kind and the hostOnly
// flag.
#define OXU_KIND_Text HostValueKind::Text, false
#define OXU_KIND_Number HostValueKind::Number, false
#define OXU_KIND_List HostValueKind::List, false
#define OXU_KIND_HostText HostValueKind::Text, true
#define OXU_KIND_HostList HostValueKind::List, true

std::vector<HostSettingInfo> buildTable()
{
    std::vector<HostSettingInfo> table;
    table.reserve(static_cast<size_t>(HostKey::Count));
// The enum and this table expand the same key list, so row n describes the key with value n;
// info() relies on that when it indexes.
#define OXU_HOST_KEY(id, group, key, def, kind, meaning) \
    table.push_back(HostSettingInfo{HostKey::id, group, key, QVariant(def), OXU_KIND_##kind, meaning});
#include "common/src/hostkeys/all.def"
#undef OXU_HOST_KEY
    return table;
}

struct Store {
    QMutex mutex;
    bool loaded = false;
    QVector<QVariant> values;  // by key index; invalid = not in the file
};

Store& store()
{
    static Store s;
    return s;
}

// Values of the file, loaded once per reload. QSettings turns "a, b" into a list;
// text keys get such a value back joined as it stood.
void loadLocked(Store& s)
{
    const auto& table = CHostSettings::all();
    // A fresh vector of invalid variants, so a key removed from the file does not keep its value
    // from an earlier load.
    s.values = QVector<QVariant>(static_cast<int>(table.size()));
    QSettings ini(CHostSettings::settingsFile(), QSettings::IniFormat);
    for (const auto& info : table) {
        const QString name = QString::fromLatin1(info.group) + QLatin1Char('/') + QString::fromLatin1(info.key);
        if (ini.contains(name))
            s.values[static_cast<int>(info.id)] = ini.value(name);
    }
    s.loaded = true;
}

QVariant fileValue(HostKey key)
{
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    if (!s.loaded)
        loadLocked(s);
    // Returned as a copy, so callers convert it after the lock is released.
    return s.values.value(static_cast<int>(key));
}

QString asText(const QVariant& v)
{
    if (v.type() == QVariant::StringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

}  // namespace

const std::vector<HostSettingInfo>& CHostSettings::all()
{
    static const std::vector<HostSettingInfo> table = buildTable();
    return table;
}

const HostSettingInfo& CHostSettings::info(HostKey key)
{
    // at() throws std::out_of_range for HostKey::Count, which has no row.
    return all().at(static_cast<size_t>(key));
}

QString CHostSettings::qualifiedName(HostKey key)
{
    const HostSettingInfo& i = info(key);
    return QString::fromLatin1(i.group) + QLatin1Char('/') + QString::fromLatin1(i.key);
}

QString CHostSettings::settingsFile()
{
    // An empty variable counts as unset. It is read again at each load, so a change takes effect
    // after reload().
    const QByteArray env = qgetenv(kEnvironmentVariable);
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QString::fromLatin1(kDefaultFile);
}

void CHostSettings::reload()
{
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    s.loaded = false;
    s.values.clear();
}

QVariant CHostSettings::value(HostKey key)
{
    const HostSettingInfo& i = info(key);
    switch (i.kind) {
    case HostValueKind::Number:
        return number(key);
    case HostValueKind::List:
        return list(key);
    case HostValueKind::Text:
        break;
    }
    return text(key);
}

QString CHostSettings::text(HostKey key)
{
    const QVariant v = fileValue(key);
    return v.isValid() ? asText(v) : asText(info(key).defaultValue);
}

qint64 CHostSettings::number(HostKey key)
{
    const QVariant v = fileValue(key);
    if (v.isValid()) {
        bool ok = false;
        // Parsed through text, so surrounding blanks do no harm: " 250 " gives 250, while "5s"
        // fails and falls through to the default.
        const qint64 n = asText(v).trimmed().toLongLong(&ok);
        if (ok)
            return n;
        // A typo in the file must not turn a wait into zero.
        std::fprintf(stderr, "host settings: %s is not a number, using the default\n",
                     qPrintable(qualifiedName(key)));
    }
    return info(key).defaultValue.toLongLong();
}

QStringList CHostSettings::list(HostKey key)
{
    const QVariant v = fileValue(key);
    // Both choices outlive this reference: v is local to the call and the table is static.
    const QVariant& use = v.isValid() ? v : info(key).defaultValue;
    // A single value in the file is plain text, which toStringList() turns into a list of one
    // item.
    QStringList items = use.toStringList();
    for (QString& item : items)
        item = item.trimmed();
    // Runs after the trimming so that items of blanks go too: "a, ,b" gives a and b.
    items.removeAll(QString());
    return items;
}
