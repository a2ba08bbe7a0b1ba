// CExportConfigCommandExecutor: writes the settings of "ZQOXU" and "Settings"
// as a configuration file: for EXPORTCONFIG and for the settings backups.
// Also holds the one reader of that format, which the imports use.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <functional>

class CHIntent;

class CExportConfigCommandExecutor : public CCommandExecutor {
public:
    CExportConfigCommandExecutor(bool autoMode, bool silent, bool skipSelfUpdateData, CRISInterface& risInterface,
                                 QList<QSharedPointer<CHIntent> > parameters, bool backupMode);

    int execute() override;
    bool isCommandAllowed() override { return true; }

    QString formConfigFileName();
    QString formForceOptions();
    QString formOptionalComponents();
    void fillRebootOptions(QString& fileText, QString& listing);
    int exportSystemInventoryNS();

    // Bounds of the configuration file: a larger file is refused whole, before
    // any value is looked at; a longer line refuses only its own entry.
    static constexpr qint64 kConfigFileMaxBytes = 1024 * 1024;
    static constexpr int kConfigLineMaxBytes = 64 * 1024;
    // The member of an entry that stands for a refused line: its message.
    static constexpr const char* kRefusedMember = "refused_because";

    // The reading procedure of the configuration file, in one pass over the
    // bounded file. nameCheck turns an upper-cased key word into its code;
    // valueCheck accepts a value. An over-long line leaves a refused entry in
    // its place (see takeRefusedEntries) and the reading goes on.
    static bool readConfigFileContents(QString path, QList<QSharedPointer<CHIntent> >& entries,
                                       const std::function<bool(const QString&, int&)>& nameCheck,
                                       const std::function<bool(int, const QString&)>& valueCheck);
    // Removes the refused entries from entries; returns their messages.
    static QStringList takeRefusedEntries(QList<QSharedPointer<CHIntent> >& entries);
    // Writes text owner-only (0600), replacing a file of that name.
    static bool writePrivateFile(const QString& text, const QString& path);

private:
    void addEntry(const QString& key, QString value, QString& fileText);
    // Writes the file and prints the outcome: 0, 1 not created, 14 a value left out.
    int writeAndReport(const QString& text, const QString& listing, const QString& path);
    // An entry and its listing line; `exact` false leaves the entry out
    // and names it, as a value that would not read back.
    void addListed(const QString& key, const QString& label, const QString& value, QString& fileText,
                   QString& listing, bool exact = true);
    // The self-update entries (1 to 11), each only when its member is there.
    void addSelfUpdateEntries(bool selfUpdate, QString& text);
    // Whether a member of "ZQOXU" or "Settings" holds its value as stored.
    bool heldExactly(const QString& ns, const char* member);

    bool m_skipSelfUpdateData;
    bool m_backupMode;
    QList<QSharedPointer<CHIntent> > m_parameters;
    QHash<QString, int> m_codes;
    QStringList m_refusedKeys;  // entries left out because they would not read back
};
