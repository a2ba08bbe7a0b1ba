// The search-condition parser, and the splitting of its normal form into
// comparisons as the queries do it.
#include "intent/db/conditionparser.h"
#include "tests/fuzz/fuzz_support.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    CConditionParser parser(text);
    const QString normal = parser.start();
    for (const QString& token : normal.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString left, op, right;
        if (CConditionParser::splitComparison(token, left, op, right)) {
            (void)CConditionParser::knownOperator(op);
            (void)CConditionParser::valueText(right);
        }
    }
    return 0;
}
