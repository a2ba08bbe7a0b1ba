// The words of a request's state, typed: the program's "RequestStatus" in
// "Settings" and the console's "InstallState" "State". Each set has one
// parser and one printer here, where the text enters and leaves the
// namespaces; the executors decide on the values. The processor and the
// console may write a word in any case, so a word is read in any case
// unless a reader asks for the words exactly as written.
// A word outside a set is its own value (Unknown), and no text is Absent.
#pragma once

#include <QString>

#include <initializer_list>

enum class RequestState {
    Absent,
    Unknown,
    Idle,
    Pending,
    Scheduled,
    ScheduleFailed,
    Staging,
    Staged,
    StageFailed,
    Installing,
    InstalledPendingReboot,
    InstallFailed,
    Activating,
    Activated,
    ActivateFailed,
};

enum class ConsoleState {
    Absent,
    Unknown,
    Uninitialized,
    NotFound,
    Pending,
    Scheduled,
    ScheduleFailed,
    Staging,
    Staged,
    StageFailed,
    Installing,
    InstalledPendingReboot,
    InstallFailed,
    Activating,
    Activated,
    ActivationFailed,
};

RequestState parseRequestState(const QString& text, Qt::CaseSensitivity cs = Qt::CaseInsensitive);
// The word as the program writes it; empty for Absent and Unknown.
QString requestStateText(RequestState state);
// The states a settings record may carry besides "Idle" (written when no
// request is open).
bool isRequestRecordState(RequestState state);

ConsoleState parseConsoleState(const QString& text, Qt::CaseSensitivity cs = Qt::CaseInsensitive);
// The word as the console writes it; empty for Absent and Unknown.
QString consoleStateText(ConsoleState state);

template <class State>
bool isAnyOf(State state, std::initializer_list<State> states)
{
    for (State s : states)
        if (s == state)
            return true;
    return false;
}
