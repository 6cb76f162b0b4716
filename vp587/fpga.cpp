/*
 * Builds the bitstream path beside the host program and checks that the file has the right
 * extension, is a regular file and has the exact bitstream size. It then reads the whole file and
 * sends it byte by byte to the FPGA data register. ConfigureFpga runs the start, wait, send and
 * done handshake, and closes with the end register. The path helpers accept both separators and
 * emit the platform's own.
 */
#include "vp587/fpga.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/zq5xxclass.h"
#include "core/zqdrvclass.h"
#include "platform/platform.h"

namespace zq::vp587 {

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::size_t LastSeparator(const std::string& Path) { return Path.find_last_of("\\/"); }

std::string LowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The extension of the file name, from its last ".", lower-cased.
std::string LowerExtension(const std::string& Path) {
  const std::size_t sep = LastSeparator(Path);
  const std::size_t name = sep == std::string::npos ? 0 : sep + 1;
  const std::size_t dot = Path.find_last_of('.');
  // A dot before the file name belongs to a directory: "a.b/c" has no extension, while "a/x.RBF"
  // gives ".rbf".
  if (dot == std::string::npos || dot < name) return {};
  return LowerCase(Path.substr(dot));
}

}  // namespace

std::string DirWithBackslash(const std::string& Path) {
  const std::size_t sep = LastSeparator(Path);
  if (sep == std::string::npos) return {};
  return Path.substr(0, sep) + kSeparator;
}

std::string NameWithoutExt(const std::string& Path) {
  const std::size_t sep = LastSeparator(Path);
  const std::string name = sep == std::string::npos ? Path : Path.substr(sep + 1);
  // Cut at the first dot, so "a.b.rbf" gives "a"; a name without a dot is kept whole.
  return name.substr(0, name.find('.'));
}

void WriteRegisterBytes(TZqDriverClass& Driver, std::uint32_t Count, const std::uint8_t* Src, std::uint32_t Offset) {
  volatile void* window = Driver.RegWindowPtr();
  if (window == nullptr || Src == nullptr) return;
  for (std::uint32_t i = 0; i < Count; ++i) platform::WriteRegByte(window, Offset, Src[i]);
}

bool ConfigureFpga(TZqDriverClass& Driver, const std::uint8_t* Data) {
  volatile void* window = Driver.RegWindowPtr();
  if (window == nullptr || Data == nullptr) return false;
  const auto status = [window] { return platform::ReadReg(window, kRegStatus); };
  bool success = false;
  for (int attempt = 0; attempt < kFpgaAttempts && !success; ++attempt) {
    platform::WriteReg(window, kRegFpgaStart, 0);
    // When PollBits reports no waiting bit, the attempt ends without sending data and the next one
    // starts over.
    if (!PollBits(status, kFpgaWaiting, kFpgaWaiting, kFpgaWaitMs)) continue;
    WriteRegisterBytes(Driver, kBitstreamBytes, Data, kRegFpgaData);
    for (int i = 0; i < kFpgaTrailingWords; ++i) platform::WriteReg(window, kRegFpgaData, 0);
    success = PollBits(status, kFpgaDone, kFpgaDone, kFpgaWaitMs);
  }
  // Written once after the attempts, whether or not one succeeded.
  platform::WriteReg(window, kRegFpgaEnd, 0);
  return success;
}

bool LoadFirmwareFile(const std::string& FileName, TZqDriverClass& Driver) {
  if (LowerExtension(FileName) != kBitstreamExt) return false;
  // Only a regular file: the open of a FIFO would wait for a writer for ever.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(FileName), ec)) return false;
  // Opening at the end lets tellg give the file size without reading.
  std::ifstream file(FileName, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size != static_cast<std::streamoff>(kBitstreamBytes)) return false;
  std::vector<std::uint8_t> data(kBitstreamBytes);
  // Back to the start for the single read of the whole bitstream.
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(data.data()), kBitstreamBytes)) return false;
  file.close();
  return ConfigureFpga(Driver, data.data());
}

std::string BitstreamFileName(const std::string& HostProgram, const char* Firmware) {
  // An empty or null Firmware takes the default name and the extension is always appended: on
  // Windows, nullptr with C:\app\host.exe gives C:\app\zq587.rbf.
  const std::string name = Firmware == nullptr || Firmware[0] == '\0' ? kDefaultFirmware : Firmware;
  return DirWithBackslash(HostProgram) + name + kBitstreamExt;
}

}  // namespace zq::vp587
