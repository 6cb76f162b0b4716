// zq589vp's flash memory on the emulated board: size, read and update with
// progress, cancellation, every result code and the refused arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/progresswait.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using Dev = vp587::TZq589Device;
constexpr std::int32_t kRom = Dev::kRomSize;

// The progress callback is a plain function: it reaches the test through
// this record (the callback runs on the caller's thread).
struct Progress {
  struct Call {
    std::int32_t stage, done;
    std::uint8_t continueIn;
    std::uint32_t tick;
  };
  std::vector<Call> calls;
  std::function<void(std::int32_t, std::int32_t, std::uint8_t&)> hook;
};
Progress* gProgress = nullptr;

void ZQ_STDCALL OnProgress(std::int32_t stage, std::int32_t done, std::uint8_t& cont) {
  gProgress->calls.push_back({stage, done, cont, platform::TickCount()});
  if (gProgress->hook) gProgress->hook(stage, done, cont);
}

class Vp587Flash : public ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    gProgress = &progress_;
    b_ = PlugVp587(vp587::kZq589vp);
    dev_ = static_cast<Dev*>(&Make(vp587::kZq589vp));
    ASSERT_EQ(dev_->Open("ZQ589VP0", ""), orOpened);
    // The flash is driven on the caller's thread. The interrupt thread's
    // watchdog reads the same status register, and each read it makes would
    // take one of the emulated flash's busy reads from the update's polls:
    // it is kept waiting so that the time an update takes is its own.
    if (!watchdogRuns_) {
      dev_->InterruptThread->SetIrqEvent(platform::kInvalidHandle);
      dev_->InterruptThread->SetSoftTrigger(nullptr);
    }
  }
  void TearDown() override {
    gProgress = nullptr;
    ManualClockTest::TearDown();
  }
  std::vector<std::int32_t> Stages(std::int32_t stage) const {
    std::vector<std::int32_t> done;
    for (const auto& c : progress_.calls) {
      if (c.stage == stage) done.push_back(c.done);
    }
    return done;
  }

  Vp587Board b_;
  Dev* dev_ = nullptr;
  Progress progress_;
  bool watchdogRuns_ = false;
};

// The same with the interrupt thread running its flush watchdog.
class Vp587FlashBesideTheWatchdog : public Vp587Flash {
 protected:
  Vp587FlashBesideTheWatchdog() { watchdogRuns_ = true; }
};

TEST_F(Vp587Flash, SizeWhenTheControllerAnswers) {
  EXPECT_EQ(dev_->GetRomSize(), kRom);
  b_.model->SetFlashStuckBusy(true);
  const std::uint32_t start = platform::TickCount();
  EXPECT_EQ(dev_->GetRomSize(), 0);
  EXPECT_GE(platform::TickCount() - start, 2000u);
}

TEST_F(Vp587Flash, ReadsTheAddressedBytes) {
  b_.model->FillFlash(0x10000, {0x11, 0x22, 0x33, 0x44});
  std::uint8_t dest[4] = {0, 0, 0, 0xEE};
  EXPECT_EQ(dev_->ReadRom(dest, 0x10000, 3, OnProgress, 1000), 0);
  EXPECT_EQ(dest[0], 0x11);
  EXPECT_EQ(dest[1], 0x22);
  EXPECT_EQ(dest[2], 0x33);
  EXPECT_EQ(dest[3], 0xEE);
  EXPECT_EQ(b_.model->FlashCommands(Dev::kCmdRead), 3u);
  ASSERT_EQ(progress_.calls.size(), 1u);
  EXPECT_EQ(progress_.calls[0].stage, 0);
  EXPECT_EQ(progress_.calls[0].done, 3);

  progress_.calls.clear();
  EXPECT_EQ(dev_->ReadRom(dest, 0, 0, OnProgress, 0), 0);
  ASSERT_EQ(progress_.calls.size(), 1u);
  EXPECT_EQ(progress_.calls[0].done, 0);
  // Without a callback, and at the flash's last byte.
  b_.model->FillFlash(kRom - 1, {0x77});
  EXPECT_EQ(dev_->ReadRom(dest, kRom - 1, 1, nullptr, 0), 0);
  EXPECT_EQ(dest[0], 0x77);
}

