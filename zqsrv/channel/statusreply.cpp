/*
 * Turns two bytes of a status reply into a generation number, without any state.
 */
#include "zqsrv/channel/statusreply.h"

namespace zqsrv {

int DecodeStatusGeneration(uint8_t kind, uint8_t generationByte)
{
    if (kind <= 3)
        return 1;
    if (kind == 4)
        return 2;
    if (kind == 5)
        return 3;
    return generationByte != 0 ? generationByte : 3;
}

}  // namespace zqsrv
