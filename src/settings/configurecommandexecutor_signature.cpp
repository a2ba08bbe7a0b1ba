// CConfigureCommandExecutor: the signature check of a joined program. The
// staged keys are imported into a keyring made for this check alone, in a
// private folder that is removed afterwards, so no key of the floppy ever
// reaches the keyring of the user the program runs as, and only a good
// signature reported on gpg's status output passes.
#include "src/settings/configurecommandexecutor.h"

#include "common/src/childprocess.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

CChildProcess::Result runGpg(const QString& home, const QStringList& args)
{
    CChildProcess::Options o;
    o.program = QFile::encodeName(CHostSettings::text(HostKey::ConfigureGpgCommand));
    // No agent or key server is needed to import public keys or verify, and
    // none may be left running.
    for (const QString& a : QStringList{QStringLiteral("--homedir"), home, QStringLiteral("--batch"),
                                        QStringLiteral("--no-tty"), QStringLiteral("--no-autostart"),
                                        QStringLiteral("--status-fd"), QStringLiteral("1")})
        o.args.append(QFile::encodeName(a));
    for (const QString& a : args)
        o.args.append(QFile::encodeName(a));
    o.output = CChildProcess::Output::Capture;
    o.error = CChildProcess::Output::Null;
    o.timeoutMs = CHostSettings::number(HostKey::ConfigureToolTimeout);
    return CChildProcess::run(o);
}

// A good, valid signature and nothing that speaks against it.
bool statusSaysGood(const QByteArray& status)
{
    bool good = false;
    bool valid = false;
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("[GNUPG:] "))
            continue;
        const QByteArray word = line.mid(9).split(' ').value(0).trimmed();
        if (word == "GOODSIG")
            good = true;
        else if (word == "VALIDSIG")
            valid = true;
        else if (word == "BADSIG" || word == "ERRSIG" || word == "EXPSIG" || word == "EXPKEYSIG"
                 || word == "REVKEYSIG" || word == "NO_PUBKEY")
            return false;
    }
    return good && valid;
}

}  // namespace

int CConfigureCommandExecutor::validateSignature(QString folder, QString fileName)
{
    const QString file = folder + fileName;
    if (!QFileInfo(file).isFile()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The location does not have any public key files or unable to read the location"));
        return 1;
    }
    const QString signatureFolder = QDir(CHostSettings::text(HostKey::ConfigureSignatureFolder)).absolutePath();
    QStringList keys;
    for (const QFileInfo& f : QDir(signatureFolder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (f.fileName().endsWith(QLatin1String(".pub")))
            keys.append(f.absoluteFilePath());

    // QTemporaryDir makes the folder 0700 and removes it with the keyring.
    QTemporaryDir home(CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("configure-gnupg-XXXXXX")));
    if (!home.isValid()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to import any public key files or unable to read the location"));
        return 1;
    }
    const CChildProcess::Result imported =
        keys.isEmpty() ? CChildProcess::Result() : runGpg(home.path(), QStringList{QStringLiteral("--import")} + keys);
    if (keys.isEmpty() || !imported.started || !imported.finished || imported.exitCode() != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to import any public key files or unable to read the location"));
        return 1;
    }
    const CChildProcess::Result verified =
        runGpg(home.path(), QStringList{QStringLiteral("--verify"), QStringLiteral("--ignore-time-conflict"),
                                        signatureFolder + QLatin1Char('/') + fileName + QStringLiteral(".sig"), file});
    if (!verified.started || !verified.finished || verified.exitCode() != 0 || !statusSaysGood(verified.output)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The GPG verification of the file %1 failed").arg(fileName));
        return 1;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Verification of the file %1 completed successfully. Proceeding to configure the device.")
                          .arg(fileName));
    return 0;
}
