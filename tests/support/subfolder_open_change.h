// A change of a tree made at the moment a walk steps down into one of its
// folders, through folderidentity::openSubfolder's test seam (after the walk
// looked at the entry, just before it opens it): a mount made on the folder
// (another folder bound there, or a new tmpfs), or another folder renamed
// into its place (the listed one renamed away first). Made once, at the
// first open of that folder; when the guard goes the seam is unset and the
// mount undone, whatever the test did. Mounting needs root.
#pragma once

#include "common/src/subfolderopenhook.h"
#include "tests/support/bind_mount.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace oxutest {

class SubfolderOpenChange {
public:
    enum class Kind { BindMount, Tmpfs, SwapIn };

    // at: the folder the walk steps into. BindMount: other shown at at;
    // Tmpfs: a new tmpfs at at, holding kept.bin ("in memory"); SwapIn: at
    // renamed to away, then other renamed to at.
    SubfolderOpenChange(Kind kind, const QString& at, const QString& other = QString(),
                        const QString& away = QString())
    {
        State& s = state();
        s = State();
        s.kind = kind;
        s.at = at;
        s.other = other;
        s.away = away;
        s.name = QFile::encodeName(QFileInfo(at).fileName());
        struct stat parent {};
        if (::stat(QFile::encodeName(QFileInfo(at).path()).constData(), &parent) == 0) {
            s.parentDev = parent.st_dev;
            s.parentIno = parent.st_ino;
            s.armed = true;
        }
        setSubfolderOpenHook(&onOpen);
    }
    ~SubfolderOpenChange()
    {
        setSubfolderOpenHook(nullptr);
        state().mount.reset();
        state() = State();
    }
    SubfolderOpenChange(const SubfolderOpenChange&) = delete;
    SubfolderOpenChange& operator=(const SubfolderOpenChange&) = delete;

    // The change was made, in full.
    bool made() const { return state().made; }

private:
    // The seam is a plain function: what it does is kept here.
    struct State {
        Kind kind = Kind::BindMount;
        QString at, other, away;
        QByteArray name;
        dev_t parentDev = 0;
        ino_t parentIno = 0;
        bool armed = false;
        bool made = false;
        std::unique_ptr<BindMount> mount;
    };
    static State& state()
    {
        static State s;
        return s;
    }

    static void onOpen(int parentFd, const char* name)
    {
        State& s = state();
        struct stat parent {};
        if (!s.armed || s.name != name || ::fstat(parentFd, &parent) != 0 || parent.st_dev != s.parentDev ||
            parent.st_ino != s.parentIno)
            return;
        s.armed = false;
        if (s.kind == Kind::SwapIn) {
            s.made = std::rename(QFile::encodeName(s.at).constData(), QFile::encodeName(s.away).constData()) == 0 &&
                     std::rename(QFile::encodeName(s.other).constData(), QFile::encodeName(s.at).constData()) == 0;
            return;
        }
        s.mount = s.kind == Kind::Tmpfs ? BindMount::tmpfs(s.at) : std::make_unique<BindMount>(s.other, s.at);
        s.made = s.mount->mounted();
        if (s.made && s.kind == Kind::Tmpfs) {
            QFile kept(s.at + QStringLiteral("/kept.bin"));
            s.made = kept.open(QIODevice::WriteOnly) && kept.write("in memory") == 9;
        }
    }
};

}  // namespace oxutest
