// The logger's worker: owns the open log files and writes the entries.
// Called only by CLogger, under its lock.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QFile;

class CLoggerPrivate : public QObject {
    Q_OBJECT
public:
    CLoggerPrivate(int width0, int width1, int format);
    ~CLoggerPrivate() override;

    // 2.5.0.0."83".exported.x64: the program's version and build as the banner shows it.
    static const QString& buildText();
    // "MMM-dd-yyyy hh:mm:ss:zzz ap" in English month names whatever the locale.
    static QString formatTime(const QDateTime& time);

    void slot_addFile(const QString& path, const QString& title, QFile* file);
    void slot_removeFile(const QString& path);
    void slot_logMessage(const QString& logFile, const QString& levelWord, const QDateTime& time,
                         const QString& location, const QString& context, const QString& message, int category);
    void slot_close();
    bool hasFile(const QString& path) const { return m_files.contains(path); }

    void writeLogType1(QFile* file, const QString& levelWord, const QDateTime& time, const QString& location,
                       const QString& context, const QString& message, int category);
    void writeLogType2(QFile* file, const QString& levelWord, const QDateTime& time, const QString& location,
                       const QString& context, const QString& message, int category);
    void writeLogType3(QFile* file, const QString& levelWord, const QDateTime& time, const QString& location,
                       const QString& context, const QString& message, int category);

    static QStringList columnize(const QString& text, int width, bool bordered);

    // Health-log hand-off, defined in logger_healthlog.cpp. Every entry of
    // category 1 or more is buffered as written; after it the flush check
    // sends a buffer over 1024 bytes once the writer exists.
    void writetoBuffer(const QString& text, int category);
    void checkWriteToBlackbox(int category);
    // Makes the writer behind the installed health-log sink (first hand-off).
    void initializeAuditLogger();
    // Sends every non-empty buffer in the order 1, 7, 8.
    void logToBlackBox();
    // The writer was made by this worker and a sink is installed.
    bool hasAuditWriter() const;
    // The buffer of a health-log category (1, 7, 8), empty for any other.
    QByteArray buffer(int category) const;
    // "OXU Version: <build>" padded to 122 characters and two line feeds.
    static QByteArray versionHeader();
    // A buffer that the health log never takes keeps at most this many bytes.
    static constexpr int kBufferLimit = 1024 * 1024;

private:
    void writeEntry(QFile* file, const QString& entry);
    QByteArray* bufferFor(int category);
    bool sendBuffer(QByteArray& buffer, int category);

    bool m_auditWriterMade = false;  // first: the writer outlives the worker
    QHash<QString, QFile*> m_files;  // keyed by the path exactly as registered
    int m_columnWidth[2];
    int m_format;
    QByteArray m_componentBuffer;  // category 1
    QByteArray m_serviceBuffer;    // categories 6 and 7
    QByteArray m_installerBuffer;  // category 8
    bool m_sending = false;        // the writer logs while a buffer is being sent
};
