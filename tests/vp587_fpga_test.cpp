// The 587 builds' FPGA bitstream: the file beside the host program, the
// configuration handshake with its attempts, and Open's result 3.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>

#include "core/zqdrvclass.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::kBitstreamBytes;

#if defined(_WIN32)
// The separator the path helpers put after a directory on this platform, whichever separator the
// input used.
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

TEST(Vp587Paths, DirectoryAndName) {
  const std::string sep(1, kSep);
  struct Case {
    std::string path, dir, name;
  };
  const Case cases[] = {
      {"C:\\Programs\\host.exe", "C:\\Programs" + sep, "host"},
      {"/opt/zq/host", "/opt/zq" + sep, "host"},
      {"host.exe", "", "host"},
      {"dir/zq587.v2.rbf", "dir" + sep, "zq587"},
      {"dir\\noext", "dir" + sep, "noext"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vp587::DirWithBackslash(c.path), c.dir) << c.path;
    EXPECT_EQ(vp587::NameWithoutExt(c.path), c.name) << c.path;
  }
  // An empty or null name both give zq587.rbf in the given path's directory; any other name gets
  // .rbf appended.
  EXPECT_EQ(vp587::BitstreamFileName("/opt/zq/host", ""), "/opt/zq" + sep + "zq587.rbf");
  EXPECT_EQ(vp587::BitstreamFileName("/opt/zq/host", nullptr), "/opt/zq" + sep + "zq587.rbf");
  EXPECT_EQ(vp587::BitstreamFileName("/opt/zq/host", "custom"), "/opt/zq" + sep + "custom.rbf");
}

// The handshake through a driver object opened on an emulated 587 board.
class Vp587Fpga : public ManualClockTest {
 protected:
  // The driver opens the board plugged at digit 0 by its name ZQ587VP0; the log is cleared so only
  // the handshake's writes remain.
  void SetUp() override {
    ManualClockTest::SetUp();
    b_ = PlugVp587(vp587::kZq587vpClock);
    ASSERT_TRUE(driver_.Open("ZQ587VP0"));
    b_.board->ClearWriteLog();
  }
  void TearDown() override {
    driver_.Close();
    ManualClockTest::TearDown();
  }
  // Register writes of the handshake: 0x34 exactly once, and last.
  void ExpectEndWrittenOnceLast() {
    // The end register must be written once per call even when attempts are retried, and with the
    // value 0.
    const auto log = b_.board->WriteLog();
    ASSERT_FALSE(log.empty());
    std::size_t ends = 0;
    for (const auto& a : log) ends += a.offset == vp587::kRegFpgaEnd;
    EXPECT_EQ(ends, 1u);
    EXPECT_EQ(log.back().offset, vp587::kRegFpgaEnd);
    EXPECT_EQ(log.back().value, 0u);
  }

  Vp587Board b_;
  TZqDriverClass driver_;
};

TEST_F(Vp587Fpga, ConfiguresInOneAttemptWithTheBytesInOrder) {
  const auto data = Pattern(kBitstreamBytes);
  EXPECT_TRUE(vp587::ConfigureFpga(driver_, data.data()));
  EXPECT_TRUE(b_.model->FpgaConfigured());
  EXPECT_EQ(b_.model->FpgaAttempts(), 1u);
  EXPECT_EQ(b_.model->FpgaData(), data);
  ExpectEndWrittenOnceLast();
  // Each byte a one-byte store to the data port, then five zero words.
  const auto log = b_.board->WriteLog();
  // One write of 0 to 0x2C starts the handshake, the data bytes run from log[1] to
  // log[kBitstreamBytes], and the end write closes it, so the log holds kBitstreamBytes + 7
  // entries.
  ASSERT_EQ(log.size(), 1 + kBitstreamBytes + 5 + 1);
  EXPECT_EQ(log[0], (emu::RegAccess{0x2C, 0, 4, false}));
  EXPECT_EQ(log[1], (emu::RegAccess{0x30, data[0], 1, false}));
  EXPECT_EQ(log[kBitstreamBytes], (emu::RegAccess{0x30, data.back(), 1, false}));
  for (std::size_t i = 1; i <= 5; ++i) EXPECT_EQ(log[kBitstreamBytes + i], (emu::RegAccess{0x30, 0, 4, false}));
}

