// JSON reading into records and JSON text written from records.
#include "intent/hintent.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QFile>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

typedef QList<QSharedPointer<CHIntent> > Children;

// Judges the writer's output independently of the record's own reader. Strict mode refuses
// comments and trailing text, both of which that reader accepts. When ok comes back false the
// returned value must not be relied on.
Json::Value parseStrict(const QString& text, bool* ok)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Kept in a named variable because the begin and end pointers must come from the same buffer,
    // which has to live until parse returns.
    const QByteArray bytes = text.toUtf8();
    Json::Value value;
    std::string errors;
    *ok = reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &value, &errors);
    return value;
}

// Same values: objects by key, arrays in order, integers exactly and reals to
// the six digits the writer keeps.
::testing::AssertionResult sameJson(const Json::Value& a, const Json::Value& b, const std::string& path)
{
    // Numbers are handled before the kinds are compared, because JsonCpp gives signed, unsigned
    // and real values different types even when they are equal.
    if (a.isNumeric() && b.isNumeric()) {
        const bool exact = a.type() != Json::realValue && b.type() != Json::realValue;
        // The tolerance is relative, as six significant digits are. For 1234567 written as
        // 1.23457e+06 the difference is 3 and the allowance about 6.17. If the first value is
        // zero, only zero passes.
        if (exact ? a.asDouble() == b.asDouble() : std::fabs(a.asDouble() - b.asDouble()) <= 5e-6 * std::fabs(a.asDouble()))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << path << ": " << a.asDouble() << " != " << b.asDouble();
    }
    if (a.type() != b.type())
        return ::testing::AssertionFailure() << path << ": kinds differ";
    if (a.isObject()) {
        // JsonCpp returns the names sorted, so the order in which members were written plays no
        // part.
        if (a.getMemberNames() != b.getMemberNames())
            return ::testing::AssertionFailure() << path << ": members differ";
        for (const std::string& key : a.getMemberNames()) {
            ::testing::AssertionResult r = sameJson(a[key], b[key], path + "." + key);
            if (!r)
                return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (a.isArray()) {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << path << ": sizes differ";
        for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
            ::testing::AssertionResult r = sameJson(a[i], b[i], path + "[" + std::to_string(i) + "]");
            if (!r)
                return r;
        }
        return ::testing::AssertionSuccess();
    }
    // Only texts, booleans and nulls get this far.
    if (a == b)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << ": values differ";
}

TEST(HIntentJson, WholeTextsThatGiveNoRecord)
{
    // Besides broken texts, the list holds valid JSON that still gives no record: any root that is
    // not an object, an array holding a single object, and the empty object. An empty object below
    // the root is treated differently and becomes an empty record.
    const char* const texts[] = {
        "", "{}", "[1,2]", "5", "null", "\"text\"", "{", "{\"a\":}", "{\"a\":1,}", "[{\"a\":1}]",
        "{\"a\" 1}", "{'a':1}", "{\"a\":NaN}",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(CHIntent::toHIntentFromJson(QString::fromUtf8(t)).isNull());
    }
    // nesting deep enough to make the parser give up must not escape as an exception
    const QString deep = QStringLiteral("{\"a\":") + QString(5000, QLatin1Char('[')) + QString(5000, QLatin1Char(']')) +
                         QStringLiteral("}");
    // The brackets balance, so nothing but the depth can be the cause. JsonCpp reports this by
    // throwing, not by returning failure, so the reader has to catch it.
    EXPECT_TRUE(CHIntent::toHIntentFromJson(deep).isNull());
}

TEST(HIntentJson, RootRecordCommentsAndTrailingText)
{
    QSharedPointer<CHIntent> r = CHIntent::toHIntentFromJson(QStringLiteral("{\"a\":1}"));
    ASSERT_TRUE(r);
    // The root has no key to be named after and gets this fixed name; nested records take the key
    // they stand under.
    EXPECT_EQ(r->getName(), QStringLiteral("anonymous"));
    bool ok = false;
    EXPECT_EQ(r->type(QStringLiteral("a")), int(QMetaType::LongLong));
    EXPECT_EQ(r->gll(QStringLiteral("a"), ok), 1);

    // The reader is more lenient than parseStrict: comments are skipped and reading stops after
    // the closing brace of the root.
    r = CHIntent::toHIntentFromJson(
        QStringLiteral("// line\n{/* block */\"a\":\"x\", \"\": 5, \"b\": {}} trailing text is not read"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->gs(QStringLiteral("a"), ok), QStringLiteral("x"));
    EXPECT_EQ(r->getMemberList().size(), 2);  // the empty key is not stored
    QSharedPointer<CHIntent> b = r->gh(QStringLiteral("b"), ok);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getName(), QStringLiteral("b"));
    EXPECT_TRUE(b->getMemberList().isEmpty());
    EXPECT_EQ(b->getParent(), r.data());
}

TEST(HIntentJson, NumberKindsFollowTheIntegerRange)
{
    struct Case {
        const char* text;
        bool integer;
        double value;
    };
    // The largest integer kept is 4294967289 and the smallest is -2147483639; one step beyond, the
    // value becomes a double. These bounds lie 6 below 2^32 - 1 and 9 above -2^31, so the usual
    // 32-bit limits would not give the same result. Spelling counts as well: 1.0 and 1e2 are
    // doubles although their values are whole.
    const Case cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"2147483647", true, 2147483647.0},
        {"2147483648", true, 2147483648.0},
        {"4294967289", true, 4294967289.0},
        {"4294967290", false, 4294967290.0},
        {"4294967295", false, 4294967295.0},
        {"-2147483639", true, -2147483639.0},
        {"-2147483640", false, -2147483640.0},
        {"9223372036854775807", false, 9223372036854775807.0},
        {"123456789012345678901234567890", false, 1.2345678901234568e29},
        {"1.0", false, 1.0},
        {"1e2", false, 100.0},
        {"1E2", false, 100.0},
        {"2.5", false, 2.5},
        {"-0.5", false, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QSharedPointer<CHIntent> r =
            CHIntent::toHIntentFromJson(QStringLiteral("{\"n\": %1}").arg(QString::fromLatin1(c.text)));
        ASSERT_TRUE(r);
        bool ok = false;
        if (c.integer) {
            EXPECT_EQ(r->type(QStringLiteral("n")), int(QMetaType::LongLong));
            // The expected integers are all far below 2^53, so holding them as doubles in the
            // table loses nothing.
            EXPECT_EQ(r->gll(QStringLiteral("n"), ok), static_cast<long long>(c.value));
        } else {
            EXPECT_EQ(r->type(QStringLiteral("n")), int(QMetaType::Double));
            EXPECT_DOUBLE_EQ(r->gd(QStringLiteral("n"), ok), c.value);
        }
    }
}

