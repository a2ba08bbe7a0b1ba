// The processor's SMIF services beyond the status: the component repository,
// the pass string, the liveness probe, the BLOB store and the Redfish
// operation with its resource tree. The simulator hands every SMIF request
// here first; the control face hands /redfish and its paths to the same tree.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVector>
#include <functional>

#include "sim/kelsim/vmediahost.h"

namespace kelsim {

// The BLOB store: namespace -> key -> object. "volatile" lives in memory only;
// every other namespace is kept under <root>/kelsim/blobs as well.
class BlobStore {
public:
    struct Object {
        QByteArray header;  // 368 bytes
        QByteArray data;
        bool finalized = false;
    };

    ~BlobStore();
    void open(const QString& folder);
    Object* find(const QByteArray& ns, const QByteArray& key);
    bool create(const QByteArray& ns, const QByteArray& key, const QByteArray& header);
    bool remove(const QByteArray& ns, const QByteArray& key);
    // Marks the object for the disk; what changed is written once the store
    // has been left alone for a short while (and at the end of the run), so
    // an object written piece by piece reaches the disk once, after its
    // transfer, and never in the middle of one.
    void changed(const QByteArray& ns, const QByteArray& key);
    void flush();
    QStringList keys(const QByteArray& ns) const;
    QJsonObject toJson() const;

private:
    QString fileOf(const QByteArray& ns, const QByteArray& key) const;
    void persist(const QByteArray& ns, const QByteArray& key);
    QString m_folder;
    // One thread writes and removes the files, in the order asked, so a
    // large object goes to the disk without holding up the channels; it
    // shares the object's bytes and copies nothing.
    QThreadPool m_writer;
    QSet<QPair<QByteArray, QByteArray>> m_dirty;
    QObject m_timer;  // context of the flush timer
    QElapsedTimer m_clock;
    qint64 m_lastChange = 0;
    bool m_flushArmed = false;
    void flushWhenIdle();
    QMap<QByteArray, QMap<QByteArray, Object>> m_spaces;
};

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
};

// Parses HTTP/1.1 request text; the body is exactly Content-Length bytes.
// False with a reason for anything malformed.
bool parseHttpRequest(const QByteArray& text, HttpRequest* out, QString* reason);

// The tree's documents: lower-cased path -> (path as created, document).
// Every change counts up the generation, so a reply made from them stands
// until any of them changes: writes go through insert, remove and erase only.
class DocMap : public QMap<QString, QPair<QString, QJsonObject>> {
public:
    using Base = QMap<QString, QPair<QString, QJsonObject>>;
    iterator insert(const QString& k, const QPair<QString, QJsonObject>& v)
    {
        ++m_generation;
        return Base::insert(k, v);
    }
    int remove(const QString& k)
    {
        ++m_generation;
        return Base::remove(k);
    }
    iterator erase(iterator it)
    {
        ++m_generation;
        return Base::erase(it);
    }
    QPair<QString, QJsonObject>& operator[](const QString&) = delete;
    quint64 generation() const { return m_generation; }

private:
    quint64 m_generation = 0;
};

class RedfishTree {
public:
    ~RedfishTree();
    void load(const QString& stateFile, const QJsonObject& profile);
    // One request; the full HTTP/1.1 reply text. `channelKey` is the session
    // key of a secured channel (empty otherwise); `checkAuth` is false for the
    // control face, which plays the console.
    QByteArray serve(const HttpRequest& request, bool checkAuth, const QByteArray& channelKey);
    QByteArray badRequest(const QString& reason);

