// XML forms of records: the plain reader of the engine's reports, the
// kind-keeping reader, and the typed and plain writers.
#include "intent/hintent.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

// The shape in which ghl() hands back a list of records and in which amm() takes one. The list
// shares its records through the pointers, so copying a list does not copy the records in it.
typedef QList<QSharedPointer<CHIntent> > Children;

// A document the reader refuses comes back as a null pointer, so a result needs an ASSERT_TRUE
// before it is used, unless the same text was already asserted earlier in the test.
QSharedPointer<CHIntent> plain(const char* xml)
{
    return CHIntent::toHIntentFromNormalXML(QString::fromUtf8(xml));
}

// A root with child elements or attributes gives its name to the record. A root that is itself
// only a leaf has no members to hold, so it becomes a member of a record named "anonymous".
TEST(HIntentXml, LeavesAndRoots)
{
    bool ok = false;
    // A leaf's text stays a string even when it looks like a number; the plain reader does not
    // derive a kind from the text.
    QSharedPointer<CHIntent> r = plain("<root><status>0</status></root>");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getName(), QStringLiteral("root"));
    EXPECT_EQ(r->type(QStringLiteral("status")), int(QMetaType::QString));
    EXPECT_EQ(r->gs(QStringLiteral("status"), ok), QStringLiteral("0"));

    // The XML declaration and the line break after it may stand before the root. The root holds
    // only text here, so the result is "anonymous" with the member count = "5".
    r = plain("<?xml version=\"1.0\"?>\n<count>5</count>");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getName(), QStringLiteral("anonymous"));
    EXPECT_EQ(r->gs(QStringLiteral("count"), ok), QStringLiteral("5"));

    // An empty root is a leaf with an empty text. The member has to exist all the same, which
    // hasMember() checks apart from the value.
    r = plain("<root/>");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getName(), QStringLiteral("anonymous"));
    EXPECT_TRUE(r->hasMember(QStringLiteral("root")));
    EXPECT_TRUE(r->gs(QStringLiteral("root"), ok).isEmpty());

    // One attribute is enough to turn the root from a leaf into a record. The attribute goes to
    // its name plus "__attr", and the text goes to the element's name plus "__value".
    r = plain("<root a=\"1\"> t </root>");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getName(), QStringLiteral("root"));
    EXPECT_EQ(r->gs(QStringLiteral("a__attr"), ok), QStringLiteral("1"));
    EXPECT_EQ(r->gs(QStringLiteral("root__value"), ok), QStringLiteral(" t "));  // kept as read
}

// An element with attributes becomes a child record, filed in its parent under the element's name.
// Its text, attributes and child elements become members of that child, and the "__value" member
// appears only when there is text.
TEST(HIntentXml, AttributesBecomeMembers)
{
    bool ok = false;
    QSharedPointer<CHIntent> r = plain("<root><item value=\"1.2\"/></root>");
    ASSERT_TRUE(r);
    QSharedPointer<CHIntent> item = r->gh(QStringLiteral("item"), ok);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getName(), QStringLiteral("item"));
    EXPECT_EQ(item->gs(QStringLiteral("value__attr"), ok), QStringLiteral("1.2"));
    EXPECT_FALSE(item->hasMember(QStringLiteral("item__value")));
    EXPECT_EQ(item->getParent(), r.data());

    r = plain("<root><item value=\"1.2\">x</item></root>");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->gh(QStringLiteral("item"), ok)->gs(QStringLiteral("item__value"), ok), QStringLiteral("x"));

    // The text of an element is joined from the pieces around its children: "\n    " before <sub>
    // and "\n  " after </sub> give "\n    \n  ". The text "2" inside <sub> belongs to sub alone
    // and is not mixed in.
    r = plain("<root>\n  <item value=\"1\">\n    <sub>2</sub>\n  </item>\n</root>");
    ASSERT_TRUE(r);
    item = r->gh(QStringLiteral("item"), ok);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->gs(QStringLiteral("item__value"), ok), QStringLiteral("\n    \n  "));
    EXPECT_EQ(item->gs(QStringLiteral("sub"), ok), QStringLiteral("2"));
    EXPECT_FALSE(r->hasMember(QStringLiteral("root__value")));  // no attributes, no text member

    // a child bearing its parent's name is a member of the parent
    r = plain("<root><a k=\"1\"><a>5</a></a></root>");
    ASSERT_TRUE(r);
    // The outer a has an attribute and so is a record, while the inner one is a leaf and so a
    // string. The two must not be merged or confused, although both are reached by the same name
    // at different levels.
    QSharedPointer<CHIntent> a = r->gh(QStringLiteral("a"), ok);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->gs(QStringLiteral("a"), ok), QStringLiteral("5"));
    EXPECT_EQ(a->gs(QStringLiteral("k__attr"), ok), QStringLiteral("1"));
}

