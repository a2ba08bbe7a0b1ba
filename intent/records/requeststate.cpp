// The request and console state words and their values.
#include "intent/records/requeststate.h"

#include <utility>

namespace {

// Converts between state words and enum values through two constant tables, one for each enum and
// used in both directions: parseWord scans a table by word, wordOf by value. The public functions
// only choose the table and hand in that enum's own Absent and Unknown. Those two have no row, so
// they come out of parsing but print as an empty string. No call depends on an earlier one.
template <class State, std::size_t N>
State parseWord(const std::pair<State, const char*> (&table)[N], const QString& text, Qt::CaseSensitivity cs,
                State absent, State unknown)
{
    // Tested before the scan so that an empty or null string gives absent; otherwise it would
    // match no row and be taken for an unknown word. Spaces are not trimmed, so a lone blank is
    // unknown.
    if (text.isEmpty())
        return absent;
    for (const auto& entry : table)
        if (text.compare(QLatin1String(entry.second), cs) == 0)
            return entry.first;
    return unknown;
}

template <class State, std::size_t N>
QString wordOf(const std::pair<State, const char*> (&table)[N], State state)
{
    for (const auto& entry : table)
        if (entry.first == state)
            return QLatin1String(entry.second);
    // Printing loses the difference between the two values without a row: Unknown prints as empty
    // text, which parses back as Absent.
    return QString();
}

const std::pair<RequestState, const char*> kRequestWords[] = {
    {RequestState::Idle, "Idle"},
    {RequestState::Pending, "Pending"},
    {RequestState::Scheduled, "Scheduled"},
    {RequestState::ScheduleFailed, "ScheduleFailed"},
    {RequestState::Staging, "Staging"},
    {RequestState::Staged, "Staged"},
    {RequestState::StageFailed, "StageFailed"},
    {RequestState::Installing, "Installing"},
    {RequestState::InstalledPendingReboot, "InstalledPendingReboot"},
    {RequestState::InstallFailed, "InstallFailed"},
    {RequestState::Activating, "Activating"},
    {RequestState::Activated, "Activated"},
    {RequestState::ActivateFailed, "ActivateFailed"},
};

// The last word differs from the request table's "ActivateFailed", so neither parser knows the
// other's word for a failed activation.
const std::pair<ConsoleState, const char*> kConsoleWords[] = {
    {ConsoleState::Uninitialized, "Uninitialized"},
    {ConsoleState::NotFound, "NotFound"},
    {ConsoleState::Pending, "Pending"},
    {ConsoleState::Scheduled, "Scheduled"},
    {ConsoleState::ScheduleFailed, "ScheduleFailed"},
    {ConsoleState::Staging, "Staging"},
    {ConsoleState::Staged, "Staged"},
    {ConsoleState::StageFailed, "StageFailed"},
    {ConsoleState::Installing, "Installing"},
    {ConsoleState::InstalledPendingReboot, "InstalledPendingReboot"},
    {ConsoleState::InstallFailed, "InstallFailed"},
    {ConsoleState::Activating, "Activating"},
    {ConsoleState::Activated, "Activated"},
    {ConsoleState::ActivationFailed, "ActivationFailed"},
};

}  // namespace

RequestState parseRequestState(const QString& text, Qt::CaseSensitivity cs)
{
    return parseWord(kRequestWords, text, cs, RequestState::Absent, RequestState::Unknown);
}

QString requestStateText(RequestState state)
{
    return wordOf(kRequestWords, state);
}

// Works by exclusion: a value added to RequestState counts as a record state unless it is named
// here.
bool isRequestRecordState(RequestState state)
{
    return state != RequestState::Absent && state != RequestState::Unknown && state != RequestState::Idle;
}

ConsoleState parseConsoleState(const QString& text, Qt::CaseSensitivity cs)
{
    return parseWord(kConsoleWords, text, cs, ConsoleState::Absent, ConsoleState::Unknown);
}

QString consoleStateText(ConsoleState state)
{
    return wordOf(kConsoleWords, state);
}
