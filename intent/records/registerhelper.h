// Registers one prototype of a record class under a name when it is built;
// a static instance does so before main runs.
#pragma once

#include "intent/hintent.h"

#include <QSharedPointer>
#include <QString>

template <typename T>
class CRegisterHelper {
public:
    explicit CRegisterHelper(QString name) : m_prototype(new T())
    {
        CHIntent::registerClass(name, m_prototype);
    }
    ~CRegisterHelper() { m_prototype.reset(); }
    CRegisterHelper(const CRegisterHelper&) = delete;
    CRegisterHelper& operator=(const CRegisterHelper&) = delete;

private:
    QSharedPointer<CHIntent> m_prototype;
};
