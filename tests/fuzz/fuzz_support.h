// Shared by the fuzz targets: a process-wide sandbox (host settings pointing
// into a private folder, as in the unit tests) and a Qt application object,
// made on first use and kept for the whole run.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace oxutest {
class Sandbox;
}

namespace oxufuzz {

// Makes the sandbox and the application object once; returns the sandbox's root.
const QString& prepare();

// The sandbox, for targets that move host settings.
oxutest::Sandbox* sandbox();

// A folder inside the sandbox that is empty on return.
QString emptyFolder(const QString& name);

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

// Splits an input into pieces at each occurrence of the separator, so one
// input can carry several replies or fields.
QList<QByteArray> pieces(const QByteArray& input, const QByteArray& separator);

}  // namespace oxufuzz
