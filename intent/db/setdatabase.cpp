// CGlobal::setDatabase lives with the database layer: it needs the record
// classes' tables, which the toolbox cannot reach.
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/db/dbconnectionpool.h"
#include "intent/hintent.h"
#include "intent/records/keldetails.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

const char* const kDatabaseLogName = "database.log";
const char* const kDatabaseLogTitle = "Database Log";

// The file holds credentials: it must be owner-only, or it is not used.
bool databaseIsPrivate(const QString& file)
{
    const QByteArray path = QFile::encodeName(file);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return true;  // not made: the connection layer has reported why
    if ((st.st_mode & 07777) == 0600)
        return true;
    if (::chmod(path.constData(), 0600) == 0)
        return true;
    const QString message = QStringLiteral("ERROR :: the database %1 cannot be made owner-only (%2); it is not used")
                                .arg(file, QString::fromLocal8Bit(std::strerror(errno)));
    std::printf("%s\n", message.toLocal8Bit().constData());
    std::fflush(stdout);
    OXU_LOG(LOG_ERROR, message);
    return false;
}

}  // namespace

void CGlobal::setDatabase()
{
    // The one persisted class is registered before main; naming it here keeps
    // its registration in every program that opens the database.
    (void)COXUKelDetails::registered();

    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    const QString file = CHostSettings::text(HostKey::DatabaseFile);
    // A missing folder is not made: the open fails and says so.
    pool->setFileName(file);
    if (databaseIsPrivate(file))
        CHIntent::initializeDataBase();
    else
        pool->reset();

    // A second call registers nothing new: the logger refuses a known path.
    if (gp_logger)
        gp_logger->registerLogFile(g_engineTmpDir.filePath(QString::fromLatin1(kDatabaseLogName)),
                                   QString::fromLatin1(kDatabaseLogTitle));
}
