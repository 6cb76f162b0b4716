// A small board for the tests: it opens its kernel device the way the real
// boards do, so the export layer can be tested end to end on the emulator.
#pragma once

#include "core/zq5xxclass.h"

namespace zq::testboard {

constexpr const char* kKernelName = "ZQTEST";
constexpr const char* kListedName = "ZQTest";

class TZqTestDevice : public TZq5xxDevice {
 public:
  TZqTestDevice();
  ~TZqTestDevice() override;
  TOpenResult Open(const char* Name, const char* Param) override;
  void Close() override;
};

}  // namespace zq::testboard
