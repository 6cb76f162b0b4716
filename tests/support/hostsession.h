// What a test of a board library as a host uses it starts and ends with:
// the emulator emptied and on the manual clock, a copy of the library loaded
// from a folder of its own (tests/support/library.h); at the end the device
// table emptied, the library unloaded, the boards unplugged, and no anomaly
// of the driver or the boards on the way (emulator/README.md).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "emulator/emulator.h"
#include "platform/platform.h"
#include "tests/support/library.h"

namespace zq::test {

class HostSession {
 public:
  // A library of the build's libraries folder.
  explicit HostSession(const std::string& library) {
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
    lib_ = std::make_unique<LibraryInFolder>(ZQ_LIB_DIR, library);
    anomalies_ = emu::TotalAnomalies();
  }
  // The test stops the frames of its boards first.
  ~HostSession() {
    EmptyDeviceTable(lib_->Lib());
    lib_.reset();
    emu::UnplugAll();
    EXPECT_EQ(emu::TotalAnomalies() - anomalies_, 0u);
    platform::testing::UseManualClock(false);
  }
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  const Library& Lib() const { return lib_->Lib(); }
  const std::filesystem::path& Folder() const { return lib_->Folder(); }

 private:
  std::unique_ptr<LibraryInFolder> lib_;
  std::uint64_t anomalies_ = 0;
};

}  // namespace zq::test
