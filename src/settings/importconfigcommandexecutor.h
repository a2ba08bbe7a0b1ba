// CImportConfigCommandExecutor: IMPORTCONFIG and the application's restores
// from a settings backup. Reads a configuration file and hands its entries
// to the set executor built for the import; restores the exported inventory
// when asked to or while a self-update is pending.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>

class CHIntent;

class CImportConfigCommandExecutor : public CCommandExecutor {
public:
    CImportConfigCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                 QList<QSharedPointer<CHIntent> > parameters,
                                 QSharedPointer<CCommandExecutor> setExecutor, bool importEverything,
                                 bool offlineEnvironment);

    int execute() override;
    bool isCommandAllowed() override;

    bool readConfigFileContents(QString path, QList<QSharedPointer<CHIntent> >& entries);
    bool isConfigParameterNameValid(QString name, int& code);
    bool isConfigParameterValueValid(int code, QString value);
    int importSystemInventoryNS(CHIntent& inventory);

    // The entries without a BASELINEURI whose credentials were masked on
    // export: such a URI cannot be used, so the stored one is kept.
    // The key's code from the set keys, else the internal keys; false when neither has it.
    static bool lookUpConfigKey(const QHash<QString, int>& setKeys, const QHash<QString, int>& internalKeys,
                                const QString& name, int& code);
    static QList<QSharedPointer<CHIntent> > withoutMaskedBaseline(const QList<QSharedPointer<CHIntent> >& entries,
                                                                  const QString& file);

private:
    QList<QSharedPointer<CHIntent> > m_parameters;
    QSharedPointer<CCommandExecutor> m_setExecutor;
    bool m_importEverything;
    bool m_offlineEnvironment;
    QHash<QString, int> m_setKeys;
    QHash<QString, int> m_internalKeys;
};