TEST_F(Vp587Flash, RefusesRangesOutsideTheFlash) {
  std::vector<std::uint8_t> dest(16, 0xAB);
  struct Case {
    void* dest;
    std::int32_t offset, count;
  };
  const Case cases[] = {
      {dest.data(), -1, 1},          {dest.data(), 0, -1},       {dest.data(), kRom, 1},
      {dest.data(), kRom - 1, 2},    {dest.data(), 0x7FFFFFFF, 2}, {dest.data(), 2, 0x7FFFFFFF},
      {nullptr, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dev_->ReadRom(c.dest, c.offset, c.count, OnProgress, 0), 2) << c.offset << " " << c.count;
  }
  EXPECT_EQ(b_.model->FlashCommands(Dev::kCmdRead), 0u);
  EXPECT_TRUE(progress_.calls.empty());
  EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](std::uint8_t v) { return v == 0xAB; }));
}

TEST_F(Vp587Flash, ReadFailuresKeepWhatWasRead) {
  b_.model->FillFlash(0, {1, 2, 3, 4, 5});
  b_.model->StickFlashBusyAfter(Dev::kCmdRead, 2);
  std::uint8_t dest[5] = {};
  EXPECT_EQ(dev_->ReadRom(dest, 0, 5, nullptr, 0), 2);
  EXPECT_EQ(dest[0], 1);
  EXPECT_EQ(dest[1], 2);
  EXPECT_EQ(dest[2], 0);  // the third read never finished
  // Not ready at the start.
  EXPECT_EQ(dev_->ReadRom(dest, 0, 1, nullptr, 0), 2);
}

