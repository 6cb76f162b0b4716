// Signal and window operations of the base device class.
// Placeholder bodies until the signal and window model lands: signals are
// refused and the windows report their raw records.
#include "core/zq5xxclass.h"

namespace zq {

bool TZq5xxDevice::CheckSignalFields(const TTvSignal&, std::int32_t) { return false; }
bool TZq5xxDevice::SetInSignal(const TTvSignal&) { return false; }
bool TZq5xxDevice::SetOutSignal(const TTvSignal&) { return false; }

float TZq5xxDevice::FreqPixel() { return 0.0f; }
float TZq5xxDevice::FreqPixelOut() { return 0.0f; }
float TZq5xxDevice::TimeFrame() { return static_cast<float>(FTimeFrame); }
float TZq5xxDevice::TimeFrameOut() { return static_cast<float>(FTimeFrameOut); }
float TZq5xxDevice::FreqFrame() { return 0.0f; }
float TZq5xxDevice::FreqFrameOut() { return 0.0f; }

void TZq5xxDevice::SetLeft(std::int32_t) {}
std::int32_t TZq5xxDevice::Left() { return InWindow.Left; }
std::int32_t TZq5xxDevice::LeftMin() { return InLimits.LeftMin; }
std::int32_t TZq5xxDevice::LeftMax() { return InLimits.LeftMax; }
void TZq5xxDevice::SetTop(std::int32_t) {}
std::int32_t TZq5xxDevice::Top() { return InWindow.Top; }
std::int32_t TZq5xxDevice::TopMin() { return InLimits.TopMin; }
std::int32_t TZq5xxDevice::TopMax() { return InLimits.TopMax; }
void TZq5xxDevice::SetWidth(std::int32_t) {}
std::int32_t TZq5xxDevice::Width() { return InWindow.Width; }
std::int32_t TZq5xxDevice::WidthMin() { return InLimits.WidthMin; }
std::int32_t TZq5xxDevice::WidthMax() { return InLimits.WidthMax; }
void TZq5xxDevice::SetHeight(std::int32_t) {}
std::int32_t TZq5xxDevice::Height() { return InWindow.Height; }
std::int32_t TZq5xxDevice::HeightMin() { return InLimits.HeightMin; }
std::int32_t TZq5xxDevice::HeightMax() { return InLimits.HeightMax; }
void TZq5xxDevice::SetLenLine(std::int32_t) {}
std::int32_t TZq5xxDevice::LenLine() { return InWindow.LenLine; }
std::int32_t TZq5xxDevice::LenLineMin() { return 0; }
std::int32_t TZq5xxDevice::LenLineMax() { return LenLineBandMax; }

void TZq5xxDevice::SetLeftOut(std::int32_t) {}
std::int32_t TZq5xxDevice::LeftOut() { return OutWindow.Left; }
std::int32_t TZq5xxDevice::LeftMinOut() { return OutLimits.LeftMin; }
std::int32_t TZq5xxDevice::LeftMaxOut() { return OutLimits.LeftMax; }
void TZq5xxDevice::SetTopOut(std::int32_t) {}
std::int32_t TZq5xxDevice::TopOut() { return OutWindow.Top; }
std::int32_t TZq5xxDevice::TopMinOut() { return OutLimits.TopMin; }
std::int32_t TZq5xxDevice::TopMaxOut() { return OutLimits.TopMax; }
void TZq5xxDevice::SetWidthOut(std::int32_t) {}
std::int32_t TZq5xxDevice::WidthOut() { return OutWindow.Width; }
std::int32_t TZq5xxDevice::WidthMinOut() { return OutLimits.WidthMin; }
std::int32_t TZq5xxDevice::WidthMaxOut() { return OutLimits.WidthMax; }
void TZq5xxDevice::SetHeightOut(std::int32_t) {}
std::int32_t TZq5xxDevice::HeightOut() { return OutWindow.Height; }
std::int32_t TZq5xxDevice::HeightMinOut() { return OutLimits.HeightMin; }
std::int32_t TZq5xxDevice::HeightMaxOut() { return OutLimits.HeightMax; }
void TZq5xxDevice::SetLenLineOut(std::int32_t) {}
std::int32_t TZq5xxDevice::LenLineOut() { return OutWindow.LenLine; }
std::int32_t TZq5xxDevice::LenLineMinOut() { return 0; }
std::int32_t TZq5xxDevice::LenLineMaxOut() { return LenLineBandMaxOut; }

void TZq5xxDevice::SetLeftStb(std::int32_t) {}
std::int32_t TZq5xxDevice::LeftStb() { return StbWindow.Left; }
std::int32_t TZq5xxDevice::LeftMinStb() { return StbLimits.LeftMin; }
std::int32_t TZq5xxDevice::LeftMaxStb() { return StbLimits.LeftMax; }
void TZq5xxDevice::SetTopStb(std::int32_t) {}
std::int32_t TZq5xxDevice::TopStb() { return StbWindow.Top; }
std::int32_t TZq5xxDevice::TopMinStb() { return StbLimits.TopMin; }
std::int32_t TZq5xxDevice::TopMaxStb() { return StbLimits.TopMax; }
void TZq5xxDevice::SetWidthStb(std::int32_t) {}
std::int32_t TZq5xxDevice::WidthStb() { return StbWindow.Width; }
std::int32_t TZq5xxDevice::WidthMinStb() { return StbLimits.WidthMin; }
std::int32_t TZq5xxDevice::WidthMaxStb() { return StbLimits.WidthMax; }
void TZq5xxDevice::SetHeightStb(std::int32_t) {}
std::int32_t TZq5xxDevice::HeightStb() { return StbWindow.Height; }
std::int32_t TZq5xxDevice::HeightMinStb() { return StbLimits.HeightMin; }
std::int32_t TZq5xxDevice::HeightMaxStb() { return StbLimits.HeightMax; }

void TZq5xxDevice::GetInSignal(TTvSignal* Dest) const {
  if (Dest != nullptr) *Dest = InSignal;
}
void TZq5xxDevice::GetOutSignal(TTvSignal* Dest) const {
  if (Dest != nullptr) *Dest = OutSignal;
}
double TZq5xxDevice::InScale() const { return 1.0; }
double TZq5xxDevice::OutScale() const { return 1.0; }
void TZq5xxDevice::WinToCentre() {}
void TZq5xxDevice::WinStbToCentre() {}
void TZq5xxDevice::WinOutToCentre() {}

}  // namespace zq
