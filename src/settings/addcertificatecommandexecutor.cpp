// CAddCertificateCommandExecutor: version gate, console questions, login test, store.
#include "src/settings/addcertificatecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/ris/redfishlib.h"
#include "src/ris/risadapter.h"
#include "src/ris/secret.h"

#include <QFileInfo>

namespace {

// Compared in single precision, as the processor's version is parsed: 2.10 passes, 2.09 does not.
constexpr float kMinimumVersion = 2.1f;

// Releases the adapter's cross-process lock on every way out.
struct RestLock {
    // Only a return of 0 from lockZQREST() counts as holding the lock. The guard does not report a
    // failure itself, so its user has to test held before going on.
    explicit RestLock(CRISAdapter& adapter) : adapter(adapter), held(adapter.lockZQREST() == 0) {}
    ~RestLock()
    {
        // A lock that was not obtained may belong to another process, so it must not be released
        // here.
        if (held)
            adapter.unlockZQREST();
    }
    CRISAdapter& adapter;
    bool held;
};

}  // namespace

// The adapter is kept as a reference and must outlive this object.
CAddCertificateCommandExecutor::CAddCertificateCommandExecutor(bool autoMode, bool silent,
                                                               CRISInterface& risInterface, CRISAdapter& risAdapter,
                                                               QList<QSharedPointer<CHIntent> > parameters)
    : CCommandExecutor(autoMode, silent, risInterface), m_risAdapter(risAdapter), m_parameters(std::move(parameters))
{
}

CAddCertificateCommandExecutor::~CAddCertificateCommandExecutor()
{
    // The password member lives as long as the object, so it is wiped here whichever way execute()
    // ended.
    ris::wipe(m_privateKeyPassword);
}

// Asks the adapter for the processor's generation and version and refuses when they cannot be
// read, so an unknown processor counts as unsupported.
bool CAddCertificateCommandExecutor::isCommandAllowed()
{
    int generation = 0;
    float version = 0.0f;
    if (m_risAdapter.getKelFirmwareVersion(generation, version) != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to get Kel version"));
        return false;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Kel version is %1, %2").arg(generation).arg(static_cast<double>(version)));
    // Both tests must hold: generation 5 at 2.10 passes, generation 5 at 2.09 and generation 4 at
    // 2.80 do not.
    if (generation > 4 && version >= kMinimumVersion)
        return true;
    printUserMessage(
        QStringLiteral("Adding certificates is supported only for Kel 5 with version greater than or equal to 2.10"),
        true, true, MSG_INFO, 7);
    return false;
}

int CAddCertificateCommandExecutor::execute()
{
    // The gate comes before the questions, so nobody types a key path or password for a processor
    // that would be refused.
    if (!isCommandAllowed())
        return RC_COMMAND_NOT_ALLOWED;
    // Only the first parameter is looked at. With an empty list, a null entry or another name the
    // path stays empty and the file check below ends the command with 1.
    if (!m_parameters.isEmpty() && m_parameters.first()) {
        bool ok = false;
        if (m_parameters.first()->gs(QStringLiteral("parameter_name"), ok) == QLatin1String("FILENAME"))
            m_certificatePath = m_parameters.first()->gs(QStringLiteral("parameter_value"), ok);
    }
    const QString missing = QStringLiteral("The file %1 is not present in the provided location");
    if (m_certificatePath.isEmpty() || !QFileInfo(m_certificatePath).isFile()) {
        printUserMessage(missing.arg(m_certificatePath), true, true, MSG_ERROR, 0);
        return 1;
    }
    m_privateKeyPath = CGlobal::getContentFromConsole(QStringLiteral("Enter private key path :"), true).trimmed();
    // isFile() refuses a directory as well as a missing path, and accepts a symbolic link that
    // leads to a file.
    if (m_privateKeyPath.isEmpty() || !QFileInfo(m_privateKeyPath).isFile()) {
        printUserMessage(missing.arg(m_privateKeyPath), true, true, MSG_ERROR, 0);
        return 1;
    }
    const QString answer =
        CGlobal::getContentFromConsole(QStringLiteral("Does private key has an associated password(yes/no) :"), true)
            .trimmed();
    // An answer counts as yes when it contains the word in either case: "YES" and "yes, it has"
    // do, while "y" does not and leaves the password empty.
    if (answer.contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
        QString typed = CGlobal::getContentFromConsole(QStringLiteral("Enter private key password :"), false);
        m_privateKeyPassword = typed.trimmed();
        ris::wipe(typed);
    }
    return addCertificateToDB() == 0 ? 0 : 1;
}

int CAddCertificateCommandExecutor::addCertificateToDB()
{
    OXU_LOG(LOG_INFO, QStringLiteral("Adding the certificate"));
    m_risAdapter.setKelCertificate(m_certificatePath, m_privateKeyPath, m_privateKeyPassword);
    // Starts as failure, so a login that does not work returns 1 without setting it again.
    int result = 1;
    QString outcome;
    // The save is reached only after the login test passed; a failed save has its own message but
    // the same return value of 1.
    if (certificateLogsIn()) {
        result = m_risAdapter.saveKelCertificate(m_certificatePath, m_privateKeyPath, m_privateKeyPassword);
        outcome = result != 0 ? QStringLiteral("Error while saving certificate to database.")
                              : QStringLiteral("Successfully connected to Kel. Use the command oxu -clearcertificate "
                                               "to clear stored Kel certificate.");
    } else {
        outcome = QStringLiteral("Kel connection was unsuccessful. Try again or verify Kel is in CAC mode and that "
                                 "this certificate has been imported");
    }
    // Shown even when silent: the user who typed the answers waits for it.
    CGlobal::printOnConsole(outcome, true);
    OXU_LOG(LOG_INFO, outcome);
    return result != 0 ? 1 : 0;
}

// Makes one read request to the processor with the certificate and reports whether it was answered
// with RC_OK. A lock that cannot be had also gives false, so the caller then shows the
// unsuccessful connection message and only the log tells the two apart.
bool CAddCertificateCommandExecutor::certificateLogsIn()
{
    // A login of its own with the certificate alone: the process's login
    // falls back to a user's password and would pass with any certificate.
    RestLock lock(m_risAdapter);
    if (!lock.held) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to lock kelrest.lock"));
        return false;
    }
    const bool mk10 = m_risAdapter.isMk10OrHigher();
    // Declared after the lock, so it is destroyed first and the lock is still held while the probe
    // is torn down.
    CRedfishLib probe(QString(), QString(), mk10, m_certificatePath, m_privateKeyPath, m_privateKeyPassword);
    QByteArray reply;
    // Only the return code decides; the reply's content is not looked at.
    return probe.executeRedfishCall(RESTGET, mk10 ? QStringLiteral("/redfish/v1/Managers/")
                                                  : QStringLiteral("/rest/v1/Managers"),
                                    QString(), reply, 0) == RC_OK;
}