TEST_F(Vp587Flash, UpdateErasesWholeSectorsAndClosesTheLastPage) {
  b_.model->FillFlash(0, std::vector<std::uint8_t>(3 * 65536, 0x00));
  const auto image = Pattern(65537, 9);
  EXPECT_EQ(dev_->UpdateFirmware(image.data(), 65537, OnProgress, 1000000), 0);
  EXPECT_EQ(b_.model->ErasedSectors(), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(b_.model->FlashCommands(Dev::kCmdIdentify), 1u);
  EXPECT_EQ(b_.model->FlashCommands(Dev::kCmdProgram), 65537u + 1);
  const auto flash = b_.model->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(flash[0x100FF], 0xFF);  // the page that holds the end, closed with 0xFF
  EXPECT_EQ(flash[0x10001], 0xFF);  // erased, not programmed
  EXPECT_EQ(flash[2 * 65536], 0x00);  // the third sector was not erased
  // Only the two final reports at this interval.
  ASSERT_EQ(progress_.calls.size(), 2u);
  EXPECT_EQ(progress_.calls[0].stage, 1);
  EXPECT_EQ(progress_.calls[0].done, 65537);
  EXPECT_EQ(progress_.calls[1].stage, 2);
  EXPECT_EQ(progress_.calls[1].done, 65537);

  // A page-aligned image needs no closing byte.
  EXPECT_EQ(dev_->UpdateFirmware(image.data(), 512, nullptr, 0), 0);
  EXPECT_EQ(b_.model->FlashCommands(Dev::kCmdProgram), 65537u + 1 + 512);
}

TEST_F(Vp587Flash, ReadBackWhatWasWritten) {
  const auto image = Pattern(300000, 4);
  ASSERT_EQ(dev_->UpdateFirmware(image.data(), static_cast<std::int32_t>(image.size()), nullptr, 0), 0);
  std::vector<std::uint8_t> back(image.size());
  ASSERT_EQ(dev_->ReadRom(back.data(), 0, static_cast<std::int32_t>(back.size()), nullptr, 0), 0);
  EXPECT_EQ(back, image);
}

TEST_F(Vp587Flash, SizeZeroErasesAndProgramsNothing) {
  EXPECT_EQ(dev_->UpdateFirmware(nullptr, 0, OnProgress, 0), 0);
  EXPECT_TRUE(b_.model->ErasedSectors().empty());
  EXPECT_EQ(b_.model->FlashCommands(Dev::kCmdProgram), 0u);
  ASSERT_EQ(progress_.calls.size(), 2u);
  EXPECT_EQ(progress_.calls[0].stage, 1);
  EXPECT_EQ(progress_.calls[1].stage, 2);
  EXPECT_EQ(progress_.calls[1].done, 0);
}

TEST_F(Vp587Flash, RefusedImagesLeaveTheFlashUntouched) {
  const auto image = Pattern(16);
  struct Case {
    const void* image;
    std::int32_t size;
  };
  for (const Case& c : {Case{image.data(), -1}, Case{image.data(), kRom + 1}, Case{image.data(), 0x7FFFFFFF},
                        Case{nullptr, 16}}) {
    EXPECT_EQ(dev_->UpdateFirmware(c.image, c.size, OnProgress, 0), 1) << c.size;
  }
  EXPECT_EQ(b_.model->FlashCommands(Dev::kCmdIdentify), 0u);
  EXPECT_TRUE(b_.model->ErasedSectors().empty());
  EXPECT_TRUE(progress_.calls.empty());
}

TEST_F(Vp587Flash, UpdateResultCodes) {
  const auto image = Pattern(70000, 5);
  struct Case {
    const char* what;
    std::function<void(emu::Vp587BoardModel&)> fault;
    std::int32_t result;
    bool erases;
  };
  const Case cases[] = {
      {"busy from the start", [](auto& m) { m.SetFlashStuckBusy(true); }, 1, false},
      {"busy after identify", [](auto& m) { m.StickFlashBusyAfter(Dev::kCmdIdentify, 0); }, 1, false},
      {"another flash", [](auto& m) { m.SetFlashIdentity(21); }, 1, false},
      {"erase never ends", [](auto& m) { m.StickFlashBusyAfter(Dev::kCmdEraseSector, 1); }, 3, true},
      {"a byte never programs", [](auto& m) { m.StickFlashBusyAfter(Dev::kCmdProgram, 100); }, 4, true},
  };
  for (const Case& c : cases) {
    b_.model->ClearFaults();
    c.fault(*b_.model);
    const std::size_t erasedBefore = b_.model->ErasedSectors().size();
    EXPECT_EQ(dev_->UpdateFirmware(image.data(), 70000, nullptr, 0), c.result) << c.what;
    EXPECT_EQ(b_.model->ErasedSectors().size() > erasedBefore, c.erases) << c.what;
  }
}

TEST_F(Vp587Flash, ProgressAtMostOncePerIntervalAndCancellation) {
  // Every flash command keeps the controller busy for two polls: 1 ms of the
  // manual clock each, so time passes while the flash works. Two sectors and
  // a little: the erase reports more than its final count, and each byte
  // programmed costs the emulated board a few register accesses.
  b_.model->SetFlashBusyReads(2);
  const auto image = Pattern(65536 + 100, 6);
  const std::int32_t size = static_cast<std::int32_t>(image.size());
  constexpr std::int32_t kInterval = 1;
  // The reports inside a phase come more than Interval ms apart, each further
  // than the one before; only the final one may follow at once, and it gives
  // the whole count.
  const auto checkStage = [&](std::int32_t stage, std::int32_t total) {
    std::vector<Progress::Call> calls;
    for (const auto& c : progress_.calls) {
      if (c.stage == stage) calls.push_back(c);
    }
    ASSERT_GE(calls.size(), 3u) << stage;
    EXPECT_EQ(calls.back().done, total) << stage;
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
      EXPECT_GT(calls[i].tick - calls[i - 1].tick, static_cast<std::uint32_t>(kInterval)) << stage << " " << i;
      EXPECT_GT(calls[i].done, calls[i - 1].done) << stage << " " << i;
    }
    if (stage == 1) {
      for (std::size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].done % 65536, 0) << i;
    }
  };
  // The erase of two sectors and a little, to its end; programming them all
  // would cost the emulated board minutes on a busy machine, so it is
  // cancelled once begun.
  progress_.hook = [](std::int32_t stage, std::int32_t, std::uint8_t& cont) {
    if (stage == 2) cont = 0;
  };
  EXPECT_EQ(dev_->UpdateFirmware(image.data(), size, OnProgress, kInterval), 5);
  checkStage(1, size);
  progress_.hook = nullptr;
  // Programming, to its end: a shorter image.
  progress_.calls.clear();
  const std::int32_t shortSize = 3000;
  ASSERT_EQ(dev_->UpdateFirmware(image.data(), shortSize, OnProgress, kInterval), 0);
  checkStage(2, shortSize);

  // Each case cancels: the reports that clear Continue, and the one that ends
  // the update.
  constexpr std::int32_t kProgrammed = 1000;
  struct Case {
    const char* what;
    std::function<bool(std::int32_t stage, std::int32_t done)> clears;
    std::int32_t stage, done;  // of the last report
  };
  const Case cases[] = {
      {"during the erase", [](std::int32_t stage, std::int32_t done) { return stage == 1 && done >= 65536; }, 1,
       65536},
      // The flag cleared by the final erase report does not cancel: programming
      // starts with it set again, and goes on until it is cleared there.
      {"in the final erase report",
       [&](std::int32_t stage, std::int32_t done) {
         return (stage == 1 && done == size) || (stage == 2 && done >= kProgrammed);
       },
       2, kProgrammed},
      {"during programming", [](std::int32_t stage, std::int32_t done) { return stage == 2 && done >= kProgrammed; },
       2, kProgrammed},
  };
  for (const Case& c : cases) {
    progress_.calls.clear();
    progress_.hook = [&](std::int32_t stage, std::int32_t done, std::uint8_t& cont) {
      if (c.clears(stage, done)) cont = 0;
    };
    const std::uint32_t programsBefore = b_.model->FlashCommands(Dev::kCmdProgram);
    EXPECT_EQ(dev_->UpdateFirmware(image.data(), size, OnProgress, kInterval), 5) << c.what;
    const std::uint32_t programs = b_.model->FlashCommands(Dev::kCmdProgram) - programsBefore;
    ASSERT_FALSE(progress_.calls.empty()) << c.what;
    // No report after the cancelling one, and no byte programmed after it.
    EXPECT_EQ(progress_.calls.back().stage, c.stage) << c.what;
    EXPECT_EQ(progress_.calls.back().done, c.done) << c.what;
    EXPECT_EQ(programs, c.stage == 2 ? static_cast<std::uint32_t>(c.done) : 0u) << c.what;
    // Programming starts with Continue set.
    const auto first = std::find_if(progress_.calls.begin(), progress_.calls.end(),
                                    [](const Progress::Call& k) { return k.stage == 2; });
    if (c.stage == 2) {
      ASSERT_NE(first, progress_.calls.end()) << c.what;
      EXPECT_EQ(first->continueIn, 1) << c.what;
    }
  }
  progress_.hook = nullptr;

  // Reads report too, and are not cancelled.
  progress_.calls.clear();
  progress_.hook = [](std::int32_t, std::int32_t, std::uint8_t& cont) { cont = 0; };
  std::vector<std::uint8_t> back(1000);
  EXPECT_EQ(dev_->ReadRom(back.data(), 0, 1000, OnProgress, kInterval), 0);
  EXPECT_GT(Stages(0).size(), 50u);
  EXPECT_EQ(Stages(0).back(), 1000);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), image.begin()));
}

