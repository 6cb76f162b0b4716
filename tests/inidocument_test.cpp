// The parsed settings document in memory: names crafted against its hash
// cost no more than ordinary ones, and names match without regard to case
// in tables large enough that a hash that does not fold case is seen.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/inidocument.h"

namespace zq::ini {
namespace {

constexpr std::uint64_t kSeed = 0x0123456789ABCDEFull;
constexpr std::u16string_view kAlphabet = u"abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kBlockSize = 4;

std::uint32_t Low32(std::uint64_t h) { return static_cast<std::uint32_t>(h); }

std::u16string RandomText(std::mt19937_64& random, int size) {
  std::u16string s;
  for (int i = 0; i < size; ++i) s.push_back(kAlphabet[random() % kAlphabet.size()]);
  return s;
}

// 2^Blocks names whose hashes from H share their low 32 bits, as a file can
// aim at a hash whose low bits follow from the low bits of its state: each
// name is Blocks blocks, each block one of a pair found to leave the same
// low 32 bits after the blocks before it (so any choice of the later blocks
// keeps them equal).
std::vector<std::u16string> CraftedNames(std::uint64_t h, int blocks) {
  std::mt19937_64 random(7);
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  std::u16string prefix;
  for (int b = 0; b < blocks; ++b) {
    std::unordered_map<std::uint32_t, std::u16string> seen;
    for (;;) {
      const std::u16string block = RandomText(random, kBlockSize);
      const auto [it, fresh] = seen.emplace(Low32(NameHash(prefix + block, h)), block);
      if (!fresh && it->second != block) {
        pairs.emplace_back(it->second, block);
        break;
      }
    }
    prefix += pairs.back().first;
  }
  std::vector<std::u16string> names;
  for (std::uint32_t choice = 0; choice < (1u << blocks); ++choice) {
    std::u16string name;
    for (int b = 0; b < blocks; ++b) name += (choice >> b & 1) != 0 ? pairs[b].second : pairs[b].first;
    names.push_back(name);
  }
  return names;
}

std::vector<std::u16string> OrdinaryNames(std::size_t count, int size) {
  std::mt19937_64 random(11);
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(RandomText(random, size));
  return names;
}

std::string Ansi(std::u16string_view s) { return ToHost(s); }

// What parsing a file and finding each of its names cost: slots looked at
// and names decoded.
struct TCost {
  std::uint64_t Probes;
  std::uint64_t Decodes;
};

// Names as sections, each with one key.
TCost SectionsCost(const std::vector<std::u16string>& names) {
  std::string text;
  for (const std::u16string& n : names) text += "[" + Ansi(n) + "]\r\nK=1\r\n";
  const std::uint64_t probes = ProbeSteps();
  const std::uint64_t decodes = NameDecodes();
  const TIniDocument doc(text);
  for (const std::u16string& n : names) EXPECT_NE(doc.Find(n, u"K"), TIniDocument::kNone);
  return {ProbeSteps() - probes, NameDecodes() - decodes};
}

// Names as keys of one section.
TCost KeysCost(const std::vector<std::u16string>& names) {
  std::string text = "[S]\r\n";
  for (const std::u16string& n : names) text += Ansi(n) + "=1\r\n";
  const std::uint64_t probes = ProbeSteps();
  const std::uint64_t decodes = NameDecodes();
  const TIniDocument doc(text);
  for (const std::u16string& n : names) EXPECT_NE(doc.Find(u"S", n), TIniDocument::kNone);
  return {ProbeSteps() - probes, NameDecodes() - decodes};
}

TEST(IniDocumentTest, NamesCraftedAgainstTheHashCostNoMoreThanOrdinaryOnes) {
  FixHashSeed(kSeed);
  constexpr int kBlocks = 14;
  const std::uint64_t sectionHash = SpreadHash(NameHash(u"S", kSeed));
  struct Case {
    const char* name;
    std::uint64_t from;  // the hash the names go on from
    TCost (*cost)(const std::vector<std::u16string>&);
  };
  const Case cases[] = {
      {"sections", kSeed, SectionsCost},
      {"keys of one section", sectionHash, KeysCost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::u16string> crafted = CraftedNames(c.from, kBlocks);
    // The names are what they should be: as many, distinct, aimed at one
    // place of a table placed by the low bits.
    ASSERT_EQ(crafted.size(), std::size_t{1} << kBlocks);
    for (const std::u16string& n : crafted)
      ASSERT_EQ(Low32(NameHash(n, c.from)), Low32(NameHash(crafted[0], c.from))) << Ansi(n);
    const std::vector<std::u16string> ordinary = OrdinaryNames(crafted.size(), kBlocks * kBlockSize);
    const TCost aimed = c.cost(crafted);
    const TCost plain = c.cost(ordinary);
    EXPECT_LE(aimed.Probes, 2 * plain.Probes) << "slots looked at for " << crafted.size() << " names";
    EXPECT_LE(aimed.Decodes, 2 * plain.Decodes + 16) << "names decoded for " << crafted.size() << " names";
  }
  FixHashSeed(HashSeed() ^ 0x5555);
}

std::u16string Upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s) c = LowerAscii(c);
  return s;
}

// Thousands of entries, so that a name looked up in another case lands far
// from its own place unless the hash folds case.
TEST(IniDocumentTest, NamesMatchWithoutRegardToCaseInLargeTables) {
  constexpr int kSections = 2000;
  constexpr int kKeys = 8;
  const auto number = [](int n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  };
  const auto section = [&](int s) { return u"SecTion" + number(s); };
  const auto key = [&](int k) { return u"kEy" + number(k) + u"Value"; };
  std::string text;
  for (int s = 0; s < kSections; ++s) {
    text += "[" + Ansi(section(s)) + "]\r\n";
    for (int k = 0; k < kKeys; ++k) text += Ansi(key(k)) + "=" + std::to_string(s * kKeys + k) + "\r\n";
  }
  TIniDocument doc(text);
  int missed = 0;
  for (int s = 0; s < kSections; ++s)
    for (int k = 0; k < kKeys; ++k)
      for (const auto& fold : {Upper, Lower}) {
        const std::uint32_t line = doc.Find(fold(section(s)), fold(key(k)));
        missed += line == TIniDocument::kNone || doc.StoredValueOf(line) != std::to_string(s * kKeys + k);
      }
  EXPECT_EQ(missed, 0) << "of " << 2 * kSections * kKeys << " lookups in another case";
  // New entries, made in one case (the tables grow), are found in another.
  for (int s = 0; s < kSections; ++s) doc.Write(Lower(section(s) + u"new"), u"fresh", u"1");
  for (int s = 0; s < kSections; ++s)
    missed += doc.Find(Upper(section(s) + u"NEW"), u"FRESH") == TIniDocument::kNone;
  EXPECT_EQ(missed, 0) << "of " << kSections << " new sections looked up in another case";
}

}  // namespace
}  // namespace zq::ini
