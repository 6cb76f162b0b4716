// The boards' own configuration blocks and setters, as hosts and stored
// files hand them over: a six-channel camera device and a 589 device (not
// opened). Input: a mode byte (bit 0 rebuilds a valid header over the body,
// so that most inputs reach the boards' own checks; bit 1 picks the board),
// the block, then setter calls of five bytes each (which setter, its value).
//
// Checked: a refused block changes nothing of what GetCfg reports; whatever
// the setters did, the device's own block is accepted back, and once taken
// it reports the same block again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera/zq6400x6.h"
#include "core/cfgblock.h"
#include "fuzz/fuzzinput.h"
#include "vp587/vp587device.h"
#include "vp587/vp587traits.h"

namespace {

using namespace zq;
using zq::fuzz::TInput;

std::vector<std::uint8_t> GetCfgOf(TZq5xxDevice& dev) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(dev.GetCfgBlockSize()));
  dev.GetCfg(b.data());
  return b;
}

// The setters both families have, then the camera's own.
void CallSetter(TZq5xxDevice& dev, TZqxxxDcDevice* camera, std::uint8_t which, TInput& in) {
  const std::int32_t v = in.Int();
  switch (which % 24) {
    case 0: dev.SetBrightness(v); break;
    case 1: dev.SetContrast(v); break;
    case 2: dev.SetAccumMode(static_cast<std::uint8_t>(v)); break;
    case 3: dev.SetAccumModeStb(static_cast<std::uint8_t>(v)); break;
    case 4: dev.SetDspOperation(static_cast<std::uint8_t>(v)); break;
    case 5: dev.SetDspLevel(v); break;
    case 6: dev.SetMirrorMode(static_cast<std::uint8_t>(v)); break;
    case 7: dev.SetFieldsShowMode(v); break;
    case 8: dev.SetADCBits(v); break;
    case 9: dev.SetImageBits(v); break;
    case 10: dev.SetVideoIn(v); break;
    case 11: dev.SetAccumMethod(v); break;
    case 12: dev.SetCaptureRange(v); break;
    case 13: dev.SetExternalSyncMode(v); break;
    case 14: dev.SetFilterMode(v); break;
    case 15: dev.SetContrastMul(v); break;
    case 16: if (camera) camera->SetGainX(v); break;
    case 17: if (camera) camera->SetOffsetY(v); break;
    case 18: if (camera) camera->SetShutter(static_cast<float>(v) / 65536.0f); break;
    case 19: if (camera) camera->SetThresholds(v, in.Int()); break;
    case 20: if (camera) camera->SetTestMode(v); break;
    case 21: if (camera) camera->SetFrameFactor(v); break;
    case 22: if (camera) camera->SetMarkerPos(v, in.Int(), in.Int()); break;
    default: if (camera) camera->SetLensMode(v); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TInput in(data, size);
  const std::uint8_t mode = in.Byte();
  std::unique_ptr<TZq5xxDevice> dev;
  TZqxxxDcDevice* camera = nullptr;
  if (mode & 2) {
    auto cam = std::make_unique<TZq6400Device>(kZq6400MultiBuild);
    camera = cam.get();
    dev = std::move(cam);
  } else {
    dev.reset(vp587::CreateDevice(vp587::kZq589vp));
  }
  // As Open leaves it; the block's header names the board's model.
  if (dev->Traits != nullptr && dev->Traits->Template != nullptr) dev->DeviceInfo = *dev->Traits->Template;
  // The exact size lets AddressSanitizer catch a read past the block.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(dev->GetCfgBlockSize()));
  in.Bytes(block.data(), block.size());
  if (mode & 1)
    BuildCfgHeader(block.data(), dev->DeviceInfo.Model, dev->DeviceInfo.Revision,
                   static_cast<std::uint32_t>(block.size()) - kCfgHeaderSize);

  // The first GetCfg of a board that was never opened stores its settings
  // into the record once.
  GetCfgOf(*dev);
  const std::vector<std::uint8_t> before = GetCfgOf(*dev);
  if (!dev->SetCfg(block.data())) Require(GetCfgOf(*dev) == before);
  while (!in.Empty()) CallSetter(*dev, camera, in.Byte(), in);
  const std::vector<std::uint8_t> own = GetCfgOf(*dev);
  Require(dev->SetCfg(own.data()));
  // Taking a block may bring settings into the board's limits once; the
  // block of the settings taken is then taken as it is.
  const std::vector<std::uint8_t> settled = GetCfgOf(*dev);
  Require(dev->SetCfg(settled.data()));
  Require(GetCfgOf(*dev) == settled);
  return 0;
}
