/*
 * Answers binary health-log requests and keeps a JSON-lines record of them. A request enters
 * through reply(), which either spends an armed forced result or hands the bytes to logging() or
 * files(), and then stamps the header on the reply. Classes, feeders, in-memory files and open
 * handles live in the object between requests, so a class must be allocated before a feeder can
 * use it, and a handle must be issued before it can be used. route() is the control side: it
 * reports the state as JSON, clears feeders and arms the forced result.
 */
#include "sim/kelsim/blackbox.h"

#include "sim/kelsim/kelsim_choices.h"
#include "zqsrv/channel/blackboxwire.h"
#include "zqsrv/channel/chifwire.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cstring>

using namespace blackboxwire;
using chifwire::get32;
using chifwire::put32;

namespace kelsim {

namespace {

// A text field of a request: up to its first zero byte, at most width bytes.
QString textField(const QByteArray& request, int offset, int width)
{
    if (request.size() < offset)
        return QString();
    const QByteArray field = request.mid(offset, width);
    // Without a zero byte the whole field counts, so a name that fills its width is kept in full.
    // A request that ends inside the field yields the part that did arrive.
    const int end = field.indexOf('\0');
    return QString::fromLatin1(end >= 0 ? field.left(end) : field);
}

// A value that is not fully inside the request reads as 0. Callers therefore see a truncated count
// or size as zero and let their own range checks decide.
uint32_t field32(const QByteArray& request, int offset)
{
    if (request.size() < offset + 4)
        return 0;
    return get32(request.constData(), offset);
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// The reply body behind the header; length grows with every field written.
struct Out {
    unsigned char p[kReplyBuffer] = {};
    // Starts just past the result word, so a reply with no other fields still carries its result.
    int length = kOffResult + 4;
    // The length tracks the furthest end written, not the sum of the writes, so fields may be put
    // in any order and rewritten. Neither this nor bytes() checks bounds: offset plus size must
    // stay within kReplyBuffer.
    void put(int offset, uint32_t value)
    {
        put32(p, offset, value);
        length = std::max(length, offset + 4);
    }
    void bytes(int offset, const void* data, int n)
    {
        std::memcpy(p + offset, data, static_cast<size_t>(n));
        length = std::max(length, offset + n);
    }
};

}  // namespace

HealthLog::HealthLog(const QString& folder)
{
    // The folder has to exist first, because opening a QFile does not create directories.
    QDir().mkpath(folder);
    m_file.setFileName(folder + QStringLiteral("/healthlog.jsonl"));
    // Append keeps the entries of earlier runs. If opening fails the file stays closed and write()
    // drops its entries, while requests are still answered.
    m_file.open(QIODevice::WriteOnly | QIODevice::Append);
}

HealthLog::~HealthLog()
{
    if (m_file.isOpen())
        m_file.close();
}

void HealthLog::write(const QJsonObject& entry)
{
    if (!m_file.isOpen())
        return;
    // Compact output has no line breaks, which is what makes one entry equal one line.
    m_file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact));
    m_file.write("\n");
    // Flushed per entry, so a reader of the file sees a request's entry without waiting for the
    // buffer to fill or the file to close.
    m_file.flush();
}

