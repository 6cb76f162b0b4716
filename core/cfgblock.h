// Header of a configuration block: the same 40 bytes lead every block, the
// base body and the camera bodies alike, so that a host can tell a block of
// another model or a damaged one before anything is applied.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/zq5xxtypes.h"

namespace zq {

// Writes the header of a block whose BodySize body bytes already sit at
// Block + kCfgHeaderSize (the checksum covers them). Nil is ignored.
void BuildCfgHeader(void* Block, std::int32_t Model, std::int32_t Revision, std::uint32_t BodySize);

// True when Block is a block of this model and revision with a body of
// exactly BodySize bytes whose checksum matches. The header-size word and the
// reserved bytes are not compared: stored blocks may carry anything there.
// Block may be unaligned; nil is refused.
bool CheckCfgHeader(const void* Block, std::int32_t Model, std::int32_t Revision, std::uint32_t BodySize);

// --- Configuration blocks of a settings record --------------------------------
// The block is the common header followed by the record's bytes as they are.

template <class TRecord>
constexpr std::uint32_t kCfgBlockSizeOf = kCfgHeaderSize + static_cast<std::uint32_t>(sizeof(TRecord));

// Writes the block of Rec for a device of this model and revision to Dest
// (kCfgBlockSizeOf<TRecord> bytes). Nil is ignored.
template <class TRecord>
void WriteCfgBlock(void* Dest, const TRecord& Rec, const TDeviceInfo& Info) {
  if (Dest == nullptr) return;
  auto* bytes = static_cast<std::uint8_t*>(Dest);
  std::memcpy(bytes + kCfgHeaderSize, &Rec, sizeof Rec);
  BuildCfgHeader(bytes, Info.Model, Info.Revision, sizeof Rec);
}

// Copies the record out of Src when the block is one of this record, model
// and revision with an intact checksum; otherwise false and Rec is untouched.
template <class TRecord>
bool ReadCfgBlock(const void* Src, TRecord& Rec, const TDeviceInfo& Info) {
  if (!CheckCfgHeader(Src, Info.Model, Info.Revision, sizeof(TRecord))) return false;
  std::memcpy(&Rec, static_cast<const std::uint8_t*>(Src) + kCfgHeaderSize, sizeof Rec);
  return true;
}

}  // namespace zq
