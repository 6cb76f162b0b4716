// The parsed settings document in memory: names crafted against its hash
// cost no more than ordinary ones, and names match without regard to case
// in tables large enough that a hash that does not fold case is seen.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "core/inidocument.h"
#include "tests/support/craftednames.h"

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace zq::ini {
namespace {

constexpr std::uint64_t kSeed = 0x0123456789ABCDEFull;

std::uint32_t Low32(std::uint64_t h) { return static_cast<std::uint32_t>(h); }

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
    const std::vector<std::u16string> crafted = test::CraftedNames(c.from, kBlocks, std::size_t{1} << kBlocks);
    // The names are what they should be: as many, distinct, aimed at one
    // place of a table placed by the low bits.
    ASSERT_EQ(crafted.size(), std::size_t{1} << kBlocks);
    for (const std::u16string& n : crafted)
      ASSERT_EQ(Low32(NameHash(n, c.from)), Low32(NameHash(crafted[0], c.from))) << Ansi(n);
    const std::vector<std::u16string> ordinary = test::OrdinaryNames(kBlocks, crafted.size());
    const TCost aimed = c.cost(crafted);
    const TCost plain = c.cost(ordinary);
    EXPECT_LE(aimed.Probes, 2 * plain.Probes) << "slots looked at for " << crafted.size() << " names";
    // Four searches a name (parse and find, section and key), each a few
    // slots in a table at most three quarters full.
    EXPECT_LE(plain.Probes, 32 * ordinary.size()) << "slots looked at for " << ordinary.size() << " ordinary names";
    EXPECT_LE(aimed.Decodes, 2 * plain.Decodes + 16) << "names decoded for " << crafted.size() << " names";
    // A name is decoded to be compared only where a slot's stored hash
    // matches: once when parsed, once when found.
    EXPECT_LE(plain.Decodes, 2 * ordinary.size() + 16) << "names decoded for " << ordinary.size() << " ordinary names";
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

#if !defined(_WIN32)

// Run by the test below in processes of their own: prints the seed.
TEST(IniDocumentTest, DISABLED_PrintsItsHashSeed) { std::cout << "seed " << HashSeed() << "\n"; }

// The seed of another process running this program.
std::string SeedOfAnotherProcess() {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string args[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                        "--gtest_filter=IniDocumentTest.DISABLED_PrintsItsHashSeed"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; error == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  if (error == 0) ::waitpid(pid, nullptr, 0);
  const std::size_t at = text.find("seed ");
  return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

// No two processes hash names alike: a file crafted against one process's
// tables meets other tables in the next.
TEST(IniDocumentTest, EachProcessDrawsItsOwnHashSeed) {
  const std::string first = SeedOfAnotherProcess();
  const std::string second = SeedOfAnotherProcess();
  ASSERT_FALSE(first.empty()) << "the other process printed no seed";
  ASSERT_FALSE(second.empty()) << "the other process printed no seed";
  EXPECT_NE(first, second) << "two processes drew the same seed";
}

#endif  // !_WIN32

}  // namespace
}  // namespace zq::ini
