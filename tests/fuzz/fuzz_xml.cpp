// The three XML readers of records (plain, kind-keeping and typed) on the
// same text, and the writers on what they read.
#include "intent/hintent.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (const QSharedPointer<CHIntent> plain = CHIntent::toHIntentFromNormalXML(text))
        (void)plain->toXml(true);
    (void)CHIntent::iToHIntentFromNormalXML(text);
    if (const QSharedPointer<CHIntent> typed = CHIntent::toHIntent(text))
        (void)CHIntent::toHIntent(typed->toXml(false));
    return 0;
}
