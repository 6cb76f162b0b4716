// Parts of the platform layer that are the same on every system.
#include <cstddef>

#include "platform/platform.h"

namespace zq::platform {

namespace {

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool NameMatches(const std::string& name, const std::string& pattern) {
  std::size_t n = 0, p = 0;
  // Where the last '*' stood and how much of the name it took so far.
  std::size_t star = std::string::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      // Let the last '*' take one character more and try again.
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void WaitDispatchingMessages(std::uint32_t ms) {
  const std::uint32_t end = TickCount() + ms;
  DispatchMessages();
  // A short sleep between the passes keeps the wait from spinning; under the
  // manual clock each one moves the clock instead.
  while (static_cast<std::int32_t>(end - TickCount()) > 0) {
    SleepMs(1);
    DispatchMessages();
  }
}

}  // namespace zq::platform
