// CCommandLineParser: turns the on-demand command text (the program's
// arguments joined by blanks) into a checked CCommand and its "command"
// record. Used once per run by the on-demand flow, which prints the one
// user message when a line is refused: the parser itself prints nothing
// (the set command's value rules aside) and logs its refusals.
#pragma once

#include "src/executor/command.h"

#include <QHash>
#include <QSharedPointer>
#include <QString>

#include <memory>

class CHIntent;
class CRISInterface;

class CCommandLineParser {
public:
    // Keeps the interface for the command object and fills the word table.
    explicit CCommandLineParser(CRISInterface& risInterface);
    ~CCommandLineParser();
    CCommandLineParser(const CCommandLineParser&) = delete;
    CCommandLineParser& operator=(const CCommandLineParser&) = delete;

    // (Re)fills the command-word table: upper-case word to command id.
    void initialize();

    // True when the command and its parameters were accepted.
    bool parseCommandLine(QString commandText);
    bool parseSingleCommand(QString commandText);

    // The completed command record of the last parse (a shared handle), else null.
    QSharedPointer<CHIntent> getCommandHIntent() const;
    // The command object of the last parse that found its word, else null.
    CCommand* getCommand() const { return mp_command.get(); }

private:
    CRISInterface* mp_risInterface;
    std::unique_ptr<CCommand> mp_command;
    QHash<QString, int> m_commandWords;
    // A line refused before its word is found leaves the command object of an
    // earlier parse untouched; its record must not pass for this line's.
    bool m_lastParseAccepted = false;
};
