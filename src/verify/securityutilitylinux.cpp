// CSecurityUtilityLinux: construction. The operations live in the
// securityutilitylinux_*.cpp files by subject.
#include "src/verify/securityutilitylinux.h"

CSecurityUtilityLinux::CSecurityUtilityLinux() = default;

CSecurityUtilityLinux::~CSecurityUtilityLinux() = default;
