/*
 * Boils the text a component installer printed down to a number and a message id kept in the
 * object. Install output goes through its header line, then attributes or error text, then a
 * result; exit status output goes through a regular expression and the code table in
 * calculateMessageId. Each step leaves its findings in members for the next, so the steps have to
 * run in the order process calls them. getDeployResults hands out the outcome, and clearResults
 * drops what one output left before the next is read.
 */
#include "src/engine/esxclioutputparser.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

enum HeaderKind { SuccessColon = 0, Success = 1, InstallationError = 2, DependencyError = 3 };

}  // namespace

CEsxcliOutputParser::CEsxcliOutputParser()
{
    m_headers.insert(QStringLiteral("Installation Result:"), SuccessColon);
    m_headers.insert(QStringLiteral("Installation Result"), Success);
    m_headers.insert(QStringLiteral("[InstallationError]"), InstallationError);
    m_headers.insert(QStringLiteral("[DependencyError]"), DependencyError);
}

void CEsxcliOutputParser::logOutput()
{
    OXU_LOG(LOG_INFO, QStringLiteral("ESXCLI console output is : %1").arg(m_consoleOutput));
}

bool CEsxcliOutputParser::isSuccessHeader() const
{
    // The default of -1 matters: a plain value() gives 0 for an absent key, which is SuccessColon,
    // so an unknown header would pass as a success.
    const int kind = m_headers.value(m_headerString, -1);
    return kind == SuccessColon || kind == Success;
}

int CEsxcliOutputParser::process(QString output, componentType type)
{
    // Set before parsing, so getDeployResults also answers after process returned 1: an unknown
    // header leaves 7 with UpdateFailed, an unknown type the 100 with UpdateFailed set here.
    m_resultsValid = true;
    m_resultCode = 100;
    m_messageId = UpdateFailed;
    m_consoleOutput = output.trimmed();
    switch (type) {
    case COMPONENT_INSTALL_OUTPUT:
        if (extractHeaderString())
            return 1;
        extractAttributes();
        calculateDeployResults();
        return 0;
    case EXIT_STATUS_OUTPUT:
        extractExitStatusAndCalculateMessageId();
        return 0;
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("ESXCLI console output from an unknown component type is provided"));
    return 1;
}

int CEsxcliOutputParser::getDeployResults(int& code, QString& messageId) const
{
    if (!m_resultsValid)
        return 1;
    code = m_resultCode;
    messageId = m_messageId;
    return 0;
}

// Overwrites the stored code and id too, so a later getDeployResults with valid results gives
// these.
void CEsxcliOutputParser::calculateMessageId(int code, QString& messageId)
{
    m_resultCode = code;
    calculateMessageId();
    messageId = m_messageId;
}

void CEsxcliOutputParser::calculateMessageId()
{
    switch (m_resultCode) {
    case 0: m_messageId = UpdateSuccessOnly; break;
    case 1: m_messageId = UpdateRebootRequired; break;
    case 2:
    case 3: m_messageId = UpToDate; break;
    case 5: m_messageId = UpdateCancelled; break;
    case 6: m_messageId = UpdateDependencyFailure; break;
    case 100: m_messageId = UpdateInternalError; break;
    default: m_messageId = UpdateFailed; break;
    }
}

// The old code and id stay in their members; resetting m_resultsValid is what keeps
// getDeployResults from handing them out.
void CEsxcliOutputParser::clearResults()
{
    m_headerString.clear();
    m_attributes.clear();
    m_errorText.clear();
    m_resultsValid = false;
}

// True means the header is unknown and process has to stop. Empty output still splits into one
// empty part, so first() has an element, and that empty header counts as unknown.
bool CEsxcliOutputParser::extractHeaderString()
{
    m_headerString = m_consoleOutput.split(QLatin1Char('\n'), Qt::KeepEmptyParts).first().simplified();
    if (m_headers.contains(m_headerString))
        return false;
    m_resultCode = 7;
    m_messageId = UpdateFailed;
    OXU_LOG(LOG_ERROR, QStringLiteral("ESXCLI console output has an unknown header string = [%1]").arg(m_headerString));
    logOutput();
    return true;
}

