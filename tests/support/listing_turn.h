// The tests' hold of the machine-wide listing turn (sim/fakepux/listing_turn.h):
// shared while a test runs look-alikes of the engine's service of its own,
// exclusive while it reads the whole machine's process listing. Released with
// the object.
#pragma once

#include "sim/fakepux/listing_turn.h"

namespace oxutest {

class ListingTurn {
public:
    enum class Kind { RunsEngineLookAlikes, ReadsTheWholeListing };

    explicit ListingTurn(Kind kind) : m_fd(listingturn::take(kind == Kind::ReadsTheWholeListing, false)) {}
    ~ListingTurn()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ListingTurn(const ListingTurn&) = delete;
    ListingTurn& operator=(const ListingTurn&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

}  // namespace oxutest
