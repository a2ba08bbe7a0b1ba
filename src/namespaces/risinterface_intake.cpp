// CRISInterface: the console request intake. The console's request in
// "ZqServerSettings" is re-read, the requestor decided and an admitted
// request copied into the program's "Settings"; the validator tells whether
// the console record holds only what the program understands.
#include "src/namespaces/risinterface.h"

#include "common/src/constants.h"
#include "src/namespaces/risinterface_p.h"
#include "src/ris/risadapter.h"

using risinterface::oneOf;
using risinterface::same;

bool CRISInterface::checkOSSettingsExists()
{
    initialize(OS_SETTINGS_NS);
    return m_osSettingsNSValid;
}