// Builds the complete reply packet. The handlers return an empty array just for an operation they
// don't know; a refused request still returns a body with its error result.
QByteArray HealthLog::reply(const QByteArray& request)
{
    const int group = static_cast<int>(field32(request, kOffGroup));
    const int operation = static_cast<int>(field32(request, kOffOperation));
    Out out;
    QByteArray body;
    int length = 0;
    // Read for whatever operation arrives, not just describe, because a forced result may be
    // limited to one kind.
    const int kind = static_cast<int>(field32(request, kOffDescribeKind));
    // A negative group, operation or kind matches anything. With group -1, operation 3 and kind -1
    // armed, the next request for operation 3 in either group is taken.
    if (m_forced && (m_forcedGroup < 0 || m_forcedGroup == group) && (m_forcedOp < 0 || m_forcedOp == operation)
        && (m_forcedKind < 0 || m_forcedKind == kind)) {
        // Good for one request. The handlers are skipped, so a forced request changes no feeder,
        // file or handle, and its log entry holds just the event, group, operation and result.
        m_forced = false;
        out.put(kOffResult, static_cast<uint32_t>(m_forcedResult));
        write(QJsonObject{{QStringLiteral("event"), QStringLiteral("forced")},
                          {QStringLiteral("group"), group},
                          {QStringLiteral("op"), operation},
                          {QStringLiteral("result"), m_forcedResult}});
    } else {
        if (group == kGroupLogging)
            body = logging(request, operation, &length);
        else if (group == kGroupFiles)
            body = files(request, operation, &length);
        // Unknown groups and operations end here, and no log entry is written for them.
        if (body.isEmpty()) {
            out.put(kOffResult, static_cast<uint32_t>(kHealthLogResultUnsupported));
        } else {
            // The body is a whole buffer that starts at offset 0, header area included; length
            // says how much of it is in use.
            out.bytes(0, body.constData(), length);
        }
    }
    // The header must be written after the body copy, which would otherwise overwrite it with
    // zeros. It also needs the final length.
    chifwire::put16(out.p, chifwire::kOffLength, static_cast<uint16_t>(out.length));
    // The sequence number is echoed and the command comes back with the reply bit added, which
    // ties the reply to its request.
    chifwire::put16(out.p, chifwire::kOffSequence, chifwire::get16(request.constData(), chifwire::kOffSequence));
    chifwire::put16(out.p, chifwire::kOffCommand,
                    static_cast<uint16_t>(chifwire::get16(request.constData(), chifwire::kOffCommand)
                                          | kReplyCommandBit));
    out.p[chifwire::kOffService] = chifwire::kServiceHealthLog;
    out.p[chifwire::kOffFlags] = 0;
    return QByteArray(reinterpret_cast<const char*>(out.p), out.length);
}

