// CGlobal: the process-wide toolbox of static operations and static state.
#pragma once

#include "common/src/retcode.h"

#include <QDir>
#include <QString>
#include <QTime>

class CLogger;

class CGlobal {
public:
    // ---- Logger, console, work folders and process-wide settings, processes ----

    // A class of statics only; it is never instantiated.
    virtual ~CGlobal() = default;
    virtual void staticsOnly() = 0;

    // Log files. The path of the log file to use in folder for appName
    // ("<app>_<n>.log"); a newest file over 9,999,999 bytes starts the next
    // number and removes the older numbered files but the previous newest.
    static QString getLogFileNameAndDoCleanup(QString folder, QString appName);
    // Creates the process logger once and registers its log file in the work folder.
    static void initializeOXULogger(QString appName);
    static void unInitializeOXULogger();
    static void cleanUp();
    // The bytes as lower-case hex, each followed by a blank, in one INFO entry.
    static void hexDump(const unsigned char* buffer, int length);

    // Console. Text goes to standard output as UTF-8.
    static void printOnConsole(QString text, bool newline = true);
    static void printOnConsoleT(QString text);
    // One character without line mode or echo; -1 at the end of input.
    static int getch();
    // The prompt on its own line, then one line typed (erase key 127 handled).
    static QString getContentFromConsole(QString prompt, bool echo);
    // A line typed without echo, trimmed; an empty prompt reads "Password: ".
    static QString getPassword(QString prompt);

    // Work folders and process-wide settings.
    static void setAppSettings(QString appName);
    static bool setTempDir(QString root);
    static bool getTempDir(QString& dir);
    static bool getTempPath(QString& path);
    static bool getZQPUXTempDir(QString& dir);
    static bool getOldZQOXUDir();
    static bool isAutoMode();
    static void resetOXURewriteFlag();
    // 0 after the full time; -1 for a negative time or when a signal cut it short.
    static int sleep(int ms);
    static bool checkStringWithinSubstrings(QString text, QString startTag, QString endTag);
    static QString extractStringWithinSubstrings(QString text, QString startTag, QString endTag);
    static QString extractQPKPathFromURI(QString uri);
    // Replaces the user name and password of a URI by the mask before it is
    // logged or shown.
    static void maskUsernameAndPassword(QString& uri);
    static bool closeStandardFds();
    static bool getOXUVersionStr(QString source, QString& version);
    static bool getAppDataStagingDirPath(QString& path);
    static void initiateShutDown();

    // Processes. Every child has a time limit and is gone when the call returns
    // (but the detached one). No value from outside belongs in a command line:
    // run the program with an argument list instead (runProcess, executeProgram).
    //
    // The shell's exit status; the signal number when a signal ended it; 1 when
    // it could not run.
    static int executeSystemCommand(QString command, bool log = true);
    // executeSystemCommand for a program and its arguments, without a shell:
    // same result, same log entries; commandText is what a log line names.
    // output, when given, receives standard output instead of the console;
    // quiet sends standard output and error to /dev/null.
    static int executeProgram(const QString& commandText, const QString& program, const QStringList& args,
                              bool log, QByteArray* output = nullptr, bool quiet = false);
    static bool execute(QString command, QByteArray& output, QString outputFile, QStringList args,
                        bool removeFile);
    static bool execCmdWithOutput(const QString& command, QByteArray& output);
    static bool runProcess(QString workDir, QString program, QStringList args, int timeoutMs);
    static bool runProcess(QString workDir, QString program, QStringList args, QByteArray& output, int timeoutMs);
    static bool runProcess(QString workDir, QString program, QStringList args, QByteArray& output,
                           QByteArray& error, int timeoutMs);
    static bool runProcess(QString workDir, QString program, QStringList args, QByteArray& output,
                           QByteArray& error, int& exitCode, int timeoutMs);
    static bool runProcess(QString workDir, QString program, QStringList args, QByteArray input,
                           QByteArray& output, QByteArray& error, int& exitCode, int timeoutMs,
                           QString engineRoot, bool debranded);
    static bool runProcessDetached(QString workDir, QString program, QStringList args, qint64& pid);

    // ---- end of logger, console, work folders, processes ----

    // ---- Host and version queries, instances and pid files, virtual media, files and zip ----

    // ---- end of host queries, instances, media, files ----

    // ---- Crypto library loader, AES and encodings, signed digest lists ----

    // ---- end of crypto ----

    // Message id of a code: registry prefix ("OXU" on Mk10 and later, "ZQOXU"
    // otherwise), ".", the registry version, "." and the message name. Always 0.
    static int getRedfishMessageID(RetCode code, QString& id);

    // Process-wide state; initial values are those in force when main() starts.
    static CLogger* gp_logger;
    static QString g_gLogFilepath;
    static QDir g_engineTmpDir;
    static QDir g_tmpDir;
    static QDir g_oldZQOXUDir;
    static QDir g_oxuBinDir;
    static QTime g_timer;
    static bool g_isMk10orHigher;
    static bool isAuto;
    static bool g_writeToBlob;
    static bool g_oxuRewriteFlag;
    static bool g_oxuRewriteCalculated;
    static int m_fdServiceLockFile;
    static int m_fdOnDemandLockFile;
    static void* g_openSSLHandle;
    static const unsigned char base64_enc_map[64];
    static const unsigned char base64_dec_map[128];
};