// The watchdog runs while the flash is programmed: it reads the status
// register the update polls (taking busy reads from it) and writes what the
// kernel left queued. The update's result and the flash's bytes stay its own.
TEST_F(Vp587FlashBesideTheWatchdog, UpdateKeepsItsResultAndBytes) {
  b_.model->SetFlashBusyReads(2);
  const auto image = Pattern(65536 + 3000, 7);
  const std::int32_t size = static_cast<std::int32_t>(image.size());
  constexpr std::uint32_t kQueued = vpreg::kInputControl;
  bool flushed = false, asked = false;
  progress_.hook = [&](std::int32_t stage, std::int32_t done, std::uint8_t&) {
    if (asked || stage != 2 || done < 1000) return;
    asked = true;
    // Time passes without a kernel flush: the watchdog's next pass writes
    // the queued register, halfway through the programming.
    b_.board->ClearWriteLog();
    dev_->QueueReg(dev_->ShadowReg(kQueued), kQueued);
    flushed = WaitUntil([&] {
      platform::testing::AdvanceClock(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (const emu::RegAccess& a : b_.board->WriteLog())
        if (!a.kernel && a.offset == kQueued) return true;
      return false;
    });
  };
  EXPECT_EQ(dev_->UpdateFirmware(image.data(), size, OnProgress, 1), 0);
  ASSERT_TRUE(asked) << "no report halfway through the programming";
  EXPECT_TRUE(flushed) << "the watchdog wrote nothing during the update";
  const auto flash = b_.model->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the flash holds other bytes";
}

TEST_F(Vp587Flash, ClosedDeviceAndBuildsWithoutFlash) {
  dev_->Close();
  std::uint8_t byte = 0;
  EXPECT_EQ(dev_->GetRomSize(), 0);
  EXPECT_EQ(dev_->ReadRom(&byte, 0, 1, nullptr, 0), 2);
  EXPECT_EQ(dev_->UpdateFirmware(&byte, 1, nullptr, 0), 1);

  for (const auto* build : {&vp587::kZq589vpClock, &vp587::kZq589vpClock16, &vp587::kZq587vpClock}) {
    auto b = PlugVp587(*build, 5);
    auto& dev = Make(*build);
    ASSERT_EQ(dev.Open((std::string(build->TypeName) + "5").c_str(), ""), orOpened);
    EXPECT_EQ(dev.GetRomSize(), 0) << build->LibraryName;
    EXPECT_EQ(dev.ReadRom(&byte, 0, 1, nullptr, 0), 1) << build->LibraryName;
    EXPECT_EQ(dev.UpdateFirmware(&byte, 1, nullptr, 0), 1) << build->LibraryName;
    EXPECT_EQ(b.model->FlashCommands(Dev::kCmdRead) + b.model->FlashCommands(Dev::kCmdIdentify), 0u);
    dev.Close();
    emu::Unplug(std::string(build->KernelName) + "5");
  }
}

}  // namespace
}  // namespace zq::test
