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

// The number a fixed-point or whole-number text shows, written otherwise:
// without the blanks and the zeros that pad its decimals ("  0.0400" ->
// "0.04"), or a whole number with a zero in front ("44" -> "044"); empty for
// a text that is no plain number.
inline std::string SameNumberWrittenOtherwise(const std::string& Text) {
  const std::size_t first = Text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  std::string t = Text.substr(first, Text.find_last_not_of(' ') - first + 1);
  if (t.find_first_not_of("+-0123456789.") != std::string::npos) return {};
  const std::size_t digits = t[0] == '-' || t[0] == '+' ? 1 : 0;
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  } else {
    t.insert(digits, "0");
  }
  if (t.size() <= digits) return {};
  return t;
}

// A user who changes nothing in any edit of the panel: Enter in it; a blank
// typed in front of its text and the edit left; the same value typed anew
// and Enter; the same number written otherwise, then Enter or leaving the
// edit. None of it reaches the device: no register is written and the
// device's settings stay as they were, to the last bit (the text shown may
// round the device's value, so only a number other than the one shown may
// be applied).
inline void ExpectUntouchedEditsApplyNothing(panel::TForm& form, TZqxxxDcDevice& device, emu::Board& board) {
  std::vector<panel::TEdit*> edits;
  CollectEdits(form, edits);
  ASSERT_GT(edits.size(), 0u);
  // Each user gets the edit and the number it shows written otherwise.
  const std::vector<std::function<void(panel::TEdit&, const std::string&)>> users = {
      [](panel::TEdit& e, const std::string&) { e.UserType("\r"); },
      [](panel::TEdit& e, const std::string&) {
        e.UserSetText(" " + e.Text());
        e.UserLeave();
      },
      [](panel::TEdit& e, const std::string&) {
        const std::string shown = e.Text();
        e.UserClear();
        e.UserSetText(shown);
        e.UserType("\r");
      },
      [](panel::TEdit& e, const std::string& other) {
        e.UserClear();
        e.UserSetText(other);
        e.UserType("\r");
      },
      [](panel::TEdit& e, const std::string& other) {
        e.UserClear();
        e.UserSetText(other);
        e.UserLeave();
      },
  };
  const char* const kWhat[] = {"Enter", "a blank in front, then leaving it", "the same text typed again, then Enter",
                               "the same number written otherwise, then Enter",
                               "the same number written otherwise, then leaving it"};
  constexpr std::size_t kFirstOther = 3;
  int others = 0;
  for (std::size_t u = 0; u < users.size(); ++u) {
    for (panel::TEdit* edit : edits) {
      if (!edit->Enabled() || edit->ReadOnly) continue;
      const std::string before = edit->Text();
      const std::string other = SameNumberWrittenOtherwise(before);
      if (u >= kFirstOther && other.empty()) continue;
      if (u >= kFirstOther) ++others;
      // Each case against the settings just before it: one that changed
      // them is reported once, not again by every case after it.
      const std::vector<std::uint8_t> settings = SettingsBlock(device);
      board.ClearWriteLog();
      users[u](*edit, other);
      const std::string typed = u >= kFirstOther ? " (\"" + other + "\")" : std::string();
      const std::vector<emu::RegAccess> writes = board.WriteLog();
      EXPECT_TRUE(writes.empty()) << edit->Name() << " \"" << before << "\", " << kWhat[u] << typed
                                  << ": register 0x" << std::hex << writes.front().offset << " written (" << std::dec
                                  << writes.size() << " writes)";
      EXPECT_TRUE(SettingsBlock(device) == settings) << edit->Name() << " \"" << before << "\", " << kWhat[u]
                                                 << typed << ": the device's settings changed (exposure now "
                                                 << device.Shutter() << " s)";
    }
  }
  EXPECT_GT(others, 0) << "no edit shows a number to write otherwise";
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
