// What stopped a walk of a tree that must neither enter a mount below its top
// nor pass over an entry it cannot look at: the recursive removals, the
// staging folder's clear and move, and its test at the moment of use hand it
// to the caller, who names it to the administrator. An entry that answers
// every look with an error is most often a mount whose server or daemon is
// gone (a FUSE daemon killed, an NFS server away).
#pragma once

#include <QString>

#include <cstring>

struct CWalkStop {
    enum class Kind { None, Mount, Unreadable };
    Kind kind = Kind::None;
    QString path;   // as reached from the name the walk was given
    int error = 0;  // the failed look's errno, for Unreadable

    static CWalkStop unreadable(const QString& at, int why)
    {
        CWalkStop stop;
        stop.note(Kind::Unreadable, at, why);
        return stop;
    }

    bool isSet() const { return kind != Kind::None; }
    // The first stop met is the one kept.
    void note(Kind what, const QString& at, int why = 0)
    {
        if (isSet())
            return;
        kind = what;
        path = at;
        error = why;
    }
    // "<path>", with the system's words for the error of an unreadable entry.
    QString described() const
    {
        if (kind != Kind::Unreadable || error == 0)
            return path;
        return QStringLiteral("%1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    }
};
