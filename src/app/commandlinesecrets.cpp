/*
 * Moves each password value out of argv into a list kept for the whole process and blanks the
 * original bytes. Only take fills that list, so it has to run before arguments, which marks
 * entries by their argv index, and before password, which counts them in the order found.
 */
#include "src/app/commandlinesecrets.h"

#include "common/src/constants.h"

#include <QByteArray>
#include <QList>
#include <cstring>

namespace {

struct Taken {
    int index;
    QByteArray value;
};

QList<Taken>& taken()
{
    static QList<Taken> list;
    return list;
}

// The length of "kelpassword=" at the start of the argument (leading "-" or "/"
// allowed, any case), or 0.
int passwordPrefix(const char* argument)
{
    static const char kName[] = "kelpassword=";
    const char* p = argument;
    while (*p == '-' || *p == '/')
        ++p;
    const size_t length = sizeof(kName) - 1;
    if (::strncasecmp(p, kName, length) != 0)
        return 0;
    // The count includes the leading marks: "--KelPassword=abc" gives 2 + 12 = 14, the offset at
    // which "abc" begins.
    return static_cast<int>(p - argument + length);
}

}  // namespace

void CCommandLineSecrets::take(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        const int prefix = passwordPrefix(argv[i]);
        char* value = argv[i] + prefix;
        if (prefix == 0 || *value == '\0')
            continue;
        const size_t length = std::strlen(value);
        taken().append({i, QByteArray(value, static_cast<int>(length))});
        // Zero bytes end the argument right after its "=", so arguments can append the placeholder
        // there. The copy above must come first.
        std::memset(value, 0, length);
    }
}

QStringList CCommandLineSecrets::arguments(int argc, char** argv)
{
    QStringList out;
    for (int i = 0; i < argc; ++i) {
        QString argument = QString::fromLocal8Bit(argv[i]);
        for (const Taken& t : taken())
            if (t.index == i)
                argument += placeholder();
        out.append(argument);
    }
    return out;
}

QString CCommandLineSecrets::password(int n)
{
    if (n < 0 || n >= taken().size())
        return QString();
    return QString::fromLocal8Bit(taken().at(n).value);
}

QString CCommandLineSecrets::placeholder()
{
    return REPLACINGSTRING;
}

void CCommandLineSecrets::clear()
{
    for (Taken& t : taken())
        t.value.fill('\0');
    taken().clear();
}
