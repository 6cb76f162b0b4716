// INI files as they come from disk, handled in memory. The input is the
// file. Checked: reads never fail, names read alike with blanks around them,
// a written key reads back, a write leaves other sections as they were, the
// file keeps its byte-order mark, and the same writes in an update scope
// leave the same bytes as one by one; the PCI section of the input and of
// the written file reads without failing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/inifile.h"
#include "core/pcisettings.h"

namespace {

using namespace zq;

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

// One scratch file per fuzzing process for the PCI reader, which takes a
// file name; removed when the run ends.
struct TScratch {
  std::string Name =
      (std::filesystem::temp_directory_path() / ("zq_ini_fuzz_" + std::to_string(::getpid()) + ".ini")).string();
  ~TScratch() {
    std::error_code ec;
    std::filesystem::remove(Name, ec);
  }
};

void ReadPci(const std::string& text) {
  static const TScratch scratch;
  {
    std::ofstream out(scratch.Name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  TPciSettings pci;
  Require(ReadPciSettings(scratch.Name, pci));
}

std::string Mark(std::string_view file) {
  for (std::string_view mark : {std::string_view("\xFF\xFE"), std::string_view("\xEF\xBB\xBF")})
    if (file.substr(0, mark.size()) == mark) return std::string(mark);
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ReadPci(input);
  std::string text = input;
  TIniFile ini(&text);
  (void)ini.ReadFloat("S", "K", 0.5);
  (void)ini.ReadSingle("s", "k", 0.5f);
  (void)ini.ReadBool("S", "B", true);
  const std::string other = ini.ReadString("Other", "Key", "-");
  const std::int32_t otherInt = ini.ReadInteger("Other", "N", -1);
  Require(ini.ReadString(" Other\t", "\x1AKey ", "-") == other);
  const std::string mark = Mark(input);

  const bool wroteK = ini.WriteInteger("S", "K", 12345);
  if (wroteK) {
    Require(ini.ReadInteger("s", "k", 0) == 12345);
    Require(ini.ReadString("Other", "Key", "-") == other);
    Require(ini.ReadInteger("Other", "N", -1) == otherInt);
  }
  const bool wroteShutter = ini.WriteSingle("PCI_Configuration", "Shutter", 0.1f);
  if (wroteShutter) Require(ini.ReadSingle("pci_configuration", "SHUTTER", 0) == 0.1f);
  const bool wroteKey = ini.WriteString("Other", "Key", "v");
  if (wroteKey) Require(ini.ReadString("Other", "Key", "-") == "v");
  Require(Mark(text) == mark);
  const std::string oneByOne = text;

  // The same writes in one update scope leave the same bytes.
  text = input;
  {
    TIniFile::TUpdate update(ini);
    Require(ini.WriteInteger("S", "K", 12345) == wroteK);
    Require(ini.WriteSingle("PCI_Configuration", "Shutter", 0.1f) == wroteShutter);
    Require(ini.WriteString("Other", "Key", "v") == wroteKey);
    Require(update.Commit());
  }
  Require(text == oneByOne);
  ReadPci(text);
  return 0;
}
