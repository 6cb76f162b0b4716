// Texts of a settings file and of its host: the library's code page (1251),
// and UTF-8 or UTF-16LE behind a byte-order mark, as Windows editors save
// "UTF-8" and "Unicode". Lines are compared and changed as UTF-16 units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zq::ini {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
inline constexpr std::string_view kUtf16Bom = "\xFF\xFE";

// How the file stores its characters: the library's code page, or Unicode
// behind a byte-order mark as Windows editors save it.
enum class TEncoding { Ansi, Utf8, Utf16 };

// The bytes of one unit of the text.
inline std::size_t UnitSize(TEncoding enc) { return enc == TEncoding::Utf16 ? 2 : 1; }

// The unit of Unit bytes (1, or 2 for UTF-16LE) at byte I of D.
inline char16_t UnitAt(std::string_view d, std::size_t i, std::size_t unit) {
  const auto b = static_cast<unsigned char>(d[i]);
  return unit == 1 ? char16_t{b} : static_cast<char16_t>(b | (static_cast<unsigned char>(d[i + 1]) << 8));
}

// Appends Raw decoded to Out.
void DecodeInto(std::string_view raw, TEncoding enc, std::u16string& out);
std::u16string Decode(std::string_view raw, TEncoding enc);
// A character the target lacks becomes '?' in the code page.
std::string Encode(std::u16string_view text, TEncoding enc);

// Text from the host, in the code page.
inline std::u16string FromHost(std::string_view s) { return Decode(s, TEncoding::Ansi); }
inline std::string ToHost(std::u16string_view s) { return Encode(s, TEncoding::Ansi); }

}  // namespace zq::ini
