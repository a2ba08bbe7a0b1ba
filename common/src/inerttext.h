// CInertText: outside text made safe to write to a log or a terminal. The
// logger's writer and the console writer pass every text through escaped();
// messages that quote an outside value cut it with quoted().
#pragma once

#include <QString>

class CInertText {
public:
    // Control characters (C0 but tab and, when kept, line feed; DEL; C1) shown
    // as "\r", "\x1b", "\x9b" and the like: the text stays whole but can
    // neither start a line of its own nor drive a terminal.
    static QString escaped(const QString& text, bool keepLineFeeds);

    // A value quoted in an error or log line: escaped, line feeds included,
    // and cut to kQuotedMax characters with its full length noted.
    static QString quoted(const QString& value);
    static constexpr int kQuotedMax = 256;
};
