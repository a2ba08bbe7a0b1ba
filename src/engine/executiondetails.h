// The engine's execution-details reports ("PUX_Execution_Details*.xml" in the
// execution-details folder): listing, the message id of the last run, removal.
// Read by the watcher during a run and by the stage and deploy commands after it.
#pragma once

#include <QFileInfoList>
#include <QString>
#include <QStringList>

QString executionDetailsFolder();
// Newest modification time first (the folder's default entry filter).
QFileInfoList executionDetailsNewestFirst();
// File names only: the reports that exist before an engine run.
QStringList executionDetailsNames();

// The message id of the newest report: errorreport/errorcode after a start-up
// error, else error/code of the last "localhost" node; empty when none.
QString getMessageIDFromPUXExecutionDetailsXML();
// True when a report could not be removed.
bool removeExecutionDetailsXMLs();