// The first element of a name fixes the kind of the list, and later elements of that name are
// fitted to it or dropped. Elements that repeat therefore give different results when their order
// changes.
TEST(HIntentXml, RepeatedElementsBecomeLists)
{
    struct Case {
        const char* xml;
        HIntentMemberType kind;
        // What lcount() must return, which can be less than the number of x elements in the
        // document.
        int count;
    };
    // When the first x is a record, a later text-only x is dropped: the third case has two
    // elements but a count of 1, and its kind is still a record list. When the first x is text, a
    // later x with attributes gives up its attributes and counts as a string, even if it has no
    // text, so the last case counts 3.
    const Case cases[] = {
        {"<r><x>1</x><x>2</x><x>3</x></r>", STRINGLIST, 3},
        {"<r><x a=\"1\"/><x a=\"2\"/></r>", HINTENTLIST, 2},
        {"<r><x a=\"1\"/><x>leaf text dropped</x></r>", HINTENTLIST, 1},
        {"<r><x a=\"1\"/><x a=\"2\"/><x>t</x><x a=\"3\"/></r>", HINTENTLIST, 3},
        {"<r><x>t</x><x a=\"1\">u</x></r>", STRINGLIST, 2},
        {"<r><x>t</x><x>u</x><x a=\"1\"/></r>", STRINGLIST, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        QSharedPointer<CHIntent> r = plain(c.xml);
        ASSERT_TRUE(r);
        // Filled by memberKind() and without a value until then, so the ASSERT_TRUE has to end the
        // test before kind is compared.
        HIntentMemberType kind;
        ASSERT_TRUE(r->memberKind(QStringLiteral("x"), kind));
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(r->lcount(QStringLiteral("x")), c.count);
    }
    bool ok = false;
    EXPECT_EQ(plain("<r><x>1</x><x>2</x><x>3</x></r>")->gsl(QStringLiteral("x"), ok),
              (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    EXPECT_EQ(plain("<r><x>t</x><x a=\"1\">u</x></r>")->gsl(QStringLiteral("x"), ok),
              (QStringList{QStringLiteral("t"), QStringLiteral("u")}));
}

// Both untyped readers must refuse the same documents, and refuse them whole: members read before
// the error are not handed out as a partial record.
TEST(HIntentXml, MalformedDocumentsGiveNull)
{
    // Not every entry is ill-formed XML. A comment, a processing instruction or a DOCTYPE before
    // the root is legal, yet it is refused here as well, unlike the XML declaration. The others
    // fail through missing or crossed end tags, text without an element, an undefined entity or a
    // repeated attribute.
    const char* const bad[] = {
        "", "<!-- c --><root/>", "<?pi x?><root/>", "<!DOCTYPE root><root/>", "<root><a></root>", "<root>",
        "<root><a>1</a>", "text", "<root>&undefined;</root>", "<root a=\"1\" a=\"2\"/>",
    };
    for (const char* xml : bad) {
        SCOPED_TRACE(xml);
        EXPECT_TRUE(plain(xml).isNull());
        EXPECT_TRUE(CHIntent::iToHIntentFromNormalXML(QString::fromUtf8(xml)).isNull());
    }
    // nothing after the root's end tag is read
    bool ok = false;
    QSharedPointer<CHIntent> r = plain("<root><a>1</a></root><junk");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->gs(QStringLiteral("a"), ok), QStringLiteral("1"));
}

// Element nesting of n levels around a leaf text, for the plain readers.
QString nestedPlain(int n)
{
    // nestedPlain(2) is <e><e>x</e></e>. The innermost element is a leaf, so n levels make n - 1
    // records, with the text as a string member of the last one.
    return QStringLiteral("<e>").repeated(n) + QStringLiteral("x") + QStringLiteral("</e>").repeated(n);
}

// n records, each but the last holding the next in a "Member" element, so
// 2n - 1 element levels.
QString nestedTyped(int n)
{
    // nestedTyped(2) is a CHIntent holding a Member holding a CHIntent, which is 3 element levels
    // for 2 records.
    return QStringLiteral("<CHIntent CType=\"c\"><Member Name=\"m\" Type=\"CHIntent\">").repeated(n - 1) +
           QStringLiteral("<CHIntent CType=\"c\"/>") +
           QStringLiteral("</Member></CHIntent>").repeated(n - 1);
}

// The limit counts element levels, not records. The plain forms reach it with 1000 steps and pass
// it with 1001. In the typed form 500 records are 999 levels and 501 records are 1001, so its
// boundary lies at half the number of steps.
TEST(HIntentXml, DocumentsNestedBeyondAThousandLevelsGiveNull)
{
    const struct {
        const char* reader;
        std::function<QSharedPointer<CHIntent>(const QString&)> read;
        std::function<QString(int)> nest;
        int deepestAccepted;  // in nesting steps of nest()
        // The name under which a record holds the next one: the element's name for the untyped
        // readers, and the Name attribute of Member for the typed one.
        const char* childMember;
    } cases[] = {
        {"plain", [](const QString& x) { return CHIntent::toHIntentFromNormalXML(x); }, nestedPlain, 1000, "e"},
        {"kind-keeping", [](const QString& x) { return CHIntent::iToHIntentFromNormalXML(x); }, nestedPlain, 1000,
         "e"},
        {"typed", [](const QString& x) { return CHIntent::toHIntent(x); }, nestedTyped, 500, "m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        QSharedPointer<CHIntent> r = c.read(c.nest(c.deepestAccepted));
        ASSERT_TRUE(r);
        // The whole chain was read, each child held by the record above it.
        int depth = 1;
        bool ok = true;
        const CHIntent* parent = nullptr;
        // Walks down from the root, whose parent must be null, and stops where gh() finds no
        // further record, so depth ends as the number of records seen. The raw pointer in parent
        // stays valid during the walk because r owns the whole chain.
        for (QSharedPointer<CHIntent> at = r; at; ++depth) {
            EXPECT_EQ(at->getParent(), parent);
            parent = at.data();
            QSharedPointer<CHIntent> next = at->gh(QString::fromLatin1(c.childMember), ok);
            if (!next)
                break;
            at = next;
        }
        // The untyped chains have one record fewer than levels, since the last element is a leaf:
        // 1000 levels give a depth of 999. The typed chain gives the full 500, which meets the
        // bound too.
        EXPECT_GE(depth, c.deepestAccepted - 1);
        EXPECT_TRUE(c.read(c.nest(c.deepestAccepted + 1)).isNull());
        // Far deeper than any stack would take by recursion.
        EXPECT_TRUE(c.read(c.nest(100000)).isNull());
    }
}

// Width must not be mistaken for depth. These documents have far more elements than the nesting
// limit but are only two or three levels deep, so a level counter that was not lowered at each end
// tag would refuse them.
TEST(HIntentXml, ManySiblingsAreReadWhole)
{
    const int n = 20000;
    const QString leaves = QStringLiteral("<r>") + QStringLiteral("<x>t</x>").repeated(n) + QStringLiteral("</r>");
    const QString records =
        QStringLiteral("<r>") + QStringLiteral("<x a=\"1\"><y>2</y></x>").repeated(n) + QStringLiteral("</r>");
    // The element type of the braced list is deduced, so both readers must keep the same signature
    // and neither name may be overloaded.
    for (auto read : {&CHIntent::toHIntentFromNormalXML, &CHIntent::iToHIntentFromNormalXML}) {
        QSharedPointer<CHIntent> r = read(leaves);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->lcount(QStringLiteral("x")), n);
        r = read(records);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->lcount(QStringLiteral("x")), n);
        bool ok = false;
        // Each child must still point to its parent after the list has grown to 20000 records. The
        // ASSERT leaves the test at the first wrong one instead of reporting thousands.
        for (const QSharedPointer<CHIntent>& child : r->ghl(QStringLiteral("x"), ok))
            ASSERT_EQ(child->getParent(), r.data());
    }
}

// Reads a report from a fixture file through the file entry point and checks the rules of the
// other tests together on one document. The expected values below are those of the fixture, so the
// two have to change together.
TEST(HIntentXml, EngineReportFileReadsIntoTree)
{
    bool ok = false;
    const QString path = oxutest::Sandbox::sourceDir() + QStringLiteral("/tests/intent/fixtures/engine_inventory.xml");
    QSharedPointer<CHIntent> r = CHIntent::toHIntentFromNormalXMLFile(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getName(), QStringLiteral("zqpux_inventory"));
    EXPECT_EQ(r->gs(QStringLiteral("version__attr"), ok), QStringLiteral("7.5.3"));
    EXPECT_EQ(r->gs(QStringLiteral("created__attr"), ok), QStringLiteral("2019-12-01T10:15:00"));
    EXPECT_FALSE(r->hasMember(QStringLiteral("zq__attr")));  // namespace declarations are no attributes
    EXPECT_EQ(r->gs(QStringLiteral("status"), ok), QStringLiteral("0"));  // local name
    EXPECT_EQ(r->getTreePathHIntent({QStringLiteral("summary")})->gs(QStringLiteral("total_components"), ok),
              QStringLiteral("3"));
    // getTreePathHIntent() goes down one child record for each name in the list. reboot_required
    // can be the last step because its attribute makes it a record, whereas total_components is a
    // leaf and has to be read with gs().
    EXPECT_EQ(r->getTreePathHIntent({QStringLiteral("summary"), QStringLiteral("reboot_required")})
                  ->gs(QStringLiteral("value__attr"), ok),
              QStringLiteral("yes"));
    EXPECT_EQ(r->gsl(QStringLiteral("message"), ok),
              (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));

    // The components stand in document order, which the fixed positions 0 and 1 below rely on.
    const Children components = r->ghl(QStringLiteral("component"), ok);
    ASSERT_EQ(components.size(), 2);
    const QSharedPointer<CHIntent> rom = components.at(0);
    EXPECT_EQ(rom->getName(), QStringLiteral("component"));
    EXPECT_EQ(rom->gs(QStringLiteral("id__attr"), ok), QStringLiteral("fw-rom"));
    EXPECT_EQ(rom->gh(QStringLiteral("name"), ok)->gs(QStringLiteral("value__attr"), ok), QStringLiteral("System ROM"));
    EXPECT_EQ(rom->gs(QStringLiteral("filename"), ok),
              QStringLiteral("firmware-system-u30-2.42_2020_12_02-1.1.x86_64.rpm"));
    EXPECT_EQ(rom->lcount(QStringLiteral("target")), 3);
    const QSharedPointer<CHIntent> result = rom->gh(QStringLiteral("deploy_result"), ok);
    EXPECT_EQ(result->gs(QStringLiteral("code__attr"), ok), QStringLiteral("0"));
    EXPECT_EQ(result->gs(QStringLiteral("deploy_result__value"), ok), QStringLiteral("Installed & verified"));
    // Only the white space between the child elements may be left as text. It is trimmed before
    // the check, so the indentation of the fixture does not matter.
    EXPECT_TRUE(rom->gs(QStringLiteral("component__value"), ok).trimmed().isEmpty());

    const QSharedPointer<CHIntent> array = components.at(1);
    EXPECT_EQ(array->gs(QStringLiteral("filename"), ok), QStringLiteral("firmware-smartarray-<f7c07>-3.53.rpm"));
    // A single target stays a plain string, while the three targets of the first component form a
    // list. Code that reads such reports has to expect both forms for the same name.
    EXPECT_EQ(array->gs(QStringLiteral("target"), ok), QStringLiteral("0x00000010"));
    EXPECT_EQ(array->gh(QStringLiteral("deploy_result"), ok)->gs(QStringLiteral("value__attr"), ok),
              QStringLiteral("AlreadyUpToDate"));
}

// An empty path, an absent file, a folder and a malformed document all end in a null pointer, so a
// caller cannot tell them apart by the result.
TEST(HIntentXml, MissingOrMalformedFilesGiveNull)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(QString()).isNull());
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(dir.filePath(QStringLiteral("absent.xml"))).isNull());
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(dir.path()).isNull());  // a folder
    QFile broken(dir.filePath(QStringLiteral("broken.xml")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<?xml version=\"1.0\"?>\n<report><unclosed></report>\n");
    // Closing writes out the buffered bytes. The reader opens the file by its name and could
    // otherwise find it empty, and then refuse it for the wrong reason.
    broken.close();
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(broken.fileName()).isNull());
    // A good file in the same folder shows that the refusals above come from the files and not
    // from the place.
    QFile fine(dir.filePath(QStringLiteral("fine.xml")));
    ASSERT_TRUE(fine.open(QIODevice::WriteOnly));
    fine.write("<report><ok>1</ok></report>");
    fine.close();
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(fine.fileName()));
}

