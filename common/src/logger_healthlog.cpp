// The logger's side of the server health-log hand-off.
//
// The health-log buffers and their writer are not attached to the logger yet:
// entries of every category go to their log file only, and nothing is kept
// for the server health log.
#include "common/src/logger_p.h"

void CLoggerPrivate::writetoBuffer(const QString&, int)
{
}

void CLoggerPrivate::checkWriteToBlackbox(int)
{
}
