// CCommandExecutor: the base of every command. Fixes how a command is run
// (isCommandAllowed first, then its work), how it talks to the user
// (printUserMessage) and how it reports its outcome in "Settings" and, while
// the console is the requestor, in the console's install state.
// Built by CCommandExecutorFactory; run by the on-demand flow, the service's
// automatic mode and the executors that chain others.
#pragma once

#include "common/src/retcode.h"
#include "intent/records/requeststate.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHIntent;
class CRISInterface;

class CCommandExecutor {
public:
    // A fixed underlying type: callers may pass other values, which act as console only.
    enum MsgType : int { MSG_INFO = 0, MSG_ERROR = 1, MSG_WARNING = 2, MSG_CONSOLE_ONLY = 3 };

    CCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface)
        : autoMode(autoMode), silent(silent), risInterface(risInterface)
    {
    }
    virtual ~CCommandExecutor() = default;
    CCommandExecutor(const CCommandExecutor&) = delete;
    CCommandExecutor& operator=(const CCommandExecutor&) = delete;

    // 0 is success, any other value a RetCode.
    virtual int execute() = 0;
    // Only the set command takes its parameters after construction.
    virtual void setParameterList(QList<QSharedPointer<CHIntent> > parameters);
    // Shows a message unless automatic or silent, and logs it by type.
    void printUserMessage(QString message, bool simplify, bool newline, MsgType type, int category);
    // Every command names the request states it may start from.
    virtual bool isCommandAllowed();

    void setGranularMessage(RetCode code, QString args, bool splitArgs);
    // Exactly ten records: the processor's last id, the engine's id, the
    // codes' full ids, then empty records.
    QList<QSharedPointer<CHIntent> > getAdditionalMessageIdsPtr(QList<RetCode> codes, QList<QStringList> args,
                                                              QString engineMessageId);
    // Writes "MessageID" and then the state's word as "RequestStatus".
    int setStatusAndMessageID(RequestState state, RetCode code, QList<RetCode> extraCodes = QList<RetCode>(),
                              bool skipDependencyCheck = false, QStringList unused = QStringList(),
                              QList<QStringList> extraArgs = QList<QStringList>(),
                              QString engineMessageId = QString());
    int setAdditionalMessageID(QList<RetCode> codes);

    bool isAutoMode() const { return autoMode; }
    bool isSilent() const { return silent; }

protected:
    // Mirrors the report into the console's install state; tells the user when
    // the console changed the request meanwhile.
    int syncToConsole();

    bool autoMode;
    bool silent;
    CRISInterface& risInterface;
};
