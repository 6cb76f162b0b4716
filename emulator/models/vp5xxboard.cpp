#include "emulator/models/vp5xxboard.h"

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
    : VideoProcessorModel(VideoProcessorParams{bankBytes, kRegLineTicks, referenceTicksPerMs}, 0) {}

DmaStart Vp5xxBoardModel::StartDmaList(Board& board, std::uint32_t channel) {
  if (channel == kCaptureDmaChannel) {
    if (board.Var(DmaMarkVar(channel)) != ChannelMark) return DmaStart::Skipped;
    board.SetVar(DmaMarkVar(channel), 0);
  }
  return VideoProcessorModel::StartDmaList(board, channel);
}

}  // namespace zq::emu