TEST(HIntentJson, ScalarKinds)
{
    QSharedPointer<CHIntent> r = CHIntent::toHIntentFromJson(QString::fromUtf8(
        "{\"n\":null,\"t\":true,\"f\":false,\"s\":\"Gr\\u00fc\\u00dfe \xe6\x97\xa5\",\"z\":\"ab\\u0000cd\"}"));
    ASSERT_TRUE(r);
    bool ok = false;
    // A null is readable as the text "null", so this getter alone cannot tell it from a real text
    // with that content. The writer does keep the two apart.
    EXPECT_EQ(r->gs(QStringLiteral("n"), ok), QStringLiteral("null"));
    EXPECT_EQ(r->type(QStringLiteral("t")), int(QMetaType::Bool));
    EXPECT_TRUE(r->gb(QStringLiteral("t"), ok));
    EXPECT_FALSE(r->gb(QStringLiteral("f"), ok));
    // The literal is split because a hex escape takes every hex digit that follows; without the
    // break, the letter e would become part of the last escape.
    EXPECT_EQ(r->gs(QStringLiteral("s"), ok), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5"));
    EXPECT_EQ(r->gs(QStringLiteral("z"), ok), QStringLiteral("ab"));  // cut at the zero character
}

TEST(HIntentJson, ArrayRule)
{
    // An array ends up as a single kind of list. "two" has two objects against one text and
    // becomes a record list without the text. "tie" has one of each and becomes a string list
    // without the object. An empty array is an empty string list.
    QSharedPointer<CHIntent> r = CHIntent::toHIntentFromJson(QStringLiteral(
        "{\"two\":[{\"a\":1},{\"a\":2},\"s\"],\"tie\":[{\"a\":1},\"s\"],\"empty\":[],"
        "\"texts\":[\"a\",null,true,false],\"numbers\":[1,2.5,4294967290,1e2,-3],\"nested\":[[1],\"x\"],"
        "\"objects\":[{},{\"b\":{\"c\":1}}]}"));
    ASSERT_TRUE(r);
    bool ok = false;
    const Children two = r->ghl(QStringLiteral("two"), ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(two.size(), 2);
    // Records from an array are all named after the key of the array, and their parent is the
    // record that holds it.
    EXPECT_EQ(two.at(0)->getName(), QStringLiteral("two"));
    EXPECT_EQ(two.at(1)->gll(QStringLiteral("a"), ok), 2);
    EXPECT_EQ(two.at(0)->getParent(), r.data());

    EXPECT_EQ(r->gsl(QStringLiteral("tie"), ok), QStringList{QStringLiteral("s")});
    EXPECT_TRUE(ok);
    EXPECT_EQ(r->gsl(QStringLiteral("empty"), ok), QStringList());
    EXPECT_TRUE(ok);
    EXPECT_EQ(r->gsl(QStringLiteral("texts"), ok),
              (QStringList{QStringLiteral("a"), QString(), QStringLiteral("true"), QStringLiteral("false")}));
    // Reals turned into list texts keep six significant digits, so 4294967290, already past the
    // integer range, reads as 4.29497e+09, while 1e2 loses its exponent form.
    EXPECT_EQ(r->gsl(QStringLiteral("numbers"), ok),
              (QStringList{QStringLiteral("1"), QStringLiteral("2.5"), QStringLiteral("4.29497e+09"),
                           QStringLiteral("100"), QStringLiteral("-3")}));
    // An inner array leaves a null string in its place, so the later elements keep their
    // positions. An object in a string list, as in "tie", leaves no gap.
    EXPECT_EQ(r->gsl(QStringLiteral("nested"), ok), (QStringList{QString(), QStringLiteral("x")}));
    const Children objects = r->ghl(QStringLiteral("objects"), ok);
    ASSERT_EQ(objects.size(), 2);
    EXPECT_TRUE(objects.at(0)->getMemberList().isEmpty());
    EXPECT_EQ(objects.at(1)->getTreePathHIntent({QStringLiteral("b")})->gll(QStringLiteral("c"), ok), 1);
}

TEST(HIntentJson, WriterForms)
{
    // Each form is written from a fresh record, so a member's kind cannot carry over from one
    // expectation to the next.
    auto written = [](const std::function<void(CHIntent&)>& fill) {
        CHIntent r;
        fill(r);
        return r.generateJson();
    };
    // The default members are present in the record but are left out of the text.
    EXPECT_EQ(written([](CHIntent& r) { r.addDefaultMembers(); }), QStringLiteral("{}"));
    EXPECT_EQ(written([](CHIntent&) {}), QStringLiteral("{}"));
    EXPECT_EQ(written([](CHIntent& r) { r.amm(QStringLiteral("a"), true); }), QStringLiteral("{\"a\":true}"));
    EXPECT_EQ(written([](CHIntent& r) { r.amm(QStringLiteral("a"), -12LL); }), QStringLiteral("{\"a\":-12}"));
    // A text member that spells null is written bare, whereas the same word inside a string list
    // stays quoted, as the next case shows.
    EXPECT_EQ(written([](CHIntent& r) { r.amm(QStringLiteral("a"), QStringLiteral("NULL")); }),
              QStringLiteral("{\"a\":null}"));
    EXPECT_EQ(written([](CHIntent& r) { r.amm(QStringLiteral("a"), QStringList{QStringLiteral("null"), QStringLiteral("x")}); }),
              QStringLiteral("{\"a\":[\"null\",\"x\"]}"));
    EXPECT_EQ(written([](CHIntent& r) { r.amm(QStringLiteral("a"), QList<long long>{1, -2}); }),
              QStringLiteral("{\"a\":[1,-2]}"));
    EXPECT_EQ(written([](CHIntent& r) { r.amm(QStringLiteral("a"), QList<double>{0.1, 1234567.0}); }),
              QStringLiteral("{\"a\":[0.1,1.23457e+06]}"));
    EXPECT_EQ(written([](CHIntent& r) { r.amm(QStringLiteral("a"), QList<bool>{true, false}); }),
              QStringLiteral("{\"a\":[true,false]}"));
    EXPECT_EQ(written([](CHIntent& r) { r.amm(QStringLiteral("a"), QList<bool>()); }), QStringLiteral("{\"a\":[]}"));
    EXPECT_EQ(written([](CHIntent& r) { r.amm(QStringLiteral("a"), Children(), false); }), QStringLiteral("{\"a\":[]}"));
    EXPECT_EQ(written([](CHIntent& r) {
                  // The child is destroyed when the lambda returns, before generateJson runs, so
                  // the member must hold a copy of its own. Neither the child's name nor its
                  // active record flag reaches the text, and h_id is left out even when set by
                  // hand.
                  CHIntent child(QStringLiteral("c"));
                  child.enableActiveRecord();
                  child.amm(QStringLiteral("x"), 1LL);
                  r.amm(QStringLiteral("a"), &child, false);
                  r.amm(QStringLiteral("h_id"), 5);
              }),
              QStringLiteral("{\"a\":{\"x\":1}}"));
    EXPECT_EQ(written([](CHIntent& r) {
                  r.amm(QStringLiteral("a"), Children{QSharedPointer<CHIntent>(new CHIntent()),
                                                      QSharedPointer<CHIntent>(new CHIntent())},
                        false);
              }),
              QStringLiteral("{\"a\":[{},{}]}"));

    struct DoubleCase {
        double value;
        const char* text;
    };
    // Six significant digits, with an exponent from one million up and below 0.0001: 123456 stays
    // plain, 1234567 becomes 1.23457e+06, 0.0001 stays plain and 0.00001 becomes 1e-05. JSON has
    // no infinity or NaN, so both are written as null.
    const DoubleCase doubles[] = {
        {0.1, "0.1"},   {1234567.0, "1.23457e+06"}, {100.0, "100"},    {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"}, {-2.5, "-2.5"},        {123456.0, "123456"}, {0.0001, "0.0001"},
        {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
    };
    for (const DoubleCase& c : doubles) {
        SCOPED_TRACE(c.text);
        CHIntent r;
        r.amm(QStringLiteral("d"), c.value);
        EXPECT_EQ(r.generateJson(), QStringLiteral("{\"d\":%1}").arg(QString::fromLatin1(c.text)));
    }
}

TEST(HIntentJson, EscapingKeepsOutputValid)
{
    struct Case {
        QString text;
        const char* escaped;
    };
    const Case cases[] = {
        {QStringLiteral("a\"b\\c\nd"), "a\\\"b\\\\c\\nd"},
        {QStringLiteral("\\n"), "\\\\n"},
        {QStringLiteral("\r\t\b\f"), "\\r\\t\\b\\f"},
        {QString(QChar(1)) + QChar(0x1f) + QChar(0), "\\u0001\\u001f\\u0000"},
        {QStringLiteral("/ \u00e9"), "/ \xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(CHIntent::removeJSONSpecialCharacters(c.text), QString::fromUtf8(c.escaped));
        CHIntent r;
        r.amm(c.text, c.text);  // names are escaped like values
        bool ok = false;
        const Json::Value parsed = parseStrict(r.generateJson(), &ok);
        ASSERT_TRUE(ok) << r.generateJson().toStdString();
        const QByteArray key = c.text.toUtf8();
        // Built with an explicit length because one case contains a zero character, where a plain
        // C string would end early. The QString setter keeps such a character; the cut seen in gs
        // applies to texts that were read.
        const std::string k(key.constData(), static_cast<size_t>(key.size()));
        EXPECT_EQ(parsed[k].asString(), k);
    }
}

TEST(HIntentJson, NullSurvivesReadAndWrite)
{
    // A null read goes back as null, a text read as that text; a text "null"
    // set in code is written bare.
    QSharedPointer<CHIntent> r = CHIntent::toHIntentFromJson(QStringLiteral("{\"a\":null,\"b\":\"null\"}"));
    ASSERT_TRUE(r);
    const QString json = r->toJsonFromHIntent();
    // Both orders are accepted, since the order of members in the written text is not promised.
    EXPECT_TRUE(json == QStringLiteral("{\"a\":null,\"b\":\"null\"}") ||
                json == QStringLiteral("{\"b\":\"null\",\"a\":null}"))
        << json.toStdString();
    CHIntent made;
    made.amm(QStringLiteral("b"), QStringLiteral("NULL"));
    EXPECT_EQ(QStringLiteral("{\"b\":null}"), made.toJsonFromHIntent());
}

// What the reader's kinds cannot hold goes back as it was read, through every
// copy of the record, until the member is changed.
TEST(HIntentJson, ValuesReadAreWrittenBackExactlyAsRead)
{
    // Each document has a single member, so the texts can be compared whole without depending on
    // member order. Spelling must survive too: 2.50 keeps its last zero and 1e2 its exponent.
    const char* const values[] = {
        "1735312345678",          // integer beyond the record's range
        "4294967297",
        "-2147483640",
        "1.0",                    // fraction and exponent forms
        "0.1",
        "1e2",
        "-2.5E-07",
        "3.141592653589793",
        "\"a\\u0000b\"",         // a zero character inside a text
        "\"Null\"",
        "[{\"a\":1},\"t\",2]",      // records mixed with a text and a number
        "[{\"a\":1},{\"b\":2},\"t\"]",
        "[[1,2],[\"x\",[]]]",       // arrays of arrays
        "[1,2.50,true,null]",
        "[\"a\\u0000b\",\"c\"]",
        "{\"inner\":[{\"k\":12345678901234},\"x\"]}",
    };
    for (const char* value : values) {
        const QString doc = QStringLiteral("{\"v\":%1}").arg(QLatin1String(value));
        SCOPED_TRACE(doc.toStdString());
        QSharedPointer<CHIntent> r = CHIntent::toHIntentFromJson(doc);
        ASSERT_TRUE(r);
        EXPECT_EQ(doc, r->toJsonFromHIntent());
        // Copy construction, assignment and clone each have to carry the text as read along with
        // the value. A copying path that took only the values would turn 3.141592653589793 into
        // 3.14159.
        const CHIntent copy(*r);
        EXPECT_EQ(doc, copy.toJsonFromHIntent());
        CHIntent assigned;
        assigned = *r;
        EXPECT_EQ(doc, assigned.toJsonFromHIntent());
        // clone returns a bare pointer that the caller owns, so it is wrapped at once.
        EXPECT_EQ(doc, QSharedPointer<CHIntent>(r->clone())->toJsonFromHIntent());
    }
}

TEST(HIntentJson, AChangedMemberIsWrittenInTheRecordsOwnForm)
{
    QSharedPointer<CHIntent> r =
        CHIntent::toHIntentFromJson(QStringLiteral("{\"big\":1735312345678,\"f\":0.1,\"s\":\"a\\u0000b\"}"));
    ASSERT_TRUE(r);
    // Setting a member discards the text remembered from reading, and the new value is written
    // with six digits.
    r->amm(QStringLiteral("f"), 1.23456789);
    r->amm(QStringLiteral("s"), QStringLiteral("c"));
    bool ok = false;
    const Json::Value back = parseStrict(r->toJsonFromHIntent(), &ok);
    ASSERT_TRUE(ok);
    // This member was not touched. The value is beyond the integer range and held as a double, so
    // the exact digits can only come from the text as read.
    EXPECT_EQ(1735312345678LL, back["big"].asInt64());
    EXPECT_EQ(QStringLiteral("1.23457"), r->memberJson(QStringLiteral("f")));
    EXPECT_EQ("c", back["s"].asString());
    // Removed and set again with another value: the read's text is gone.
    r->removeMember(QStringLiteral("big"));
    r->amm(QStringLiteral("big"), 1735312345678.0);
    EXPECT_EQ(QStringLiteral("1.73531e+12"), r->memberJson(QStringLiteral("big")));
    EXPECT_TRUE(r->toJsonFromHIntent().contains(QStringLiteral("\"big\":1.73531e+12")));
}

TEST(HIntentJson, NamespacePageReadsAndWritesBack)
{
    QFile file(oxutest::Sandbox::sourceDir() + QStringLiteral("/tests/intent/fixtures/settings_namespace.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();

    QSharedPointer<CHIntent> page = CHIntent::toHIntentFromJson(text);
    ASSERT_TRUE(page);
    bool ok = false;
    EXPECT_EQ(page->gs(QStringLiteral("RequestStatus"), ok), QStringLiteral("Staged"));
    EXPECT_EQ(page->gll(QStringLiteral("LargeCounter"), ok), 4294967289LL);
    EXPECT_EQ(page->type(QStringLiteral("TooLargeCounter")), int(QMetaType::Double));
    EXPECT_EQ(page->type(QStringLiteral("TooNegativeOffset")), int(QMetaType::Double));
    EXPECT_EQ(page->type(QStringLiteral("Scale")), int(QMetaType::Double));
    EXPECT_EQ(page->gs(QStringLiteral("Path"), ok), QStringLiteral("C:\\staging\\oxu"));
    EXPECT_EQ(page->getTreePathHIntent({QStringLiteral("Oem"), QStringLiteral("Zq"), QStringLiteral("Links"),
                                        QStringLiteral("Self")})
                  ->gs(QStringLiteral("@odata.id"), ok),
              QStringLiteral("/redfish/v1/Systems/1/zqoxu/settings/"));
    // lcount gives the number of elements without fetching the list.
    EXPECT_EQ(page->lcount(QStringLiteral("AdditionalMessageIDs")), 10);
    const Children components = page->ghl(QStringLiteral("Components"), ok);
    ASSERT_EQ(components.size(), 3);
    for (const QSharedPointer<CHIntent>& c : components)
        EXPECT_EQ(c->getName(), QStringLiteral("Components"));
    EXPECT_EQ(page->gsl(QStringLiteral("Mixed"), ok),
              (QStringList{QStringLiteral("text"), QStringLiteral("1"), QStringLiteral("2.5"), QStringLiteral("true"),
                           QString(), QString()}));
    EXPECT_EQ(page->gsl(QStringLiteral("Tie"), ok), QStringList{QStringLiteral("b")});
    EXPECT_EQ(page->lcount(QStringLiteral("Objects")), 2);

    const QString written = page->toJsonFromHIntent();
    // The output is one line, whatever the layout of the text that was read.
    EXPECT_FALSE(written.contains(QLatin1Char('\n')));
    Json::Value back = parseStrict(written, &ok);
    ASSERT_TRUE(ok) << written.toStdString();
    Json::Value original = parseStrict(text, &ok);
    ASSERT_TRUE(ok);
    // Every member goes back as it was read, the arrays the reader reshapes
    // included.
    EXPECT_EQ(back["Objects"].size(), 3u);
    EXPECT_TRUE(sameJson(original, back, "$"));
    // sameJson allows reals a small difference, so this member and the next are also compared
    // exactly.
    EXPECT_EQ(original["Mixed"], back["Mixed"]);
    EXPECT_EQ(original["Fraction"].asDouble(), back["Fraction"].asDouble());

    // and the written text reads into the same tree again
    QSharedPointer<CHIntent> again = CHIntent::toHIntentFromJson(written);
    ASSERT_TRUE(again);
    // Only the lengths are compared, as the members may come out in another order.
    EXPECT_EQ(again->toJsonFromHIntent().size(), written.size());
}

}  // namespace

namespace {

// n objects nested in one another, the innermost holding a number; each
// level also holds a few members of its own.
QString nestedObjects(int n)
{
    // The text stops right after the key "a", so every repeat opens an object that the next one
    // fills. For n = 3 there are two such levels, then the innermost object, then two closing
    // braces.
    const QString level = QStringLiteral("{\"k\":1,\"s\":\"text\",\"l\":[1,\"x\"],\"a\":");
    return level.repeated(n - 1) + QStringLiteral("{\"k\":2}") + QString(n - 1, QLatin1Char('}'));
}

}  // namespace

TEST(HIntentJson, DeepDocumentsAreReadToTheLimitAndRefusedBeyond)
{
    QSharedPointer<CHIntent> r = CHIntent::toHIntentFromJson(nestedObjects(999));
    ASSERT_TRUE(r);
    bool ok = false;
    // Counting starts at 1 for the root and goes up with each step down. The break at the
    // innermost record skips the increment, so 999 objects give exactly 999.
    int depth = 1;
    // Walks down in a loop instead of recursing, checking on the way that the members beside the
    // nested object survive at each level.
    for (QSharedPointer<CHIntent> at = r; at; ++depth) {
        QSharedPointer<CHIntent> next = at->gh(QStringLiteral("a"), ok);
        if (!next) {
            EXPECT_EQ(at->gll(QStringLiteral("k"), ok), 2);
            break;
        }
        ASSERT_EQ(at->gsl(QStringLiteral("l"), ok), (QStringList{QStringLiteral("1"), QStringLiteral("x")}));
        EXPECT_EQ(next->getParent(), at.data());
        at = next;
    }
    EXPECT_EQ(depth, 999);
    // JsonCpp's own bound: no value nested deeper than 1000.
    EXPECT_TRUE(CHIntent::toHIntentFromJson(nestedObjects(1000)).isNull());
    EXPECT_TRUE(CHIntent::toHIntentFromJson(nestedObjects(100000)).isNull());
}

TEST(HIntentJson, TextsAboveSixteenMebibytesAreRefused)
{
    const int limit = 16 * 1024 * 1024;
    const QString frame = QStringLiteral("{\"a\":\"\"}");
    const struct {
        int bytes;
        bool read;
    } cases[] = {{limit, true}, {limit + 1, false}, {64 * 1024 * 1024, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        QString text = frame;
        // Position 6 lies between the two quotes of the value. The frame takes 8 bytes, so limit -
        // 8 letters make a text of exactly 16777216 bytes, the largest that is read.
        text.insert(6, QString(c.bytes - frame.size(), QLatin1Char('x')));
        ASSERT_EQ(text.toUtf8().size(), c.bytes);
        EXPECT_EQ(!CHIntent::toHIntentFromJson(text).isNull(), c.read);
    }
    // The bound is on the UTF-8 text: two bytes per character here.
    QString wide = frame;
    // 8388608 characters of two bytes each fill the limit, and the 8 bytes of the frame go past
    // it. Counted in characters, the text would be only about half the limit.
    wide.insert(6, QString(limit / 2, QChar(0xe9)));
    EXPECT_TRUE(CHIntent::toHIntentFromJson(wide).isNull());
}

TEST(HIntentJson, ObjectsBuiltInCodeAreBoundedToo)
{
    Json::Value root(Json::objectValue);
    Json::Value* at = &root;
    // Each turn hangs an empty object under "a" and moves into it. A tree built this way never
    // passes through the parser, so its depth bound does not apply and the conversion has to
    // refuse the tree itself.
    for (int i = 0; i < 1500; ++i)
        at = &((*at)["a"] = Json::Value(Json::objectValue));
    EXPECT_TRUE(CHIntent::toHIntentFromJsonObject(root, QStringLiteral("anonymous")).isNull());
}
