// The camera settings as the INI file carries them: the file (the input)
// mapped through the section tables into the settings records of the
// six-channel boards and of the single-camera boards, in memory. Checked:
// every read stays inside its record (AddressSanitizer), a read is the same
// each time, and the record written into a file of its own reads back as it
// was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "camera/zq6400x6.h"
#include "camera/zqxxxdcclass.h"
#include "core/inifile.h"
#include "fuzz/fuzzinput.h"

namespace {

using namespace zq;

template <class T>
bool Same(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  TIniFile in(&input);
  const std::string section = "ZQ6400Multi0";
  // Patterned records: a key the file lacks keeps its bytes.
  TCamerasSettings cams;
  std::memset(&cams, 0x5A, sizeof cams);
  TCamerasSettings again = cams;
  Require(ReadCamerasIni(in, cams, section) == 0);
  Require(ReadCamerasIni(in, again, section) == 0);
  Require(Same(cams, again));

  TDcSettings dc;
  std::memset(&dc, 0x5A, sizeof dc);
  TDcSettings dcAgain = dc;
  ReadSettingsIni(in, dc, section);
  ReadSettingsIni(in, dcAgain, section);
  Require(Same(dc, dcAgain));

  // Written into a file of its own, the record reads back unchanged.
  std::string output;
  TIniFile out(&output);
  if (WriteCamerasIni(out, cams, section) == 0) {
    TCamerasSettings back = cams;
    Require(ReadCamerasIni(out, back, section) == 0);
    Require(Same(back, cams));
  }
  return 0;
}
