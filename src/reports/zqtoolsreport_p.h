// Small helpers shared by the report's source files.
#pragma once

#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/retcode.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#define REPORTLOG(level, message) OXU_LOG_TAG(level, "src/report.cpp", message)

namespace reportdetail {

// A text member, or an empty text when the record lacks it.
inline QString textMember(const QSharedPointer<CHIntent>& record, const QString& name)
{
    bool ok = false;
    const QString value = record->gs(name, ok);
    return ok ? value : QString();
}

inline QString fullMessageId(RetCode code)
{
    QString id;
    CGlobal::getRedfishMessageID(code, id);
    return id;
}

}  // namespace reportdetail
