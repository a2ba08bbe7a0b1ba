// Value conversions shared by the record's getters, its JSON and its XML forms.
// They are written out here rather than left to QVariant, whose rules differ
// between Qt releases (double to text above all).
#pragma once

#include <QString>
#include <charconv>
#include <cmath>
#include <limits>

namespace hintentconv {

// Nearest integer, halves toward positive infinity; NaN gives 0 and values
// beyond the 64-bit range are held at its ends.
inline long long roundToInteger(double d)
{
    if (std::isnan(d))
        return 0;
    double r = std::floor(d);
    if (d - r >= 0.5)
        r += 1.0;
    if (r >= 9223372036854775807.0)
        return std::numeric_limits<long long>::max();
    if (r <= -9223372036854775808.0)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(r);
}

// The fraction dropped (toward zero), with the same handling of NaN and range.
inline long long truncateToInteger(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<long long>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);
}

// Decimal integer; 0 when the text is not one.
inline long long textToInteger(const QString& text)
{
    bool ok = false;
    const long long v = text.toLongLong(&ok, 10);
    return ok ? v : 0;
}

// Empty, "0" and "false" in any case are false; every other text is true.
inline bool textToBool(const QString& text)
{
    return !(text.isEmpty() || text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

// A number with a dot as decimal separator whatever the locale; 0 when the
// text is not one.
inline double textToDouble(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

// Nesting of the record reader running on this thread. Readers of outside
// text recurse once per level, so a document deeper than kMaxNesting levels is
// refused (as JsonCpp refuses values nested deeper than 1000) instead of
// running the stack out.
constexpr int kMaxNesting = 1000;

class NestingGuard {
public:
    explicit NestingGuard(int levels = 1) : m_levels(levels) { depth() += levels; }
    ~NestingGuard() { depth() -= m_levels; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool tooDeep() const { return depth() > kMaxNesting; }
    bool outermost() const { return depth() == m_levels; }

private:
    static int& depth()
    {
        thread_local int d = 0;
        return d;
    }
    int m_levels;
};

// printf's %.<precision>g, independent of the process locale.
inline QString doubleToText(double d, int precision)
{
    char buf[64];
    const std::to_chars_result res =
        std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::general, precision);
    return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
}

}  // namespace hintentconv
