// Child records, list members and copying of record trees.
#include "intent/hintent.h"

#include <gtest/gtest.h>

// Pins down how CHIntent records hold lists and child records, and how whole trees are copied,
// assigned and trimmed. Members are written with amm or append and read back through getters that
// report success in a bool, so most checks look at both the value and that flag. Children are
// stored as copies owned by the record, with their parent pointer set to it, while getters hand
// out the stored handle itself. CTestTyped and named supply the typed and plain records used as
// children, and each test builds its own trees.
typedef QList<QSharedPointer<CHIntent> > Children;

namespace {

// A typed record class, to see that copies keep their class.
class CTestTyped : public CHIntentInheritor {
public:
    CTestTyped() { setName(QStringLiteral("CTestTyped")); }
    // A copy made through a base pointer runs this override, so the result is a CTestTyped and not
    // a plain CHIntent.
    CTestTyped* clone() const override { return new CTestTyped(*this); }
    CTestTyped* instance() const override { return new CTestTyped(); }
};

// Builds a plain record with a single id member, so a check can tell by number which record came
// back. The default 0 serves where the id is not looked at.
QSharedPointer<CHIntent> named(const QString& name, long long id = 0)
{
    QSharedPointer<CHIntent> r(new CHIntent(name));
    r->amm(QStringLiteral("id"), id);
    return r;
}

TEST(HIntentTree, ListGettersAcceptOnlyTheirKind)
{
    CHIntent r;
    r.amm(QStringLiteral("sl"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    r.amm(QStringLiteral("il"), QList<long long>{7, 8});
    r.amm(QStringLiteral("dl"), QList<double>{0.5});
    r.amm(QStringLiteral("bl"), QList<bool>{true, false});
    r.amm(QStringLiteral("hl"), Children{named(QStringLiteral("x"))}, false);
    r.amm(QStringLiteral("s"), QStringLiteral("text"));
    // Starts as true so that the first failing getter has to clear it; a getter that left the flag
    // alone would be caught.
    bool ok = true;
    EXPECT_TRUE(r.gil(QStringLiteral("sl"), ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.gbl(QStringLiteral("bl"), ok), (QList<bool>{true, false}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.gil(QStringLiteral("il"), ok), (QList<long long>{7, 8}));
    EXPECT_EQ(r.gdl(QStringLiteral("dl"), ok), QList<double>{0.5});
    EXPECT_EQ(r.ghl(QStringLiteral("hl"), ok).size(), 1);
    EXPECT_TRUE(r.ghl(QStringLiteral("sl"), ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(r.gsl(QStringLiteral("s"), ok).isEmpty());
    EXPECT_FALSE(ok);

    // element accessors: in range, out of range, wrong kind
    EXPECT_EQ(r.gslAt(QStringLiteral("sl"), 1, ok), QStringLiteral("b"));
    EXPECT_TRUE(ok);
    // Index -1 lies before the start and 2 lies past the end of the lists read here: those with
    // two elements end at index 1, those with one at index 0.
    for (long long bad : {-1LL, 2LL}) {
        const QString miss = r.gslAt(QStringLiteral("sl"), bad, ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(miss.isEmpty());
        // A failed text lookup gives an empty string that is not null, so isNull cannot be used to
        // detect a miss.
        EXPECT_FALSE(miss.isNull());
        // Misses return fixed values: -32768 for integers, -65335.0 for doubles, false for bools
        // and a null handle for records. The numbers and false could also be stored data, so
        // callers must look at ok to tell a miss from a hit.
        EXPECT_EQ(r.gilAt(QStringLiteral("il"), bad, ok), -32768);
        EXPECT_EQ(r.gdlAt(QStringLiteral("dl"), bad, ok), -65335.0);
        EXPECT_FALSE(r.gblAt(QStringLiteral("bl"), bad, ok));
        EXPECT_TRUE(r.ghlAt(QStringLiteral("hl"), bad, ok).isNull());
    }
    EXPECT_EQ(r.gilAt(QStringLiteral("il"), 1, ok), 8);
    EXPECT_EQ(r.gdlAt(QStringLiteral("dl"), 0, ok), 0.5);
    EXPECT_TRUE(r.gblAt(QStringLiteral("bl"), 0, ok));
    // Both accessors return a handle to the same stored record, not two copies.
    EXPECT_EQ(r.ghlAtsr(QStringLiteral("hl"), 0, ok), r.ghlAt(QStringLiteral("hl"), 0, ok));
    // Index 0 exists in this list, but its elements are text, so the integer accessor reports a
    // miss as it does for a bad index.
    EXPECT_EQ(r.gilAt(QStringLiteral("sl"), 0, ok), -32768);
    EXPECT_FALSE(ok);

    // counts
    EXPECT_EQ(r.lcount(QStringLiteral("sl")), 2);
    EXPECT_EQ(r.lcount(QStringLiteral("hl")), 1);
    // A scalar and an absent member both count as -1, which keeps them apart from an empty list,
    // whose count is 0.
    EXPECT_EQ(r.lcount(QStringLiteral("s")), -1);
    EXPECT_EQ(r.lcount(QStringLiteral("absent")), -1);
    r.amm(QStringLiteral("empty"), QList<long long>());
    EXPECT_EQ(r.lcount(QStringLiteral("empty")), 0);
    r.amm(QStringLiteral("child"), named(QStringLiteral("c")), false);
    // A single child record is not a list of one: it counts as -1 until it is converted to a list.
    EXPECT_EQ(r.lcount(QStringLiteral("child")), -1);
}

TEST(HIntentTree, ListSettersAndAppenders)
{
    CHIntent r;
    EXPECT_TRUE(r.amm(QStringLiteral("sl"), QStringList{QStringLiteral("a")}));
    // Setting a list again replaces it whole. The a is dropped, and the two appends below turn b,
    // c into b, c, d, e.
    EXPECT_TRUE(r.amm(QStringLiteral("sl"), QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    // A member keeps its kind once set, so an integer list cannot overwrite a text list.
    EXPECT_FALSE(r.amm(QStringLiteral("sl"), QList<long long>{1}));
    EXPECT_FALSE(r.amm(QString(), QStringList()));
    EXPECT_TRUE(r.append(QStringLiteral("sl"), QStringLiteral("d")));
    // The plain literal must be stored as text and not as a bool, a conversion C++ allows for
    // pointers.
    EXPECT_TRUE(r.append(QStringLiteral("sl"), "e"));
    bool ok = false;
    EXPECT_EQ(r.gsl(QStringLiteral("sl"), ok),
              (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")}));

    r.amm(QStringLiteral("s"), QStringLiteral("scalar"));
    // Appending to a scalar is refused and does not turn it into a list; the type check after it
    // confirms that the member is still a QString.
    EXPECT_FALSE(r.append(QStringLiteral("s"), QStringLiteral("x")));
    EXPECT_EQ(r.type(QStringLiteral("s")), int(QMetaType::QString));
    // append needs an existing list and does not create one, so the name is still unknown
    // afterwards.
    EXPECT_FALSE(r.append(QStringLiteral("absent"), QStringLiteral("x")));
    EXPECT_FALSE(r.hasMember(QStringLiteral("absent")));

    // The empty lists fix the element kind up front, which is what the appends below are matched
    // against.
    r.amm(QStringLiteral("il"), QList<long long>());
    r.amm(QStringLiteral("dl"), QList<double>());
    r.amm(QStringLiteral("bl"), QList<bool>());
    // Both int and long long are accepted for an integer list.
    EXPECT_TRUE(r.append(QStringLiteral("il"), 5));
    EXPECT_TRUE(r.append(QStringLiteral("il"), 6LL));
    EXPECT_TRUE(r.append(QStringLiteral("dl"), 1.5));
    EXPECT_TRUE(r.append(QStringLiteral("bl"), true));
    // Values are not converted to fit: 1.5 is not cut to 1 for the integer list, and true does not
    // become 1.0 in the double list.
    EXPECT_FALSE(r.append(QStringLiteral("il"), 1.5));
    EXPECT_FALSE(r.append(QStringLiteral("dl"), true));
    EXPECT_EQ(r.gil(QStringLiteral("il"), ok), (QList<long long>{5, 6}));
    EXPECT_EQ(r.gdl(QStringLiteral("dl"), ok), QList<double>{1.5});
    EXPECT_EQ(r.gbl(QStringLiteral("bl"), ok), QList<bool>{true});

    r.amm(QStringLiteral("hl"), Children(), false);
    EXPECT_TRUE(r.append(QStringLiteral("hl"), named(QStringLiteral("k"), 1), false));
    EXPECT_FALSE(r.append(QStringLiteral("hl"), QSharedPointer<CHIntent>(), false));
    // The cast selects the raw-pointer overload, so null is tested in both forms a child can be
    // passed in.
    EXPECT_FALSE(r.append(QStringLiteral("hl"), static_cast<const CHIntent*>(nullptr), false));
    EXPECT_FALSE(r.append(QStringLiteral("sl"), named(QStringLiteral("k")), false));
    ASSERT_EQ(r.lcount(QStringLiteral("hl")), 1);
    // The appended child gets the record that holds the list as its parent.
    EXPECT_EQ(r.ghlAt(QStringLiteral("hl"), 0, ok)->getParent(), &r);
}

TEST(HIntentTree, StoredChildrenAreCopiesReadBackByHandle)
{
    CHIntent r;
    QSharedPointer<CHIntent> mine = named(QStringLiteral("c"), 1);
    EXPECT_TRUE(r.amm(QStringLiteral("c"), mine, false));
    // Changing the original after it was stored must not reach the record, so the stored copy
    // still reads 1 and not 2.
    mine->amm(QStringLiteral("id"), 2LL);
    bool ok = false;
    QSharedPointer<CHIntent> stored = r.gh(QStringLiteral("c"), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(stored->gll(QStringLiteral("id"), ok), 1);
    EXPECT_EQ(stored->getParent(), &r);
    // Unlike the original, the handle from gh is the stored child, so this edit shows up when the
    // record is read again.
    stored->amm(QStringLiteral("id"), 3LL);
    EXPECT_EQ(r.gh(QStringLiteral("c"), ok)->gll(QStringLiteral("id"), ok), 3);
    EXPECT_EQ(r.ghsw(QStringLiteral("c"), ok), stored);

    // refusals: empty name, null child, another kind; a HINTENTLIST is no HINTENT
    EXPECT_FALSE(r.amm(QString(), mine, false));
    EXPECT_FALSE(r.amm(QStringLiteral("x"), QSharedPointer<CHIntent>(), false));
    EXPECT_FALSE(r.amm(QStringLiteral("x"), static_cast<const CHIntent*>(nullptr), false));
    r.amm(QStringLiteral("s"), QStringLiteral("t"));
    EXPECT_FALSE(r.amm(QStringLiteral("s"), mine, false));
    r.amm(QStringLiteral("hl"), Children{mine}, false);
    // A list of records and a single record are different kinds, so neither can replace the other
    // under one name.
    EXPECT_FALSE(r.amm(QStringLiteral("hl"), mine, false));
    EXPECT_TRUE(r.gh(QStringLiteral("hl"), ok).isNull());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(r.amm(QStringLiteral("s"), Children{mine}, false));

    // the list setter skips null handles
    EXPECT_TRUE(r.amm(QStringLiteral("hl"), Children{QSharedPointer<CHIntent>(), mine}, false));
    EXPECT_EQ(r.lcount(QStringLiteral("hl")), 1);

    // storing a member's own child again replaces it safely
    EXPECT_TRUE(r.amm(QStringLiteral("c"), r.gh(QStringLiteral("c"), ok).data(), false));
    EXPECT_EQ(r.gh(QStringLiteral("c"), ok)->gll(QStringLiteral("id"), ok), 3);
}

TEST(HIntentTree, AddDefaultsResetsActiveChildren)
{
    CHIntent active(QStringLiteral("a"));
    active.enableActiveRecord();
    // Gives the active record an id other than -1, so that a reset can be seen.
    active.amm(QStringLiteral("h_id"), 7);
    CHIntent r;
    bool ok = false;
    // The last argument decides whether the stored copy is reset: true turns h_id 7 into -1, false
    // keeps 7. The list setter applies the same rule to its elements.
    r.amm(QStringLiteral("with"), &active, true);
    r.amm(QStringLiteral("without"), &active, false);
    r.amm(QStringLiteral("list"), Children{QSharedPointer<CHIntent>(active.clone())}, true);
    EXPECT_EQ(r.gh(QStringLiteral("with"), ok)->gll(QStringLiteral("h_id"), ok), -1);
    EXPECT_EQ(r.gh(QStringLiteral("without"), ok)->gll(QStringLiteral("h_id"), ok), 7);
    EXPECT_EQ(r.ghlAt(QStringLiteral("list"), 0, ok)->gll(QStringLiteral("h_id"), ok), -1);
    // The reset touches the stored copies only; the record passed in keeps its 7.
    EXPECT_EQ(active.gll(QStringLiteral("h_id"), ok), 7);
}

TEST(HIntentTree, ChangeBasicToList)
{
    CHIntent r;
    r.amm(QStringLiteral("n"), 5LL);
    r.amm(QStringLiteral("d"), 1.5);
    r.amm(QStringLiteral("s"), QStringLiteral("x"));
    r.amm(QStringLiteral("b"), true);
    r.amm(QStringLiteral("c"), named(QStringLiteral("c"), 4), false);
    bool ok = false;
    // The scalar becomes the first and only element of a list of the matching kind, here 5 becomes
    // {5}.
    EXPECT_TRUE(r.changeBasicToList(QStringLiteral("n")));
    EXPECT_EQ(r.gil(QStringLiteral("n"), ok), QList<long long>{5});
    // The member is a list by now, so a second conversion is refused and does not nest or
    // duplicate the value.
    EXPECT_FALSE(r.changeBasicToList(QStringLiteral("n")));
    EXPECT_TRUE(r.changeBasicToList(QStringLiteral("d")));
    EXPECT_EQ(r.gdl(QStringLiteral("d"), ok), QList<double>{1.5});
    EXPECT_TRUE(r.changeBasicToList(QStringLiteral("s")));
    EXPECT_EQ(r.gsl(QStringLiteral("s"), ok), QStringList{QStringLiteral("x")});
    EXPECT_TRUE(r.changeBasicToList(QStringLiteral("b")));
    EXPECT_EQ(r.gbl(QStringLiteral("b"), ok), QList<bool>{true});
    EXPECT_TRUE(r.changeBasicToList(QStringLiteral("c")));
    ASSERT_EQ(r.lcount(QStringLiteral("c")), 1);
    EXPECT_EQ(r.ghlAt(QStringLiteral("c"), 0, ok)->gll(QStringLiteral("id"), ok), 4);
    // The converted child keeps its id and still has the record as its parent, now as an element
    // of the list.
    EXPECT_EQ(r.ghlAt(QStringLiteral("c"), 0, ok)->getParent(), &r);
    EXPECT_FALSE(r.changeBasicToList(QStringLiteral("absent")));
}

TEST(HIntentTree, TreePathFollowsChildRecordsOnly)
{
    CHIntent r;
    QSharedPointer<CHIntent> a = named(QStringLiteral("a"));
    QSharedPointer<CHIntent> b = named(QStringLiteral("b"), 9);
    // The tree is built from the inside out because amm stores copies. Anything added to a after
    // it is stored in r would not appear in r.
    a->amm(QStringLiteral("b"), b, false);
    a->amm(QStringLiteral("s"), QStringLiteral("text"));
    a->amm(QStringLiteral("list"), Children{b}, false);
    r.amm(QStringLiteral("a"), a, false);
    bool ok = false;
    QSharedPointer<CHIntent> found = r.getTreePathHIntent({QStringLiteral("a"), QStringLiteral("b")});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->gll(QStringLiteral("id"), ok), 9);
    EXPECT_EQ(found, r.gh(QStringLiteral("a"), ok)->gh(QStringLiteral("b"), ok));  // the stored handle
    // The last step must be a child record as well. Ending on text gives null, and so does ending
    // on a list, even one that holds records.
    EXPECT_TRUE(r.getTreePathHIntent({QStringLiteral("a"), QStringLiteral("s")}).isNull());
    EXPECT_TRUE(r.getTreePathHIntent({QStringLiteral("a"), QStringLiteral("list")}).isNull());
    // An empty path gives null, not the record the search starts from.
    EXPECT_TRUE(r.getTreePathHIntent({}).isNull());
    EXPECT_TRUE(r.getTreePathHIntent({QStringLiteral("a")}));
}

TEST(HIntentTree, MembersCopySkipsBookkeeping)
{
    QSharedPointer<CHIntent> source(new CHIntent(QStringLiteral("src")));
    source->enableActiveRecord();
    source->amm(QStringLiteral("id__attr"), QStringLiteral("7"));
    // This is 2^32 + 1, whose low 32 bits are 1. The target is expected to read 1 after the copy,
    // so the value does not arrive in full width.
    source->amm(QStringLiteral("big"), 4294967297LL);
    source->amm(QStringLiteral("skipme"), true);
    source->amm(QStringLiteral("kind"), QStringLiteral("text"));
    source->amm(QStringLiteral("list"), QStringList{QStringLiteral("x")});
    source->amm(QStringLiteral("child"), named(QStringLiteral("child"), 3), false);
    QSharedPointer<CHIntent> target(new CHIntent(QStringLiteral("dst")));
    target->amm(QStringLiteral("kind"), 1LL);  // other kind: stays
    // Returns true although one member was refused: kind is an integer in the target and text in
    // the source, so the target keeps its 1. Names in the second argument are left out.
    EXPECT_TRUE(source->membersCopy(target, {QStringLiteral("skipme")}));
    bool ok = false;
    // Neither the name ending in __attr nor the active record's h_id is carried over, though
    // neither is in the skip list.
    EXPECT_FALSE(target->hasMember(QStringLiteral("id__attr")));
    EXPECT_FALSE(target->hasMember(QStringLiteral("h_id")));
    EXPECT_FALSE(target->hasMember(QStringLiteral("skipme")));
    EXPECT_EQ(target->gll(QStringLiteral("big"), ok), 1);
    EXPECT_EQ(target->gll(QStringLiteral("kind"), ok), 1);
    EXPECT_EQ(target->gsl(QStringLiteral("list"), ok), QStringList{QStringLiteral("x")});
    QSharedPointer<CHIntent> child = target->gh(QStringLiteral("child"), ok);
    ASSERT_TRUE(child);
    // The child is copied, not shared, and its parent is the target instead of the source.
    EXPECT_NE(child, source->gh(QStringLiteral("child"), ok));
    EXPECT_EQ(child->getParent(), target.data());

    QSharedPointer<CHIntent> onlyBookkeeping(new CHIntent());
    onlyBookkeeping->addDefaultMembers();
    // The result is false when there is nothing to carry over, as with a record holding only its
    // default members, and also when either side is null.
    EXPECT_FALSE(CHIntent::membersCopy(onlyBookkeeping, target, {}));
    EXPECT_FALSE(CHIntent::membersCopy(QSharedPointer<CHIntent>(), target, {}));
    EXPECT_FALSE(source->membersCopy(QSharedPointer<CHIntent>(), {}));
}

TEST(HIntentTree, DeepCopyIsIndependentAndKeepsClasses)
{
    CHIntent parent(QStringLiteral("holder"));
    CHIntent source(QStringLiteral("src"));
    // Sets only the pointer back to the parent; the source is not added as a member of it. The
    // parent is declared first, so it outlives both records that point to it.
    source.setParent(&parent);
    source.enableActiveRecord();
    source.amm(QStringLiteral("name"), QStringLiteral("n"));
    source.addPrimaryKey(QStringLiteral("name"));
    CTestTyped typed;
    typed.amm(QStringLiteral("v"), 1LL);
    source.amm(QStringLiteral("child"), &typed, false);
    // Mixes a typed and a plain record in one list, so the copy has to pick the class for each
    // element.
    source.amm(QStringLiteral("children"), Children{QSharedPointer<CHIntent>(typed.clone()), named(QStringLiteral("g"))},
               false);
    source.amm(QStringLiteral("ints"), QList<long long>{1, 2});

    CHIntent copy(source);
    EXPECT_EQ(copy.getName(), QStringLiteral("src"));
    // The copy takes over the source's parent, whereas its own children are pointed at the copy.
    // Leaving them pointed at the source would tie the two trees together.
    EXPECT_EQ(copy.getParent(), &parent);
    EXPECT_TRUE(copy.isActiveRecord());
    EXPECT_EQ(copy.getPrimaryKey(), QStringList{QStringLiteral("name")});
    bool ok = false;
    QSharedPointer<CHIntent> child = copy.gh(QStringLiteral("child"), ok);
    ASSERT_TRUE(child);
    EXPECT_NE(child, source.gh(QStringLiteral("child"), ok));
    EXPECT_NE(dynamic_cast<CTestTyped*>(child.data()), nullptr);
    EXPECT_EQ(child->getParent(), &copy);
    QSharedPointer<CHIntent> element = copy.ghlAt(QStringLiteral("children"), 0, ok);
    EXPECT_NE(dynamic_cast<CTestTyped*>(element.data()), nullptr);
    EXPECT_EQ(element->getParent(), &copy);
    EXPECT_NE(element, source.ghlAt(QStringLiteral("children"), 0, ok));

    // Changes a child, a list element and a plain list in the copy. The source must still read 1,
    // 1 and a count of 2, which would fail if any of them were shared.
    child->amm(QStringLiteral("v"), 2LL);
    element->amm(QStringLiteral("v"), 3LL);
    copy.append(QStringLiteral("ints"), 3);
    EXPECT_EQ(source.gh(QStringLiteral("child"), ok)->gll(QStringLiteral("v"), ok), 1);
    EXPECT_EQ(source.ghlAt(QStringLiteral("children"), 0, ok)->gll(QStringLiteral("v"), ok), 1);
    EXPECT_EQ(source.lcount(QStringLiteral("ints")), 2);

    // The caller owns what clone and instance return, hence the unique_ptr.
    std::unique_ptr<CHIntent> cloned(typed.clone());
    EXPECT_NE(dynamic_cast<CTestTyped*>(cloned.get()), nullptr);
    EXPECT_EQ(cloned->getName(), QStringLiteral("CTestTyped"));
    std::unique_ptr<CHIntent> fresh(typed.instance());
    // instance starts a new record from the constructor, so the v added to typed is absent, while
    // clone would have kept it.
    EXPECT_FALSE(fresh->hasMember(QStringLiteral("v")));
    std::unique_ptr<CHIntent> generic(source.clone());
    EXPECT_EQ(generic->lcount(QStringLiteral("children")), 2);
}

TEST(HIntentTree, AssignmentReplacesEverything)
{
    CHIntent other(QStringLiteral("anonymous"));
    other.amm(QStringLiteral("a"), 1LL);
    other.amm(QStringLiteral("child"), named(QStringLiteral("child"), 5), false);
    other.enableActiveRecord();

    CTestTyped target;
    target.amm(QStringLiteral("old"), true);
    target.addPrimaryKey(QStringLiteral("old"));
    // Assigning through a base reference runs the CHIntent assignment on a CTestTyped object. The
    // object keeps its C++ class, but its name, members and primary key come from the other
    // record.
    CHIntent& asBase = target;
    asBase = other;
    EXPECT_EQ(target.getName(), QStringLiteral("anonymous"));
    EXPECT_FALSE(target.hasMember(QStringLiteral("old")));
    EXPECT_TRUE(target.isActiveRecord());
    // The old key named a member that is gone; the source has no key, so the target ends with
    // none.
    EXPECT_TRUE(target.getPrimaryKey().isEmpty());
    bool ok = false;
    EXPECT_EQ(target.gll(QStringLiteral("a"), ok), 1);
    // The assigned child must point at its new holder and not at the record it was copied from.
    EXPECT_EQ(target.gh(QStringLiteral("child"), ok)->getParent(), &target);

    // self-assignment and assignment from an own descendant keep the content
    CHIntent& self = target;
    asBase = self;
    EXPECT_EQ(target.gll(QStringLiteral("a"), ok), 1);
    CHIntent nested(QStringLiteral("n"));
    nested.amm(QStringLiteral("inner"), named(QStringLiteral("inner"), 6), false);
    // The right side is a child held by the left side, so the assignment replaces the very members
    // it reads from. The record ends up as its former child, with the name inner and id 6.
    nested = *nested.gh(QStringLiteral("inner"), ok);
    EXPECT_EQ(nested.getName(), QStringLiteral("inner"));
    EXPECT_EQ(nested.gll(QStringLiteral("id"), ok), 6);
}

TEST(HIntentTree, RemoveListElements)
{
    CHIntent r;
    r.amm(QStringLiteral("sl"), QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    r.amm(QStringLiteral("il"), QList<long long>{1});
    r.amm(QStringLiteral("dl"), QList<double>{1.0, 2.0});
    r.amm(QStringLiteral("bl"), QList<bool>{true, false});
    r.amm(QStringLiteral("hl"), Children{named(QStringLiteral("x"), 1), named(QStringLiteral("x"), 2)}, false);
    r.amm(QStringLiteral("s"), QStringLiteral("scalar"));
    bool ok = false;
    // A weak reference does not keep the element alive. Holding a strong handle here would make
    // the release check below fail.
    QWeakPointer<CHIntent> removed = r.ghlAt(QStringLiteral("hl"), 0, ok).toWeakRef();

    // Valid indexes for three elements are 0 to 2, so 3 is one past the end. Both refused calls
    // leave the list at three.
    EXPECT_FALSE(r.lremove(QStringLiteral("sl"), 3));
    EXPECT_FALSE(r.lremove(QStringLiteral("sl"), -1));
    EXPECT_EQ(r.lcount(QStringLiteral("sl")), 3);
    EXPECT_TRUE(r.lremove(QStringLiteral("sl"), 1));
    EXPECT_EQ(r.gsl(QStringLiteral("sl"), ok), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_TRUE(r.lremove(QStringLiteral("il"), 0));
    EXPECT_EQ(r.lcount(QStringLiteral("il")), 0);
    // Removing the last element leaves an empty list of the same kind, not an absent member, so
    // the count is 0 rather than -1.
    EXPECT_EQ(r.type(QStringLiteral("il")), CHIntent::m_intlist_id);
    EXPECT_TRUE(r.lremove(QStringLiteral("dl"), 1));
    EXPECT_EQ(r.gdl(QStringLiteral("dl"), ok), QList<double>{1.0});
    EXPECT_TRUE(r.lremove(QStringLiteral("bl"), 0));
    EXPECT_EQ(r.gbl(QStringLiteral("bl"), ok), QList<bool>{false});
    EXPECT_TRUE(r.lremove(QStringLiteral("hl"), 0));
    EXPECT_TRUE(removed.isNull());  // released, nothing else held it
    // Later elements move down, so the record with id 2 is now found at index 0.
    EXPECT_EQ(r.ghlAt(QStringLiteral("hl"), 0, ok)->gll(QStringLiteral("id"), ok), 2);
    // Removal works on lists only: a scalar is refused even at index 0, as is an unknown name.
    EXPECT_FALSE(r.lremove(QStringLiteral("s"), 0));
    EXPECT_FALSE(r.lremove(QStringLiteral("absent"), 0));
}

}  // namespace
