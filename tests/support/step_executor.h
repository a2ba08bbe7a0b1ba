// Stands in for an executor that another executor runs as a step (stage,
// reboot, register, verify, clear-staging, ...): counts its runs, notes its
// name in a shared order list when given one, may act on the run (write a
// request state, say), and answers with a fixed result.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace oxutest {

class StepExecutor : public CCommandExecutor {
public:
    StepExecutor(CRISInterface& ris, int answer, QString name = QString(), QStringList* order = nullptr)
        : CCommandExecutor(true, true, ris), answer(answer), name(std::move(name)), order(order)
    {
    }
    int execute() override
    {
        ++runs;
        if (order)
            order->append(name);
        if (action)
            action();
        return answer;
    }
    bool isCommandAllowed() override { return allowed; }

    int answer;
    QString name;
    QStringList* order;
    std::function<void()> action;
    bool allowed = true;
    int runs = 0;
};

}  // namespace oxutest
