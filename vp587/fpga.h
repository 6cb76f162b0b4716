// Configuration of the 587 board's FPGA from a raw bitstream file that lies
// beside the host program, and the path routines it shares with the firmware
// list.
#pragma once

#include <cstdint>
#include <string>

namespace zq {
class TZqDriverClass;
}

namespace zq::vp587 {

constexpr std::uint32_t kBitstreamBytes = 124170;
constexpr int kFpgaAttempts = 3;
constexpr std::uint32_t kFpgaWaitMs = 120;
constexpr const char* kDefaultFirmware = "zq587";
constexpr const char* kBitstreamExt = ".rbf";

// FPGA configuration port.
constexpr std::uint32_t kRegFpgaStart = 0x2C;  // 0 starts an attempt
constexpr std::uint32_t kRegFpgaData = 0x30;   // one byte store per bitstream byte
constexpr std::uint32_t kRegFpgaEnd = 0x34;    // 0 after the last attempt
constexpr std::uint32_t kFpgaWaiting = 1u << 7;  // status: the FPGA waits for data
constexpr std::uint32_t kFpgaDone = 1u << 8;     // status: configured
constexpr int kFpgaTrailingWords = 5;            // zero words after the bitstream

// The directory part of Path followed by one path separator (a backslash on
// Windows, a slash elsewhere); empty when Path has no directory. Both
// separators are recognised in Path.
std::string DirWithBackslash(const std::string& Path);
// The file-name part of Path up to, and without, its first ".".
std::string NameWithoutExt(const std::string& Path);

// Count bytes from Src, in order, each as one byte store to the same register
// Offset of the driver's window.
void WriteRegisterBytes(TZqDriverClass& Driver, std::uint32_t Count, const std::uint8_t* Src, std::uint32_t Offset);
// The configuration handshake with kBitstreamBytes bytes at Data; up to three
// attempts; true when the FPGA reports configuration done.
bool ConfigureFpga(TZqDriverClass& Driver, const std::uint8_t* Data);
// Reads the bitstream file (extension ".rbf" in any case, exactly
// kBitstreamBytes long) and configures the FPGA with it. Any problem with the
// file gives false without touching the board.
bool LoadFirmwareFile(const std::string& FileName, TZqDriverClass& Driver);

// The bitstream file of a firmware name ("zq587" when empty or nil) in the
// directory of the host program whose full path is HostProgram.
std::string BitstreamFileName(const std::string& HostProgram, const char* Firmware);

}  // namespace zq::vp587
