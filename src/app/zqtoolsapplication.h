// CZQTOOLSApplication: the process's application object. main builds one; it
// owns the one REST adapter and namespace interface that every step of a
// service tick or an on-demand command shares, and carries the on-demand
// flow, the automatic mode, the command-line credentials, the provider
// migration and restore, the legacy automatic flow and the environment log.
// The service loop itself is CServiceLoop (serviceloop.h).
#pragma once

#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"

#include <QCoreApplication>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHIntent;

class CZQTOOLSApplication : public QCoreApplication {
    Q_OBJECT
public:
    CZQTOOLSApplication(int& argc, char** argv, bool offlineEnvironment, bool isMk10);
    ~CZQTOOLSApplication() override;

    CRISAdapter& risAdapter() { return m_risAdapter; }
    CRISInterface& risInterface() { return m_risInterface; }
    bool isOfflineEnvironment() const { return m_offlineEnvironment; }

    // "ServiceState" of "ZQOXU", written only when it differs.
    int setServiceState(QString state);
    // A pause of at least ms that keeps the event queue served.
    static void timeToWait(int ms);

    // One on-demand command from the command line to its result.
    int executeOnDemandMode();
    void getArgumentsOnLinux(QStringList& arguments);
    int callDeleteSession();
    int executeLegacyOnDemandMode();
    int executeKestrelOnDemandMode();
    // False when the set command could not store the credentials it was
    // given: the command then ends with 1.
    bool handleKELCredentials(int commandId, QSharedPointer<CHIntent> commandRecord,
                              QList<QSharedPointer<CHIntent> >& parameters);

    // The service's automatic pass and its managed-mode decision.
    void executeAutoMode();
    int executeKestrelAutoMode();
    int recoverInitialisation();

    // Provider registration across versions and offline runs.
    int migrateProvider(bool serviceMode);
    static bool isProviderOXULowerThan250(QString version);
    static int importSettingsFromBackup(bool serviceMode, CRISInterface& risInterface, CRISAdapter& risAdapter,
                                        bool offlineEnvironment, QString file, bool importEverything);
    static int deployFinishForKestrel(bool kestrelMode, CRISInterface& risInterface, CRISAdapter& risAdapter,
                                      bool offlineEnvironment, QString returnCode);
    static int restoreProvider(bool serviceMode, CRISInterface& risInterface, CRISAdapter& risAdapter,
                               bool offlineEnvironment);

    // The automatic pass over the update-engine road (not run by the service).
    int executeLegacyAutoMode();
    int recover(bool autoMode);
    void executeSchedule();
    int runVerifyDetached(qint64& pid);

    void logOSDetailsAndKelDetails();

private:
    CRISAdapter m_risAdapter;
    CRISInterface m_risInterface;
    bool m_offlineEnvironment;
    bool m_isMk10;
    int m_argc;
    char** m_argv;
};
