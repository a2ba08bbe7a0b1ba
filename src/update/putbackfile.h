// CPutBackFile: what deploy-finish still owes the processor's namespaces,
// kept on disk while it is owed so that a run cut off by a kill leaves it to
// the next run. One JSON object: namespace name ("" for the program's root)
// -> the members to write into it. Lives in the program's work folder; used
// by the deploy-finish initialisation and the self-update completion.
#pragma once

#include <QJsonObject>
#include <QString>

class CPutBackFile {
public:
    enum class Read { Absent, Read, Refused };

    // <work folder>/<putBackFile>.
    static QString path();
    // Replaces the file whole (0600, a temporary file renamed over it); false
    // when the work folder is not one only this user can write, or on a failure.
    static bool store(const QJsonObject& owed);
    // Refused: a file that is not a plain file of this user only, or not one
    // object (it is not trusted, and the next store replaces it).
    static Read read(QJsonObject& owed);
    // True when it is gone (also when it was never there).
    static bool remove();
};
