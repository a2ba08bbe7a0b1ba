// CRISAdapter: the stored management-processor credentials and client
// certificate. In memory the user name and password are held encoded; in the
// local database's "localkel" row the passwords are enciphered under a random
// session key, which is kept wrapped under a pass phrase in the AES key file.
// Called by the application (start, ticks, command-line credentials), the
// credential and certificate commands and the engine adapter.
#include "src/ris/risadapter.h"

#include "common/src/cryptointerfacelinux.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/records/keldetails.h"
#include "src/ris/redfishlib.h"
#include "src/ris/secret.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define RISLOG(level, message) OXU_LOG_TAG(level, "src/risadapter", message)

namespace {

const QString kKelName = QStringLiteral("localkel");
const QString kDetailsClass = QStringLiteral("COXUKelDetails");

QSharedPointer<CHIntent> findDetails()
{
    bool ok = false;
    COXUKelDetails::registered();
    return CHIntent::findOne(kDetailsClass, ok, QStringLiteral("kelname"), kKelName);
}

bool writeRow(const QSharedPointer<CHIntent>& row)
{
    return row->update(true) != 0;
}

// The key file's folder must be the program's own: made 0700 when missing,
// refused when it is a symlink or belongs to someone else.
bool keyFolderUsable(const QString& file)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(folder.constData(), 0700) != 0)
            return false;
        return ::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        RISLOG(LOG_ERROR, QStringLiteral("The folder of %1 is not owned by the program").arg(file));
        return false;
    }
    return true;
}

// Writes the wrapped key whole: an owner-only temporary file renamed over the
// old one, so a reader never sees half a key.
bool writeKeyFile(const QString& file, const QString& content)
{
    if (!keyFolderUsable(file))
        return false;
    const QByteArray target = QFile::encodeName(file);
    const QByteArray temp = target + ".new";
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ris::writeSecret(fd, content);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

QString readKeyFile(const QString& file)
{
    QString content;
    if (!CGlobal::readFromFile(content, file))
        return QString();
    return content;
}

}  // namespace

QString CRISAdapter::encodeCredential(const QString& plain) const
{
    if (plain.isEmpty())
        return QString();
    QByteArray bytes = plain.toUtf8();
    char* encoded = CGlobal::encodeCredentialData(bytes.constData());
    ris::wipe(bytes);
    const QString out = encoded ? QString::fromLatin1(encoded) : QString();
    ris::wipeAndFree(encoded);
    return out;
}

QString CRISAdapter::decodeCredential(const QString& encoded) const
{
    if (encoded.isEmpty())
        return QString();
    const QByteArray bytes = encoded.toLatin1();
    char* decoded = CGlobal::decodeCredentialData(bytes.constData());
    const QString out = decoded ? QString::fromUtf8(decoded) : QString();
    ris::wipeAndFree(decoded);
    return out;
}

void CRISAdapter::setKelCredentials(QString user, QString password)
{
    RISLOG(LOG_INFO, QStringLiteral("In setKelCredentials of risadapter"));
    ris::wipe(m_kelpassword);
    m_kelusername = encodeCredential(user);
    m_kelpassword = encodeCredential(password);
    if (m_redfishlib)
        m_redfishlib->setKelCredentials(user, password);
    else
        m_redfishlib = std::make_unique<CRedfishLib>(user, password, m_isMk10OrHigher, m_kelcertificatepath,
                                                     m_kelprivatekeypath, m_kelprivatekeypassword);
    ris::wipe(password);
    m_credentialsset = true;
}

void CRISAdapter::setKelCertificate(QString certPath, QString keyPath, QString keyPassword)
{
    RISLOG(LOG_INFO, QStringLiteral("In setKelCertificate of risadapter"));
    ris::wipe(m_kelprivatekeypassword);
    m_kelcertificatepath = certPath;
    m_kelprivatekeypath = keyPath;
    m_kelprivatekeypassword = keyPassword;
    if (m_redfishlib) {
        m_redfishlib->setKelCertificate(certPath, keyPath, keyPassword);
    } else {
        QString user, password;
        getKelCredentials(user, password);
        m_redfishlib = std::make_unique<CRedfishLib>(user, password, m_isMk10OrHigher, certPath, keyPath, keyPassword);
        ris::wipe(password);
    }
    ris::wipe(keyPassword);
    m_credentialsset = true;
}

void CRISAdapter::getKelCredentials(QString& user, QString& password)
{
    user = decodeCredential(m_kelusername);
    password = decodeCredential(m_kelpassword);
}

int CRISAdapter::readKelCredentials()
{
    QString key = readKeyFile(m_aeskeyfile);
    const bool stored = !key.isEmpty();
    ris::wipe(key);
    if (stored) {
        if (m_cryptointerface)
            return 1;
        return loadKeysAndCredentials(true);
    }
    if (!m_kelusername.isEmpty() || !m_kelpassword.isEmpty()) {
        ris::wipe(m_kelusername);
        ris::wipe(m_kelpassword);
        m_credentialsset = false;
        m_cryptointerface.reset();
        m_keysready = false;
        dropRedfishLib();
    }
    return 0;
}

