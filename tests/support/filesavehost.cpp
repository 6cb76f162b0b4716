// A host program that only saves a file through the platform layer, for
// the tests that kill a saving process at random moments:
//   filesavehost FILE BYTES
// saves FILE for ever, BYTES of 'a' and BYTES + 1000 of 'b' in turn, and
// writes one byte to stdout after each save. Exit code 8: a save failed.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::size_t bytes = std::strtoul(argv[2], nullptr, 10);
  const std::string contents[2] = {std::string(bytes, 'a'), std::string(bytes + 1000, 'b')};
  for (int i = 0;; ++i) {
    if (!zq::platform::SaveFile(argv[1], contents[i % 2])) return 8;
    if (::write(1, "s", 1) != 1) return 9;
  }
}
