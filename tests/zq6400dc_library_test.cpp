// zq6400dc's contrast table file as a host meets it: the host program's
// folder holds the library and, or not, "zq6400dc.ini". A small host program
// (tests/support/tablehost.cpp) copied there with the library loads it, opens
// the board and sets contrast 128; front end Y's word shows which table the
// device made: the file's, or the computed one when the file is absent,
// malformed or no file a settings file could be.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "tests/support/library.h"
#include "tests/support/tempdir.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// What stands at the table file's name.
enum class Place {
  None,
  Text,
  Huge,     // a sparse file of 1 GB starting with the text
  Fifo,     // whose open waits for a writer for ever
  DevZero,  // a link to a device that never ends
};

struct Case {
  const char* name;
  Place place;
  std::string text;
  std::uint32_t word;
};

TEST(Zq6400dcTableFile, ReadFromTheHostProgramsFolder) {
  const Case cases[] = {
      {"absent", Place::None, "", kComputedWord128},
      {"read", Place::Text, TableText(128, "128 100"), (100u << 5) | 2},
      {"entry past 16 bits kept to 16", Place::Text, TableText(128, "128 65636"), (100u << 5) | 2},
      {"a value that is no number", Place::Text, TableText(200, "200 oops"), kComputedWord128},
      {"too few lines", Place::Text, TableText(-1, "").substr(0, 100), kComputedWord128},
      {"empty", Place::Text, "", kComputedWord128},
      // No file the settings files' guard reads: neither read nor waited for.
      {"a file of 1 GB", Place::Huge, TableText(128, "128 100"), kComputedWord128},
#if !defined(_WIN32)
      {"a FIFO", Place::Fifo, "", kComputedWord128},
      {"a link to an endless device", Place::DevZero, "", kComputedWord128},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = MakeTempDir("zq6400dc-host-");
    const fs::path host = dir / fs::path(ZQ_TABLE_HOST).filename();
    fs::copy_file(ZQ_TABLE_HOST, host);
    fs::copy_file(LibraryFile(ZQ_LIB_DIR, "zq6400dc"), dir / (std::string("zq6400dc") + kLibrarySuffix));
#if defined(_WIN32)
    // The host finds the emulator beside it, as it finds its libraries.
    fs::copy_file(ZQ_EMU_FILE, dir / fs::path(ZQ_EMU_FILE).filename());
#endif
    const fs::path table = dir / "zq6400dc.ini";
    if (c.place == Place::Text || c.place == Place::Huge) std::ofstream(table, std::ios::binary) << c.text;
    if (c.place == Place::Huge) fs::resize_file(table, std::uintmax_t{1} << 30);
#if !defined(_WIN32)
    if (c.place == Place::Fifo) {
      ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);
    }
    if (c.place == Place::DevZero) fs::create_symlink("/dev/zero", table);
#endif

    const platform::Handle process = platform::StartProgram(host.string());
    ASSERT_NE(process, platform::kInvalidHandle);
    const std::int32_t waited = platform::WaitProgram(process, 60000);
    EXPECT_EQ(waited, platform::kWaitObject0) << "the host did not end";
#if !defined(_WIN32)
    // A host waiting on the FIFO for ever gets its writer, and goes.
    if (waited != platform::kWaitObject0 && c.place == Place::Fifo) {
      const int writer = ::open(table.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      platform::WaitProgram(process, 60000);
    }
#endif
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
