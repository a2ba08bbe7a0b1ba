/*
 * Gives the fuzz targets one environment per process, built the first time prepare(), sandbox() or
 * emptyFolder() is called. These all go through environment(), so their order does not matter,
 * while pieces() works on its arguments alone.
 */
#include "tests/fuzz/fuzz_support.h"

#include "tests/support/sandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <memory>

namespace oxufuzz {

namespace {

struct Environment {
    Environment()
    {
        // QCoreApplication keeps references to argc and argv, so they are static to outlive it.
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        sandbox = std::make_unique<oxutest::Sandbox>();
    }
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<oxutest::Sandbox> sandbox;
};

Environment& environment()
{
    static Environment e;
    return e;
}

}  // namespace

const QString& prepare()
{
    return environment().sandbox->root();
}

oxutest::Sandbox* sandbox()
{
    return environment().sandbox.get();
}

QString emptyFolder(const QString& name)
{
    const QString path = prepare() + QLatin1Char('/') + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QList<QByteArray> pieces(const QByteArray& input, const QByteArray& separator)
{
    QList<QByteArray> out;
    int from = 0;
    // Empty pieces are kept: "a,,b" split at "," gives "a", "" and "b".
    for (int at = input.indexOf(separator); at >= 0; at = input.indexOf(separator, from)) {
        out.append(input.mid(from, at - from));
        from = at + separator.size();
    }
    out.append(input.mid(from));
    return out;
}

}  // namespace oxufuzz
