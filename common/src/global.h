// CGlobal: the process-wide toolbox of static operations and static state.
#pragma once

#include "common/src/retcode.h"

#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTime>

class CLogger;

class CGlobal {
public:
    // ---- Logger, console, work folders and process-wide settings, processes ----

    // ---- end of logger, console, work folders, processes ----

    // ---- Host and version queries, instances and pid files, virtual media, files and zip ----

    // Host, version and generation queries.
    static void isMk10orHigher();
    static bool isCHIFDriverAvailable();
    static bool getLastBootTime(QDateTime& bootTime);
    static bool getOSDetails(QString& osName, QString& osVersion);
    static bool isHigherVersion(QString version);
    static bool isOXUSameVersion(QString version);
    static bool isOXURewriteRequested(QString componentPath);
    static RetCode readPUXVersion(QString stagingDir, QStringList& versions);
    static bool removeZqpuxDir(bool fromTmp);
    static int getSystemGeneration(QString& generation);
    static bool getvmexeName(QString dir, QString& name);

    // Instance, process and pid-file checks.
    enum InstanceToCheck { SERVICE_INSTANCE = 0, ONDEMAND_INSTANCE = 1 };
    static bool isProcessRunning(qint64 pid);
    static bool checkForRunningZQPUXInstance();
    static bool checkInstanceisRunninginLinux(QString name);
    static bool checkZQOXUInstanceisRunninginLinux(int& serviceCount, int& onDemandCount);
    static bool isZQOXUServiceRunning();
    static bool isZQOXUOnDemandRunning();
    static bool lockRunningZQToolsInstance(InstanceToCheck which);
    static bool checkForRunningZQToolsInstance(InstanceToCheck which);
    static int unlockFileForConcurrency(InstanceToCheck which);
    static bool checkForFileLock(InstanceToCheck which);
    static bool lockFileForConcurrency(InstanceToCheck which);
    static bool writeLinuxServicePidToFile();
    static bool readLinuxServicePidFile(int& pid);
    static void deleteLinuxServicePidFile();

    // Virtual-media devices and mounting.
    static void getCDROMDevicesOnLinux(QStringList& devices);
    static int isVMediaDevice(QString& device);
    static int mountNewDeviceOnLinux(QString device);
    static bool unMountNewDeviceOnLinux(QString mountPoint);
    static int mountISOInLinux(QString imageFile, QString mountPoint);

    // Files, folders and zip archives.
    static bool readFromFile(QString& content, QString path);
    static bool writeToFile(QString& content, QString path);
    static int readLinuxFile(QString path, QStringList& lines);
    static int readFromZipFile(QString path, char** data, int& length);
    static bool deleteFile(QString path);
    static bool copyFile(QString src, QString dst, bool overwrite);
    static bool copyFolder(QString src, QString dst, QStringList nameFilters, bool recursive, bool makeExecutable,
                           bool moveFiles, QStringList exclusionList, int timeoutMs);
    static bool removeFolder(QString path);
    static bool clearFolder(QString path);
    static void getZQPUXFilesSize(QString dir, QStringList nameFilters, quint64& total);
    static bool getFreeDiskSpace(QString path, quint64& bytes);
    static int getBundleZip(QString dir, QString& zipName);
    static int unzipComponent(QString zipFile, QString destDir);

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
