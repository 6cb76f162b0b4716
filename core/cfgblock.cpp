/*
 * Writes and checks the header that leads a configuration block, with the checksum taken over the
 * BodySize bytes that follow kCfgHeaderSize.
 */
#include "core/cfgblock.h"

#include <cstring>

#include "core/zq5xxunit.h"

namespace zq {

void BuildCfgHeader(void* Block, std::int32_t Model, std::int32_t Revision, std::uint32_t BodySize) {
  if (Block == nullptr) return;
  auto* bytes = static_cast<std::uint8_t*>(Block);
  // Value-initialised, so the fields not set below, such as the reserved bytes, are written as
  // zeros.
  TCfgHeader h{};
  std::memcpy(h.Magic, kCfgMagic, sizeof h.Magic);
  h.Model = Model;
  h.Revision = Revision;
  h.Checksum = CfgChecksum(BodySize, bytes + kCfgHeaderSize);
  h.BodySize = BodySize;
  h.HeaderSize = kCfgHeaderSize;
  // The header is built in a local and copied bytewise, so Block need not be aligned.
  std::memcpy(bytes, &h, sizeof h);
}

bool CheckCfgHeader(const void* Block, std::int32_t Model, std::int32_t Revision, std::uint32_t BodySize) {
  if (Block == nullptr) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(Block);
  TCfgHeader h;
  std::memcpy(&h, bytes, sizeof h);
  // The body is only read once the header vouches for its size.
  return std::memcmp(h.Magic, kCfgMagic, sizeof h.Magic) == 0 && h.Model == Model && h.Revision == Revision &&
         h.BodySize == BodySize && h.Checksum == CfgChecksum(BodySize, bytes + kCfgHeaderSize);
}

}  // namespace zq