// Handles feeder registration and records. Each case adds its fields to one log entry and breaks
// out on an error, so refused requests reach the shared ending too and are logged with their
// result.
QByteArray HealthLog::logging(const QByteArray& request, int operation, int* length)
{
    Out out;
    int result = kHealthLogResultDone;
    const unsigned handle = field32(request, kOffHandle);
    QJsonObject e;
    e.insert(QStringLiteral("group"), kGroupLogging);
    e.insert(QStringLiteral("op"), operation);
    // Looks up the request's handle and, when found, adds the feeder's identity to the log entry.
    // When not found it sets the invalid-handle result, so a caller just has to break on null. The
    // pointer refers into m_feeders and must not be used after an insert or removal there.
    auto feeder = [&]() -> Feeder* {
        auto it = m_feeders.find(handle);
        if (it == m_feeders.end()) {
            result = kHealthLogResultInvalidHandle;
            return nullptr;
        }
        // JSON numbers are doubles, which hold every unsigned 32-bit value exactly; an int would
        // turn large handles negative.
        e.insert(QStringLiteral("handle"), static_cast<double>(handle));
        e.insert(QStringLiteral("feeder"), it->name);
        e.insert(QStringLiteral("class"), it->classNumber);
        return &it.value();
    };

    switch (operation) {
    case kOpAllocateClass: {
        const QString name = textField(request, kOffClassName, kNameField);
        e.insert(QStringLiteral("event"), QStringLiteral("allocateClass"));
        e.insert(QStringLiteral("name"), name);
        if (name.isEmpty()) {
            result = kHealthLogResultBadArgument;
            break;
        }
        // Asking again for a known name returns its first number. New numbers follow the count:
        // the first class gets kHealthLogFirstClass, the second that plus 1. This stays unique
        // because classes are not removed, not even by forgetFeeders.
        if (!m_classes.contains(name))
            m_classes.insert(name, kHealthLogFirstClass + m_classes.size());
        result = m_classes.value(name);  // the result is the class number
        e.insert(QStringLiteral("class"), result);
        break;
    }
    case kOpRegisterFeeder: {
        Feeder f;
        f.name = textField(request, kOffFeederName, kNameField);
        f.classNumber = static_cast<int>(field32(request, kOffFeederClass));
        f.flags = field32(request, kOffFeederFlags);
        f.recordSize = static_cast<int>(field32(request, kOffFeederRecordSize));
        f.recordCount = static_cast<int>(field32(request, kOffFeederRecordCount));
        // Logged before the checks, so the entry of a refused registration shows the values that
        // caused it.
        e.insert(QStringLiteral("event"), QStringLiteral("registerFeeder"));
        e.insert(QStringLiteral("name"), f.name);
        e.insert(QStringLiteral("class"), f.classNumber);
        e.insert(QStringLiteral("flags"), static_cast<double>(f.flags));
        e.insert(QStringLiteral("recordSize"), f.recordSize);
        e.insert(QStringLiteral("recordCount"), f.recordCount);
        bool known = false;
        // The class number must be one handed out by kOpAllocateClass. The record count is stored
        // and logged but not checked.
        for (int number : m_classes)
            known = known || number == f.classNumber;
        if (!known || f.name.isEmpty() || f.recordSize <= 0) {
            result = kHealthLogResultBadArgument;
            break;
        }
        // The counter just moves forward, so the handle of an unregistered feeder is not given to
        // the next one.
        const unsigned h = m_nextFeeder++;
        m_feeders.insert(h, f);
        out.put(kOffReplyFeederHandle, h);
        e.insert(QStringLiteral("handle"), static_cast<double>(h));
        break;
    }
    case kOpUnregisterFeeder:
        e.insert(QStringLiteral("event"), QStringLiteral("unregisterFeeder"));
        // The lookup comes before the removal because it copies the feeder's name and class into
        // the log entry.
        if (feeder())
            m_feeders.remove(handle);
        break;
    case kOpSetFeederCode: {
        e.insert(QStringLiteral("event"), QStringLiteral("setCode"));
        const int code = static_cast<int>(field32(request, kOffCode));
        e.insert(QStringLiteral("code"), code);
        Feeder* f = feeder();
        if (!f)
            break;
        // The request must carry the fixed selector value. A code of 255 is stored and 256 is
        // refused; later records of this feeder are logged with the stored code.
        if (field32(request, kOffCodeSelector) != static_cast<uint32_t>(kSetCodeSelector) || code > 255) {
            result = kHealthLogResultBadArgument;
            break;
        }
        f->code = code;
        break;
    }
    case kOpDescribe: {
        e.insert(QStringLiteral("event"), QStringLiteral("describe"));
        const int kind = static_cast<int>(field32(request, kOffDescribeKind));
        const int size = static_cast<int>(field32(request, kOffDescribeSize));
        e.insert(QStringLiteral("kind"), kind);
        e.insert(QStringLiteral("size"), size);
        if (!feeder())
            break;
        // The size must be a non-zero multiple of kDescriptorSize. It is capped before it is added
        // to the offset, so the sum can't overflow, and the last test makes sure the bytes really
        // arrived.
        if (kind < kDescribeClass || kind > kDescribeField || size < kDescriptorSize || size % kDescriptorSize != 0
            || size > kMaxDescriptorBytes || request.size() < kOffDescriptors + size) {
            result = kHealthLogResultBadArgument;
            break;
        }
        // Descriptors are split into one hex string each for the log; the feeder itself does not
        // keep them.
        QJsonArray list;
        for (int at = 0; at < size; at += kDescriptorSize)
            list.append(hex(request.mid(kOffDescriptors + at, kDescriptorSize)));
        e.insert(QStringLiteral("descriptors"), list);
        break;
    }
    case kOpSetFilter: {
        e.insert(QStringLiteral("event"), QStringLiteral("setFilter"));
        const int count = static_cast<int>(field32(request, kOffFilterCount));
        e.insert(QStringLiteral("type"), static_cast<double>(field32(request, kOffFilterType)));
        if (!feeder())
            break;
        // Bounds the loop below. Values beyond the end of a short request are logged as 0. The
        // filter is recorded but not stored, so it doesn't affect which later records are logged.
        if (count < 0 || count > kMaxFilterValues) {
            result = kHealthLogResultBadArgument;
            break;
        }
        QJsonArray values;
        for (int i = 0; i < count; ++i)
            values.append(static_cast<double>(field32(request, kOffFilterValues + 4 * i)));
        e.insert(QStringLiteral("values"), values);
        break;
    }
    // The five ways of logging share one layout and one path. The operation number in the entry
    // tells them apart, and instance and field are logged for all five.
    case kOpLogData:
    case kOpLogDataArray:
    case kOpLogDataField:
    case kOpLogDataInstance:
    case kOpLogDataStatic: {
        e.insert(QStringLiteral("event"), QStringLiteral("record"));
        const int size = static_cast<int>(field32(request, kOffLogSize));
        e.insert(QStringLiteral("size"), size);
        e.insert(QStringLiteral("instance"), static_cast<double>(field32(request, kOffLogInstance)));
        e.insert(QStringLiteral("field"), static_cast<double>(field32(request, kOffLogField)));
        Feeder* f = feeder();
        if (!f)
            break;
        e.insert(QStringLiteral("code"), f->code);
        // A record may be shorter than the registered size but not longer: with a record size of
        // 64, 64 bytes pass and 65 are refused.
        if (size < 0 || size > kMaxLogData || size > f->recordSize || request.size() < kOffLogData + size) {
            result = kHealthLogResultBadArgument;
            break;
        }
        e.insert(QStringLiteral("data"), hex(request.mid(kOffLogData, size)));
        break;
    }
    default:
        // Leaves before write(), and the empty array makes reply() answer with the unsupported
        // result.
        return QByteArray();
    }
    e.insert(QStringLiteral("result"), result);
    write(e);
    out.put(kOffResult, static_cast<uint32_t>(result));
    *length = out.length;
    // Returns the full buffer whatever its used length, so it is never empty, which reply() relies
    // on.
    return QByteArray(reinterpret_cast<const char*>(out.p), sizeof out.p);
}

