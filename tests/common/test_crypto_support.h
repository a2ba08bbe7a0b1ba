// Shared by the crypto tests: the real libcrypto loaded, and the openssl
// command-line tool as the independent reference.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace cryptotest {

// Loads the host's libcrypto through the default folders unless it is the
// library in use already; fails the test when it cannot.
void ensureRealCrypto();

// Runs the openssl tool; returns its standard output, or fails the test.
QByteArray openssl(const QStringList& args, const QByteArray& input = QByteArray());

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& data);

}  // namespace cryptotest
