// CZQToolsLinuxServiceManager: the service as an init script (SysV layout) or
// an init script beside a systemd unit (systemd layout), started as a detached
// "oxu /svc" and stopped with SIGUSR1.
//
// The service is judged by the installed init script (and unit) and the pid
// file the service keeps while its loop runs. A service file is installed
// when present as a plain file that is not empty, whoever wrote it; an
// install keeps such a file as it is. A pid file counts only while the
// process it names is the program in its service role. One object serves one
// command run; its pending flags record only the requests made through it.
#pragma once

#include "src/service/servicemanager.h"

#include <QString>
#include <QStringList>

class CRISInterface;

class CZQToolsLinuxServiceManager : public CZQToolsServiceManager {
public:
    explicit CZQToolsLinuxServiceManager(CRISInterface& ris);
    ~CZQToolsLinuxServiceManager() override = default;

    int getServiceStatus() override;
    int getLocalServiceStatus() override;
    int startService() override;
    int stopService() override;
    // programPath is not used: every path comes from the host settings.
    int installService(QString programPath) override;
    int unInstallService() override;

    // true selects the systemd layout; asked anew by every operation.
    virtual bool checkLinuxOSVersion();

    // The layout rule: true when the name equals one of the systemd hosts'
    // names (entries "name:lowest major") and the version's major number
    // reaches that entry's.
    static bool isSystemdLayout(const QString& osName, const QString& osVersion, const QStringList& systemdHosts);

private:
    struct Layout {
        QString initScript;  // installed init script: what "installed" means
        QString unitFile;    // installed unit file; empty in the SysV layout
    };
    Layout layout();

    int installSysV(const Layout& target);
    int installSystemd(const Layout& target);
    int unInstallSysV(const Layout& target);
    int unInstallSystemd(const Layout& target);

    // True when the pid file names the running service (the program in its
    // service role, as the stop checks it); any other pid file is stale and
    // removed.
    bool pidFilePresent();

    CRISInterface* m_ris;
    bool m_startPending = false;
    bool m_stopPending = false;
};
