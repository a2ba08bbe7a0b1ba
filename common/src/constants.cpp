// The one definition of the program's named texts (constants.h).
#define OXU_CONSTANTS_DEFINE
#include "common/src/constants.h"
