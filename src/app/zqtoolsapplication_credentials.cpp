// CZQTOOLSApplication::handleKELCredentials: takes the processor credentials
// given on the command line out of the parameter list, asks for what is
// missing (secrets without echo) and hands them to the adapter; the set
// command also checks and stores them. Secrets are never printed or logged.
#include "src/app/zqtoolsapplication.h"

#include "common/src/global.h"
#include "src/app/commandlinesecrets.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/executor/command.h"

#include <QFileInfo>

namespace {

QString member(const QSharedPointer<CHIntent>& record, const char* name, bool& present)
{
    present = false;
    if (!record)
        return QString();
    return record->gs(QLatin1String(name), present);
}

void tell(const QString& text)
{
    CGlobal::printOnConsole(text, true);
    OXU_LOG(LOG_INFO, text);
}

}  // namespace

bool CZQTOOLSApplication::handleKELCredentials(int commandId, QSharedPointer<CHIntent>,
                                               QList<QSharedPointer<CHIntent> >& parameters)
{
    QString userName, password;
    int taken = 0;
    for (int i = 0; i < parameters.size();) {
        bool named = false, valued = false;
        const QString name = member(parameters.at(i), "parameter_name", named);
        const QString value = member(parameters.at(i), "parameter_value", valued);
        if (name.compare(QLatin1String("KELUSERNAME"), Qt::CaseInsensitive) == 0) {
            if (valued)
                userName = value;
            parameters.removeAt(i);
        } else if (name.compare(QLatin1String("KELPASSWORD"), Qt::CaseInsensitive) == 0) {
            // A value from the program's arguments stands there as the placeholder.
            if (valued)
                password = value == CCommandLineSecrets::placeholder() ? CCommandLineSecrets::password(taken++) : value;
            parameters.removeAt(i);
        } else if (name.compare(QLatin1String("KELCERTIFICATE"), Qt::CaseInsensitive) == 0 && valued &&
                   !value.isEmpty()) {
            QString keyPath, passPhrase;
            if (QFileInfo::exists(value)) {
                keyPath = CGlobal::getContentFromConsole(QStringLiteral("Enter private key path :"), true).trimmed();
                if (QFileInfo::exists(keyPath)) {
                    const QString answer = CGlobal::getContentFromConsole(
                        QStringLiteral("Does private key has an associated password(yes/no) :"), true).trimmed();
                    if (answer.contains(QLatin1String("yes"), Qt::CaseInsensitive))
                        passPhrase = CGlobal::getPassword(QStringLiteral("Enter private key password :")).trimmed();
                }
            }
            m_risAdapter.setKelCertificate(value, keyPath, passPhrase);
            parameters.removeAt(i);
        } else {
            ++i;
        }
    }

    if (userName.isEmpty()) {
        // A password without a user name is not used.
        m_risAdapter.readKelCredentials();
        return true;
    }
    // The password is the whole typed line, blanks included.
    if (password.isEmpty())
        password = CGlobal::getContentFromConsole(QStringLiteral("Provide Kel password for Kel username: "), false);
    m_risAdapter.setKelCredentials(userName, password);

    if (commandId != CMD_SET)
        return true;
    if (!m_isMk10)
        tell(QStringLiteral("Credentials not required on this system."));
    else if (!m_risAdapter.isKELAccessible())
        tell(QStringLiteral("Kel cannot be accessed with the username and password supplied."));
    else if (m_risAdapter.saveKelCredentials(userName, password) == 0)
        tell(QStringLiteral("Successfully saved Kel credentials. Use the command oxu -clearkelcreds to clear stored "
                            "Kel credentials."));
    else {
        tell(QStringLiteral("Error while saving credentials to database."));
        // A damaged store fails every save until it is cleared: say which and how.
        const QString trouble = m_risAdapter.storedCredentialsTrouble();
        if (!trouble.isEmpty())
            tell(trouble);
        return false;
    }
    return true;
}
