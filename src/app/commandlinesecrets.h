// The processor password given on the command line ("kelpassword=..."): taken
// out of the process's own argument strings at the start, so no other user
// reads it from the process list, and handed to the credential handling whole.
#pragma once

#include <QString>
#include <QStringList>

class CCommandLineSecrets {
public:
    // Keeps every non-empty password value (all after the first "=") and
    // overwrites its bytes in argv.
    static void take(int argc, char** argv);
    // The arguments as the rest of the program reads them: a taken value stands
    // as the placeholder.
    static QStringList arguments(int argc, char** argv);
    // The password that stood in the n-th taken argument (from 0), or a null text.
    static QString password(int n);
    static QString placeholder();
    // Forgets (and wipes) what was taken.
    static void clear();
};
