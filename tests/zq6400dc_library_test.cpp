// zq6400dc's contrast table file as a host meets it: the host program's
// folder holds the library and, or not, "zq6400dc.ini". A small host program
// (tests/support/tablehost.cpp) copied there with the library loads it, opens
// the board and sets contrast 128; front end Y's word shows which table the
// device made: the file's, or the computed one when the file is absent or
// malformed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "tests/support/library.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;

// A table file of 256 lines "i 4i", with line At replaced by Line.
std::string TableText(int at, const std::string& line) {
  std::ostringstream out;
  for (int i = 0; i < 256; ++i) {
    if (i == at)
      out << line << "\n";
    else
      out << i << " " << 4 * i << "\n";
  }
  return out.str();
}

constexpr std::uint32_t kComputedWord128 = ((4 * 128 - 5) << 5) | 2;  // 0x3F62

struct Case {
  const char* name;
  bool file;
  std::string text;
  std::uint32_t word;
};

TEST(Zq6400dcTableFile, ReadFromTheHostProgramsFolder) {
  const Case cases[] = {
      {"absent", false, "", kComputedWord128},
      {"read", true, TableText(128, "128 100"), (100u << 5) | 2},
      {"entry past 16 bits kept to 16", true, TableText(128, "128 65636"), (100u << 5) | 2},
      {"a value that is no number", true, TableText(200, "200 oops"), kComputedWord128},
      {"too few lines", true, TableText(-1, "").substr(0, 100), kComputedWord128},
      {"empty", true, "", kComputedWord128},
  };
  std::random_device rd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::temp_directory_path() / ("zq6400dc-host-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    const fs::path host = dir / fs::path(ZQ_TABLE_HOST).filename();
    fs::copy_file(ZQ_TABLE_HOST, host);
    fs::copy_file(LibraryFile(ZQ_LIB_DIR, "zq6400dc"), dir / (std::string("zq6400dc") + kLibrarySuffix));
#if defined(_WIN32)
    // The host finds the emulator beside it, as it finds its libraries.
    fs::copy_file(ZQ_EMU_FILE, dir / fs::path(ZQ_EMU_FILE).filename());
#endif
    if (c.file) std::ofstream(dir / "zq6400dc.ini", std::ios::binary) << c.text;

    const platform::Handle process = platform::StartProgram(host.string());
    ASSERT_NE(process, platform::kInvalidHandle);
    EXPECT_EQ(platform::WaitProgram(process, 60000), platform::kWaitObject0);
    platform::CloseProgram(process);
    std::ifstream result(dir / "result.txt");
    std::uint32_t word = 0;
    EXPECT_TRUE(result >> std::hex >> word) << "the host wrote no result";
    EXPECT_EQ(word, c.word) << std::hex << word;
    result.close();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

}  // namespace
}  // namespace zq::test