// The plain form turns the reader's naming rules around: "__attr" members become attributes of the
// opening tag, the "__value" member becomes the element's text, and a list becomes one element for
// each entry.
TEST(HIntentXml, PlainWriter)
{
    CHIntent r(QStringLiteral("report"));
    r.amm(QStringLiteral("id__attr"), QStringLiteral("7"));
    r.amm(QStringLiteral("report__value"), QStringLiteral("body"));
    r.amm(QStringLiteral("count"), 3LL);
    // Seven significant digits, one more than the plain writer keeps: 1234567 is written as
    // 1.23457e+06, so the plain form is not exact for such numbers.
    r.amm(QStringLiteral("ratio"), 1234567.0);
    r.amm(QStringLiteral("flag"), false);
    r.amm(QStringLiteral("names"), QStringList{QStringLiteral("a<b")});
    r.amm(QStringLiteral("ints"), QList<long long>{1, 2});
    // The element is named after the member that holds the record, so this name must not appear in
    // place of "child".
    CHIntent child(QStringLiteral("ignored"));
    child.amm(QStringLiteral("k__attr"), QStringLiteral("v"));
    r.amm(QStringLiteral("child"), &child, false);
    // h_id and created_at must not show in the plain form even after the default members have been
    // added.
    r.addDefaultMembers();
    // The argument chooses the form: true gives the plain one, and false the typed one that
    // toHIntent() reads back.
    const QString xml = r.toXml(true);
    EXPECT_FALSE(xml.startsWith(QStringLiteral("<?xml")));
    EXPECT_TRUE(xml.trimmed().startsWith(QStringLiteral("<report id=\"7\">"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("body")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<count>3</count>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<ratio>1.23457e+06</ratio>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<flag>false</flag>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<names><![CDATA[a<b]]></names>")));
    EXPECT_EQ(xml.count(QStringLiteral("<ints>")), 2);
    EXPECT_TRUE(xml.contains(QStringLiteral("<child k=\"v\"/>")));
    EXPECT_FALSE(xml.contains(QStringLiteral("h_id")));
    EXPECT_FALSE(xml.contains(QStringLiteral("created_at")));
    EXPECT_FALSE(xml.contains(QStringLiteral("__attr")));
}

// Writes one member of each kind and reads it back. The typed form carries the kind with each
// member, so nothing has to be inferred from the text on the way in.
TEST(HIntentXml, TypedFormKeepsEveryKind)
{
    CHIntent r(QStringLiteral("typed"));
    r.amm(QStringLiteral("n"), -42LL);
    r.amm(QStringLiteral("b"), true);
    r.amm(QStringLiteral("d"), 2.5);
    // The sequence ]]> would end a CDATA section early, so a writer that put this text into one
    // unchanged would produce a broken document.
    r.amm(QStringLiteral("s"), QStringLiteral("x ]]> & <y>"));
    // The empty second entry has to survive as an entry, or the list would come back with one
    // string instead of two.
    r.amm(QStringLiteral("sl"), QStringList{QStringLiteral("one"), QString()});
    r.amm(QStringLiteral("il"), QList<long long>{1, -2});
    r.amm(QStringLiteral("dl"), QList<double>{0.5});
    r.amm(QStringLiteral("bl"), QList<bool>{false, true});
    CHIntent child(QStringLiteral("kid"));
    child.amm(QStringLiteral("v"), 1LL);
    r.amm(QStringLiteral("h"), &child, false);
    r.amm(QStringLiteral("hl"), Children{QSharedPointer<CHIntent>(child.clone()), QSharedPointer<CHIntent>(child.clone())},
          false);
    // An empty list has no entries to show its kind, so the kind has to come from the member
    // itself. It must come back as a list of doubles with a count of 0.
    r.amm(QStringLiteral("empty"), QList<double>());

    const QString xml = r.toXml(false);
    QSharedPointer<CHIntent> back = CHIntent::toHIntent(xml);
    ASSERT_TRUE(back) << xml.toStdString();
    EXPECT_EQ(back->getName(), QStringLiteral("typed"));
    bool ok = false;
    // The names are sorted on both sides, so the comparison does not depend on the order in which
    // either record lists its members.
    QStringList names = r.getMemberList();
    QStringList backNames = back->getMemberList();
    names.sort();
    backNames.sort();
    EXPECT_EQ(backNames, names);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(back->type(name), r.type(name));
    }
    EXPECT_EQ(back->gll(QStringLiteral("n"), ok), -42);
    EXPECT_TRUE(back->gb(QStringLiteral("b"), ok));
    EXPECT_EQ(back->gd(QStringLiteral("d"), ok), 2.5);
    EXPECT_EQ(back->gs(QStringLiteral("s"), ok), QStringLiteral("x ]]> & <y>"));
    EXPECT_EQ(back->gsl(QStringLiteral("sl"), ok), (QStringList{QStringLiteral("one"), QString()}));
    EXPECT_EQ(back->gil(QStringLiteral("il"), ok), (QList<long long>{1, -2}));
    EXPECT_EQ(back->gbl(QStringLiteral("bl"), ok), (QList<bool>{false, true}));
    EXPECT_EQ(back->gh(QStringLiteral("h"), ok)->gll(QStringLiteral("v"), ok), 1);
    EXPECT_EQ(back->gh(QStringLiteral("h"), ok)->getName(), QStringLiteral("kid"));
    EXPECT_EQ(back->lcount(QStringLiteral("hl")), 2);
    EXPECT_EQ(back->lcount(QStringLiteral("empty")), 0);
}

// A fault in the document or its root refuses the whole record, while a fault in one member costs
// only that member.
TEST(HIntentXml, TypedReaderRefusals)
{
    EXPECT_TRUE(CHIntent::toHIntent(QStringLiteral("   ")).isNull());
    EXPECT_TRUE(CHIntent::toHIntent(QStringLiteral("<Other CType=\"x\"/>")).isNull());
    EXPECT_TRUE(CHIntent::toHIntent(QStringLiteral("<CHIntent CType=\"NULL\"/>")).isNull());
    EXPECT_TRUE(CHIntent::toHIntent(QStringLiteral("<CHIntent CType=\"x\"><Member")).isNull());
    bool ok = false;
    // The members n, w and c are left out for a bad number, an unknown kind and a NULL record.
    // Bool takes the number 3 as true. In the list, 1 is kept, x is skipped without leaving a gap,
    // and the upper-case tag around 3 is accepted, which gives {1, 3}.
    QSharedPointer<CHIntent> r = CHIntent::toHIntent(QStringLiteral(
        "<CHIntent CType=\"x\">"
        "<Member Name=\"n\" Type=\"LongLong\">not a number</Member>"
        "<Member Name=\"d\" Type=\"Double\">1.5</Member>"
        "<Member Name=\"b\" Type=\"Bool\">3</Member>"
        "<Member Name=\"w\" Type=\"Unknown\">x</Member>"
        "<Member Name=\"il\" Type=\"IntList\"><qlonglong>1</qlonglong><qlonglong>x</qlonglong><QLONGLONG>3</QLONGLONG></Member>"
        "<Member Name=\"c\" Type=\"CHIntent\"><CHIntent CType=\"NULL\"/></Member>"
        "</CHIntent>"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->hasMember(QStringLiteral("n")));
    EXPECT_FALSE(r->hasMember(QStringLiteral("w")));
    EXPECT_FALSE(r->hasMember(QStringLiteral("c")));
    EXPECT_EQ(r->gd(QStringLiteral("d"), ok), 1.5);
    EXPECT_TRUE(r->gb(QStringLiteral("b"), ok));
    EXPECT_EQ(r->gil(QStringLiteral("il"), ok), (QList<long long>{1, 3}));
}

// A registered class whose members fix the kinds the kind-keeping reader uses.
class CTestXmlKinds : public CHIntentInheritor {
public:
    // The name must equal the root element and the registered name. The literals fix the kinds:
    // 0LL makes a long long and 0.0 a double, and the empty lists carry the type of their entries.
    CTestXmlKinds()
    {
        setName(QStringLiteral("CTestXmlKinds"));
        amm(QStringLiteral("count"), 0LL);
        amm(QStringLiteral("ratio"), 0.0);
        amm(QStringLiteral("flag"), false);
        amm(QStringLiteral("ids"), QList<long long>());
        amm(QStringLiteral("flags"), QList<bool>());
    }
    // clone() copies the current values, while instance() starts again from the constructor's
    // values. Both return a new object of the derived class, which the caller has to own.
    CTestXmlKinds* clone() const override { return new CTestXmlKinds(*this); }
    CTestXmlKinds* instance() const override { return new CTestXmlKinds(); }
};

// The root's name selects the registered class, and the kinds of that class's members decide how
// each text is converted. Unlike the plain reader, this one ignores attributes and does not join
// split pieces of text.
TEST(HIntentXml, KindKeepingReader)
{
    // The class must be registered before the read, since the reader has no other way from the
    // element's name to the type.
    CHIntent::registerClass(QStringLiteral("CTestXmlKinds"), QSharedPointer<CHIntent>(new CTestXmlKinds()));
    // TRUE is accepted in capitals. The entry x is no number and is skipped, so ids becomes {1,
    // 3}. The four flags elements leave three entries, of which only the first, from 2, is true.
    QSharedPointer<CHIntent> r = CHIntent::iToHIntentFromNormalXML(QStringLiteral(
        "<CTestXmlKinds a=\"ignored\"><count>12</count><ratio>0.25</ratio><flag>TRUE</flag>"
        "<ids>1</ids><ids>x</ids><ids>3</ids><flags>2</flags><flags>0</flags><flags>no</flags><flags>-1</flags>"
        "<text>a<!-- split -->b</text></CTestXmlKinds>"));
    ASSERT_TRUE(r);
    // The members alone would not prove that an object of the registered class was made; the cast
    // does.
    ASSERT_NE(dynamic_cast<CTestXmlKinds*>(r.data()), nullptr);
    bool ok = false;
    EXPECT_EQ(r->gll(QStringLiteral("count"), ok), 12);
    EXPECT_EQ(r->gd(QStringLiteral("ratio"), ok), 0.25);
    EXPECT_TRUE(r->gb(QStringLiteral("flag"), ok));
    EXPECT_EQ(r->gil(QStringLiteral("ids"), ok), (QList<long long>{1, 3}));
    EXPECT_EQ(r->gbl(QStringLiteral("flags"), ok), (QList<bool>{true, false, false}));
    EXPECT_EQ(r->gs(QStringLiteral("text"), ok), QStringLiteral("b"));  // the last piece of text
    EXPECT_FALSE(r->hasMember(QStringLiteral("a__attr")));
}

}  // namespace
