// CRISAdapter: the stored management-processor credentials and client
// certificate. In memory the user name and password are held encoded; in the
// local database's "localkel" row the passwords are enciphered under a random
// session key, which is kept wrapped under a pass phrase in the AES key file.
// Called by the application (start, ticks, command-line credentials), the
// credential and certificate commands and the engine adapter.
#include "src/ris/risadapter.h"

#include "common/src/cryptointerfacelinux.h"
#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/records/keldetails.h"
#include "src/ris/redfishlib.h"
#include "src/ris/secret.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define RISLOG(level, message) OXU_LOG_TAG(level, "src/risadapter", message)

namespace {

const QString kKelName = QStringLiteral("localkel");
const QString kDetailsClass = QStringLiteral("COXUKelDetails");

// The "localkel" row; `failed` tells a read that failed (busy, damaged) from
// one that found no row.
QSharedPointer<CHIntent> findDetails(bool& failed)
{
    bool ok = false;
    COXUKelDetails::registered();
    QSharedPointer<CHIntent> row = CHIntent::findOne(kDetailsClass, ok, QStringLiteral("kelname"), kKelName);
    failed = !ok;
    return ok ? row : QSharedPointer<CHIntent>();
}

QSharedPointer<CHIntent> findDetails()
{
    bool failed = false;
    return findDetails(failed);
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

// New keys wait beside the key file until the row holding their pass phrase
// is committed; only then is this file renamed over the key file.
QString pendingKeyFile(const QString& file)
{
    return file + QStringLiteral(".new");
}

// Beside the key file: a known text enciphered under the newest session key,
// so that a pending key left by a process that died can be told to open the
// stored row or not (an unwrap alone succeeds under any pass phrase). Its lock
// is held by the process making keys, from its first write to the rename.
QString keyCheckFile(const QString& file)
{
    return file + QStringLiteral(".check");
}

const QString kKeyCheckText = QStringLiteral("oxu session key check");

bool pathPresent(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The check file opened and locked without waiting; -1 when another process
// holds the lock or the file is not the program's own.
int lockKeyCheck(const QString& file)
{
    if (!keyFolderUsable(file))
        return -1;
    const QByteArray path = QFile::encodeName(keyCheckFile(file));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QString readKeyCheck(int lockFd)
{
    char text[256];
    const ssize_t n = ::pread(lockFd, text, sizeof text, 0);
    return n > 0 ? QString::fromLatin1(text, static_cast<int>(n)) : QString();
}

bool writeKeyCheck(int lockFd, const QString& check)
{
    if (::ftruncate(lockFd, 0) != 0 || ::lseek(lockFd, 0, SEEK_SET) != 0)
        return false;
    return writeAll(lockFd, check.toLatin1().constData(), check.size()) && ::fsync(lockFd) == 0;
}

// Under the check lock: the old pending file goes first, then the check of the
// new key, then the wrapped key whole into an owner-only pending file; so a
// pending file always has its own check beside it.
bool writePendingKeyFile(const QString& file, int lockFd, const QString& content, const QString& check)
{
    const QByteArray temp = QFile::encodeName(pendingKeyFile(file));
    ::unlink(temp.constData());
    if (!writeKeyCheck(lockFd, check))
        return false;
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ris::writeSecret(fd, content);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

bool renamePendingKeyFile(const QString& file)
{
    return ::rename(QFile::encodeName(pendingKeyFile(file)).constData(), QFile::encodeName(file).constData()) == 0;
}

QString readKeyFile(const QString& file)
{
    QString content;
    if (!CGlobal::readFromFile(content, file))
        return QString();
    return content;
}

// True only when the wrapped key, unwrapped under the row's pass phrase,
// deciphers the check to its known text.
bool keyOpensRow(const QSharedPointer<CHIntent>& row, const QString& wrapped, const QString& check)
{
    if (!row || wrapped.isEmpty() || check.isEmpty())
        return false;
    bool ok = false;
    QString passphrase = row->gs(QStringLiteral("passphrase"), ok);
    CCryptoInterfaceLinux keys;
    QString text;
    const bool opens = !passphrase.isEmpty() && keys.importKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, false) == 0
                       && keys.importKey(CCryptoInterface::SESSION_KEY, wrapped, true) == 0
                       && keys.decrypt(check, text) == 0 && text == kKeyCheckText;
    ris::wipe(passphrase);
    return opens;
}

// A pending key file left by a key-making that died: put in place when its key
// opens the stored row (it died after the commit), dropped when not (before
// it). Left as it is while another process makes keys, and when the row cannot
// be read or the pending file has no check to be judged by.
void settlePendingKeyFile(const QString& file)
{
    const QString pending = pendingKeyFile(file);
    if (!pathPresent(pending))
        return;
    Fd lock(lockKeyCheck(file));
    if (lock.get() < 0) {
        RISLOG(LOG_INFO, QStringLiteral("New Kel keys are being made by another process"));
        return;
    }
    if (!pathPresent(pending))
        return;  // that process finished while the lock was sought
    QString wrapped = readKeyFile(pending);
    const QString check = readKeyCheck(lock.get());
    bool failed = false;
    const QSharedPointer<CHIntent> row = findDetails(failed);
    if (failed || check.isEmpty()) {
        RISLOG(LOG_ERROR, QStringLiteral("Kel keys left by an interrupted save cannot be judged yet; they are kept"));
    } else if (keyOpensRow(row, wrapped, check)) {
        if (renamePendingKeyFile(file))
            RISLOG(LOG_INFO, QStringLiteral("Kel keys left by an interrupted save open the stored row; put in place"));
        else
            RISLOG(LOG_ERROR, QStringLiteral("Failed to write AES key to file"));
    } else {
        ::unlink(QFile::encodeName(pending).constData());
        RISLOG(LOG_INFO, QStringLiteral("Kel keys left by an interrupted save do not open the stored row; dropped"));
    }
    ris::wipe(wrapped);
}

// The key file's content, after a pending key file left beside it is settled.
QString readStoredKeyFile(const QString& file)
{
    settlePendingKeyFile(file);
    return readKeyFile(file);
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
    QString key = readStoredKeyFile(m_aeskeyfile);
    const bool stored = !key.isEmpty();
    ris::wipe(key);
    if (stored) {
        // A store that could not be read (busy, damaged) is tried again.
        if (m_cryptointerface && m_keyload != KeyLoad::StoreUnreadable)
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
    m_keyload = KeyLoad::KeysDoNotOpen;
    m_cryptointerface = std::make_unique<CCryptoInterfaceLinux>();
    if (!m_cryptointerface) {
        RISLOG(LOG_ERROR, QStringLiteral("Memory Allocation Failed"));
        return 1;
    }
    bool failed = false;
    const QSharedPointer<CHIntent> row = findDetails(failed);
    if (failed) {
        m_keyload = KeyLoad::StoreUnreadable;
        RISLOG(LOG_ERROR, QStringLiteral("Failed to read Kel credentials from DB: the database is busy or damaged"));
        return 1;
    }
    if (!row) {
        m_keyload = KeyLoad::NoRow;
        return 1;
    }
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
        m_keyload = KeyLoad::StoreUnreadable;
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
    m_keyload = KeyLoad::Ready;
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

// New pass phrase and session key in memory, the wrapped key in the pending
// file; nothing stored is changed yet.
int CRISAdapter::makeNewKeys(QString& passphrase)
{
    m_keysready = false;
    m_keypending = false;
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
    QString check;
    if ((result = m_cryptointerface->encrypt(kKeyCheckText, check)) != 0)
        return result;
    RISLOG(LOG_DEBUG, QStringLiteral("Store AES key in file"));
    // A second key-making at once would pair its key with the other's row.
    releaseKeyMaking();
    m_keymakingfd = lockKeyCheck(m_aeskeyfile);
    const bool written = m_keymakingfd >= 0 && writePendingKeyFile(m_aeskeyfile, m_keymakingfd, wrapped, check);
    ris::wipe(wrapped);
    if (!written) {
        releaseKeyMaking();
        RISLOG(LOG_ERROR, QStringLiteral("Failed to write AES key to file"));
        return 1;
    }
    m_keypending = true;
    RISLOG(LOG_DEBUG, QStringLiteral("Export the passphrase"));
    if ((result = m_cryptointerface->exportKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, false)) != 0) {
        discardNewKeys();
        return result;
    }
    RISLOG(LOG_DEBUG, QStringLiteral("Store passphrase in DB"));
    RISLOG(LOG_DEBUG, QStringLiteral("Store provider type %1 in DB").arg(0));
    return 0;
}

void CRISAdapter::releaseKeyMaking()
{
    if (m_keymakingfd >= 0)
        ::close(m_keymakingfd);
    m_keymakingfd = -1;
}

// Called once the row with the new pass phrase is committed.
int CRISAdapter::commitNewKeys()
{
    m_keypending = false;
    const bool renamed = renamePendingKeyFile(m_aeskeyfile);
    releaseKeyMaking();
    if (!renamed) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to write AES key to file"));
        return 1;
    }
    m_keysready = true;
    m_keyload = KeyLoad::Ready;
    return 0;
}

void CRISAdapter::discardNewKeys()
{
    if (m_keypending)
        ::unlink(QFile::encodeName(pendingKeyFile(m_aeskeyfile)).constData());
    m_keypending = false;
    m_keysready = false;
    releaseKeyMaking();
}

int CRISAdapter::initializeKeys()
{
    QString passphrase;
    int result = makeNewKeys(passphrase);
    if (result != 0)
        return result;
    result = updateKelCredentialsToDB(passphrase, QString(), QString(), 0);
    ris::wipe(passphrase);
    if (result != 0) {
        RISLOG(LOG_ERROR, QStringLiteral("Failed to update Kel credentials to DB"));
        discardNewKeys();
        return 1;
    }
    return commitNewKeys();
}

// Ready keys, or new ones (pass phrase in `passphrase`, key file pending)
// when nothing is stored: no key file, or a store read that found no row. A
// store that could not be read, or whose keys do not open, is left as it is.
int CRISAdapter::makeKeysReady(QString& passphrase)
{
    QString key = readStoredKeyFile(m_aeskeyfile);
    const bool stored = !key.isEmpty();
    ris::wipe(key);
    if (!stored)
        return makeNewKeys(passphrase);
    if (m_cryptointerface && m_keysready)
        return 0;
    const int loaded = loadKeysAndCredentials(false);
    if (loaded == 0)
        return 0;
    if (m_keyload == KeyLoad::NoRow)
        return makeNewKeys(passphrase);
    RISLOG(LOG_ERROR, QStringLiteral("The stored Kel keys could not be used; the stored credentials are left as they "
                                     "are"));
    return loaded;
}

// Enciphers the secret under ready keys and writes the row (with the new pass
// phrase when keys were made); a new key file goes in place only after that.
int CRISAdapter::storeSecret(const QString& secret, const QString& failure,
                             const std::function<int(const QString&, const QString&)>& write)
{
    QString passphrase;
    int result = makeKeysReady(passphrase);
    if (result != 0)
        return result;
    QString enciphered;
    result = m_cryptointerface->encrypt(secret, enciphered);
    if (result == 0 && (result = write(passphrase, enciphered)) != 0)
        RISLOG(LOG_ERROR, failure);
    ris::wipe(passphrase);
    if (result != 0) {
        discardNewKeys();
        return result;
    }
    return m_keypending ? commitNewKeys() : 0;
}

int CRISAdapter::saveKelCredentials(QString user, QString password)
{
    const int result = storeSecret(password, QStringLiteral("Failed to update Kel credentials to DB"),
                                   [&](const QString& passphrase, const QString& enciphered) {
                                       return updateKelCredentialsToDB(passphrase, user, enciphered, 0);
                                   });
    if (result == 0)
        setKelCredentials(user, password);
    ris::wipe(password);
    return result;
}

int CRISAdapter::saveKelCertificate(QString certPath, QString keyPath, QString keyPassword)
{
    const int result = storeSecret(keyPassword, QStringLiteral("Failed to update Kel certificate to DB"),
                                   [&](const QString& passphrase, const QString& enciphered) {
                                       return updateKelCertificateInDB(passphrase, certPath, keyPath, enciphered, 0);
                                   });
    if (result == 0)
        setKelCertificate(certPath, keyPath, keyPassword);
    ris::wipe(keyPassword);
    return result;
}

namespace {

// Sets the given members of the "localkel" row (empty values leave a member
// as it was) and writes the row, or a new one when there is none.
int writeDetails(const QStringList& names, const QStringList& values, int providerType, const QString& updating,
                 const QString& creating)
{
    bool failed = false;
    QSharedPointer<CHIntent> row = findDetails(failed);
    if (failed)
        return 1;  // a row that could not be read is not missing: no second one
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

QString CRISAdapter::storedCredentialsTrouble() const
{
    const QString database = CHostSettings::text(HostKey::DatabaseFile);
    switch (m_keyload) {
    case KeyLoad::StoreUnreadable:
        return QStringLiteral("The local database is busy or damaged: the stored Kel credentials could not be read "
                              "from %1. Retry the command when no other OXU command is running; if it fails again, "
                              "the database is damaged: remove %1 and %2, then set the Kel credentials again")
            .arg(database, m_aeskeyfile);
    case KeyLoad::KeysDoNotOpen:
        return QStringLiteral("The stored Kel credentials in the local database %1 cannot be opened with the key file "
                              "%2: the database was emptied or damaged. Clear them with oxu -clearkelcreds (or "
                              "remove %2), then set the Kel credentials again")
            .arg(database, m_aeskeyfile);
    case KeyLoad::NoRow:
        // Only a key file that is there sends a load to the database.
        return QStringLiteral("The local database %1 holds no stored Kel credentials for the key file %2: the "
                              "database was emptied or damaged. Set the Kel credentials again; if that fails, remove "
                              "%1 and %2 first")
            .arg(database, m_aeskeyfile);
    default:
        return QString();
    }
}

int CRISAdapter::removeKelCredentials()
{
    settlePendingKeyFile(m_aeskeyfile);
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
    settlePendingKeyFile(m_aeskeyfile);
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
