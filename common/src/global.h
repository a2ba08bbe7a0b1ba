// CGlobal: the process-wide toolbox of static operations and static state.
#pragma once

#include "common/src/retcode.h"
#include "common/src/walkstop.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <openssl/aes.h>
#include <openssl/types.h>

class CLogger;

// The source tag the toolbox's process, work-folder and file operations log
// under, whichever file implements them.
constexpr const char* kToolboxLogTag = "../common/src/global";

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
    // At exit in the offline update environment: the gathered logs go to the
    // BLOB store through the installed upload (common/src/offlinelogupload.h).
    static void writeLogsToBlobForOffline(QString appDir, bool offlineEnvironment, bool isMk10OrHigher);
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
    // Makes the work folder and starts the logger in it; false (the refusal
    // printed) when an existing work folder is not the program's own. One
    // that cannot be made is printed about and gives true without a logger.
    static bool setAppSettings(QString appName);
    // The work folder below root (the setting when empty); false when it
    // could not be made or is not the program's own, and then no other
    // folder is used.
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
    // quiet sends standard output and error to /dev/null; mergeErrors sends
    // standard error into the captured output (the shell's ">&").
    static int executeProgram(const QString& commandText, const QString& program, const QStringList& args,
                              bool log, QByteArray* output = nullptr, bool quiet = false, bool mergeErrors = false);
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
                           QString engineRoot, bool debranded,
                           const std::function<void(qint64)>& onStarted = std::function<void(qint64)>());
    static bool runProcessDetached(QString workDir, QString program, QStringList args, qint64& pid);
    // Opens the local database for the process (defined with the database layer).
    static void setDatabase();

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
    // True while the service's pid file names the service (isServiceProcess).
    static bool isZQOXUServiceRunning();
    // The one identity test of the service: pid is a live process (not a
    // zombie) of root or of this program's user that runs the configured
    // service program (also once an update replaced its file) with the
    // service argument first.
    static bool isServiceProcess(qint64 pid);
    // pid is a live process (not a zombie) whose effective user is root or
    // this program's user.
    static bool isLiveProcessOfOurUser(qint64 pid);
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
    // A removal never follows a link and never enters a mount below the
    // folder it was given (the folder itself may be one), nor passes over an
    // entry it cannot look at (any error but one of an entry gone since the
    // listing): it stops there, leaving the folder that holds it whole,
    // fails, and logs the entry, which stop (when given and still unset)
    // names as reached from path.
    static bool removeFolder(QString path, CWalkStop* stop = nullptr);
    static bool clearFolder(QString path, CWalkStop* stop = nullptr);
    // clearFolder on a folder already opened (never through a link); shownAs
    // is its name in the log and in stop.
    static bool clearFolderAt(int folderFd, const QString& shownAs = QString(), CWalkStop* stop = nullptr);
    // Removes the folder name (one name: none with "/", nor "." or "..") of
    // the open folder parentFd with all below it; a link or a mount of that
    // name is refused (a mount named in stop).
    static bool removeFolderAt(int parentFd, const QByteArray& name, const QString& shownAs, CWalkStop* stop);
    static void getZQPUXFilesSize(QString dir, QStringList nameFilters, quint64& total);
    static bool getFreeDiskSpace(QString path, quint64& bytes);
    static int getBundleZip(QString dir, QString& zipName);
    static int unzipComponent(QString zipFile, QString destDir);

    // ---- end of host queries, instances, media, files ----

    // ---- Crypto library loader, AES and encodings, signed digest lists ----

    // Loader: libcrypto is found at start and called only through these pointers.
    // Candidates are the absolute paths of the libcrypto files in the library
    // folders, ordered by file name; 0 when there is one, else 1.
    static int getOpenSSLLibraries(QStringList& libs);
    // 0 when a library offering every required function was accepted, else 1.
    static int setupCryptoLibraryFunctions();

    // Hexadecimal text: two lower-case digits per byte; buffers from new[].
    static char hexToCharLookup(int value);
    static int charTohexLookup(char digit);
    static char* hexEncode(const char* data, long& length);
    static char* hexDecode(const char* digits, long& length);

    // AES-CBC under a zero vector; padding is the callers' own (never the library's).
    static bool evp_aes_encrypt128_init(const unsigned char* key, EVP_CIPHER_CTX* ctx);
    static bool evp_aes_decrypt128_init(const unsigned char* key, EVP_CIPHER_CTX* ctx);
    static bool evp_aes_encrypt256_init(const unsigned char* key, EVP_CIPHER_CTX* ctx);
    static bool evp_aes_decrypt256_init(const unsigned char* key, EVP_CIPHER_CTX* ctx);
    static unsigned char* evp_aes_encrypt_any_cbc(EVP_CIPHER_CTX* ctx, const unsigned char* input, int* length);
    static unsigned char* evp_aes_decrypt_any_cbc(EVP_CIPHER_CTX* ctx, const unsigned char* input, int* length);
    // The 128-bit text cipher form (read by the update engine) and the 256-bit
    // form (the system's own secrets); output buffers from new[].
    static bool cbcEncrypt(const char* input, const char* keyDigits, char*& output, long& length);
    static bool cbcDecrypt(const char* input, const char* keyDigits, char*& output, long& length);
    static bool cbcEncrypt256(const char* input, const char* keyDigits, char*& output, long& length);
    static bool cbcDecrypt256(const char* input, const char* keyDigits, char*& output, long& length);
    static bool encryptAES256(QString plaintext, QString keyDigits, QString& ciphertext, bool plaintextIsHex);
    static bool decryptAES256(QString ciphertext, QString keyDigits, QString& plaintext, bool resultAsHex);
    static int encrypt(QString plaintext, QString& ciphertext, QString keyDigits);

    // Base64 and the scrambled credential form; buffers from malloc().
    static char* base64Encode(const unsigned char* data, unsigned long size, const char* prefix);
    static unsigned char* base64Decode(const char* text, unsigned long length, unsigned long* decodedLength);
    static char* encodeCredentialData(const char* text);
    static char* decodeCredentialData(const char* encoded);
    static QString generateUUID();
    static int randomByte();

    // Signed digest lists: true when signatureFile holds a valid signature of
    // its image part followed by file (which must not exceed the signed 32 MiB).
    // The key file must lie in a folder only its owner can write.
    static bool verifyHashSignature(QString file, QString signatureFile, QString publicKeyFile,
                                    bool subjectPublicKeyInfo);
    // The same with the PEM text of the key handed in from memory.
    static bool verifyHashSignatureWithKey(QString file, QString signatureFile, const QByteArray& publicKeyPem,
                                           bool subjectPublicKeyInfo);

    typedef int (*OpenSSL_AES_set_key_t)(const unsigned char*, const int, AES_KEY*);
    typedef void (*OpenSSL_AES_cbc_encrypt_t)(const unsigned char*, unsigned char*, size_t, const AES_KEY*,
                                              unsigned char*, const int);
    typedef RSA* (*OpenSSL_RSA_new_t)();
    typedef void (*OpenSSL_RSA_free_t)(RSA*);
    typedef RSA* (*OpenSSL_PEM_read_RSA_t)(FILE*, RSA**, int (*)(char*, int, int, void*), void*);
    typedef EVP_PKEY* (*OpenSSL_EVP_PKEY_new_t)();
    typedef int (*OpenSSL_EVP_PKEY_assign_t)(EVP_PKEY*, int, void*);
    typedef void (*OpenSSL_EVP_PKEY_free_t)(EVP_PKEY*);
    typedef EVP_MD_CTX* (*OpenSSL_EVP_MD_CTX_create_t)();
    typedef void (*OpenSSL_EVP_MD_CTX_destroy_t)(EVP_MD_CTX*);
    typedef const EVP_MD* (*OpenSSL_EVP_MD_t)();
    typedef int (*OpenSSL_EVP_DigestUpdate_t)(EVP_MD_CTX*, const void*, size_t);
    typedef int (*OpenSSL_EVP_DigestVerifyInit_t)(EVP_MD_CTX*, EVP_PKEY_CTX**, const EVP_MD*, ENGINE*, EVP_PKEY*);
    typedef int (*OpenSSL_EVP_DigestVerifyFinal_t)(EVP_MD_CTX*, const unsigned char*, size_t);
    typedef int (*OpenSSL_EVP_DigestInit_t)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
    typedef int (*OpenSSL_EVP_VerifyFinal_t)(EVP_MD_CTX*, const unsigned char*, unsigned int, EVP_PKEY*);
    // Holds EVP_CIPHER_CTX_init (void in the 1.0 series) or EVP_CIPHER_CTX_reset;
    // the result is not looked at.
    typedef int (*OpenSSL_EVP_CIPHER_CTX_init_t)(EVP_CIPHER_CTX*);
    typedef EVP_CIPHER_CTX* (*OpenSSL_EVP_CIPHER_CTX_new_t)();
    typedef void (*OpenSSL_EVP_CIPHER_CTX_free_t)(EVP_CIPHER_CTX*);
    typedef int (*OpenSSL_EVP_CIPHER_CTX_set_padding_t)(EVP_CIPHER_CTX*, int);
    typedef int (*OpenSSL_EVP_CipherInit_t)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,
                                            const unsigned char*);
    typedef const EVP_CIPHER* (*OpenSSL_EVP_CIPHER_t)();
    typedef int (*OpenSSL_EVP_CipherUpdate_t)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

    static OpenSSL_AES_set_key_t g_OpenSSL_fptr_AES_set_decrypt_key;
    static OpenSSL_AES_set_key_t g_OpenSSL_fptr_AES_set_encrypt_key;
    static OpenSSL_AES_cbc_encrypt_t g_OpenSSL_fptr_AES_cbc_encrypt;
    static OpenSSL_RSA_new_t g_OpenSSL_fptr_RSA_new;
    static OpenSSL_PEM_read_RSA_t g_OpenSSL_fptr_PEM_read_RSA_PUBKEY;
    static OpenSSL_PEM_read_RSA_t g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    static OpenSSL_EVP_PKEY_new_t g_OpenSSL_fptr_EVP_PKEY_new;
    static OpenSSL_EVP_PKEY_assign_t g_OpenSSL_fptr_EVP_PKEY_assign;
    static OpenSSL_EVP_MD_CTX_create_t g_OpenSSL_fptr_EVP_MD_CTX_create;  // or EVP_MD_CTX_new
    static OpenSSL_EVP_MD_t g_OpenSSL_fptr_EVP_sha512;
    static OpenSSL_EVP_DigestUpdate_t g_OpenSSL_fptr_EVP_DigestUpdate;
    static OpenSSL_EVP_DigestVerifyInit_t g_OpenSSL_fptr_EVP_DigestVerifyInit;
    static OpenSSL_EVP_DigestVerifyFinal_t g_OpenSSL_fptr_EVP_DigestVerifyFinal;
    static OpenSSL_EVP_DigestInit_t g_OpenSSL_fptr_EVP_DigestInit;  // EVP_DigestInit_ex
    static OpenSSL_EVP_VerifyFinal_t g_OpenSSL_fptr_EVP_VerifyFinal;
    static OpenSSL_EVP_CIPHER_CTX_init_t g_OpenSSL_fptr_EVP_CIPHER_CTX_init;  // or EVP_CIPHER_CTX_reset
    static OpenSSL_EVP_CIPHER_CTX_new_t g_OpenSSL_fptr_EVP_CIPHER_CTX_new;
    static OpenSSL_EVP_CipherInit_t g_OpenSSL_fptr_EVP_EncryptInit_ex;
    static OpenSSL_EVP_CipherInit_t g_OpenSSL_fptr_EVP_DecryptInit_ex;
    static OpenSSL_EVP_CIPHER_t g_OpenSSL_fptr_EVP_aes_256_cbc;
    static OpenSSL_EVP_CIPHER_t g_OpenSSL_fptr_EVP_aes_128_cbc;
    static OpenSSL_EVP_CipherUpdate_t g_OpenSSL_fptr_EVP_EncryptUpdate;
    static OpenSSL_EVP_CipherUpdate_t g_OpenSSL_fptr_EVP_DecryptUpdate;
    // Padding switch and release functions, so that decryption keeps its last
    // block and no context or key leaks.
    static OpenSSL_EVP_CIPHER_CTX_set_padding_t g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding;
    static OpenSSL_EVP_CIPHER_CTX_free_t g_OpenSSL_fptr_EVP_CIPHER_CTX_free;
    static OpenSSL_EVP_MD_CTX_destroy_t g_OpenSSL_fptr_EVP_MD_CTX_destroy;  // or EVP_MD_CTX_free
    static OpenSSL_EVP_PKEY_free_t g_OpenSSL_fptr_EVP_PKEY_free;
    static OpenSSL_RSA_free_t g_OpenSSL_fptr_RSA_free;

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
