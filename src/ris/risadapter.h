// CRISAdapter: the program's one object for talking to the management
// processor. Every Redfish verb, BLOB-store command line and repository
// download goes through its locked entry point (performRIScalls); on top of it
// sit the namespace records, the stored credentials, the provider
// registration, virtual media and the processor queries. The application
// builds one per process; the namespace interface and the executors use it.
//
// Operations are split by concern: risadapter.cpp (construction, paths, the
// cross-process lock, the entry point), risadapter_namespaces.cpp,
// risadapter_credentials.cpp, risadapter_registration.cpp,
// risadapter_media.cpp, risadapter_queries.cpp, risadapter_kelrest.cpp.
#pragma once

#include "common/src/retcode.h"
#include "intent/hintent.h"
#include "intent/records/namespacerecords.h"
#include "intent/records/taskqueuerecord.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class CRedfishLib;
class CCryptoInterfaceLinux;

// The kind of the one member a one-member PATCH carries.
enum MemberType : int {
    MEMBER_BOOL = 0,
    MEMBER_INT = 1,
    MEMBER_DOUBLE = 2,
    MEMBER_STRING = 3,
    MEMBER_LONGLONG = 4,
    MEMBER_HINTENT = 5,
    MEMBER_HINTENT_LIST = 6,
};

class CRISAdapter {
public:
    CRISAdapter(QString appDir, bool offlineEnvironment, bool isMk10OrHigher);
    ~CRISAdapter();
    CRISAdapter(const CRISAdapter&) = delete;
    CRISAdapter& operator=(const CRISAdapter&) = delete;

    // The processor's message id of the last failed call that carried one.
    static QString Kelmsgid;

    // ---- construction, paths and the cross-process lock
    void initZQRESTLock();
    void uninitZQRESTLock();
    int lockZQREST();
    int unlockZQREST();
    bool isMk10OrHigher() const { return m_isMk10OrHigher; }
    QString lockFilePath() const { return m_lockpath; }

    // ---- the single entry point
    RetCode performRIScalls(QString op, QString uri, QByteArray& reply, CHIntent payload);
    RetCode runRedfishLib(QString op, QString uri, QByteArray& reply, QString payload);
    RetCode performRIScallsForGZip(QString op, QString uri, QByteArray& reply, const char* data, int length);
    RetCode funcRISGet(QString uri, QSharedPointer<CHIntent>& out, bool mock);
    RetCode executeRawGetCommand(QString uri, QSharedPointer<CHIntent>& out);
    RetCode executeRawPatchCommand(QSharedPointer<CHIntent> body, QString uri, bool unused = false);
    RetCode executeRawPutCommand(QSharedPointer<CHIntent> body, QString uri, bool unused = false);

    // ---- namespace records
    RetCode get(QString ns, CHIntent& out, QString sub);
    RetCode putPatch(CHIntent* body, QString ns, QString op, QString sub);
    static bool copySingleMemberFromHIntent(CHIntent& from, CHIntent& to, QString member, MemberType type);
    QString namespacePath(const QString& ns, const QString& sub, bool withTaskQueue) const;

