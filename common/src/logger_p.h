// The logger's worker: owns the open log files and writes the entries.
// Called only by CLogger, under its lock.
#pragma once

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

    // Health-log hand-off: every entry of category 1 or more, as written, and
    // the flush check after it. Defined in logger_healthlog.cpp.
    void writetoBuffer(const QString& text, int category);
    void checkWriteToBlackbox(int category);

private:
    void writeEntry(QFile* file, const QString& entry);

    QHash<QString, QFile*> m_files;  // keyed by the path exactly as registered
    int m_columnWidth[2];
    int m_format;
};
