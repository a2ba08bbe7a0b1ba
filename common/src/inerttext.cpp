// CInertText: the escaping of control characters and the cut of quoted values.
#include "common/src/inerttext.h"

namespace {

// Tab and line feed count as control characters here; escaped() exempts tab always and line feed
// on request.
bool isControl(char16_t c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
}

}  // namespace

QString CInertText::escaped(const QString& text, bool keepLineFeeds)
{
    int first = 0;
    const int size = text.size();
    for (; first < size; ++first) {
        const char16_t c = text.at(first).unicode();
        if (isControl(c) && c != u'\t' && !(keepLineFeeds && c == u'\n'))
            break;
    }
    if (first == size)
        return text;  // the common case: nothing to escape, no copy
    QString out = text.left(first);
    out.reserve(size + 16);
    // Starts at first because the text before it is already in out.
    for (int i = first; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!isControl(c) || c == u'\t' || (keepLineFeeds && c == u'\n')) {
            out += text.at(i);
            continue;
        }
        switch (c) {
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        // Two zero-filled hex digits are enough, as isControl() accepts nothing above 0x9f: 0x07
        // becomes "\x07".
        default: out += QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0')); break;
        }
    }
    return out;
}

QString CInertText::quoted(const QString& value)
{
    if (value.size() <= kQuotedMax)
        return escaped(value, false);
    // Cut before escaping, so no escape sequence is split, though the result may exceed
    // kQuotedMax. A value of 300 characters keeps 256 and ends in "... (300 characters)".
    return escaped(value.left(kQuotedMax), false) + QStringLiteral("... (%1 characters)").arg(value.size());
}
