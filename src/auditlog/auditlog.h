// CAuditLog: audit events to the system log and, in pieces of at most 976
// bytes, to the management processor's server health log; buffered log text of
// the logger to the health log as installation-log records.
//
// One writer serves the whole process (processWriter): it is made when first
// needed and never destroyed, so the health-log feeder is registered once
// however often a logger is created.
#pragma once

#include "zqsrv/blackbox/blackbox.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class CAuditLog : public QObject {
    Q_OBJECT
public:
    // Bit set of the targets.
    enum LogMode : int { LOG_MODE_SYSTEM = 1, LOG_MODE_BLACKBOX = 2 };
    // Passed through, never consulted (callers pass 1).
    enum LogTo : int { LOG_TO_DEFAULT = 1 };
    enum CodeType : int {
        CODE_COMPONENT_INSTALLATION_LOGS = 1,
        CODE_INFORMATION_LOGS = 2,
        CODE_WARNING_EVENT = 3,
        CODE_CRITICAL_EVENT = 4,
        CODE_ONDEMAND_LOGS = 6,
        CODE_SERVICE_LOGS = 7,
        CODE_INSTALLER_LOGS = 8,
    };

    struct BbInitData {
        int severity;
        const char* description;
        int code;
        bool registered = false;
    };

    struct ZqpuxField {
        int type;  // 1 a text ended by a zero byte, 2 the two-byte flags field
        int size;
        const char* name;
    };

    static const char* const BB_CLASS_ZQOXU;

    CAuditLog();
    ~CAuditLog() override;
    CAuditLog(const CAuditLog&) = delete;
    CAuditLog& operator=(const CAuditLog&) = delete;

    // The process's writer, made on the first call and kept until the process ends.
    static CAuditLog* processWriter();

    bool write(QString message, int code, const QString& componentName, bool isInstall, LogMode mode, LogTo logTo);
    bool writeLogger(QString text, int category);
    // The feeder is registered and the health log can be written.
    bool isReady() const { return m_ready; }

protected:
    bool writeInstallLog(QString text, int code, const QString& componentName, bool isInstall);
    bool retryWriteToBlackbox(QString text, int code, const QString& componentName, bool isInstall);
    bool writeToBlackbox(int code, QString text, QString guid, bool isInstall, const QString& componentName,
                         bool isEvent);
    int logToBlackbox(int code, const QString& piece, const QString& guid, int pieceNumber, int pieceCount,
                      bool isEvent);
    bool writeToSystemLog(QString message, int code, LogTo logTo, QString componentName, bool isInstall);

    void checkPreReqs();
    void blackboxInit();
    bool initializeBlackboxLib();
    int allocateClass();
    int registerWithFeeder();
    int unregisterWithFeeder();
    void terminateBlackboxLib();

    static std::unique_ptr<BbInitData> generateBbInitData(CodeType type);
    void registerCodeType(BbInitData& record);
    int describeCode(const BLACKBOX_CODE_DESCRIPTOR& descriptor);
    int setZqoxuCode(const BbInitData& record);
    bool describeFieldDescriptor(const BLACKBOX_CODE_DESCRIPTOR& descriptor, const BbInitData& record);
    bool uploadFieldDescriptors(const BLACKBOX_CODE_DESCRIPTOR& descriptor, const ZqpuxField* fields, int count);
    bool uploadSingleFieldDescriptor(BLACKBOX_FIELD_DESCRIPTOR& descriptor);
    static int getFlagValue(int pieceNumber, int pieceCount);
    void cleanup();

    // The code descriptor of a record under a class number.
    static BLACKBOX_CODE_DESCRIPTOR codeDescriptor(const BbInitData& record, int classNumber);
    // The text cut into pieces of at most maxBytes bytes of UTF-8, never inside a character.
    static QStringList splitPieces(const QString& text, int maxBytes);
    static QString resultSuffix(int code);

    int m_enabledModes = LOG_MODE_SYSTEM | LOG_MODE_BLACKBOX;
    [[maybe_unused]] int m_reserved = 0;  // not consulted
    bool m_ready = false;
    std::unique_ptr<BbInitData> m_pCriticalBbInitData;
    std::unique_ptr<BbInitData> m_pWarningBbInitData;
    std::unique_ptr<BbInitData> m_pInfoBbInitData;
    std::unique_ptr<BbInitData> m_pComponentBbInitData;
    std::unique_ptr<BbInitData> m_pOnDemandBbInitData;
    std::unique_ptr<BbInitData> m_pServiceBbInitData;
    std::unique_ptr<BbInitData> m_pInstallerBbInitData;
    QString m_guid;
    int m_classNumber = 0;
    int m_feederHandle = 0;
};