TEST_F(Vp587Fpga, HandshakeFaults) {
  struct Case {
    const char* what;
    bool neverWaits, neverDone;
    std::uint32_t failAttempts;
    bool result;
    std::uint32_t attempts;
    std::uint32_t minMs;  // time the failed waits take at least
  };
  // At most three attempts are made, each failed one taking at least 120 ms of the manual clock:
  // two failures then a success take 2 * 120 = 240 ms, and three failures give false after 360 ms.
  const Case cases[] = {
      {"never waits for data", true, false, 0, false, 3, 3 * 120},
      {"never done", false, true, 0, false, 3, 3 * 120},
      {"two attempts fail", false, false, 2, true, 3, 2 * 120},
      {"three attempts fail", false, false, 3, false, 3, 3 * 120},
      {"first attempt fails", false, false, 1, true, 2, 120},
  };
  const auto data = Pattern(kBitstreamBytes);
  for (const Case& c : cases) {
    // Faults are cleared each pass and attempts counted as a difference, since the model's counter
    // runs on across cases.
    b_.model->ClearFaults();
    b_.model->SetFpgaNeverWaits(c.neverWaits);
    b_.model->SetFpgaNeverDone(c.neverDone);
    b_.model->SetFpgaFailAttempts(c.failAttempts);
    const std::uint32_t before = b_.model->FpgaAttempts();
    b_.board->ClearWriteLog();
    const std::uint32_t start = platform::TickCount();
    EXPECT_EQ(vp587::ConfigureFpga(driver_, data.data()), c.result) << c.what;
    const std::uint32_t took = platform::TickCount() - start;
    EXPECT_EQ(b_.model->FpgaAttempts() - before, c.attempts) << c.what;
    EXPECT_GE(took, c.minMs) << c.what;
    // The upper bound allows at most 15 ms, 5 per attempt, above the failed waits.
    EXPECT_LE(took, c.minMs + 3 * 5) << c.what;
    ExpectEndWrittenOnceLast();
  }
}

TEST_F(Vp587Fpga, FileRules) {
  const auto data = Pattern(kBitstreamBytes, 7);
  struct Case {
    std::string file;
    std::size_t size;
    bool result;
  };
  const std::string stem = UniqueName("f");
  // The extension is matched without regard to case and the size must be exactly kBitstreamBytes;
  // a refused file is rejected before any register is written.
  const Case cases[] = {
      {stem + "_exact.rbf", kBitstreamBytes, true},
      {stem + "_CAPITALS.RBF", kBitstreamBytes, true},
      {stem + "_short.rbf", kBitstreamBytes - 1, false},
      {stem + "_long.rbf", kBitstreamBytes + 1, false},
      {stem + "_empty.rbf", 0, false},
      {stem + "_other.bin", kBitstreamBytes, false},
      {stem + "_noext", kBitstreamBytes, false},
  };
  for (const Case& c : cases) {
    // The file takes the pattern's first bytes and pads with 0x5A, so the long file is the whole
    // pattern plus one byte and the short one lacks its last byte.
    std::vector<std::uint8_t> bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(c.size, data.size())));
    bytes.resize(c.size, 0x5A);
    // HostFile removes the file when it goes out of scope at the end of the pass.
    HostFile file(c.file, bytes);
    b_.board->ClearWriteLog();
    EXPECT_EQ(vp587::LoadFirmwareFile(file.Path(), driver_), c.result) << c.file;
    if (c.result) {
      EXPECT_EQ(b_.model->FpgaData(), data) << c.file;
    } else {
      EXPECT_TRUE(b_.board->WriteLog().empty()) << c.file;  // the board was not touched
    }
  }
  b_.board->ClearWriteLog();
  EXPECT_FALSE(vp587::LoadFirmwareFile(platform::ProgramFolder() + stem + "_none.rbf", driver_));
  EXPECT_TRUE(b_.board->WriteLog().empty());
}