int CRISAdapter::loadKeysAndCredentials(bool loadCredentials)
{
    m_keysready = false;
    m_cryptointerface = std::make_unique<CCryptoInterfaceLinux>();
    if (!m_cryptointerface) {
        RISLOG(LOG_ERROR, QStringLiteral("Memory Allocation Failed"));
        return 1;
    }
    const QSharedPointer<CHIntent> row = findDetails();
    if (!row)
        return 1;
    bool ok = false;
    QString passphrase = row->gs(QStringLiteral("passphrase"), ok);
    int result = m_cryptointerface->importKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, false);
    ris::wipe(passphrase);
    if (result != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to import passphrase key"));
        return result;
    }
    QString wrapped;
    if (!CGlobal::readFromFile(wrapped, m_aeskeyfile)) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to read from AES file"));
        return 1;
    }
    result = m_cryptointerface->importKey(CCryptoInterface::SESSION_KEY, wrapped, true);
    ris::wipe(wrapped);
    if (result != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to import session key"));
        return result;
    }
    m_keysready = true;
    if (!loadCredentials)
        return 0;

    RISLOG(LOG_INFO, QStringLiteral("Loading kel credentials"));
    const QString user = row->gs(QStringLiteral("username"), ok);
    QString enciphered = row->gs(QStringLiteral("password"), ok);
    QString password;
    if (!enciphered.isEmpty() && m_cryptointerface->decrypt(enciphered, password) != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Unable to decrypt kel credentials"));
        ris::wipe(password);
    }
    RISLOG(LOG_INFO, QStringLiteral("Loading kel certificate"));
    const QString certPath = row->gs(QStringLiteral("certificatepath"), ok);
    const QString keyPath = row->gs(QStringLiteral("privatekeypath"), ok);
    QString encipheredKeyPassword = row->gs(QStringLiteral("privatekeypassword"), ok);
    QString keyPassword;
    if (!encipheredKeyPassword.isEmpty() && m_cryptointerface->decrypt(encipheredKeyPassword, keyPassword) != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Unable to decrypt kel certificate"));
        ris::wipe(keyPassword);
    }
    if (!certPath.isEmpty())
        setKelCertificate(certPath, keyPath, keyPassword);
    if (!user.isEmpty())
        setKelCredentials(user, password);
    ris::wipe(password);
    ris::wipe(keyPassword);
    return 0;
}

int CRISAdapter::initializeKeys()
{
    m_keysready = false;
    m_cryptointerface = std::make_unique<CCryptoInterfaceLinux>();
    if (!m_cryptointerface) {
        RISLOG(LOG_ERROR, QStringLiteral("Memory Allocation Failed"));
        return 1;
    }
    RISLOG(LOG_DEBUG, QStringLiteral("Generate pass phrase using generateKey"));
    int result = m_cryptointerface->generateKey(CCryptoInterface::PASSPHRASE_KEY);
    if (result != 0)
        return result;
    RISLOG(LOG_DEBUG, QStringLiteral("Generate AES key"));
    if ((result = m_cryptointerface->generateKey(CCryptoInterface::SESSION_KEY)) != 0)
        return result;
    RISLOG(LOG_DEBUG, QStringLiteral("Export the AES key using passphrase"));
    QString wrapped;
    if ((result = m_cryptointerface->exportKey(CCryptoInterface::SESSION_KEY, wrapped, true)) != 0)
        return result;
    RISLOG(LOG_DEBUG, QStringLiteral("Store AES key in file"));
    const bool written = writeKeyFile(m_aeskeyfile, wrapped);
    ris::wipe(wrapped);
    if (!written) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to write AES key to file"));
        return 1;
    }
    RISLOG(LOG_DEBUG, QStringLiteral("Export the passphrase"));
    QString passphrase;
    if ((result = m_cryptointerface->exportKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, false)) != 0)
        return result;
    RISLOG(LOG_DEBUG, QStringLiteral("Store passphrase in DB"));
    RISLOG(LOG_DEBUG, QStringLiteral("Store provider type %1 in DB").arg(0));
    result = updateKelCredentialsToDB(passphrase, QString(), QString(), 0);
    ris::wipe(passphrase);
    if (result != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to update Kel credentials to DB"));
        return 1;
    }
    m_keysready = true;
    return 0;
}

int CRISAdapter::makeKeysReady()
{
    QString key = readKeyFile(m_aeskeyfile);
    const bool stored = !key.isEmpty();
    ris::wipe(key);
    if (!stored)
        return initializeKeys();
    if (m_cryptointerface && m_keysready)
        return 0;
    if (m_cryptointerface)
        return initializeKeys();
    const int loaded = loadKeysAndCredentials(false);
    if (loaded == 1)
        return initializeKeys();
    return loaded;
}

