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

BoardKind Kind(const char* kernelName, std::uint16_t device, std::uint8_t revision, std::uint32_t bufferSize,
               double ticksPerMs) {
  BoardConfig config;
  config.bufferCount = 2;
  config.bufferSize = bufferSize;
  config.vendorId = kVendor;
  config.deviceId = device;
  config.revision = revision;
  return {kernelName, config,
          [bufferSize, ticksPerMs](const std::shared_ptr<Board>&) {
            return std::make_shared<Vp5xxBoardModel>(bufferSize, ticksPerMs);
          },
          25.0,
          {}};
}

const bool kRegistered563 = RegisterBoardKind(Kind("ZQ563VP", 0x0563, 2, k2MB, Vp5xxBoardModel::kTicksPerMs14745));
const bool kRegistered519 = RegisterBoardKind(Kind("ZQ519VP", 0x0519, 1, k4MB, Vp5xxBoardModel::kTicksPerMs59));
const bool kRegistered512 = RegisterBoardKind(Kind("ZQ512VP", 0x0512, 2, k2MB, Vp5xxBoardModel::kTicksPerMs59));
const bool kRegistered517 = RegisterBoardKind(Kind("ZQ517VP", 0x0517, 0, k2MB, Vp5xxBoardModel::kTicksPerMs14745));
const bool kRegistered514 = RegisterBoardKind(Kind("ZQ514VP", 0x0514, 0, k2MB, Vp5xxBoardModel::kTicksPerMs59));

}  // namespace

Vp5xxBoardModel::Vp5xxBoardModel(std::uint32_t bankBytes, double referenceTicksPerMs)
    : VideoProcessorModel(VideoProcessorParams{bankBytes, kRegLineTicks, referenceTicksPerMs}, 0) {
  SetLevelSource([input = std::shared_ptr<const VideoInput>(input_)](Board& board) {
    return input->Samples(board.LoadReg(BrightnessReg(board)), board.LoadReg(kRegContrast));
  });
}

std::uint32_t Vp5xxBoardModel::BrightnessReg(const Board& board) {
  constexpr std::size_t kDeviceId = 2;
  constexpr std::size_t kRevisionId = 8;
  constexpr std::uint16_t kDevice563 = 0x0563;
  const std::vector<std::uint8_t> pci = board.PciConfig();
  if (pci.size() <= kRevisionId) return kRegBrightness;
  const auto device = static_cast<std::uint16_t>(pci[kDeviceId] | pci[kDeviceId + 1] << 8);
  return device == kDevice563 && pci[kRevisionId] < 2 ? kRegBrightnessRev1 : kRegBrightness;
}

DmaStart Vp5xxBoardModel::StartDmaList(Board& board, std::uint32_t channel) {
  if (channel == kCaptureDmaChannel) {
    if (board.Var(DmaMarkVar(channel)) != ChannelMark) return DmaStart::Skipped;
    board.SetVar(DmaMarkVar(channel), 0);
  }
  return VideoProcessorModel::StartDmaList(board, channel);
}

}  // namespace zq::emu
