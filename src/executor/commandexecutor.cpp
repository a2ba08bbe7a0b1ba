// CCommandExecutor: user messages and the additional-message records. The
// status writes, which go through the console exchange, are in
// commandexecutor_status.cpp.
#include "src/executor/commandexecutor.h"

#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/ris/risadapter.h"

#include <stdexcept>

namespace {
constexpr int kAdditionalMessageRecords = 10;
}

void CCommandExecutor::setParameterList(QList<QSharedPointer<CHIntent> >) {}

// Throws instead of answering, because the function is not pure virtual: a command class without
// its own override still compiles and is stopped only at this call.
bool CCommandExecutor::isCommandAllowed()
{
    throw std::runtime_error("isCommandAllowed() is not implemented");
}

// The simplified text goes to both the console and the log. autoMode and silent suppress only the
// console; logging needs just a logger. category is passed on for MSG_INFO alone, while errors and
// warnings are logged with 0.
void CCommandExecutor::printUserMessage(QString message, bool simplify, bool newline, MsgType type, int category)
{
    if (message.isEmpty())
        return;
    if (simplify)
        message = message.simplified();
    if (!autoMode && !silent)
        CGlobal::printOnConsole(message, newline);
    if (!CGlobal::gp_logger)
        return;
    switch (type) {
    case MSG_INFO:
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__,
                                    message, category, 3);
        break;
    case MSG_ERROR:
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_ERROR, QByteArray(__FILE__), __LINE__,
                                    message, 0, 3);
        break;
    case MSG_WARNING:
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_WARN, QByteArray(__FILE__), __LINE__,
                                    message, 0, 3);
        break;
    default:
        break;  // console only
    }
}

// Fills ten places in a fixed order. With Kelmsgid set, no engine id and two codes, there is one
// leading record and room for nine, of which two carry codes and seven are empty. Codes beyond the
// room are dropped: with both leading ids present, only the first eight fit.
QList<QSharedPointer<CHIntent> > CCommandExecutor::getAdditionalMessageIdsPtr(QList<RetCode> codes,
                                                                            QList<QStringList> args,
                                                                            QString engineMessageId)
{
    QList<QSharedPointer<CHIntent> > records;
    auto record = [](const QString& id, const QStringList& arguments) {
        auto r = QSharedPointer<CHIntent>::create();
        r->amm(QStringLiteral("MessageID"), id);
        if (!arguments.isEmpty())
            r->amm(QStringLiteral("MessageArgs"), arguments);
        return r;
    };
    if (!CRISAdapter::Kelmsgid.isEmpty())
        records.append(record(CRISAdapter::Kelmsgid, QStringList()));
    if (!engineMessageId.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("PUXadditionalMessageID = %1").arg(engineMessageId));
        records.append(record(engineMessageId, QStringList()));
    }
    // Taken before the loop, since records grows with each pass.
    const int room = kAdditionalMessageRecords - records.size();
    for (int i = 0; i < room; ++i) {
        QString id;
        QStringList arguments;
        if (i < codes.size()) {
            CGlobal::getRedfishMessageID(codes.at(i), id);
            // args pairs with codes by position and may be shorter; a code past its end gets no
            // "MessageArgs".
            if (i < args.size())
                arguments = args.at(i);
            OXU_LOG(LOG_INFO, QStringLiteral("additionalMessageID = %1").arg(id));
        }
        records.append(record(id, arguments));
    }
    return records;
}