    RetCode getZQToolsNS(CZQToolsNS& out);
    RetCode getZQToolsSettingsNS(CZQToolsSettingsNS& out);
    RetCode getTaskSettingsNS(CTaskSettingsNS& out);
    RetCode getZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS& out);
    RetCode getZQToolsDeployResultNS(CZQToolsDeployResultNS& out);
    RetCode getOperatingSystemSettingsNS(COperatingSystemSettingsNS& out);
    RetCode getYKTaskSettingsNS(CYKTaskSettingsNS& out);
    RetCode getKELTaskQueueNS(CKELTaskQueueNS& out);
    bool doesZQOXUNameSpaceExists();

    RetCode putZQToolsNS(CZQToolsNS& ns);
    RetCode putZQToolsSettingsNS(CZQToolsSettingsNS& ns);
    RetCode putZQToolsTasksettingsNS(CTaskSettingsNS& ns);
    RetCode putTaskSettingsNS(CTaskSettingsNS& ns);
    RetCode putZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS& ns);
    RetCode putZQToolsDeployResultNS(CZQToolsDeployResultNS& ns);
    RetCode patchYKTaskSettingsNS(CYKTaskSettingsNS& ns);

    RetCode initZQToolsNS(CZQToolsNS& ns);
    RetCode initZQToolsSettingsNS(CZQToolsSettingsNS& ns);
    RetCode initZQToolsTasksettingsNS(CTaskSettingsNS& ns);
    RetCode initZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS& ns);

    RetCode patchZQToolsNS(CZQToolsNS& ns, QString member, MemberType type);
    RetCode patchZQToolsSettingsNS(CZQToolsSettingsNS& ns, QString member, MemberType type);
    RetCode patchTaskSettingsNS(CTaskSettingsNS& ns, QString member, MemberType type);
    RetCode patchOperatingSystemSettingsNS(COperatingSystemSettingsNS& ns, QString member, MemberType type);

    // ---- external REST command-line path
    RetCode runZQREST(QString op, QString uri, QByteArray& reply, bool binFile);
    int zqrestPostSessions();
    RetCode validateZQRESTReturnCode(QString op, QByteArray& output);
    QString formPayloadFileName();
    RetCode deleteSession();

    // ---- stored credentials and client certificate
    void setKelCredentials(QString user, QString password);
    void setKelCertificate(QString certPath, QString keyPath, QString keyPassword);
    void getKelCredentials(QString& user, QString& password);
    int readKelCredentials();
    int loadKeysAndCredentials(bool loadCredentials);
    int initializeKeys();
    int saveKelCredentials(QString user, QString password);
    int saveKelCertificate(QString certPath, QString keyPath, QString keyPassword);
    int updateKelCredentialsToDB(QString passphrase, QString user, QString password, int providerType);
    int updateKelCertificateInDB(QString passphrase, QString certPath, QString keyPath, QString keyPassword,
                                 int providerType);
    int removeKelCredentials();
    int removeKelCertificate();
    // What keeps the stored credentials from being read, naming the database,
    // the key file and the way out; empty when nothing stored is damaged.
    QString storedCredentialsTrouble() const;

    // ---- provider registration
    // 0 once registered, or throws; a registration a read started ends with
    // that read's result, changing nothing, when a namespace cannot be read.
    RetCode initializeZQOXUNS(bool overwrite);
    void initMsgCtgAndSchema();
    RetCode registerZQToolsNS();
    RetCode registerMessageCatalog();
    RetCode registerSchemas();
    RetCode deregisterZQToolsNS();
    RetCode getRISLinksForZQToolsAndOSSettings(QString& providerLink, QString& namespaceLink, QString& namespaceType,
                                               QString& serverSettingsLink);
    RetCode getRISLinksForZQToolsAndOSSettingsRedfish(QString& providerLink, QString& namespaceLink,
                                                      QString& namespaceType, QString& serverSettingsLink);
    RetCode getRISLinksForZQToolsAndOSSettingsLegacy(QString& providerLink, QString& namespaceLink,
                                                     QString& namespaceType, QString& serverSettingsLink);
    bool getHIntentFromJSONFile(QString path, CHIntent& out);

    // ---- virtual media
    RetCode getVirtualMediaPath(QString& path, QString mediaType);
    RetCode getVirtualMediaPathRedfish(QString& path, QString mediaType);
    RetCode getVirtualMediaPathLegacy(QString& path, QString mediaType);
    RetCode mountISOViaKEL(QString imageUrl, QString mediaType);
    RetCode disMountISO(QString mediaType);
    bool isMediaMounted(QString mediaType);

    // ---- processor queries
    int getKelFirmwareVersion(int& major, float& minor);
    RetCode KelversionAndUDCcheck();
    [[noreturn]] void KelversionAndUDCcheckMessaging();
    int getSecurityStatus(QString& state);
    int tpmCheck();
    QString getKelTime();
    bool isKELAccessible();
    RetCode getCACStatus(bool& certificateLoginEnabled, bool& strictCACModeEnabled);
    RetCode executeDownloadCommand(QString component, QString destinationPath, bool mock);

    // Absolute path of an installed file named relative to the application directory.
    QString installedFile(const QString& relative) const;
    // The installed defaults "Settings" starts with on this generation.
    QString settingsDefaultsFile() const { return installedFile(m_settingsdefaultsfile); }
    bool providerRegistered() const { return m_providerregistered; }
    bool hasRedfishLib() const { return m_redfishlib != nullptr; }