int CEsxcliOutputParser::extractAttributes()
{
    QStringList lines = m_consoleOutput.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    lines.removeFirst();
    if (isSuccessHeader()) {
        for (const QString& raw : lines) {
            const QString line = raw.simplified();
            QStringList pieces = line.split(QLatin1Char(':'), Qt::KeepEmptyParts);
            if (pieces.size() < 2) {
                OXU_LOG(LOG_INFO, QStringLiteral("Ignoring line [%1]").arg(line));
                continue;
            }
            // Only the first colon separates: "Message: Error: disk full" gives the name "Message"
            // and the value "Error: disk full". A repeated name keeps its last value.
            const QString name = pieces.takeFirst().simplified();
            m_attributes.insert(name, pieces.join(QLatin1Char(':')).simplified());
        }
        m_errorText.clear();
    } else if (m_headers.contains(m_headerString)) {
        m_errorText = lines.join(QLatin1Char('\n')).simplified();
        m_attributes.clear();
    }
    return 0;
}

void CEsxcliOutputParser::calculateDeployResults()
{
    if (!m_headers.contains(m_headerString))
        return;
    const int kind = m_headers.value(m_headerString);
    if (kind == SuccessColon || kind == Success) {
        const QString message = m_attributes.value(QStringLiteral("Message"));
        const bool reboot =
            m_attributes.value(QStringLiteral("Reboot Required")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        struct Row {
            const char* text;
            int withoutReboot;
        };
        const Row rows[] = {{"Host is not changed", 2},
                            {"Operation finished successfully", 0},
                            {"update completed successfully", 0}};
        // The first row whose text is in the message decides. "Host is not changed." gives 2
        // without a reboot; with "Reboot Required: true" a matching row gives 1, whatever its own
        // number.
        for (const Row& row : rows) {
            if (message.contains(QLatin1String(row.text), Qt::CaseInsensitive)) {
                m_resultCode = reboot ? 1 : row.withoutReboot;
                m_messageId = reboot ? UpdateRebootRequired : UpdateSuccessOnly;
                return;
            }
        }
        m_resultCode = 7;
        m_messageId = UpdateFailed;
        OXU_LOG(LOG_ERROR,
                QStringLiteral("ESXCLI console output Message string [%1] does not match known values").arg(message));
        logOutput();
    } else if (kind == InstallationError) {
        // The id is set directly because calculateMessageId() turns 100 into UpdateInternalError,
        // which would lose the invalid-file id.
        if (m_errorText.contains(QLatin1String("Could not find a trusted signer"), Qt::CaseInsensitive)) {
            m_resultCode = 100;
            m_messageId = UpdateInvalidFile;
            return;
        }
        m_resultCode = 7;
        m_messageId = UpdateFailed;
        OXU_LOG(LOG_ERROR, QStringLiteral("ESXCLI console output has an unknown installation error"));
        logOutput();
    } else {
        if (m_errorText.contains(QLatin1String("change the host acceptance level"), Qt::CaseInsensitive)) {
            m_resultCode = 6;
            m_messageId = UpdateDependencyFailure;
            return;
        }
        m_resultCode = 7;
        m_messageId = UpdateFailed;
        OXU_LOG(LOG_ERROR, QStringLiteral("ESXCLI console output has an unknown dependency error"));
        logOutput();
    }
}

void CEsxcliOutputParser::extractExitStatusAndCalculateMessageId()
{
    static const QRegularExpression status(QStringLiteral("Exit Status: ([0-9])"));
    // Without a match, 7 falls to the table's default, UpdateFailed. For "Exit Status: 3"
    // captured(0) is the whole match; its part after the colon, " 3", becomes 3 and the id
    // UpToDate.
    const QRegularExpressionMatch m = status.match(m_consoleOutput);
    if (!m.hasMatch()) {
        m_resultCode = 7;
        OXU_LOG(LOG_ERROR, QStringLiteral("ESXCLI console output does not have exit status"));
        logOutput();
    } else {
        m_resultCode = m.captured(0).split(QLatin1Char(':')).at(1).trimmed().toInt();
    }
    calculateMessageId();
}
