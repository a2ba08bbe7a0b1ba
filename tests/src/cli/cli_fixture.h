// A real namespace interface for the command-line tests. Building the adapter
// and the interface makes no processor call, and the parser and the executors
// these tests run never reach it.
#pragma once

#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"

#include <QCoreApplication>

namespace oxutest {

inline CRISInterface& cliRISInterface()
{
    // Kept for the whole run: the parser and commands hold the reference.
    static CRISAdapter* adapter = new CRISAdapter(QCoreApplication::applicationDirPath(), false, true);
    static CRISInterface* risInterface = new CRISInterface(*adapter, false);
    return *risInterface;
}

}  // namespace oxutest
