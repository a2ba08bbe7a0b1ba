// The key files of the key import: an ASCII-armoured block whose first
// public-key packet names the key. A key that is read has the identity's
// fixed form.
#include "src/verify/trustdata.h"
#include "tests/fuzz/fuzz_support.h"

#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QRegularExpression hex16(QStringLiteral("^[0-9a-f]{16}$"));
    static const QRegularExpression hex8(QStringLiteral("^[0-9a-f]{8}$"));
    trustdata::PgpKeyId id;
    if (trustdata::readPgpKeyId(oxufuzz::bytes(data, size), id) &&
        (!hex16.match(id.fullId).hasMatch() || id.shortId != id.fullId.right(8) || !hex8.match(id.stamp).hasMatch())) {
        std::fprintf(stderr, "key id %s / %s / %s\n", qPrintable(id.fullId), qPrintable(id.shortId),
                     qPrintable(id.stamp));
        std::abort();
    }
    return 0;
}
