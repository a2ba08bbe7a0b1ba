// The JSON reader of records, and the writer on what it read: whatever the
// reader accepts, the writer gives back as valid JSON.
#include "intent/hintent.h"
#include "tests/fuzz/fuzz_support.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QSharedPointer<CHIntent> record = CHIntent::toHIntentFromJson(text);
    if (!record)
        return 0;
    const QByteArray written = record->toJsonFromHIntent().toUtf8();
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(written.constData(), written.constData() + written.size(), &value, &errors)) {
        std::fprintf(stderr, "written JSON does not parse: %s\n%s\n", errors.c_str(), written.constData());
        std::abort();
    }
    return 0;
}
