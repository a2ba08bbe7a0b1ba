// CHighSecurityOfflineDeployCommandExecutor: the deploy command of the offline
// update environment. It reads the deployment sequence "installset.json" from
// the processor's virtual floppy, copies the listed component files from the
// boot medium into the staging folder and walks the sequence: each agent
// entry present there is logged as deployed and its wait served. It installs
// nothing, writes no namespace and always ends with 1. Built by the factory
// for DEPLOY with "offlinehighsecurity".
#pragma once

#include "src/executor/commandexecutor.h"

#include <QList>
#include <QString>
#include <QStringList>

// One entry of the sequence, in file order.
struct InstallSetEntry {
    QString fileName;
    QString executionParameters;
    int waitTimeSeconds = 0;
};

class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor {
public:
    CHighSecurityOfflineDeployCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                              bool offlineEnvironment);
    ~CHighSecurityOfflineDeployCommandExecutor() override = default;

    int execute() override;
    bool isCommandAllowed() override;

    // Appends the entries of the sequence file that this agent carries out.
    void getComponentListFromInstallSet(QString path, QList<InstallSetEntry>& entries);
    // The same on the file's text (the reader of outside input).
    static void parseInstallSet(const QString& text, QList<InstallSetEntry>& entries);
    void deployComponent(QString stagingDir, QString fileName, QStringList parameters);

    // Seconds to the milliseconds waited, in 64 bits so no wait overflows.
    static qint64 waitMilliseconds(int seconds);

protected:
    // Blocks while the event loop keeps running; tests replace it.
    virtual void wait(qint64 ms);

private:
    bool copyComponents(const QString& source, const QString& staging, const QList<InstallSetEntry>& entries);

    bool m_offlineEnvironment;
};
