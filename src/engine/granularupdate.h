// CPuxGranularUpdate: the engine-progress watcher. A thread that lives for one
// engine run (runZQPUX), follows the execution-details report the engine
// rewrites, and passes each new node or baseline status code on through a
// post hook (the adapter posts it as the first AdditionalMessageIDs entry).
#pragma once

#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>

class CHIntent;

// Posts one status: the message id and its comma-separated arguments (empty
// for none).
using EngineProgressPost = std::function<void(const QString& messageId, const QString& args)>;

class CPuxGranularUpdate : public QThread {
    Q_OBJECT
public:
    CPuxGranularUpdate(QStringList filesToIgnore, EngineProgressPost post);
    ~CPuxGranularUpdate() override;

    // Sets the stop flag; run() ends after its current sleep and one last check.
    void StopFileWatcher();
    void StatusUpdate();
    bool setNodeStatus(QSharedPointer<CHIntent> report);
    bool setBaselineStatus(QSharedPointer<CHIntent> report);
    // The newest execution-details report, or an empty text.
    QString getPUXExecutionDetailsPath();

    // The report being followed (empty while searching); for the owner's thread.
    QString watchedFile() const;

protected:
    void run() override;

private:
    void checkWatched(QDateTime& lastSeen);
    void post(const QString& code, const QString& args);

    QString m_watchedFile;  // written only by run(), before the others read it
    mutable QMutex m_fileLock;
    std::atomic<bool> m_stop{false};
    QString m_lastBaselineCode;
    QString m_lastNodeCode;
    QString m_lastNodeArgs;
    const QStringList m_ignore;
    EngineProgressPost m_post;
};
