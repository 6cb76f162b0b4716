/*
 * Checks the DSP operation name table. LoadDspOperationNames fills DspOperationNames with
 * code-page-1251 strings, and FreeDspOperationNames leaves every entry empty. LoadResourceString
 * returns the same names by resource id and gives an empty string outside
 * kDspNameFirstId..kDspNameFirstId+kDspOperationCount-1. On Windows the test also compares each
 * board library's string table, converted with Utf8ToCp1251, against the loaded names.
 */
#include <gtest/gtest.h>

#include "core/dspnames.h"

#if defined(_WIN32)
#include <filesystem>

#include "tests/support/library.h"
#endif

namespace zq {
namespace {

TEST(DspOperationNames, LoadedInCodePage1251AndFreed) {
  LoadDspOperationNames();
  // "Обработка отключена", byte by byte.
  EXPECT_STREQ(DspOperationNames[0],
            "\xCE\xE1\xF0\xE0\xE1\xEE\xF2\xEA\xE0 \xEE\xF2\xEA\xEB\xFE\xF7\xE5\xED\xE0");
  // "Рекурсивное накопление"
  EXPECT_STREQ(DspOperationNames[11],
            "\xD0\xE5\xEA\xF3\xF0\xF1\xE8\xE2\xED\xEE\xE5 \xED\xE0\xEA\xEE\xEF\xEB\xE5\xED\xE8\xE5");
  FreeDspOperationNames();
  // After freeing, each entry must still be a non-null empty string, because EXPECT_STREQ fails on
  // a null pointer.
  for (const char* name : DspOperationNames) EXPECT_STREQ(name, "");
}

TEST(DspOperationNames, LatinAndCyrillicLetterBeforeDsp) {
  LoadDspOperationNames();
  struct Case {
    int index;
    const char* tail;
  };
  const Case cases[] = {
      {3, " c DSP \xE1\xE0\xED\xEA\xEE\xEC"},       // Latin c
      {4, " c DSP \xE1\xE0\xED\xEA\xEE\xEC"},       // Latin c
      {10, " c DSP \xE1\xE0\xED\xEA\xEE\xEC 2"},    // Latin c
      {5, "AND \xF1 DSP \xE1\xE0\xED\xEA\xEE\xEC"}, // Cyrillic с
      {6, "XOR \xF1 DSP \xE1\xE0\xED\xEA\xEE\xEC"},
  };
  for (const Case& c : cases) {
    const std::string name = DspOperationNames[c.index];
    const std::string tail = c.tail;
    // This guards the substr below, since a name shorter than its tail would make the start offset
    // wrap around.
    ASSERT_GE(name.size(), tail.size()) << c.index;
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail) << c.index;
  }
  // Entries 6 and 7 are identical strings, while entries 3 and 10 differ even though both end in
  // the Latin c tail.
  EXPECT_STREQ(DspOperationNames[6], DspOperationNames[7]);
  EXPECT_STRNE(DspOperationNames[3], DspOperationNames[10]);
}

TEST(DspOperationNames, ResourceIds) {
  // Ids one below and one past the table give an empty string rather than an error.
  EXPECT_EQ(LoadResourceString(kDspNameFirstId - 1), "");
  EXPECT_EQ(LoadResourceString(kDspNameFirstId + kDspOperationCount), "");
  EXPECT_EQ(LoadResourceString(65531).substr(0, 2), "\xD0\xE5");
}

#if defined(_WIN32)
// Every library carries the names as string resources, and the loader reads
// them from there.
TEST(DspOperationNames, EveryLibraryCarriesTheStringTable) {
  LoadDspOperationNames();
  int libraries = 0;
  for (const char* dir : {ZQ_LIB_DIR, ZQ_TEST_LIB_DIR}) {
    std::error_code ec;
    // The error_code overload does not throw, so a missing directory just yields no entries.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().extension() != ".dll") continue;
      const test::Library lib(entry.path().string());
      // A DLL that lacks this export is skipped and does not count toward the total.
      if (lib.Symbol("ZqxxxLibrary_Version") == nullptr) continue;  // not a board library
      ++libraries;
      for (int i = 0; i < kDspOperationCount; ++i) {
        EXPECT_EQ(Utf8ToCp1251(lib.StringResource(kDspNameFirstId + i)), DspOperationNames[i])
            << lib.Path() << " index " << i;
      }
      EXPECT_EQ(lib.StringResource(kDspNameFirstId - 1), "") << lib.Path();
      EXPECT_EQ(lib.StringResource(kDspNameFirstId + kDspOperationCount), "") << lib.Path();
    }
  }
  // This requires at least two board libraries, so empty or unreadable directories fail here.
  EXPECT_GE(libraries, 2);
}
#endif

}  // namespace
}  // namespace zq
