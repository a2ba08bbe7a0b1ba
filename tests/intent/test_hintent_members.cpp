// Scalar members of a record: getters against every kind, setters, defaults,
// primary keys and kind changes.
#include "intent/hintent.h"

#include <gtest/gtest.h>

#include <QList>
#include <QSharedPointer>
#include <QStringList>
#include <string>

namespace {

// What the numeric getters return when they cannot answer. Both are ordinary numbers that a member
// could really hold, so only the ok flag tells a miss from a value.
const long long kIntMiss = -3276890;
const double kDoubleMiss = -65335.0;

// One record holding a member of every kind.
CHIntent everyKind()
{
    CHIntent r(QStringLiteral("sample"));
    r.amm(QStringLiteral("b"), true);
    // 2^32 + 1, chosen because its low 32 bits are 1: a getter that narrows the value is noticed
    // at once.
    r.amm(QStringLiteral("ll"), 4294967297LL);
    r.amm(QStringLiteral("d"), 2.5);
    r.amm(QStringLiteral("s"), QStringLiteral("12"));
    r.amm(QStringLiteral("sl1"), QStringList{QStringLiteral("only")});
    r.amm(QStringLiteral("sl2"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    CHIntent child(QStringLiteral("child"));
    r.amm(QStringLiteral("h"), &child, false);
    r.amm(QStringLiteral("hl"), QList<QSharedPointer<CHIntent> >{QSharedPointer<CHIntent>(new CHIntent())}, false);
    r.amm(QStringLiteral("il"), QList<long long>{1, 2});
    r.amm(QStringLiteral("dl"), QList<double>{1.5});
    r.amm(QStringLiteral("bl"), QList<bool>{true});
    return r;
}

// Each pair holds the expected ok flag and the value returned with it, including the value
// returned on a miss.
struct GetterCase {
    const char* member;
    bool intOk;
    long long ll;
    bool boolOk;
    bool b;
    bool doubleOk;
    double d;
    bool stringOk;
    const char* s;  // nullptr: a null string
};

TEST(HIntentMembers, EveryGetterAgainstEveryKind)
{
    const CHIntent r = everyKind();
    // Two rows are easy to misread. A list with one entry reads as that entry, while a list with
    // two reads as a null string, yet with ok true. The record and number list kinds convert to
    // nothing, just like an absent or empty name.
    const GetterCase cases[] = {
        {"b", true, 1, true, true, true, 1.0, true, "true"},
        {"ll", true, 4294967297LL, true, true, true, 4294967297.0, true, "4294967297"},
        {"d", true, 3, true, true, true, 2.5, true, "2.5"},
        {"s", true, 12, true, true, true, 12.0, true, "12"},
        {"sl1", false, kIntMiss, false, false, false, kDoubleMiss, true, "only"},
        {"sl2", false, kIntMiss, false, false, false, kDoubleMiss, true, nullptr},
        {"h", false, kIntMiss, false, false, false, kDoubleMiss, false, nullptr},
        {"hl", false, kIntMiss, false, false, false, kDoubleMiss, false, nullptr},
        {"il", false, kIntMiss, false, false, false, kDoubleMiss, false, nullptr},
        {"dl", false, kIntMiss, false, false, false, kDoubleMiss, false, nullptr},
        {"bl", false, kIntMiss, false, false, false, kDoubleMiss, false, nullptr},
        {"absent", false, kIntMiss, false, false, false, kDoubleMiss, false, nullptr},
        {"", false, kIntMiss, false, false, false, kDoubleMiss, false, nullptr},
    };
    for (const GetterCase& c : cases) {
        SCOPED_TRACE(c.member);
        const QString name = QString::fromLatin1(c.member);
        bool ok = true;
        EXPECT_EQ(r.gll(name, ok), c.ll);
        EXPECT_EQ(ok, c.intOk);
        // Flipped to the wrong answer before the next call, so a getter that forgets to set the
        // flag is caught.
        ok = !ok;
        EXPECT_EQ(r.getqlonglongMember(name, ok), c.ll);
        EXPECT_EQ(ok, c.intOk);
        // The int getter keeps the low 32 bits: 4294967297 becomes 1, while the miss value fits
        // and comes through unchanged.
        EXPECT_EQ(r.gi(name, ok), static_cast<int>(static_cast<unsigned int>(c.ll)));
        EXPECT_EQ(ok, c.intOk);
        EXPECT_EQ(r.gb(name, ok), c.b);
        EXPECT_EQ(ok, c.boolOk);
        EXPECT_EQ(r.gd(name, ok), c.d);
        EXPECT_EQ(ok, c.doubleOk);
        const QString s = r.gs(name, ok);
        EXPECT_EQ(ok, c.stringOk);
        // A null string and an empty one are different results here; comparing with an empty text
        // would accept either.
        if (c.s)
            EXPECT_EQ(s, QString::fromLatin1(c.s));
        else
            EXPECT_TRUE(s.isNull());
        const QStringList list = r.gsl(name, ok);
        // Only string lists answer this getter. A single text is not wrapped into a list, and
        // lists of numbers are not turned into texts.
        EXPECT_EQ(ok, QByteArray(c.member).startsWith("sl"));
    }
}

TEST(HIntentMembers, MissValuesAndLowBitsOfInt)
{
    CHIntent r;
    bool ok = true;
    EXPECT_EQ(r.gi(QStringLiteral("x"), ok), -3276890);
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.gd(QStringLiteral("x"), ok), -65335.0);
    EXPECT_TRUE(r.gs(QStringLiteral("x"), ok).isNull());
    EXPECT_TRUE(r.gsl(QStringLiteral("x"), ok).isEmpty());
    EXPECT_FALSE(ok);

    r.amm(QStringLiteral("big"), 4294967297LL);
    // 4294967297 minus 2^32 leaves 1. The overflow is not reported through the flag, so values
    // that may be large have to be read with gll.
    EXPECT_EQ(r.gi(QStringLiteral("big"), ok), 1);
    EXPECT_EQ(r.getintMember(QStringLiteral("big"), ok), 1);
    EXPECT_EQ(r.gll(QStringLiteral("big"), ok), 4294967297LL);
}

TEST(HIntentMembers, ConversionsFromText)
{
    struct Case {
        const char* text;
        long long integer;
        bool flag;
        double real;
    };
    // The integer getter needs the whole text to be an integer, so 2.5 and 1e3 give 0 although the
    // double getter reads them. As a flag, the empty text, 0 and false in either spelling are
    // false; everything else listed is true, even "no".
    const Case cases[] = {
        {"12", 12, true, 12.0},   {"x", 0, true, 0.0},       {"", 0, false, 0.0},
        {"0", 0, false, 0.0},     {"FALSE", 0, false, 0.0},  {"false", 0, false, 0.0},
        {"no", 0, true, 0.0},     {"2.5", 0, true, 2.5},     {"-7", -7, true, -7.0},
        {"1e3", 0, true, 1000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CHIntent r;
        r.amm(QStringLiteral("s"), QString::fromLatin1(c.text));
        bool ok = false;
        EXPECT_EQ(r.gll(QStringLiteral("s"), ok), c.integer);
        // True even for "x": the flag says that the member exists and is of a convertible kind,
        // not that its text could be parsed.
        EXPECT_TRUE(ok);
        EXPECT_EQ(r.gb(QStringLiteral("s"), ok), c.flag);
        EXPECT_TRUE(ok);
        EXPECT_DOUBLE_EQ(r.gd(QStringLiteral("s"), ok), c.real);
        EXPECT_TRUE(ok);
    }
}

TEST(HIntentMembers, DoubleRoundingAndText)
{
    struct Case {
        double value;
        long long rounded;
        const char* text;
    };
    // Halves round upwards, so 2.5 gives 3 and -2.5 gives -2. Adding 0.5 and taking the floor is
    // not enough: for 0.49999999999999994 the sum rounds to 1.0 and would give 1 instead of 0.
    // Values beyond the range stop at the largest long long. The text has up to 17 significant
    // digits, unlike the six used in JSON.
    const Case cases[] = {
        {2.5, 3, "2.5"},
        {-2.5, -2, "-2.5"},
        {0.1, 0, "0.10000000000000001"},
        {0.49999999999999994, 0, "0.49999999999999994"},
        {-0.5, 0, "-0.5"},
        {1e20, 9223372036854775807LL, "1e+20"},
        {100.0, 100, "100"},
        {0.0, 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CHIntent r;
        r.amm(QStringLiteral("d"), c.value);
        bool ok = false;
        EXPECT_EQ(r.gll(QStringLiteral("d"), ok), c.rounded);
        EXPECT_EQ(r.gs(QStringLiteral("d"), ok), QString::fromLatin1(c.text));
        EXPECT_EQ(r.gb(QStringLiteral("d"), ok), c.value != 0.0);
    }
}

TEST(HIntentMembers, SettersNeverChangeAKind)
{
    CHIntent r;
    EXPECT_TRUE(r.amm(QStringLiteral("n"), 5LL));
    // A refused set returns false and leaves both kind and value alone. Only the two number kinds
    // accept each other's values, and even then the member keeps its own kind.
    EXPECT_FALSE(r.amm(QStringLiteral("n"), QStringLiteral("text")));
    EXPECT_FALSE(r.amm(QStringLiteral("n"), true));
    EXPECT_FALSE(r.amm(QStringLiteral("n"), QStringList{QStringLiteral("a")}));
    bool ok = false;
    EXPECT_EQ(r.type(QStringLiteral("n")), int(QMetaType::LongLong));
    EXPECT_EQ(r.gll(QStringLiteral("n"), ok), 5);
    // Storing cuts towards zero, so 7.9 becomes 7 and -7.9 becomes -7, whereas reading a double as
    // an integer rounds.
    EXPECT_TRUE(r.amm(QStringLiteral("n"), 7.9));  // fraction dropped into the integer
    EXPECT_EQ(r.gll(QStringLiteral("n"), ok), 7);
    EXPECT_TRUE(r.amm(QStringLiteral("n"), -7.9));
    EXPECT_EQ(r.gll(QStringLiteral("n"), ok), -7);
    EXPECT_EQ(r.type(QStringLiteral("n")), int(QMetaType::LongLong));

    EXPECT_TRUE(r.amm(QStringLiteral("r"), 1.5));
    EXPECT_TRUE(r.amm(QStringLiteral("r"), 2LL));
    EXPECT_TRUE(r.amm(QStringLiteral("r"), 3));  // an int follows the long long rules
    EXPECT_EQ(r.type(QStringLiteral("r")), int(QMetaType::Double));
    EXPECT_EQ(r.gd(QStringLiteral("r"), ok), 3.0);

    EXPECT_TRUE(r.amm(QStringLiteral("i"), 4));
    EXPECT_EQ(r.type(QStringLiteral("i")), int(QMetaType::LongLong));

    // Null and empty names are both refused, by every setter overload tried here.
    for (const QString& empty : {QString(), QString::fromLatin1("")}) {
        EXPECT_FALSE(r.amm(empty, 1));
        EXPECT_FALSE(r.amm(empty, true));
        EXPECT_FALSE(r.amm(empty, 1.0));
        EXPECT_FALSE(r.amm(empty, QStringLiteral("x")));
        EXPECT_FALSE(r.amm(empty, "x"));
        EXPECT_FALSE(r.amm(empty, QStringList()));
    }
    // Only n, r and i exist, so none of the refused calls left a member behind.
    EXPECT_EQ(r.getMemberList().size(), 3);
}

TEST(HIntentMembers, TextSettersDecodeUtf8)
{
    CHIntent r;
    EXPECT_TRUE(r.amm(QStringLiteral("c"), "gr\xc3\xbc\xc3\x9f"));
    // The cast picks the overload for C strings. A null pointer still creates the member, with a
    // null text, so reading it succeeds.
    EXPECT_TRUE(r.addModifyMember(QStringLiteral("n"), static_cast<const char*>(nullptr)));
    // The length is passed so that the zero byte is really part of the string; the stored text
    // nevertheless ends there.
    EXPECT_TRUE(r.addModifyMember(QStringLiteral("std"), std::string("ab\0cd", 5)));
    bool ok = false;
    EXPECT_EQ(r.gs(QStringLiteral("c"), ok), QString::fromUtf8("gr\xc3\xbc\xc3\x9f"));
    EXPECT_TRUE(r.gs(QStringLiteral("n"), ok).isNull());
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.gs(QStringLiteral("std"), ok), QStringLiteral("ab"));
}

TEST(HIntentMembers, DefaultMembersAndActiveRecord)
{
    CHIntent r(QStringLiteral("row"));
    // An existing h_id of the integer kind is overwritten: 42 becomes -1 when the defaults are
    // added.
    r.amm(QStringLiteral("h_id"), 42);
    r.amm(QStringLiteral("created_at"), 5LL);  // another kind: left alone
    r.addDefaultMembers();
    bool ok = false;
    EXPECT_EQ(r.gll(QStringLiteral("h_id"), ok), -1);
    EXPECT_EQ(r.gll(QStringLiteral("attachable_id"), ok), -1);
    EXPECT_EQ(r.gs(QStringLiteral("attachable_type"), ok), QString());
    // The default text is empty but not null, a difference that comparing with QString() does not
    // show.
    EXPECT_FALSE(r.gs(QStringLiteral("attachable_type"), ok).isNull());
    EXPECT_EQ(r.type(QStringLiteral("created_at")), int(QMetaType::LongLong));
    EXPECT_EQ(r.gll(QStringLiteral("created_at"), ok), 5);
    EXPECT_EQ(r.type(QStringLiteral("update_at")), int(QMetaType::QString));
    EXPECT_FALSE(r.isActiveRecord());

    CHIntent d;
    d.amm(QStringLiteral("h_id"), 9.0);
    d.addDefaultMembers();
    // The default follows the kind already present, so a double member gets -1.0 and stays a
    // double.
    EXPECT_EQ(d.gd(QStringLiteral("h_id"), ok), -1.0);

    r.enableActiveRecord();
    EXPECT_TRUE(r.isActiveRecord());
    // Removal goes by name alone: created_at disappears as well, although it holds an integer that
    // addDefaultMembers had left alone.
    r.removeDefaultMembers();
    EXPECT_TRUE(r.getMemberList().isEmpty());
}

TEST(HIntentMembers, ResetActiveRecordWalksTheTree)
{
    CHIntent leaf(QStringLiteral("leaf"));
    leaf.enableActiveRecord();
    leaf.amm(QStringLiteral("h_id"), 7);
    CHIntent plain(QStringLiteral("plain"));
    plain.amm(QStringLiteral("h_id"), 8);  // not active: stays
    CHIntent root(QStringLiteral("root"));
    root.enableActiveRecord();
    root.amm(QStringLiteral("h_id"), 6);
    root.amm(QStringLiteral("one"), &leaf, false);
    root.amm(QStringLiteral("many"),
             QList<QSharedPointer<CHIntent> >{QSharedPointer<CHIntent>(leaf.clone()),
                                              QSharedPointer<CHIntent>(plain.clone())},
             false);
    // Both single children and lists of children are visited, and each record is judged by its own
    // flag. The cloned leaf is reset because clone carries the flag along, while the plain record
    // beside it keeps 8.
    root.resetActiveRecord();
    bool ok = false;
    EXPECT_EQ(root.gll(QStringLiteral("h_id"), ok), -1);
    EXPECT_EQ(root.gh(QStringLiteral("one"), ok)->gll(QStringLiteral("h_id"), ok), -1);
    EXPECT_EQ(root.ghlAt(QStringLiteral("many"), 0, ok)->gll(QStringLiteral("h_id"), ok), -1);
    EXPECT_EQ(root.ghlAt(QStringLiteral("many"), 1, ok)->gll(QStringLiteral("h_id"), ok), 8);
}

TEST(HIntentMembers, PrimaryKeysAndClear)
{
    CHIntent r;
    r.amm(QStringLiteral("name"), QStringLiteral("x"));
    r.amm(QStringLiteral("list"), QStringList());
    // A key must name an existing member that is not a list and may be added only once; the three
    // refusals below cover a repeat, a list and an unknown name.
    EXPECT_TRUE(r.addPrimaryKey(QStringLiteral("name")));
    EXPECT_FALSE(r.addPrimaryKey(QStringLiteral("name")));
    EXPECT_FALSE(r.addPrimaryKey(QStringLiteral("list")));
    EXPECT_FALSE(r.addPrimaryKey(QStringLiteral("absent")));
    EXPECT_EQ(r.getPrimaryKey(), QStringList{QStringLiteral("name")});

    CHIntent parent;
    r.setParent(&parent);
    r.enableActiveRecord();
    // Clears name, parent and members but keeps the active record flag and the list of primary
    // keys. Afterwards "name" is still a key although no such member exists any more.
    r.clearHIntent();
    EXPECT_TRUE(r.getName().isEmpty());
    EXPECT_EQ(r.getParent(), nullptr);
    EXPECT_TRUE(r.getMemberList().isEmpty());
    EXPECT_TRUE(r.isActiveRecord());
    EXPECT_EQ(r.getPrimaryKey(), QStringList{QStringLiteral("name")});
    EXPECT_TRUE(r.removeMember(QStringLiteral("name")) == false);
}

TEST(HIntentMembers, ChangeMemberToType)
{
    CHIntent r;
    r.amm(QStringLiteral("s"), QStringLiteral("5"));
    r.amm(QStringLiteral("n"), 3LL);
    r.amm(QStringLiteral("d"), 2.5);
    r.amm(QStringLiteral("list"), QStringList{QStringLiteral("a")});
    bool ok = false;
    // The value is converted together with the kind, so the text "5" becomes the number 5 and the
    // member keeps its name.
    EXPECT_TRUE(r.changeMemberToType(QStringLiteral("s"), QMetaType::LongLong));
    EXPECT_EQ(r.type(QStringLiteral("s")), int(QMetaType::LongLong));
    EXPECT_EQ(r.gll(QStringLiteral("s"), ok), 5);
    EXPECT_TRUE(r.changeMemberToType(QStringLiteral("s"), QMetaType::LongLong));  // already so
    // Conversions to or from a list are refused, and the member keeps its former kind.
    EXPECT_FALSE(r.changeMemberToType(QStringLiteral("n"), QMetaType::QStringList));
    EXPECT_EQ(r.type(QStringLiteral("n")), int(QMetaType::LongLong));
    EXPECT_FALSE(r.changeMemberToType(QStringLiteral("list"), QMetaType::QString));
    EXPECT_FALSE(r.changeMemberToType(QStringLiteral("absent"), QMetaType::QString));
    EXPECT_TRUE(r.changeMemberToType(QStringLiteral("d"), QMetaType::QString));
    EXPECT_EQ(r.gs(QStringLiteral("d"), ok), QStringLiteral("2.5"));
    EXPECT_EQ(r.type(QStringLiteral("d")), int(QMetaType::QString));
    EXPECT_TRUE(r.changeMemberToType(QStringLiteral("n"), QMetaType::Bool));
    EXPECT_EQ(r.type(QStringLiteral("n")), int(QMetaType::Bool));
    EXPECT_TRUE(r.gb(QStringLiteral("n"), ok));
    r.amm(QStringLiteral("t"), QStringLiteral("x"));
    // Qt itself can turn a text into a list with one entry, so this refusal is a rule of the
    // record and not a limit of the conversion.
    EXPECT_FALSE(r.changeMemberToType(QStringLiteral("t"), QMetaType::QStringList));
}

TEST(HIntentMembers, KindsAndTags)
{
    const CHIntent r = everyKind();
    const struct {
        const char* member;
        HIntentMemberType kind;
        const char* tag;
    } cases[] = {
        {"b", BOOL, "BOOL"},         {"ll", LONGLONG, "LONGLONG"},       {"d", DOUBLE, "DOUBLE"},
        {"s", STRING, "STRING"},     {"sl1", STRINGLIST, "STRINGLIST"},  {"h", HINTENT, "HINTENT"},
        {"hl", HINTENTLIST, "HINTENTLIST"}, {"il", INTLIST, "INTLIST"}, {"dl", DOUBLELIST, "DOUBLELIST"},
        {"bl", BOOLLIST, "BOOLLIST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        HIntentMemberType kind;
        // The result is asserted first because kind has no initial value and may be read only
        // after success.
        ASSERT_TRUE(r.memberKind(QString::fromLatin1(c.member), kind));
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(CHIntent::kindTag(kind), QString::fromLatin1(c.tag));
    }
    // These kinds have no built-in Qt number, so their type is compared with the ids that the
    // class holds. An absent member gives 0, Qt's number for an unknown type.
    EXPECT_EQ(r.type(QStringLiteral("h")), CHIntent::m_hsharedptr_id);
    EXPECT_EQ(r.type(QStringLiteral("hl")), CHIntent::m_hintentlist_id);
    EXPECT_EQ(r.type(QStringLiteral("il")), CHIntent::m_intlist_id);
    EXPECT_EQ(r.type(QStringLiteral("dl")), CHIntent::m_doublelist_id);
    EXPECT_EQ(r.type(QStringLiteral("bl")), CHIntent::m_boollist_id);
    EXPECT_EQ(r.type(QStringLiteral("absent")), 0);
}

}  // namespace