    QJsonArray log() const;
    void logRequest(const HttpRequest& request, const QByteArray& raw);
    // One-shot reply status for the next channel-side request (400, 401, 412,
    // 415, 500 or 308 with a Location), or "drop" (no reply ever); "path",
    // "method" or "writes" (every method but GET) narrow it, "after" lets
    // that many matching requests pass first.
    void armFault(const QJsonObject& fault);
    // The first armed fault ({} when none). A fault may name "path" and
    // "method"; {"list": [...]} arms several, matched in order.
    QJsonObject fault() const;
    // The certificate-login page: a session for the user the client
    // certificate names (its common name), 401 for anyone else.
    QByteArray certificateLogin(const QString& user);
    // Virtual media refuses inserts as when all its connections are taken.
    void setMediaBusy(bool busy) { m_mediaBusy = busy; }
    bool mediaBusy() const { return m_mediaBusy; }
    // The update task queue and the component repository (taskqueue.cpp):
    // both always present, their members the documents below them.
    // Unreadable: the queue is listed, but an item or the expanded queue
    // answers 500. `channelSide` is a request of the host, not the console.
    bool serveTaskQueue(const QString& path, const QString& k, const QByteArray& method, const QJsonObject& body,
                        bool channelSide, QByteArray* out);
    void setTaskQueueUnreadable(bool on) { m_taskQueueUnreadable = on; }
    bool taskQueueUnreadable() const { return m_taskQueueUnreadable; }
    // The host's PATCHes of queue items, in order: {"path", "body", "status"}.
    QJsonArray queuePatches() const { return m_queuePatches; }
    void clearQueuePatches() { m_queuePatches = QJsonArray(); }
    // Scripted changes of one item, applied as the host reads it: each step
    // {"afterPolls": N, and "set" (merged), "put" (replaces) or "delete"}
    // takes effect once the item has been read N times. False for a bad script.
    bool scriptItem(const QString& path, const QJsonArray& steps, QString* error);
    void clearScripts() { m_scripts.clear(); }
    QJsonObject scripts() const;
    // The processor's clock: the host's UTC time moved by an offset, or frozen.
    QDateTime processorTime() const;
    QJsonObject clock() const;
    bool setClock(const QJsonObject& request, QString* error);
    // Called after a virtual-media PATCH that carried "Image" was stored,
    // with the stored document and that value.
    void onImageChange(std::function<void(const QJsonObject&, const QJsonValue&)> hook) { m_imageHook = std::move(hook); }

private:
    QByteArray reply(int status, const QJsonObject& body, const QList<QPair<QByteArray, QByteArray>>& extra = {});
    QByteArray replyWith(int status, const QByteArray& json, const QList<QPair<QByteArray, QByteArray>>& extra = {});
    QByteArray error(int status, const char* messageId, const QString& message = QString());
    QByteArray rawReply(int status, const QByteArray& body);
    // Program namespaces live under a provider's resources: writes there need
    // a registered provider and its id in the provider header.
    bool isProvidedArea(const QString& k) const;
    QJsonObject providerOf(const QString& k) const;
    bool isVirtualMedia(const QString& k) const;
    QString key(const QString& path) const;
    bool hasChildren(const QString& k) const;
    QJsonObject withMembers(const QString& k) const;
    // redfishdescribe.cpp: the control face's additions for a standard
    // client, each only where the document lacks it: the resource's
    // @odata.id (the path it was made under, else `path`) and, on a
    // collection, its @odata.type.
    void describe(QJsonObject& doc, const QString& k, const QString& path) const;
    QString collectionType(const QString& path) const;
    // Marks the tree for the disk; it is written a short while later (and at
    // the end of the run), so a burst of writes costs one file write, off the
    // requests' way.
    void save();
    void writeState();
    QObject m_saveTimer;  // context of the save timer
    bool m_saveArmed = false;

