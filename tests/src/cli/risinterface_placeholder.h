// The parser and the command record only keep the namespace interface they are
// given and hand it on; no check reads it. These tests do not have the class
// itself, so they pass this storage under its name. Nothing is ever read or
// written through the reference: a parser or command built with it must not
// be handed to code that uses the interface.
#pragma once

class CRISInterface;

namespace oxutest {

inline CRISInterface& placeholderRISInterface()
{
    alignas(void*) static unsigned char storage[sizeof(void*)];
    return *reinterpret_cast<CRISInterface*>(storage);
}

}  // namespace oxutest
