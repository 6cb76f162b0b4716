// Names made against the settings files' name hash, as a file could aim at
// a table placed by the hash's low bits: they share the low 32 bits of their
// hash from a known start (a seed fixed by the program). Each name is Blocks
// blocks of four letters or digits, each block one of a pair found to leave
// the same low 32 bits after the blocks before it, so any choice of the later
// blocks keeps them equal: 2^Blocks names, the first Count of them given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/inidocument.h"

namespace zq::test {

inline constexpr int kCraftedBlockSize = 4;

inline std::u16string RandomName(std::mt19937_64& random, int size) {
  static constexpr std::u16string_view kAlphabet = u"abcdefghijklmnopqrstuvwxyz0123456789";
  std::u16string s;
  for (int i = 0; i < size; ++i) s.push_back(kAlphabet[random() % kAlphabet.size()]);
  return s;
}

inline std::vector<std::u16string> CraftedNames(std::uint64_t from, int blocks, std::size_t count) {
  std::mt19937_64 random(7);
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  std::u16string prefix;
  for (int b = 0; b < blocks; ++b) {
    std::unordered_map<std::uint32_t, std::u16string> seen;
    for (;;) {
      const std::u16string block = RandomName(random, kCraftedBlockSize);
      const auto [it, fresh] = seen.emplace(static_cast<std::uint32_t>(ini::NameHash(prefix + block, from)), block);
      if (!fresh && it->second != block) {
        pairs.emplace_back(it->second, block);
        break;
      }
    }
    prefix += pairs.back().first;
  }
  std::vector<std::u16string> names;
  for (std::uint32_t choice = 0; names.size() < count && choice < (1u << blocks); ++choice) {
    std::u16string name;
    for (int b = 0; b < blocks; ++b) name += (choice >> b & 1) != 0 ? pairs[b].second : pairs[b].first;
    names.push_back(name);
  }
  return names;
}

// As many names of the same length, at random.
inline std::vector<std::u16string> OrdinaryNames(int blocks, std::size_t count) {
  std::mt19937_64 random(11);
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(RandomName(random, blocks * kCraftedBlockSize));
  return names;
}

}  // namespace zq::test
