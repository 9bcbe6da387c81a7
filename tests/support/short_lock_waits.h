// Lock time-outs cut short for a test that waits one out: each second of a named lock's or a
// rebuild lock's time-out lasts 100 ms (the simulator's "lock_second_ms", read by every process
// of the tree). Tests that prove the real length leave it at its default.
#pragma once

#include "korv/simctl.h"

namespace korvtest {

constexpr long kShortLockSecondMs = 100;

class ShortLockWaits {
public:
    ShortLockWaits() { korvsim::ctl::set_lock_second_ms(kShortLockSecondMs); }
    ~ShortLockWaits() { korvsim::ctl::set_lock_second_ms(0); }
    ShortLockWaits(const ShortLockWaits &) = delete;
    ShortLockWaits &operator=(const ShortLockWaits &) = delete;
};

}  // namespace korvtest