// Serves a flat set of files held in memory in m_store. Open handles keep a name and a position,
// not the content, so two handles on one file see each other's writes.
QByteArray HealthLog::files(const QByteArray& request, int operation, int* length)
{
    Out out;
    int result = kHealthLogResultDone;
    const unsigned handle = field32(request, kOffFileHandle);
    QJsonObject e;
    e.insert(QStringLiteral("group"), kGroupFiles);
    e.insert(QStringLiteral("op"), operation);
    // Directory reads index into this list. It is taken afresh for each request, so adding or
    // deleting files between two reads can shift what the next read returns.
    const QStringList names = m_store.keys();

    switch (operation) {
    case kOpOpenFile: {
        const QString name = textField(request, kOffFileName, kNameField);
        const QString mode = textField(request, kOffFileMode, kModeField);
        e.insert(QStringLiteral("event"), QStringLiteral("openFile"));
        e.insert(QStringLiteral("name"), name);
        e.insert(QStringLiteral("mode"), mode);
        // Modes with 'w' or 'a' may create the file; with other modes it must already exist.
        if (name.isEmpty() || (!mode.contains(QLatin1Char('w')) && !mode.contains(QLatin1Char('a'))
                               && !m_store.contains(name))) {
            result = kHealthLogResultBadArgument;
            break;
        }
        // 'w' is tested first, so it empties an existing file even when 'a' is also present.
        if (mode.contains(QLatin1Char('w')))
            m_store[name].clear();
        else if (!m_store.contains(name))
            m_store.insert(name, QByteArray());
        OpenFile f;
        f.name = name;
        // 'a' sets the starting position just once: a 10-byte file starts at 10. Later seeks move
        // it, and writes then go to the new position rather than to the end.
        f.position = mode.contains(QLatin1Char('a')) ? m_store.value(name).size() : 0;
        // Files and directories draw from the same counter, so their handles don't overlap.
        const unsigned h = m_nextHandle++;
        m_openFiles.insert(h, f);
        out.put(kOffReplyFileHandle, h);
        break;
    }
    case kOpCloseFile:
        e.insert(QStringLiteral("event"), QStringLiteral("closeFile"));
        // Just the handle goes away; the content stays in m_store and can be reopened.
        if (!m_openFiles.remove(handle))
            result = kHealthLogResultInvalidHandle;
        break;
    case kOpReadFile:
    case kOpWriteFile: {
        const bool reading = operation == kOpReadFile;
        e.insert(QStringLiteral("event"), reading ? QStringLiteral("readFile") : QStringLiteral("writeFile"));
        auto it = m_openFiles.find(handle);
        const int asked = static_cast<int>(field32(request, kOffFileLength));
        e.insert(QStringLiteral("length"), asked);
        if (it == m_openFiles.end()) {
            result = kHealthLogResultInvalidHandle;
            break;
        }
        if (asked < 0 || asked > kMaxFileChunk) {
            result = kHealthLogResultBadArgument;
            break;
        }
        // The subscript creates an empty entry when the name is absent, so using a handle after
        // its file was deleted brings the file back empty.
        QByteArray& content = m_store[it->name];
        if (reading) {
            // Reading stops at the end of the content. With 10 bytes, position 8 and 4 asked, 2
            // bytes are returned and the position becomes 10; the next read succeeds with length
            // 0, which marks the end.
            const QByteArray chunk = content.mid(static_cast<int>(it->position), asked);
            out.bytes(kOffFileData, chunk.constData(), chunk.size());
            out.put(kOffReplyLength, static_cast<uint32_t>(chunk.size()));
            it->position += chunk.size();
        } else {
            // May be shorter than asked when the request ends early; the reply reports the bytes
            // actually written.
            const QByteArray chunk = request.mid(kOffFileData, asked);
            // A seek may have moved past the end, so the gap is filled with zeros first: size 4
            // and position 10 add six. The replace below then starts inside the content or at its
            // end.
            if (content.size() < it->position)
                content.append(QByteArray(static_cast<int>(it->position) - content.size(), '\0'));
            // Overwrites in place and grows at the end: 4 bytes at position 8 of a 10-byte file
            // replace 2 and leave 12.
            content.replace(static_cast<int>(it->position), chunk.size(), chunk);
            it->position += chunk.size();
            out.put(kOffReplyLength, static_cast<uint32_t>(chunk.size()));
            e.insert(QStringLiteral("data"), hex(chunk));
        }
        break;
    }
    case kOpSeekFile: {
        e.insert(QStringLiteral("event"), QStringLiteral("seekFile"));
        auto it = m_openFiles.find(handle);
        if (it == m_openFiles.end()) {
            result = kHealthLogResultInvalidHandle;
            break;
        }
        // The offset is signed, for seeking backwards, and widened to 64 bits so that adding it to
        // the base can't overflow.
        const qint64 offset = static_cast<int32_t>(field32(request, kOffSeekOffset));
        const uint32_t origin = field32(request, kOffSeekOrigin);
        // Origin 0 counts from the start, 1 from the current position and 2 from the end. Larger
        // values also take the end here but are refused just below.
        const qint64 base = origin == 0 ? 0 : origin == 1 ? it->position : m_store.value(it->name).size();
        // Positions before the start are refused, those past the end are allowed. In a 100-byte
        // file, origin 2 with -10 gives 90, and with -101 is an error that leaves the position
        // unchanged.
        if (origin > 2 || base + offset < 0) {
            result = kHealthLogResultBadArgument;
            break;
        }
        it->position = base + offset;
        result = static_cast<int>(it->position);  // the result is the new position
        break;
    }
    case kOpDeleteFile: {
        const QString name = textField(request, kOffFileName, kNameField);
        e.insert(QStringLiteral("event"), QStringLiteral("deleteFile"));
        e.insert(QStringLiteral("name"), name);
        // Open handles on the file are not closed.
        if (!m_store.remove(name))
            result = kHealthLogResultBadArgument;
        break;
    }
    case kOpGetFileSize: {
        const QString name = textField(request, kOffFileName, kNameField);
        e.insert(QStringLiteral("event"), QStringLiteral("fileSize"));
        e.insert(QStringLiteral("name"), name);
        if (!m_store.contains(name)) {
            result = kHealthLogResultBadArgument;
            break;
        }
        // The size goes into its own field, while the result stays a plain success code.
        out.put(kOffFileLength, static_cast<uint32_t>(m_store.value(name).size()));
        break;
    }
    case kOpOpenDir: {
        e.insert(QStringLiteral("event"), QStringLiteral("openDir"));
        // The name is just logged: any directory opens and lists the whole store.
        e.insert(QStringLiteral("name"), textField(request, kOffDirName, kDirNameCopy));
        const unsigned h = m_nextHandle++;
        // The stored value is the cursor, the index of the next name to return.
        m_openDirs.insert(h, 0);
        out.put(kOffDirHandle, h);
        break;
    }
    case kOpReadDir:
    case kOpRewindDir:
    case kOpCloseDir: {
        const unsigned dir = field32(request, kOffDirHandle);
        e.insert(QStringLiteral("event"), operation == kOpReadDir     ? QStringLiteral("readDir")
                                          : operation == kOpRewindDir ? QStringLiteral("rewindDir")
                                                                      : QStringLiteral("closeDir"));
        auto it = m_openDirs.find(dir);
        if (it == m_openDirs.end()) {
            result = kHealthLogResultInvalidHandle;
            out.put(kOffReplyEntryValid, 0);
            break;
        }
        if (operation == kOpCloseDir) {
            // The iterator is invalid after this, so nothing below may use it.
            m_openDirs.erase(it);
        } else if (operation == kOpRewindDir) {
            it.value() = 0;
        } else if (it.value() < names.size()) {
            // Returns one name per request and moves the cursor on. The name is cut to the room
            // left in the entry and may fill it without a closing zero, so the length byte tells
            // where it ends.
            const QByteArray name = names.at(it.value()++).toLatin1().left(kDirEntrySize - kOffEntryName);
            unsigned char entry[kDirEntrySize] = {};
            entry[kOffEntryNameLength] = static_cast<unsigned char>(name.size());
            std::memcpy(entry + kOffEntryName, name.constData(), static_cast<size_t>(name.size()));
            out.put(kOffReplyEntryValid, 1);
            out.bytes(kOffReplyEntry, entry, kDirEntrySize);
        } else {
            // The end of the listing is a success with the valid flag at 0, unlike a bad handle,
            // which also sets an error result.
            out.put(kOffReplyEntryValid, 0);
        }
        break;
    }
    // Logged and answered with success, but no current directory is kept, so file names mean the
    // same afterwards.
    case kOpChangeDir:
        e.insert(QStringLiteral("event"), QStringLiteral("changeDir"));
        e.insert(QStringLiteral("name"), textField(request, kOffDirName, kDirNameCopy));
        break;
    default:
        return QByteArray();
    }
    e.insert(QStringLiteral("result"), result);
    write(e);
    out.put(kOffResult, static_cast<uint32_t>(result));
    *length = out.length;
    return QByteArray(reinterpret_cast<const char*>(out.p), sizeof out.p);
}

