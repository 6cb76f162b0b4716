/*
 * Fills the table of DSP operation names when the library loads. Each index's text comes from the
 * module's string resources where the platform keeps them, else from the built-in list in
 * dspnames.inc. The text is converted from UTF-8 to code page 1251, then copied into its row, cut
 * to fit.
 */
#include "core/dspnames.h"

#include <cstdint>
#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace zq {

char DspOperationNames[kDspOperationCount][kDspNameBytes];

namespace {

// The built-in copy of the texts, for systems whose modules keep no string
// resources.
constexpr const char* kDspNameTexts[kDspOperationCount] = {
#define ZQ_DSP_NAME(id, text) text,
#include "core/dspnames.inc"
#undef ZQ_DSP_NAME
};

constexpr int kDspNameIds[] = {
#define ZQ_DSP_NAME(id, text) id,
#include "core/dspnames.inc"
#undef ZQ_DSP_NAME
};

constexpr bool IdsFollowOn() {
  for (int i = 0; i < kDspOperationCount; ++i) {
    if (kDspNameIds[i] != kDspNameFirstId + i) return false;
  }
  return true;
}
// Makes dspnames.inc list exactly one entry per operation, with ids running on from
// kDspNameFirstId, so index i and id kDspNameFirstId + i name the same text.
static_assert(sizeof kDspNameIds / sizeof kDspNameIds[0] == kDspOperationCount && IdsFollowOn(),
              "one name per operation code, at consecutive string ids");

}  // namespace

std::string Utf8ToCp1251(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    int extra = 0;
    // The lead byte gives the sequence length: 110xxxxx takes one continuation byte, 1110xxxx two,
    // and anything else three.
    if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else {
      cp = c & 0x07;
      extra = 3;
    }
    ++i;
    for (int k = 0; k < extra && i < text.size(); ++k, ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(text[i]) & 0x3F);
    // U+0410 to U+044F map in order onto 0xC0 to 0xFF, so U+0416 becomes 0xC6; U+0401 and U+0451
    // have their own bytes, and every other character becomes '?'.
    if (cp >= 0x410 && cp <= 0x44F) {
      out.push_back(static_cast<char>(0xC0 + (cp - 0x410)));
    } else if (cp == 0x401) {
      out.push_back(static_cast<char>(0xA8));
    } else if (cp == 0x451) {
      out.push_back(static_cast<char>(0xB8));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

std::string LoadResourceString(int id) {
  const int index = id - kDspNameFirstId;
  if (index < 0 || index >= kDspOperationCount) return {};
  if constexpr (platform::kModuleStringResources) {
    std::string text;
    if (!platform::LoadStringResource(static_cast<std::uint32_t>(id), text)) return {};
    return Utf8ToCp1251(text);
  }
  return Utf8ToCp1251(kDspNameTexts[index]);
}

void LoadDspOperationNames() {
  for (int i = 0; i < kDspOperationCount; ++i) {
    const std::string text = LoadResourceString(kDspNameFirstId + i);
    // Texts of 64 bytes or more are cut to 63, so the NUL always fits in the row.
    const std::size_t len = std::min<std::size_t>(text.size(), kDspNameBytes - 1);
    std::memcpy(DspOperationNames[i], text.data(), len);
    DspOperationNames[i][len] = 0;
  }
}

void FreeDspOperationNames() { std::memset(DspOperationNames, 0, sizeof DspOperationNames); }

}  // namespace zq
