// One child program, run to its end within a time limit.
//
// Every program the toolbox starts and waits for goes through here: the child
// gets a process group of its own, so that a time-out ends it together with
// everything it started, and it is always reaped before run() returns. Any
// caller may run it: one whose descriptors 0 to 2 are closed, several threads
// at once, one whose SIGCHLD is ignored or handled elsewhere.
#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

class CChildProcess {
public:
    enum class Input { Null, Inherit, Pipe };
    // Merge: standard error goes where standard output goes.
    enum class Output { Inherit, Null, Capture, Merge, Descriptor };

    struct Options {
        QByteArray program;          // a name without "/" is looked up on PATH
        QList<QByteArray> args;      // argv[1..], passed as they stand
        QByteArray workDir;          // empty: the caller's working folder
        bool replaceEnvironment = false;
        QList<QByteArray> environment;  // "NAME=value", used when replaceEnvironment
        Input input = Input::Null;
        QByteArray inputData;        // written to the pipe; the pipe stays open until return
        // Closes the pipe once inputData is written, for a child that reads
        // to the end of its input (a list on standard input).
        bool closeInputAfterData = false;
        Output output = Output::Capture;
        int outputDescriptor = -1;   // for Output::Descriptor
        Output error = Output::Capture;  // Inherit, Null, Capture or Merge
        qint64 startTimeoutMs = 30000;
        qint64 timeoutMs = -1;       // below 0: no limit
        // Told the child's pid (also its process group) before the child
        // runs the program, which waits until this returns: a caller notes
        // the run before anything of it can happen. Called also when the
        // program then fails to start (started stays false). When it throws,
        // the child is ended and reaped unrun before the exception leaves run().
        std::function<void(qint64)> onStarted;
    };

    struct Result {
        bool started = false;
        bool finished = false;  // ended within the time limit
        // Ended, but reaped by someone else (the caller's SIGCHLD ignored or
        // its own handler waiting for every child): the exit status is lost
        // and waitStatus is -1, which reads as neither an exit nor a signal.
        bool statusUnknown = false;
        int startError = 0;     // errno of a failed start
        int waitStatus = 0;     // raw status from waitpid when finished
        QByteArray output;
        QByteArray error;

        bool exitedNormally() const;
        // The exit status, or the signal number for a child ended by a signal;
        // -1 when the status is unknown.
        int exitCode() const;
    };

    static Result run(const Options& options);
};
