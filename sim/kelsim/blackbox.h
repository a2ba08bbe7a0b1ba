// kelsim's server health log (service 17): classes, feeders, code and field
// descriptors and records. Every accepted request is appended as one JSON line
// to <root>/kelsim/healthlog.jsonl, records with their data as hex, so a test
// reads byte for byte what reached the health log.
//
// Its choices where the host side leaves the processor open are documented
// with kelsim's other choices in kelsim_choices.h.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace kelsim {

constexpr int kHealthLogResultDone = 0;
constexpr int kHealthLogResultBadArgument = 2;
constexpr int kHealthLogResultUnsupported = 4;
constexpr int kHealthLogResultInvalidHandle = 5;
constexpr int kHealthLogFirstClass = 32;
constexpr unsigned kHealthLogFirstFeeder = 0x1001;

class HealthLog {
public:
    explicit HealthLog(const QString& folder);
    ~HealthLog();

    // The reply to one service-17 request.
    QByteArray reply(const QByteArray& request);

    // Control face: GET gives the state; POST {"forgetFeeders": true} drops
    // every feeder (as a processor restart would), {"result": n, "op": m,
    // "group": g, "kind": k} answers the next request of that operation (and,
    // for a describe, of that kind) with n.
    QJsonObject route(const QByteArray& method, const QByteArray& body, int* status);

private:
    struct Feeder {
        QString name;
        int classNumber = 0;
        unsigned flags = 0;
        int recordSize = 0;
        int recordCount = 0;
        int code = -1;
    };
    struct OpenFile {
        QString name;
        qint64 position = 0;
    };

    QByteArray logging(const QByteArray& request, int operation, int* length);
    QByteArray files(const QByteArray& request, int operation, int* length);
    void write(const QJsonObject& entry);

    QFile m_file;
    QMap<QString, int> m_classes;
    QHash<unsigned, Feeder> m_feeders;
    unsigned m_nextFeeder = kHealthLogFirstFeeder;
    QMap<QString, QByteArray> m_store;
    QHash<unsigned, OpenFile> m_openFiles;
    QHash<unsigned, int> m_openDirs;  // handle -> next entry
    unsigned m_nextHandle = 1;
    int m_forcedResult = 0;
    int m_forcedGroup = -1;
    int m_forcedOp = -1;
    int m_forcedKind = -1;
    bool m_forced = false;
};

}  // namespace kelsim
