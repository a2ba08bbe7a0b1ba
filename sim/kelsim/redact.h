// Secrets kept out of what kelsim shows a test: the request log served on the
// control face holds passwords, pass phrases and tokens as they came in.
#pragma once

#include <QByteArray>

namespace kelsim {

extern const char kRedacted[];

// True for a member or header name that carries a secret.
bool isSecretName(const QByteArray& name);
// A JSON body with every secret member's value replaced; any other body
// unchanged.
QByteArray redactedBody(const QByteArray& body);
// Request text with secret header values and body members replaced.
QByteArray redactedRequest(const QByteArray& raw);

}  // namespace kelsim
