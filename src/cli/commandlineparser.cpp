// CCommandLineParser: the command-word table and the split of a command text
// into word and parameter text; the checks of the parameters are CCommand's.
#include "src/cli/commandlineparser.h"

#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"

#include <QStringList>

namespace {

// Turns one command text into a checked command record. parseCommandLine() refuses empty text and
// passes the rest to parseSingleCommand(), which tests the prefix, looks the word up in a map
// filled from the table below and lets a CCommand check the parameters. The outcome is kept in
// m_lastParseAccepted, and getCommandHIntent() gives out a record only while that is true, so a
// successful parse must come first.
struct Word {
    const char* word;
    int id;
};

// Entries must be in upper case, since the typed word is upper-cased and then looked up exactly.
// Two words may share an id, as HELP and ? do.
const Word kCommandWords[] = {
    {"HELP", CMD_HELP},
    {"?", CMD_HELP},
    {"STATUS", CMD_STATUS},
    {"STAGE", CMD_STAGE},
    {"DEPLOY", CMD_DEPLOY},
    {"DEPLOYREBOOT", CMD_DEPLOYREBOOT},
    {"SET", CMD_SET},
    {"IMPORTCONFIG", CMD_IMPORTCONFIG},
    {"EXPORTCONFIG", CMD_EXPORTCONFIG},
    {"REGISTER", CMD_REGISTER},
    {"DEREGISTER", CMD_DEREGISTER},
    {"CLEARSTAGING", CMD_CLEARSTAGING},
    {"ACTIVATE", CMD_ACTIVATE},
    {"STOP", CMD_STOP},
    {"START", CMD_START},
    {"VERSION", CMD_VERSION},
    {"DEPLOYFINISH", CMD_DEPLOYFINISH},
    {"VERIFY", CMD_VERIFY},
    {"ISSELFUPDATE", CMD_ISSELFUPDATE},
    {"CONFIGURE", CMD_CONFIGURE},
    {"IMPORTKEYS", CMD_IMPORTKEYS},
    {"IMPORTCONFIGFROMQPK", CMD_IMPORTCONFIGFROMQPK},
    {"CLEARKELCREDS", CMD_CLEARKELCREDS},
    {"ADDCERTIFICATE", CMD_ADDCERTIFICATE},
    {"CLEARCERTIFICATE", CMD_CLEARCERTIFICATE},
};

}  // namespace

// Only the address of risInterface is kept, so the object must outlive the parser.
CCommandLineParser::CCommandLineParser(CRISInterface& risInterface) : mp_risInterface(&risInterface)
{
    initialize();
}

CCommandLineParser::~CCommandLineParser()
{
    m_commandWords.clear();
}

void CCommandLineParser::initialize()
{
    m_commandWords.clear();
    for (const Word& w : kCommandWords)
        m_commandWords.insert(QString::fromLatin1(w.word), w.id);
}

bool CCommandLineParser::parseCommandLine(QString commandText)
{
    OXU_LOG(LOG_DEBUG, QStringLiteral("Command without EXE name: %1").arg(CCommand::maskCommandText(commandText)));
    if (commandText.isEmpty()) {  // not trimmed: a blank line goes on and is refused for its prefix
        m_lastParseAccepted = false;
        OXU_LOG(LOG_INFO, QStringLiteral("No command provided"));
        return false;
    }
    return parseSingleCommand(commandText);
}

bool CCommandLineParser::parseSingleCommand(QString commandText)
{
    // Cleared first because mp_command survives from one parse to the next; otherwise a refused
    // command would leave the previous record readable.
    m_lastParseAccepted = false;
    if (!commandText.startsWith(QLatin1Char('-')) && !commandText.startsWith(QLatin1Char('/'))) {
        OXU_LOG(LOG_INFO, QStringLiteral("Command %1 is invalid").arg(CCommand::maskCommandText(commandText)));
    } else {
        // The word ends at the first blank; blanks between parameters stay as typed.
        QStringList pieces = commandText.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        // For "-deploy  a b " the pieces are "-deploy", "", "a", "b" and "", giving the word
        // DEPLOY and, after joining and trimming, the text "a b". A lone "-" gives an empty word,
        // which the table does not hold.
        const QString word = pieces.takeFirst().mid(1).trimmed().toUpper();
        const QString parameterText = pieces.join(QLatin1Char(' ')).trimmed();
        const auto found = m_commandWords.constFind(word);
        if (found == m_commandWords.constEnd()) {
            OXU_LOG(LOG_INFO, QStringLiteral("Command %1 is invalid").arg(CCommand::maskCommandText(word)));
        } else {
            // The CCommand is made at the first known word and re-initialised for later ones; an
            // unknown word leaves it untouched.
            if (mp_command)
                mp_command->initialize(found.value(), word, parameterText);
            else
                mp_command = std::make_unique<CCommand>(found.value(), word, parameterText, *mp_risInterface);
            if (mp_command->validateParameterAndValues()) {
                m_lastParseAccepted = true;
                return true;
            }
        }
    }
    // All three refusals end here: a missing prefix, an unknown word and a failed parameter check.
    OXU_LOG(LOG_INFO, QStringLiteral("at the end of the parseSingleCommand status is false"));
    return false;
}

QSharedPointer<CHIntent> CCommandLineParser::getCommandHIntent() const
{
    if (!mp_command || !m_lastParseAccepted)
        return QSharedPointer<CHIntent>();
    QSharedPointer<CHIntent> record = mp_command->getCommandHIntent();
    // A record without "command_name" is withheld too, so a non-null result always has that
    // member.
    if (!record || !record->hasMember(QStringLiteral("command_name")))
        return QSharedPointer<CHIntent>();
    return record;
}
