// The class registry and the record factory.
#include "intent/hintent.h"

#include <gtest/gtest.h>

#include <QTextCodec>

namespace {

// Covers CHIntent's shared class registry and the factory that builds records from it by name.
// CTestRegistered is the sample class: its constructor fixes the name, a text member and
// active-record status, which the checks later look for in the records made. The one test
// registers a prototype first, then asks for records directly by name and through JSON keys, so
// the later steps rely on those registrations.
class CTestRegistered : public CHIntentInheritor {
public:
    CTestRegistered()
    {
        setName(QStringLiteral("CTestRegistered"));
        amm(QStringLiteral("kind"), QStringLiteral("first"));
        enableActiveRecord();
    }
    CTestRegistered* clone() const override { return new CTestRegistered(*this); }
    // A new object holds only what the constructor sets, whereas clone carries over whatever
    // members this one has gained.
    CTestRegistered* instance() const override { return new CTestRegistered(); }
};

TEST(HIntentRegistry, FactoryByName)
{
    QSharedPointer<CHIntent> prototype(new CTestRegistered());
    CHIntent::registerClass(QStringLiteral("CTestRegistered"), prototype);
    CHIntent::registerClass(QStringLiteral("CTestAlias"), prototype);

    // a second registration under the same name keeps the first prototype
    QSharedPointer<CHIntent> other(new CTestRegistered());
    other->amm(QStringLiteral("kind"), QStringLiteral("second"));
    CHIntent::registerClass(QStringLiteral("CTestRegistered"), other);
    EXPECT_EQ(CHIntent::getRegisteredClass(QStringLiteral("CTestRegistered")), prototype);
    EXPECT_TRUE(CHIntent::isClassRegistered(QStringLiteral("CTestRegistered")));
    // Lookup is case-sensitive, so the lower-case spelling counts as unregistered.
    EXPECT_FALSE(CHIntent::isClassRegistered(QStringLiteral("ctestregistered")));
    EXPECT_TRUE(CHIntent::getRegisteredClass(QStringLiteral("NotRegistered")).isNull());

    prototype->amm(QStringLiteral("marker"), 1LL);  // prototypes are patterns, not copied
    // The second factory argument makes no difference for a registered name: both values must give
    // the typed class.
    for (bool generic : {false, true}) {
        std::unique_ptr<CHIntent> made(CHIntent::factory(QStringLiteral("CTestRegistered"), generic));
        ASSERT_TRUE(made);
        EXPECT_NE(dynamic_cast<CTestRegistered*>(made.get()), nullptr);
        EXPECT_EQ(made->getName(), QStringLiteral("CTestRegistered"));
        EXPECT_TRUE(made->isActiveRecord());
        EXPECT_FALSE(made->hasMember(QStringLiteral("marker")));
        EXPECT_TRUE(made->hasMember(QStringLiteral("h_id")));
    }
    std::unique_ptr<CHIntent> alias(CHIntent::factory(QStringLiteral("CTestAlias"), false));
    ASSERT_TRUE(alias);
    // The record is named after the key asked for, although the prototype behind the alias calls
    // itself CTestRegistered.
    EXPECT_EQ(alias->getName(), QStringLiteral("CTestAlias"));
    EXPECT_NE(dynamic_cast<CTestRegistered*>(alias.get()), nullptr);

    std::unique_ptr<CHIntent> generic(CHIntent::factory(QStringLiteral("Plain"), true));
    ASSERT_TRUE(generic);
    const CHIntent& genericRef = *generic;
    // typeid on a reference to a polymorphic object gives its dynamic type, so equality rules out
    // a subclass.
    EXPECT_EQ(typeid(genericRef), typeid(CHIntent));
    EXPECT_EQ(generic->getName(), QStringLiteral("Plain"));
    EXPECT_TRUE(generic->getMemberList().isEmpty());
    EXPECT_FALSE(generic->isActiveRecord());
    // With the flag false an unregistered name yields null instead of a plain record.
    EXPECT_EQ(CHIntent::factory(QStringLiteral("Plain"), false), nullptr);

    // readers make registered classes by key
    QSharedPointer<CHIntent> page =
        CHIntent::toHIntentFromJson(QStringLiteral("{\"CTestRegistered\":{\"kind\":5,\"extra\":true}}"));
    ASSERT_TRUE(page);
    bool ok = false;
    QSharedPointer<CHIntent> child = page->gh(QStringLiteral("CTestRegistered"), ok);
    ASSERT_TRUE(child);
    EXPECT_NE(dynamic_cast<CTestRegistered*>(child.data()), nullptr);
    EXPECT_EQ(child->gs(QStringLiteral("kind"), ok), QStringLiteral("first"));  // kind kept: the number is refused
    // A key the class does not define is still added as a new member.
    EXPECT_TRUE(child->gb(QStringLiteral("extra"), ok));
    EXPECT_EQ(child->gll(QStringLiteral("h_id"), ok), -1);

    // after the first registration local 8-bit text is UTF-8
    EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
    EXPECT_EQ(QString::fromUtf8("\xc3\xa9").toLocal8Bit(), QByteArray("\xc3\xa9"));
}

}  // namespace