    QString m_stateFile;
    DocMap m_docs;
    QJsonArray m_users;
    QHash<QByteArray, QString> m_sessions;  // token -> session path
    int m_nextId = 1;
    // Already redacted; turned into JSON only when the log is asked for, as
    // building it per request cost more than serving the request.
    struct LogEntry {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray raw;
        int length = 0;
    };
    QVector<LogEntry> m_log;
    // A resource read again and again is mostly unchanged: its 200 reply is
    // kept with the documents' generation it was made from, one per face
    // form (as stored, and described for the control face).
    QHash<QString, QPair<quint64, QByteArray>> m_getReplies;  // lower-cased path -> (generation, reply)
    QHash<QString, QPair<quint64, QByteArray>> m_describedReplies;
    QJsonArray m_faults;
    bool m_mediaBusy = false;
    bool m_taskQueueUnreadable = false;
    QJsonArray m_queuePatches;
    struct ItemScript {
        QString path;      // as the script named it
        int polls = 0;     // host reads of the item so far
        QJsonArray steps;  // not yet applied, in the order given
    };
    QHash<QString, ItemScript> m_scripts;  // lower-cased item path -> script
    qint64 m_clockOffsetMs = 0;
    bool m_clockFrozen = false;
    QDateTime m_clockFrozenAt;

    void stampModified(const QString& k);
    QByteArray collection(const QString& k, bool expand, const QString& name, const QString& id, bool described);
    void runScript(const QString& k);
    std::function<void(const QJsonObject&, const QJsonValue&)> m_imageHook;
};

// Recursive merge: objects merge member by member, null removes a member.
QJsonObject mergePatch(QJsonObject base, const QJsonObject& patch);

class Services {
public:
    Services(const QString& root, const QJsonObject& profile);

    // Answers an SMIF request it serves; false leaves it to the simulator.
    // secured: the channel protects its packets (a smaller inline reply).
    bool answer(const QByteArray& request, const QByteArray& channelKey, QByteArray* reply, bool secured = true);
    // The control face's share: /redfish/... (the tree, as the console sees
    // it), /redfishlog, /redfishfaults, /blobs, /smiffaults. False when the
    // path is none of them.
    bool serveHttp(const QByteArray& method, const QByteArray& target, const QByteArray& rawRequest,
                   QByteArray* response);
    // One request of the HTTPS face, the tree answering as over a channel;
    // `certificateUser` is the common name of the client certificate presented.
    QByteArray serveHttps(const QByteArray& rawRequest, const QString& certificateUser);

private:
    // Control-face paths of taskqueue.cpp: /taskqueue (the unreadable switch),
    // /taskqueue/patches, /taskqueue/script, /clock, /repository (the
    // download switch, repository.cpp) and /blob?namespace=..&key=.. (one
    // object's bytes, base64).
    bool serveConsoleControls(const QByteArray& method, const QByteArray& target, const QByteArray& rawRequest,
                              QByteArray* response);
    // blobseed.cpp: POST and DELETE /blob?namespace=..&key=.. (a test fills the store).
    bool serveBlobSeed(const QByteArray& method, const QByteArray& target, const QByteArray& rawRequest,
                       QByteArray* response);
    QByteArray repository(const QByteArray& request);
    // repository.cpp: the download-failure switch and the transfers begun.
    bool repositoryReadFails(const QByteArray& name, uint32_t offset);
    QJsonObject repositoryControl(const QByteArray& method, const QJsonObject& body);
    QByteArray blob(const QByteArray& request, const QByteArray& channelKey, bool secured);
    QByteArray list(const QByteArray& request);
    QByteArray redfish(const QByteArray& request, const QByteArray& channelKey, bool secured);

    QString m_repository;
    QByteArray m_repoName;  // the file being transferred
    int m_repoEmptyReplies = 0;  // first reads still to answer empty
    bool m_repoFail = false;     // repository reads fail ...
    QString m_repoFailName;      // ... of this file only (empty: every file)
    int m_repoFailAfterPieces = 0;  // ... from this piece on (a partial file first)
    QJsonArray m_repoTransfers;  // names whose transfer began, in order
    bool m_fullInlineReplies = false;  // clear channels inline up to the whole packet
    QByteArray m_passString;
    BlobStore m_blobs;
    RedfishTree m_tree;
    VMediaHost m_mediaHost;
    int m_listWaits = 0;    // answer this many listings with "wait" first
    int m_listPage = 0;     // at most this many names per listing part (0: what fits)
    int m_infoExtra = 0;    // get-info claims this many bytes more than the object holds
};

}  // namespace kelsim
