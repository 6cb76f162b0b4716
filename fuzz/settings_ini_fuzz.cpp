// The camera settings as the INI file carries them: the file (the input)
// mapped through the section tables into the settings records of the
// six-channel boards and of the single-camera boards. Checked: every read
// stays inside its record (AddressSanitizer), a read is the same each time,
// and the record written into a file of its own reads back as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "camera/zq6400x6.h"
#include "camera/zqxxxdcclass.h"
#include "fuzz/fuzzinput.h"

namespace {

using namespace zq;

// Scratch files per fuzzing process, removed when the run ends.
struct TScratch {
  std::string Name;
  explicit TScratch(const char* Stem)
      : Name((std::filesystem::temp_directory_path() / (Stem + std::to_string(::getpid()) + ".ini")).string()) {}
  ~TScratch() {
    std::error_code ec;
    std::filesystem::remove(Name, ec);
  }
};

const std::string& Input() {
  static const TScratch s("zq_settings_fuzz_in_");
  return s.Name;
}
const std::string& Output() {
  static const TScratch s("zq_settings_fuzz_out_");
  return s.Name;
}

template <class T>
bool Same(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(Input(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::string section = "ZQ6400Multi0";
  // Patterned records: a key the file lacks keeps its bytes.
  TCamerasSettings cams;
  std::memset(&cams, 0x5A, sizeof cams);
  TCamerasSettings again = cams;
  Require(ReadCamerasIni(Input(), cams, section) == 0);
  Require(ReadCamerasIni(Input(), again, section) == 0);
  Require(Same(cams, again));

  TDcSettings dc;
  std::memset(&dc, 0x5A, sizeof dc);
  TDcSettings dcAgain = dc;
  ReadSettingsIni(Input(), dc, section);
  ReadSettingsIni(Input(), dcAgain, section);
  Require(Same(dc, dcAgain));

  // Written into a file of its own, the record reads back unchanged.
  std::error_code ec;
  std::filesystem::remove(Output(), ec);
  if (WriteCamerasIni(Output(), cams, section) == 0) {
    TCamerasSettings back = cams;
    Require(ReadCamerasIni(Output(), back, section) == 0);
    Require(Same(back, cams));
  }
  return 0;
}
