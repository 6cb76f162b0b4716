// Checks the headless panel tests share: captions by control name, and one
// refresh through the board's side of the handshake and then the window's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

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

}  // namespace zq::test