int CRISAdapter::saveKelCredentials(QString user, QString password)
{
    int result = makeKeysReady();
    if (result != 0)
        return result;
    QString enciphered;
    if ((result = m_cryptointerface->encrypt(password, enciphered)) != 0)
        return result;
    result = updateKelCredentialsToDB(QString(), user, enciphered, 0);
    if (result != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to update Kel credentials to DB"));
        return result;
    }
    setKelCredentials(user, password);
    ris::wipe(password);
    return 0;
}

int CRISAdapter::saveKelCertificate(QString certPath, QString keyPath, QString keyPassword)
{
    int result = makeKeysReady();
    if (result != 0)
        return result;
    QString enciphered;
    if ((result = m_cryptointerface->encrypt(keyPassword, enciphered)) != 0)
        return result;
    result = updateKelCertificateInDB(QString(), certPath, keyPath, enciphered, 0);
    if (result != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to update Kel certificate to DB"));
        return result;
    }
    setKelCertificate(certPath, keyPath, keyPassword);
    ris::wipe(keyPassword);
    return 0;
}

namespace {

// Sets the given members of the "localkel" row (empty values leave a member
// as it was) and writes the row, or a new one when there is none.
int writeDetails(const QStringList& names, const QStringList& values, int providerType, const QString& updating,
                 const QString& creating)
{
    QSharedPointer<CHIntent> row = findDetails();
    const bool found = !row.isNull();
    if (found) {
        RISLOG(LOG_INFO, updating);
    } else {
        RISLOG(LOG_INFO, creating);
        row = QSharedPointer<CHIntent>(new COXUKelDetails());
    }
    for (int i = 0; i < names.size(); ++i)
        if (!values[i].isEmpty())
            row->amm(names[i], values[i]);
    if (providerType != 0)
        row->amm(QStringLiteral("providertype"), static_cast<long long>(providerType));
    const bool written = found ? writeRow(row) : row->save(-1, QString()) > 0;
    return written ? 0 : 1;
}

}  // namespace

int CRISAdapter::updateKelCredentialsToDB(QString passphrase, QString user, QString password, int providerType)
{
    const int result = writeDetails({QStringLiteral("passphrase"), QStringLiteral("username"), QStringLiteral("password")},
                                    {passphrase, user, password}, providerType,
                                    QStringLiteral("DB contain Kel credentials, updating the entry"),
                                    QStringLiteral("DB does not contain Kel credentials, creating a new entry"));
    ris::wipe(passphrase);
    return result;
}

int CRISAdapter::updateKelCertificateInDB(QString passphrase, QString certPath, QString keyPath, QString keyPassword,
                                          int providerType)
{
    const int result = writeDetails({QStringLiteral("passphrase"), QStringLiteral("certificatepath"),
                                     QStringLiteral("privatekeypath"), QStringLiteral("privatekeypassword")},
                                    {passphrase, certPath, keyPath, keyPassword}, providerType,
                                    QStringLiteral("DB contain Kel certificate, updating the entry"),
                                    QStringLiteral("DB does not contain Kel certificate, creating a new entry"));
    ris::wipe(passphrase);
    return result;
}

int CRISAdapter::removeKelCredentials()
{
    const QSharedPointer<CHIntent> row = findDetails();
    if (!row) {
        RISLOG(LOG_INFO, QStringLiteral("DB does not contain Kel credentials, doing nothing"));
        return 1;
    }
    RISLOG(LOG_INFO, QStringLiteral("DB contain Kel credentials, removing it"));
    if (!row->amm(QStringLiteral("username"), QString()) || !row->amm(QStringLiteral("password"), QString())
        || !writeRow(row))
        return 1;
    RISLOG(LOG_INFO, QStringLiteral("In success"));
    bool ok = false;
    if (row->gs(QStringLiteral("certificatepath"), ok).isEmpty())
        CGlobal::deleteFile(m_aeskeyfile);
    return 0;
}

int CRISAdapter::removeKelCertificate()
{
    const QSharedPointer<CHIntent> row = findDetails();
    if (!row) {
        RISLOG(LOG_INFO, QStringLiteral("DB does not contain Kel certificate, doing nothing"));
        return 1;
    }
    RISLOG(LOG_INFO, QStringLiteral("DB contain Kel certificate, removing it"));
    if (!row->amm(QStringLiteral("certificatepath"), QString()) || !row->amm(QStringLiteral("privatekeypath"), QString())
        || !row->amm(QStringLiteral("privatekeypassword"), QString()) || !writeRow(row))
        return 1;
    RISLOG(LOG_INFO, QStringLiteral("In success"));
    bool ok = false;
    if (row->gs(QStringLiteral("username"), ok).isEmpty())
        CGlobal::deleteFile(m_aeskeyfile);
    return 0;
}
