// Every test program fails a test in which a worker thread's Stop ran out of
// time (the thread's end never signalled): a Stop that returns only because
// its own limit passed looks, from outside, like one that ended its thread.
#pragma once

#include <cstdint>

namespace zq::test {

// The message of a Stop that ran out of time.
inline constexpr const char* kStopRanOut = "Stop ran out of time: the thread's end was not signalled";

// The running test lets Count Stops run out (a handler that overruns Stop on
// purpose).
void ExpectStopsToRunOut(std::uint64_t count);

}  // namespace zq::test
