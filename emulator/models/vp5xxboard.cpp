/*
 * Registers the five 5xx board kinds, each with its own PCI identity, buffer size and reference
 * clock, and builds their model on the common video-processor board. The constructor gives the
 * frame path a level source that reads the amplifier's brightness and contrast registers at each
 * frame. On a line-scan model whose register 0x84 holds 0, the ended status and the free line
 * period come from the bank bits of 0x3C and the camera's line period. A capture DMA list starts
 * only after a frame program has marked its channel.
 */
#include "emulator/models/vp5xxboard.h"

#include <vector>

#include "core/kernelprog.h"
#include "emulator/boardkinds.h"
#include "emulator/models/capture.h"

namespace zq::emu {

namespace {

constexpr std::uint32_t k2MB = 2097152;
constexpr std::uint32_t k4MB = 4194304;
constexpr std::uint16_t kVendor = 0x5A51;
constexpr std::uint32_t kRegInputControl = 0x3C;
// Selects bits 0-1 of 0x3C for the status bits; bit 2 of the bank number is not reported.
constexpr std::uint32_t kBankBits = 3;  // the banks status bits 0-1 can name
// Upper bound of the lineperiod switch: one second in ns.
constexpr std::uint32_t kMaxCameraLineNs = 1000000000;

// Each kind has two driver buffers of bufferSize bytes; the factory lambda captures the values by
// copy, so every board built from the kind gets its own model.
BoardKind Kind(const char* kernelName, std::uint16_t device, std::uint8_t revision, std::uint32_t bufferSize,
               double ticksPerMs, bool lineScan = false) {
  BoardConfig config;
  config.bufferCount = 2;
  config.bufferSize = bufferSize;
  config.vendorId = kVendor;
  config.deviceId = device;
  config.revision = revision;
  return {kernelName, config,
          [bufferSize, ticksPerMs, lineScan](const std::shared_ptr<Board>&) {
            return std::make_shared<Vp5xxBoardModel>(bufferSize, ticksPerMs, lineScan);
          },
          25.0,
          {}};
}

// The bools exist only so registration runs during static initialisation; only the 563 passes
// lineScan true.
const bool kRegistered563 =
    RegisterBoardKind(Kind("ZQ563VP", 0x0563, 2, k2MB, Vp5xxBoardModel::kTicksPerMs14745, true));
const bool kRegistered519 = RegisterBoardKind(Kind("ZQ519VP", 0x0519, 1, k4MB, Vp5xxBoardModel::kTicksPerMs59));
const bool kRegistered512 = RegisterBoardKind(Kind("ZQ512VP", 0x0512, 2, k2MB, Vp5xxBoardModel::kTicksPerMs59));
const bool kRegistered517 = RegisterBoardKind(Kind("ZQ517VP", 0x0517, 0, k2MB, Vp5xxBoardModel::kTicksPerMs14745));
const bool kRegistered514 = RegisterBoardKind(Kind("ZQ514VP", 0x0514, 0, k2MB, Vp5xxBoardModel::kTicksPerMs59));

}  // namespace

Vp5xxBoardModel::Vp5xxBoardModel(std::uint32_t bankBytes, double referenceTicksPerMs, bool lineScan)
    : VideoProcessorModel(VideoProcessorParams{bankBytes, kRegLineTicks, referenceTicksPerMs}, 0), lineScan_(lineScan) {
  // The lambda shares ownership of input_, so the source keeps the scene alive, and it picks the
  // brightness register again on every frame from the board's PCI identity.
  SetLevelSource([input = std::shared_ptr<const VideoInput>(input_)](Board& board) {
    return input->Samples(board.LoadReg(BrightnessReg(board)), board.LoadReg(kRegContrast));
  });
}

std::uint32_t Vp5xxBoardModel::BrightnessReg(const Board& board) {
  constexpr std::size_t kDeviceId = 2;
  constexpr std::size_t kRevisionId = 8;
  constexpr std::uint16_t kDevice563 = 0x0563;
  const std::vector<std::uint8_t> pci = board.PciConfig();
  // A PCI config too short to hold the revision byte (offset 8) falls back to 0x48.
  if (pci.size() <= kRevisionId) return kRegBrightness;
  // Device ID is little-endian in bytes 2-3; e.g. device 0x0563 revision 1 gives 0x98, revision 2
  // gives 0x48.
  const auto device = static_cast<std::uint16_t>(pci[kDeviceId] | pci[kDeviceId + 1] << 8);
  return device == kDevice563 && pci[kRevisionId] < 2 ? kRegBrightnessRev1 : kRegBrightness;
}

bool Vp5xxBoardModel::LineScanning(const Board& board) const {
  // Line scanning needs both a line-scan model and 0 in register 0x84.
  return lineScan_ && board.LoadReg(kRegLineTicks) == 0;
}

std::uint32_t Vp5xxBoardModel::EndedStatus(const Board& board) const {
  if (!LineScanning(board)) return VideoProcessorModel::EndedStatus(board);
  // E.g. 0x3C holding 5 (bank 5) reads as 1 in status bits 0-1.
  return board.LoadReg(kRegInputControl) & kBankBits;
}

double Vp5xxBoardModel::FreeLinePeriodNs(const Board& board) const {
  // Returning 0 when not line scanning keeps the frame period as it is.
  return LineScanning(board) ? static_cast<double>(cameraLineNs_) : 0.0;
}

void Vp5xxBoardModel::SetLinePeriodNs(std::uint32_t ns) {
  // Taken before locking mu_, because Attached locks mu_ itself and std::mutex is not recursive.
  std::shared_ptr<Board> board = Attached();
  std::lock_guard lk(mu_);
  cameraLineNs_ = ns;
  // FollowPeriod needs mu_ held; without a board or with a fixed period only the value is stored.
  if (board && FollowsTiming()) FollowPeriod(*board);
}

std::string Vp5xxBoardModel::FamilySwitch(Board& board, const std::string& key, const std::string& value) {
  if (key != "lineperiod") return VideoProcessorModel::FamilySwitch(board, key, value);
  std::uint64_t ns = 0;
  // Rejects text that is not a number, values above 1e9 and 0; e.g. lineperiod=500000 gives 500 us
  // lines.
  if (!ParseOptionNumber(value, kMaxCameraLineNs, &ns) || ns == 0) return "lineperiod must be a number of ns";
  SetLinePeriodNs(static_cast<std::uint32_t>(ns));
  return {};
}

DmaStart Vp5xxBoardModel::StartDmaList(Board& board, std::uint32_t channel) {
  if (channel == kCaptureDmaChannel) {
    // A capture list armed without a frame program's mark is skipped; clearing the mark makes the
    // next start wait for the next marked frame.
    if (board.Var(DmaMarkVar(channel)) != ChannelMark) return DmaStart::Skipped;
    board.SetVar(DmaMarkVar(channel), 0);
  }
  return VideoProcessorModel::StartDmaList(board, channel);
}

}  // namespace zq::emu
