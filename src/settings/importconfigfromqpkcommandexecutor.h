// CImportConfigFromQPKCommandExecutor: IMPORTCONFIGFROMQPK, run by the
// program's self-update. Has the processor insert the bundle named by the
// stored baseline URI, reads the settings file of the program's configuration
// package on it and hands the entries to the silent set executor of the
// import path; the medium is ejected again afterwards.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHIntent;
class CRISAdapter;

class CImportConfigFromQPKCommandExecutor : public CCommandExecutor {
public:
    CImportConfigFromQPKCommandExecutor(bool autoMode, bool silent, CRISAdapter& risAdapter,
                                        CRISInterface& risInterface, QList<QSharedPointer<CHIntent> > parameters,
                                        QSharedPointer<CCommandExecutor> setExecutor);
    ~CImportConfigFromQPKCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    bool isConfigParameterNameValid(QString name, int& code);
    bool isConfigParameterValueValid(int code, QString value);
    bool readConfigFileContents(QString path, QList<QSharedPointer<CHIntent> >& entries);

    // The settings file of the first configuration package found under the
    // mount paths, tried in order; empty when there is none.
    static QString findConfigFile(const QStringList& mountPaths);

private:
    int importFrom(const QString& file);

    CRISInterface& m_risInterface;
    CRISAdapter& m_risAdapter;
    QList<QSharedPointer<CHIntent> > m_parameters;
    QSharedPointer<CCommandExecutor> m_setExecutor;
    QHash<QString, int> m_setKeys;
    QHash<QString, int> m_internalKeys;
};
