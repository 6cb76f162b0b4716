// Header of a configuration block: the same 40 bytes lead every block, the
// base body and the camera bodies alike, so that a host can tell a block of
// another model or a damaged one before anything is applied.
#pragma once

#include <cstdint>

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

}  // namespace zq