#if !defined(_WIN32)
// Only a regular file is a bitstream: the open of a FIFO would wait for a
// writer for ever, and a device never ends.
TEST_F(Vp587Fpga, OnlyRegularFilesAreRead) {
  const std::string fifo = platform::ProgramFolder() + UniqueName("fifo") + ".rbf";
  const std::string device = platform::ProgramFolder() + UniqueName("device") + ".rbf";
  // Leftovers from an earlier run are removed first, since mkfifo and symlink fail on an existing
  // path.
  std::remove(fifo.c_str());
  std::remove(device.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
  b_.board->ClearWriteLog();
  EXPECT_FALSE(vp587::LoadFirmwareFile(fifo, driver_));
  EXPECT_FALSE(vp587::LoadFirmwareFile(device, driver_));
  EXPECT_TRUE(b_.board->WriteLog().empty());
  // These paths are not HostFiles, so they are removed by hand.
  std::remove(fifo.c_str());
  std::remove(device.c_str());
}
#endif

// --- Through Open -------------------------------------------------------------------------

class Vp587FpgaOpen : public ManualClockTest, public ::testing::WithParamInterface<const vp587::TVp587Traits*> {
 protected:
  const vp587::TVp587Traits& T() const { return *GetParam(); }
  std::string Name() const { return std::string(T().TypeName) + "0"; }
};

TEST_P(Vp587FpgaOpen, LoadsTheNamedFileOrZq587) {
  auto b = PlugVp587(T());
  auto& dev = Make(T());
  // The stand-in zq587.rbf that the build puts beside the test program.
  ASSERT_EQ(dev.Open(Name().c_str(), ""), orOpened);
  EXPECT_TRUE(b.model->FpgaConfigured());
  EXPECT_EQ(b.model->FpgaData().size(), kBitstreamBytes);

  // UniqueName keeps the file's name apart from tests running in other processes; the second Open
  // on the same device loads it in place of zq587.rbf.
  const std::string name = UniqueName("custom");
  const auto data = Pattern(kBitstreamBytes, 3);
  HostFile file(name + ".rbf", data);
  ASSERT_EQ(dev.Open(Name().c_str(), name.c_str()), orOpened);
  EXPECT_EQ(b.model->FpgaData(), data);
}

TEST_P(Vp587FpgaOpen, FirmwareFaultsGiveResult3AndCloseTheDevice) {
  auto b = PlugVp587(T());
  const std::string stem = UniqueName("bad");
  HostFile shorter(stem + "_short.rbf", Pattern(kBitstreamBytes - 1));
  HostFile longer(stem + "_long.rbf", Pattern(kBitstreamBytes + 1));
  HostFile good(stem + "_good.rbf", Pattern(kBitstreamBytes));
  struct Case {
    std::string firmware;
    bool neverDone;
    bool touchesBoard;
  };
  // The firmware names carry no extension, .rbf being appended; missing, short and long files fail
  // before the board is touched, while the good file with FpgaNeverDone reaches the handshake and
  // writes registers.
  const Case cases[] = {
      {stem + "_missing", false, false},
      {stem + "_short", false, false},
      {stem + "_long", false, false},
      {stem + "_good", true, true},
  };
  for (const Case& c : cases) {
    // A fresh device each pass; Open must close its handle again, so the board counts no open
    // handles after a failure.
    auto& dev = Make(T());
    b.model->SetFpgaNeverDone(c.neverDone);
    b.board->ClearWriteLog();
    EXPECT_EQ(dev.Open(Name().c_str(), c.firmware.c_str()), orFirmwareFailed) << c.firmware;
    EXPECT_FALSE(dev.Opened) << c.firmware;
    EXPECT_EQ(b.board->OpenHandles(), 0u) << c.firmware;
    EXPECT_EQ(b.board->WriteLog().empty(), !c.touchesBoard) << c.firmware;
  }
}

// Names of instances come from each build's LibraryName.
INSTANTIATE_TEST_SUITE_P(Builds587, Vp587FpgaOpen,
                         ::testing::Values(&vp587::kZq587vpClock, &vp587::kZq587k30, &vp587::kZq587vpClock16),
                         [](const auto& info) { return std::string(info.param->LibraryName); });

// The 589 board is plugged at digit 1, apart from the fixture's 587 board at digit 0; Open
// succeeds with a name that names no file and starts no handshake.
TEST_F(Vp587Fpga, The589BuildsIgnoreTheFirmwareName) {
  auto b = PlugVp587(vp587::kZq589vp, 1);
  auto& dev = Make(vp587::kZq589vp);
  EXPECT_EQ(dev.Open("ZQ589VP1", "no_such_file"), orOpened);
  EXPECT_EQ(b.model->FpgaAttempts(), 0u);
}

}  // namespace
}  // namespace zq::test
