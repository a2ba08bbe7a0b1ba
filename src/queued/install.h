// CInstall: installs one component on the host in the queued-update mode. The
// queued-update executor hands it the staging folder and the downloaded
// component's file name; it finds the payload in the component's nested zips
// (an offline bundle or a ".vmexe" installer), runs it, turns the outcome into
// a result and a message id, writes the installation audit record and removes
// everything the component brought. It also keeps the shared component log and
// the per-component log files under the work folder.
#pragma once

#include "common/src/retcode.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CEsxcliOutputParser;
class QProcess;

class CInstall {
public:
    // The outcome of one component run; also the code of the audit record.
    enum commonExitStatus : int { SUCCESS = 0, SUCCESS_REBOOT_REQUIRED = 1, ALREADY_UP_TO_DATE = 2, FAILED = -1 };
    // Exit codes of the maker's component installers.
    enum eCompExitStatus : int { COMP_SUCCESS = 0, COMP_REBOOT_REQUIRED = 1, COMP_UP_TO_DATE = 2 };
    // Exit codes of a software package installation.
    enum eCompExitStatusSwRpm : int { SWRPM_SUCCESS = 0, SWRPM_REBOOT_REQUIRED = 2 };

    CInstall();
    virtual ~CInstall();
    CInstall(const CInstall&) = delete;
    CInstall& operator=(const CInstall&) = delete;

    // Installs componentFile (a plain file name inside location). 93 when the
    // item failed, otherwise the installation ran: 0 for a bundle, the exit
    // code for a ".vmexe" installer. componentLog and messageId are left as
    // they were when no payload is found. The bool, the int and the long long
    // are accepted for the caller's sake and not used.
    int deployVMwareComponent(QString location, QString componentFile, QStringList parameters, bool,
                              QString& componentLog, QString& messageId, long long&, int);

    // Unpacks the component (up to three archive levels) until it finds the
    // installer named after it or an offline bundle; on success payloadName
    // and folder name the payload, on failure both are unchanged.
    bool getOfflineBundleZip(QString& payloadName, QString& folder);

    // Appends the entry marker to the shared component log; 0, or 1 when it
    // cannot be opened or its folder made.
    static int configureComponentLog(QString componentFile);
    // The section the last installation wrote into the shared log, led by the
    // entry marker; NO_LOG_TAG without a log.
    static QString getCompUpdateLog();
    // Writes "localhost/<name>.log" in the work folder; 0, or 1 when it
    // cannot be written.
    static int generateComponentLogFile(QString componentFile, QString logText);

    static QString mapReturnCode(eCompExitStatus code, commonExitStatus& status);
    static QString mapReturnCodeSWRPM(eCompExitStatusSwRpm code, commonExitStatus& status);
    static void mapESXiReturnCode(int code, commonExitStatus& status);
    static QString getReturnCode(QSharedPointer<QProcess> process, commonExitStatus& status, bool& flag,
                                 bool softwareRpm);
    // False when an entry point was found, true on failure.
    static bool getFWRPMEntryPoint(QString rpmFile, QString& entryKind, QString& entryPath);

private:
    struct Attempt;
    void runBundle(const QString& bundlePath, const QStringList& args, const QString& consoleLog, Attempt& attempt);
    void runInstaller(const QString& componentFile, const QString& installerPath, const QStringList& args,
                      const QString& consoleLog, Attempt& attempt);

    CEsxcliOutputParser* m_parser;
};
