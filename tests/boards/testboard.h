// Small boards for the tests: they open their kernel device the way the real
// boards do, so the export layer can be tested end to end on the emulator.
// One board per family; both share the open and close sequence below.
#pragma once

#include "core/zq5xxclass.h"

namespace zq::testboard {

constexpr const char* kKernelName = "ZQTEST";
constexpr const char* kListedName = "ZQTest";

// The sequence every test board runs, on any device class: the driver object
// and the interrupt thread at construction, then Open and Close of the
// emulated board (mapping, event, thread), and the teardown.
void InitBoard(TZq5xxDevice& Dev);
TOpenResult OpenBoard(TZq5xxDevice& Dev, const char* Name);
void CloseBoard(TZq5xxDevice& Dev);
void DoneBoard(TZq5xxDevice& Dev);

// The signal limits both test boards declare at Open: a PAL-like input and a
// narrower output, so that a record can fit one side and not the other.
void FillSignalLimits(TDeviceInfo& Info);

// The video-processor family's test board: the base device and nothing else.
class TZqTestDevice : public TZq5xxDevice {
 public:
  TZqTestDevice() { InitBoard(*this); }
  ~TZqTestDevice() override { DoneBoard(*this); }
  TOpenResult Open(const char* Name, const char* /*Param*/) override { return OpenBoard(*this, Name); }
  void Close() override { CloseBoard(*this); }
};

}  // namespace zq::testboard
