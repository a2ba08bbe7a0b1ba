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
