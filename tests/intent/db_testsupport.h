// Record classes and a fixture shared by the database tests: a tree of
// three persisted classes (node -> leaf -> tiny) registered before main, a
// sandbox database per test, and direct reads of the file.
#pragma once

#include "intent/db/dbconnection.h"
#include "intent/db/dbconnectionpool.h"
#include "intent/db/dbstatement.h"
#include "intent/hintent.h"
#include "tests/support/sandbox.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

// note (STRING)
class CDbTestTiny : public CHIntentInheritor {
public:
    CDbTestTiny();
    CDbTestTiny* clone() const override { return new CDbTestTiny(*this); }
    CDbTestTiny* instance() const override { return new CDbTestTiny(); }
};

// name (STRING), value (LONGLONG), sub (a CDbTestTiny)
class CDbTestLeaf : public CHIntentInheritor {
public:
    CDbTestLeaf();
    CDbTestLeaf* clone() const override { return new CDbTestLeaf(*this); }
    CDbTestLeaf* instance() const override { return new CDbTestLeaf(); }
};

// title, flag, ratio, tags, nums, dbls, bools, child (a CDbTestLeaf), items (list of CDbTestLeaf)
class CDbTestNode : public CHIntentInheritor {
public:
    CDbTestNode();
    CDbTestNode* clone() const override { return new CDbTestNode(*this); }
    CDbTestNode* instance() const override { return new CDbTestNode(); }
};

// A leaf with its values and its tiny child's note.
QSharedPointer<CHIntent> makeLeaf(const QString& name, long long value, const QString& note);

class DbTest : public oxutest::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Rows of a table read on a connection of its own.
    int rows(const QString& table);
    // The first column of the first row of a statement, as text ("" when none).
    QString scalar(const QString& sql);
    // Runs a statement on a connection of its own.
    bool exec(const QString& sql);

    QString dbFile;
};
