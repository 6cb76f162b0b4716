// Checks the headless panel tests share: captions by control name, and one
// refresh through the board's side of the handshake and then the window's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "camera/zqxxxdcclass.h"
#include "emulator/emulator.h"
#include "panel/dcsetup.h"

namespace zq::test {

struct Caption {
  const char* control;
  const char* text;
};

inline void ExpectCaptions(panel::TForm& form, std::initializer_list<Caption> captions) {
  for (const Caption& c : captions) {
    const panel::TControl* control = form.Find(c.control);
    ASSERT_NE(control, nullptr) << c.control;
    EXPECT_EQ(control->Caption(), c.text) << c.control;
  }
}

// The board stores the frame's range (and what else it hands over), posts;
// the window handles the message and allows the next refresh.
inline void Refresh(panel::TDcSetupDialog& p, std::int32_t lo, std::int32_t hi, double autoShutter = 0.0,
                    std::int32_t errors = 0) {
  ASSERT_TRUE(p.BeginRefresh());
  p.FAdcMin.store(lo);
  p.FAdcMax.store(hi);
  p.FAutoShutter.store(autoShutter);
  p.FErrorCount.store(errors);
  p.PostRefresh();
  p.ProcessMessages();
  EXPECT_EQ(p.FRefreshPending.load(), 0);
}

// Every edit of Control and the boxes in it, in tree order.
inline void CollectEdits(panel::TControl& control, std::vector<panel::TEdit*>& edits) {
  if (control.Kind() == panel::TControlKind::Edit) edits.push_back(static_cast<panel::TEdit*>(&control));
  for (const auto& child : control.Children()) CollectEdits(*child, edits);
}

inline std::vector<std::uint8_t> SettingsBlock(TZqxxxDcDevice& device) {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(device.GetCfgBlockSize()));
  device.GetCfg(block.data());
  return block;
}

// A user who changes nothing in any edit of the panel: Enter in it; a blank
// typed in front of its text and the edit left; the same value typed anew
// and Enter. None of it reaches the device: no register is written and the
// device's settings stay as they were, to the last bit.
inline void ExpectUntouchedEditsApplyNothing(panel::TForm& form, TZqxxxDcDevice& device, emu::Board& board) {
  std::vector<panel::TEdit*> edits;
  CollectEdits(form, edits);
  ASSERT_GT(edits.size(), 0u);
  const std::vector<std::uint8_t> settings = SettingsBlock(device);
  const std::vector<std::function<void(panel::TEdit&)>> users = {
      [](panel::TEdit& e) { e.UserType("\r"); },
      [](panel::TEdit& e) {
        e.UserSetText(" " + e.Text());
        e.UserLeave();
      },
      [](panel::TEdit& e) {
        const std::string shown = e.Text();
        e.UserClear();
        e.UserSetText(shown);
        e.UserType("\r");
      },
  };
  const char* const kWhat[] = {"Enter", "a blank in front, then leaving it", "the same text typed again, then Enter"};
  for (std::size_t u = 0; u < users.size(); ++u) {
    for (panel::TEdit* edit : edits) {
      if (!edit->Enabled() || edit->ReadOnly) continue;
      board.ClearWriteLog();
      const std::string before = edit->Text();
      users[u](*edit);
      const std::vector<emu::RegAccess> writes = board.WriteLog();
      EXPECT_TRUE(writes.empty()) << edit->Name() << " \"" << before << "\", " << kWhat[u] << ": register 0x"
                                  << std::hex << writes.front().offset << " written (" << std::dec << writes.size()
                                  << " writes)";
      EXPECT_TRUE(SettingsBlock(device) == settings) << edit->Name() << " \"" << before << "\", " << kWhat[u]
                                                 << ": the device's settings changed";
    }
  }
}

// The same on a panel showing what the host set before: the device keeps
// its contrast and exposure exactly.
template <class Panel>
void ExpectUntouchedEditsKeepTheHostsValues(Panel& panel, TZqxxxDcDevice& device, emu::Board& board) {
  const std::int32_t contrast = device.Contrast.load();
  const float shutter = device.Shutter();
  device.SyncPanel();
  panel.ProcessMessages();
  ExpectUntouchedEditsApplyNothing(panel, device, board);
  EXPECT_EQ(device.Contrast.load(), contrast);
  EXPECT_EQ(device.Shutter(), shutter);
}

}  // namespace zq::test