// GET reports the state. POST applies its changes first and then returns the same report, so the
// caller sees their effect.
QJsonObject HealthLog::route(const QByteArray& method, const QByteArray& body, int* status)
{
    *status = 200;
    if (method == "POST") {
        // A body that isn't a JSON object parses to an empty one, so such a POST changes nothing
        // and still gets the report with status 200.
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        if (o.value(QLatin1String("forgetFeeders")).toBool()) {
            // Classes, files and the handle counter are kept, so old feeder handles become invalid
            // instead of pointing at feeders registered later.
            m_feeders.clear();
            write(QJsonObject{{QStringLiteral("event"), QStringLiteral("forgetFeeders")}});
        }
        // Arms the result for one matching request and replaces one still waiting. A missing op,
        // group or kind becomes -1, which matches anything: {"result": -5, "op": 3} answers the
        // next operation 3 of either group with -5.
        if (o.contains(QLatin1String("result"))) {
            m_forced = true;
            m_forcedResult = o.value(QLatin1String("result")).toInt();
            m_forcedOp = o.value(QLatin1String("op")).toInt(-1);
            m_forcedGroup = o.value(QLatin1String("group")).toInt(-1);
            m_forcedKind = o.value(QLatin1String("kind")).toInt(-1);
        }
    } else if (method != "GET") {
        *status = 405;
        return QJsonObject{{QStringLiteral("error"), QStringLiteral("method not allowed")}};
    }
    QJsonObject classes;
    for (auto it = m_classes.constBegin(); it != m_classes.constEnd(); ++it)
        classes.insert(it.key(), it.value());
    QJsonArray feeders;
    for (auto it = m_feeders.constBegin(); it != m_feeders.constEnd(); ++it) {
        feeders.append(QJsonObject{{QStringLiteral("handle"), static_cast<double>(it.key())},
                                   {QStringLiteral("name"), it->name},
                                   {QStringLiteral("class"), it->classNumber},
                                   {QStringLiteral("code"), it->code}});
    }
    // "forced" stays true until a matching request has used the armed result, so a caller can poll
    // it to learn whether that happened.
    return QJsonObject{{QStringLiteral("classes"), classes},
                       {QStringLiteral("feeders"), feeders},
                       {QStringLiteral("forced"), m_forced},
                       {QStringLiteral("file"), m_file.fileName()}};
}

}  // namespace kelsim
