// CRedfishLib: the thin layer between CRISAdapter and the host library's
// Redfish client. It logs in over the host channel, runs one operation per
// call (named by an operation word), maps HTTP and library statuses to
// RetCode, and after an access failure logs in again and repeats once. It
// also runs BLOB-store command lines, repository downloads and three status
// queries. Only CRISAdapter makes and calls it.
#pragma once

#include "common/src/retcode.h"
#include "zqsrv/redfish/redfish.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class CRedfishLib {
public:
    CRedfishLib(QString user, QString password, bool isMk10OrHigher, QString certPath, QString keyPath,
                QString keyPassword);
    ~CRedfishLib();
    CRedfishLib(const CRedfishLib&) = delete;
    CRedfishLib& operator=(const CRedfishLib&) = delete;

    int login();
    RetCode executeRedfishCall(QString op, QString uri, QString payload, QByteArray& reply, int retry);
    RetCode executeUpdateGZip(QString uri, const char* data, int length, bool isMk10OrHigher);
    RetCode validateOutput(QString op, int httpStatus, QByteArray body);
    static RetCode convertDadurevuRedfishCodeToRetCode(int status);

    void setKelCredentials(QString user, QString password);
    void setKelCertificate(QString certPath, QString keyPath, QString keyPassword);

    static int getKelSecurityState(QString& state);
    static int getKelFirmwareVersion(int& major, float& minor);
    static int getTPMState();

    // BLOB-store command lines and the repository download.
    int executeBlobOperation(QString commandLine, QByteArray& reply);
    static bool getParameters(QString commandLine, QString& ns, QString& key, QString& file);
    int executeListingBlobNamespace(CHIF::Channel& channel, QString commandLine, QByteArray& reply);
    int executeDeleteBlobNamespace(CHIF::Channel& channel, QString commandLine);
    int executeReadingFromBlob(CHIF::Channel& channel, QString commandLine);
    int executeWritingToBlob(CHIF::Channel& channel, QString commandLine);
    int executeDownloadComp(QString name, QString destination);

    // Names that reach the store must be plain words of the store's limits.
    static bool isValidBlobName(const QString& name, int maxLength);
    // Local files of a command line must lie in one of these folders: the
    // work folder, the program's temporary folder, and any added here (the
    // staging directory, once the namespace layer knows it).
    static void addBlobFileFolder(const QString& folder);
    static QStringList blobFileFolders();
    static bool isAllowedBlobFile(const QString& path);

    // The last Redfish request went out and no readable reply came back: the
    // processor may have carried it out.
    bool replyWasLost() const;

    // The held client, for tests of the header and login state.
    const redfish::Client& client() const { return m_client; }

private:
    RetCode executeGet(QString uri);
    RetCode executeUpdate(QString verb, QString uri, QString payload);
    RetCode executeDelete(QString uri);
    void logTransactionFailure(int status, bool updateForm);
    bool hasLoginSecrets() const;

    redfish::Client m_client;
    redfish::Response m_response;
    zqsrv::HttpHeaders m_headers;
    QString m_username;
    QString m_password;
    QString m_certificatepath;
    QString m_privatekeypath;
    QString m_privatekeypassword;
    bool m_isMk10OrHigher = false;
};