private:
    void makeRedfishLib();
    void dropRedfishLib();
    void takeKelMessageId(const QString& op, const QString& uri, const QByteArray& reply);
    // How the last load of the stored keys in this process ended.
    enum class KeyLoad { NotTried, Ready, NoRow, StoreUnreadable, KeysDoNotOpen };
    int makeKeysReady(QString& passphrase);
    int makeNewKeys(QString& passphrase);
    void releaseKeyMaking();
    int commitNewKeys();
    void discardNewKeys();
    int storeSecret(const QString& secret, const QString& failure,
                    const std::function<int(const QString& passphrase, const QString& enciphered)>& write);
    RetCode writeRecoveryFile(int sequence);
    // The namespaces a registration writes its defaults into.
    struct NamespaceNeeds {
        bool root = true;
        bool settings = true;
        bool inventory = true;
        bool taskSettings = true;
    };
    RetCode readNamespaceNeeds(bool overwrite, NamespaceNeeds& needs);
    RetCode registerNamespaceDefaults(const NamespaceNeeds& needs, int& failedSequence);
    QString encodeCredential(const QString& plain) const;
    QString decodeCredential(const QString& encoded) const;

    QString m_kelusername;
    QString m_kelpassword;
    QString m_kelcertificatepath;
    QString m_kelprivatekeypath;
    QString m_kelprivatekeypassword;
    QString m_kelsessionid;
    QString m_appdir;
    QString m_restbinary;
    QString m_restlogdir;
    QString m_zqtoolsuri;
    QString m_ossettingsuri;
    QString m_virtualmediauri;
    bool m_virtualmediafound = false;
    QString m_virtualmediatype;
    bool m_providerregistered = false;
    bool m_isMk10OrHigher = false;
    QString m_sessionlocation;
    // Path members, by generation.
    QString m_sessionsuri;
    QString m_providersuri;
    QString m_managersuri;
    QString m_registryuri_en;
    QString m_registryuri_jp;
    QString m_schemauri_root_en;
    QString m_schemauri_settings_en;
    QString m_schemauri_tasksettings_en;
    QString m_schemauri_inventory_en;
    QString m_schemauri_root_jp;
    QString m_schemauri_settings_jp;
    QString m_schemauri_tasksettings_jp;
    QString m_schemauri_inventory_jp;
    QString m_datetimeuri;
    QString m_providerfile;
    QString m_registryfile_en;
    QString m_registryfile_jp;
    QString m_schemafile_root;
    QString m_schemafile_settings;
    QString m_schemafile_tasksettings;
    QString m_schemafile_inventory;
    QString m_oemword;
    bool m_offlineEnvironment = false;
    QString m_settingsdefaultsfile;
    std::unique_ptr<CCryptoInterfaceLinux> m_cryptointerface;
    bool m_keysready = false;
    bool m_keypending = false;
    // The key-check lock, held from a key-making's first write to its commit
    // or discard.
    int m_keymakingfd = -1;
    // What the last failed processor call answered, and an installed file a
    // registration could not read: the diagnosis names what happened.
    RetCode m_lastfailure = RC_OK;
    QString m_unreadablefile;  // new keys made, their key file not yet in place
    KeyLoad m_keyload = KeyLoad::NotTried;
    std::unique_ptr<CRedfishLib> m_redfishlib;
    bool m_credentialsset = false;
    QString m_aeskeyfile;
    int m_lockfd = -1;
    QString m_lockpath;
    // Holds of the lock by this process: nested holds share one flock.
    std::mutex m_lockMutex;
    int m_lockDepth = 0;
};
