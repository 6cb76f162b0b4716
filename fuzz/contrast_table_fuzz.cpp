// zq6400dc's contrast table file: the input is the file's text. Checked:
// every read stays inside the text (AddressSanitizer), a refused text leaves
// the table as it was, and an accepted table written out as a file of its
// own reads back as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "camera/zq6400dc.h"
#include "fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  using namespace zq;
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  TContrastTable table;
  table.fill(0xA5A5);
  const TContrastTable before = table;
  if (!ParseContrastTable(text, table)) {
    Require(table == before);
    return 0;
  }
  std::string written;
  for (std::size_t i = 0; i < table.size(); ++i) written += std::to_string(i) + ' ' + std::to_string(table[i]) + '\n';
  TContrastTable again{};
  Require(ParseContrastTable(written, again));
  Require(again == table);
  return 0;
}
