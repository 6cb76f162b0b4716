// The 587/589 libraries, which the tests that go through the builds' records
// load by each record's library name. Written out here so that a test
// program including this depends on them (tests/CMakeLists.txt), and checked
// against the records (vp587_library_test).
#pragma once

namespace zq::test {

inline constexpr const char* kVp587Libraries[] = {"zq587vp_Clock", "zq587k30",         "zq587vp_Clock16",
                                                  "zq589vp",       "zq589vp_Clock16",  "zq589vp_Clock"};

}  // namespace zq::test
