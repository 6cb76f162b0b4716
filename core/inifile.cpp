#include "core/inifile.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace zq {

namespace {

// New files get the line end of the format's home platform.
constexpr std::string_view kDefaultEol = "\r\n";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16Bom = "\xFF\xFE";

// How the file stores its characters: the library's code page, or Unicode
// behind a byte-order mark as Windows editors save it.
enum class TEncoding { Ansi, Utf8, Utf16 };

// Code page 1251 from 0x80 on. 0x98 has no character: it stands for U+0098,
// so every byte of a file in the code page comes back as it was.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

constexpr char16_t kReplacement = 0xFFFD;

// A character the code page lacks becomes '?': no look-alike letter is put
// in its place, so a value never silently turns into another word.
char ToAnsi(char16_t u) {
  if (u < 0x80) return static_cast<char>(u);
  if (u >= 0x0410 && u <= 0x044F) return static_cast<char>(0xC0 + (u - 0x0410));
  for (std::size_t i = 0; i < 0x40; ++i)
    if (kCp1251High[i] == u) return static_cast<char>(0x80 + i);
  return '?';
}

char16_t FromAnsi(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 ? char16_t{b} : kCp1251High[b - 0x80];
}

// Invalid sequences give one replacement character per maximal invalid
// part; characters beyond the basic plane give a surrogate pair, so each
// becomes two '?' in the code page, as the system's conversion gives.
void DecodeUtf8(std::string_view s, std::u16string& out) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) {
      out.push_back(c);
      continue;
    }
    int need = 0;
    std::uint32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the next byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0Fu;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07u;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      continue;
    }
    int got = 0;
    for (; got < need && i < s.size(); ++got, ++i) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b < lo || b > hi) break;
      cp = (cp << 6) | (b & 0x3Fu);
      lo = 0x80;
      hi = 0xBF;
    }
    if (got < need) {
      out.push_back(kReplacement);
    } else if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

void EncodeUtf8(std::u16string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00u);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // half a pair has no UTF-8 form
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

std::u16string Decode(std::string_view raw, TEncoding enc) {
  std::u16string out;
  switch (enc) {
    case TEncoding::Ansi:
      out.reserve(raw.size());
      for (char c : raw) out.push_back(FromAnsi(c));
      break;
    case TEncoding::Utf8:
      DecodeUtf8(raw, out);
      break;
    case TEncoding::Utf16:
      for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                            (static_cast<unsigned char>(raw[i + 1]) << 8)));
      break;
  }
  return out;
}

std::string Encode(std::u16string_view text, TEncoding enc) {
  std::string out;
  switch (enc) {
    case TEncoding::Ansi:
      out.reserve(text.size());
      for (char16_t u : text) out.push_back(ToAnsi(u));
      break;
    case TEncoding::Utf8:
      EncodeUtf8(text, out);
      break;
    case TEncoding::Utf16:
      for (char16_t u : text) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
      }
      break;
  }
  return out;
}

// Text from the host, in the code page.
std::u16string FromHost(std::string_view s) { return Decode(s, TEncoding::Ansi); }
std::string ToHost(std::u16string_view s) { return Encode(s, TEncoding::Ansi); }

struct TLine {
  std::string Raw;      // the line's bytes in the file's encoding, without its end
  std::string Eol;      // "\r\n", "\n", "\r", "\r\r\n", or "" for a last line without one
  std::u16string Text;  // Raw decoded
};

using TLines = std::vector<TLine>;

// A file split into lines. Join gives back its bytes exactly.
template <class TLineList>
struct TDocumentOf {
  TEncoding Encoding = TEncoding::Ansi;
  std::string Bom;
  TLineList Lines;
  std::string Tail;  // the odd last byte of a UTF-16 file, kept last

  std::string Join() const {
    std::string data = Bom;
    std::size_t size = data.size() + Tail.size();
    for (const TLine& l : Lines) size += l.Raw.size() + 2 * l.Eol.size();
    data.reserve(size);
    std::string ends[4];  // the encoded forms of the four line ends
    for (const TLine& l : Lines) {
      data += l.Raw;
      if (l.Eol.empty()) continue;
      std::string& end = ends[l.Eol == "\n" ? 0 : l.Eol == "\r" ? 1 : l.Eol == "\r\n" ? 2 : 3];
      if (end.empty()) end = Encode(FromHost(l.Eol), Encoding);
      data += end;
    }
    data += Tail;
    return data;
  }
};
using TDocument = TDocumentOf<TLines>;

// Blanks around names and values, as the system's reader skips them: the
// ASCII white space, and the DOS end-of-file byte that old editors leave
// after the last line.
template <class C>
bool IsBlank(C c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

template <class C>
std::basic_string_view<C> Trim(std::basic_string_view<C> s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A name as the host passes it: trimmed alike for reads and writes.
std::string_view HostName(std::string_view s) { return Trim(s); }

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// What one line holds once parsed.
struct TEntry {
  enum Kind { None, Section, Key } kind = None;
  std::u16string_view Name;   // section or key name, trimmed
  std::u16string_view Value;  // trimmed
};

TEntry Parse(std::u16string_view text) {
  const std::u16string_view t = Trim(text);
  TEntry e;
  if (!t.empty() && t.front() == u'[') {
    const std::size_t close = t.find(u']');
    if (close != std::u16string_view::npos) {
      e.kind = TEntry::Section;
      e.Name = Trim(t.substr(1, close - 1));
    }
    return e;
  }
  const std::size_t eq = t.find(u'=');
  if (eq == std::u16string_view::npos) return e;
  e.Name = Trim(t.substr(0, eq));
  if (e.Name.empty()) return e;
  e.kind = TEntry::Key;
  e.Value = Trim(t.substr(eq + 1));
  return e;
}

// Every CR, LF and CR LF ends a line, as the system's reader ends them: a
// file saved with old Macintosh line ends, or a CR LF file written again in
// text mode (CR CR LF), reads line by line. Lines are split on the file's
// own units, so no byte of a UTF-16 character is taken for a line end.
template <class TLineList>
void SplitLines(std::string_view data, TEncoding encoding, TLineList& lines) {
  const std::size_t unit = encoding == TEncoding::Utf16 ? 2 : 1;
  const auto at = [&](std::size_t i) -> char16_t {
    const auto b = static_cast<unsigned char>(data[i]);
    return unit == 1 ? char16_t{b} : static_cast<char16_t>(b | (static_cast<unsigned char>(data[i + 1]) << 8));
  };
  std::size_t start = 0;
  std::size_t i = 0;
  const auto add = [&](std::size_t end, std::string_view eol) {
    TLine line;
    line.Raw = data.substr(start, end - start);
    line.Eol = eol;
    line.Text = Decode(line.Raw, encoding);
    lines.push_back(std::move(line));
  };
  while (i < data.size()) {
    const char16_t c = at(i);
    if (c != u'\r' && c != u'\n') {
      i += unit;
      continue;
    }
    // CR CR LF reads as a line and an empty one; held as one line end, new
    // lines in such a file end as its others.
    std::string_view eol = c == u'\r' ? "\r" : "\n";
    for (std::string_view longer : {std::string_view("\r\n"), std::string_view("\r\r\n")}) {
      std::size_t k = 0;
      while (k < longer.size() && i + k * unit < data.size() && at(i + k * unit) == longer[k]) ++k;
      if (k == longer.size()) eol = longer;
    }
    add(i, eol);
    i += eol.size() * unit;
    start = i;
  }
  if (start < data.size()) add(data.size(), "");
}

template <class TLineList = TLines>
TDocumentOf<TLineList> Split(std::string_view data) {
  TDocumentOf<TLineList> doc;
  if (data.substr(0, kUtf16Bom.size()) == kUtf16Bom) {
    doc.Encoding = TEncoding::Utf16;
    doc.Bom = kUtf16Bom;
  } else if (data.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    doc.Encoding = TEncoding::Utf8;
    doc.Bom = kUtf8Bom;
  }
  data.remove_prefix(doc.Bom.size());
  if (doc.Encoding == TEncoding::Utf16 && data.size() % 2 != 0) {
    doc.Tail = data.substr(data.size() - 1);
    data.remove_suffix(1);
  }
  SplitLines(data, doc.Encoding, doc.Lines);
  return doc;
}

bool IsRegularFile(const std::string& name) {
  if (name.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(name), ec);
}

std::atomic<std::uint32_t> GFileWrites{0};
std::atomic<std::uint32_t> GFileReads{0};
std::atomic<std::uint32_t> GFileParses{0};

// Only a regular file is opened: a FIFO would block the open for ever and a
// device may never end. The size is known before the read, so the text
// takes its size in memory once.
TIniFile::TFileRead ReadGuarded(const std::string& name, std::string& data) {
  data.clear();
  if (name.empty()) return TIniFile::TFileRead::Unreadable;
  GFileReads.fetch_add(1, std::memory_order_relaxed);
  const std::filesystem::path path(name);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return TIniFile::TFileRead::Missing;
  if (ec || status.type() != std::filesystem::file_type::regular) return TIniFile::TFileRead::Unreadable;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > TIniFile::kMaxFileBytes) return TIniFile::TFileRead::Unreadable;
  std::ifstream in(name, std::ios::binary);
  if (!in.is_open()) return TIniFile::TFileRead::Unreadable;
  data.reserve(static_cast<std::size_t>(size));
  // Up to one byte past the limit: a file that grows meanwhile is still
  // held to it.
  char chunk[1 << 16];
  while (in && data.size() <= TIniFile::kMaxFileBytes) {
    in.read(chunk, sizeof chunk);
    data.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad() || data.size() > TIniFile::kMaxFileBytes) {
    data.clear();
    data.shrink_to_fit();
    return TIniFile::TFileRead::Unreadable;
  }
  return TIniFile::TFileRead::Read;
}

// The file's content; empty for a missing file, nothing when it exists but
// cannot be read (a write must not replace what it could not see).
std::optional<std::string> Load(const std::string& name) {
  std::string data;
  if (ReadGuarded(name, data) == TIniFile::TFileRead::Unreadable) return std::nullopt;
  return data;
}

// Where a key lives, or where its section is.
struct TPlace {
  std::optional<std::size_t> Header;  // the first section of that name
  std::optional<std::size_t> Key;     // the first key of that name in it
  std::size_t LastEntry = 0;          // header or last key line of the section
};

TPlace Find(const TLines& lines, std::u16string_view section, std::u16string_view key) {
  TPlace p;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TEntry e = Parse(lines[i].Text);
    if (e.kind == TEntry::Section) {
      if (p.Header) break;  // the section has ended
      if (SameName(e.Name, section)) p.Header = p.LastEntry = i;
    } else if (e.kind == TEntry::Key && p.Header) {
      p.LastEntry = i;
      if (SameName(e.Name, key)) {
        p.Key = i;
        break;
      }
    }
  }
  return p;
}

template <class TLineList = TLines>
TDocumentOf<TLineList> SplitCounted(std::string_view data) {
  GFileParses.fetch_add(1, std::memory_order_relaxed);
  return Split<TLineList>(data);
}

// The value in the code page, without one pair of enclosing quotes.
std::string StoredValue(const TLine& line) {
  std::u16string_view v = Parse(line.Text).Value;
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return ToHost(v);
}

std::optional<std::string> RawValue(const std::optional<std::string>& data, std::string_view section,
                                    std::string_view key) {
  if (!data) return std::nullopt;
  const TDocument doc = SplitCounted(*data);
  const TPlace p = Find(doc.Lines, FromHost(HostName(section)), FromHost(HostName(key)));
  if (!p.Key) return std::nullopt;
  return StoredValue(doc.Lines[*p.Key]);
}

std::u16string LowerName(std::u16string_view name) {
  std::u16string lower(name);
  for (char16_t& c : lower) c = LowerAscii(c);
  return lower;
}

std::optional<std::int32_t> ParseInteger(std::string_view s) {
  s = Trim(s);
  // from_chars takes a '-' but no '+'.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  std::int32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The text with a single ',' read as the decimal point, and no sign.
// from_chars takes neither a '+' nor a ','.
template <class T>
std::optional<T> ParseReal(std::string_view s) {
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Only digits or a separator may start the number: no "inf", "nan" or hex.
  if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.' || s.front() == ',')) return std::nullopt;
  std::string text(s);
  const std::size_t comma = text.find(',');
  if (comma != std::string::npos) {
    if (text.find(',', comma + 1) != std::string::npos || text.find('.') != std::string::npos) return std::nullopt;
    text[comma] = '.';
  }
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// New lines end as the file's first line that ends in a LF does; a file
// without one keeps to lone CRs when it has them.
template <class TLineList>
std::string NewLineEnd(const TLineList& lines) {
  for (const TLine& l : lines)
    if (!l.Eol.empty() && l.Eol.back() == '\n') return l.Eol;
  for (const TLine& l : lines)
    if (l.Eol == "\r") return l.Eol;
  return std::string(kDefaultEol);
}

// The file a write replaces: a symbolic link's target (a link to a link
// followed to its end), so that the link stays.
std::string LinkTarget(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path path(name);
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) break;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path.string();
}

bool Save(const std::string& name, const std::string& data) {
  // A file the next read would refuse is not written.
  if (data.size() > TIniFile::kMaxFileBytes) return false;
  const std::string target = LinkTarget(name);
  switch (platform::WriteFileReplacing(target, data)) {
    case platform::TReplaceResult::Replaced:
      GFileWrites.fetch_add(1, std::memory_order_relaxed);
      return true;
    case platform::TReplaceResult::Failed:
      return false;
    case platform::TReplaceResult::NoFileBeside:
      break;
  }
  // A writable file in a folder that takes no new files: written in place.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  GFileWrites.fetch_add(1, std::memory_order_relaxed);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  return !out.fail();
}

template <class F>
auto NoThrow(F f, decltype(f()) fallback) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

template <class T, std::size_t N = 64>
std::string ShortestText(T v) {
  char buf[N];
  const auto [end, ec] = std::to_chars(buf, buf + N, v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace

// A file's lines and the entries Find would see in them: of each section
// name its first section with its last key line, and of each key name in it
// its first line. A write changes or inserts only the lines it needs and
// keeps the entries in step, so a burst of writes costs the size of the file
// once rather than once a key; the lines stay those a fresh split of the
// joined text would give, so the bytes are those of writes one by one.
struct TIniFile::TParsed {
  using TPos = std::list<TLine>::iterator;
  struct TSection {
    TPos Header;
    TPos LastEntry;  // the header or the section's last key line
    std::unordered_map<std::u16string, TPos> Keys;
  };

  TDocumentOf<std::list<TLine>> Doc;
  std::list<TLine>& Lines = Doc.Lines;
  const TEncoding Encoding = Doc.Encoding;
  std::unordered_map<std::u16string, TSection> Sections;
  std::string Eol = NewLineEnd(Lines);  // what new lines end with

  explicit TParsed(std::string_view data) : Doc(SplitCounted<std::list<TLine>>(data)) {
    TSection* section = nullptr;
    for (TPos i = Lines.begin(); i != Lines.end(); ++i) {
      const TEntry e = Parse(i->Text);
      if (e.kind == TEntry::Section) {
        // A later section of a name already seen is not read.
        const auto [at, added] = Sections.try_emplace(LowerName(e.Name));
        section = added ? &at->second : nullptr;
        if (section != nullptr) section->Header = section->LastEntry = i;
      } else if (e.kind == TEntry::Key && section != nullptr) {
        section->LastEntry = i;
        section->Keys.try_emplace(LowerName(e.Name), i);
      }
    }
  }

  const TLine* Find(std::u16string_view section, std::u16string_view key) const {
    const auto s = Sections.find(LowerName(section));
    if (s == Sections.end()) return nullptr;
    const auto k = s->second.Keys.find(LowerName(key));
    return k == s->second.Keys.end() ? nullptr : &*k->second;
  }

  TLine MakeLine(std::u16string_view text, std::string eol) const {
    TLine line{Encode(text, Encoding), std::move(eol), {}};
    line.Text = Decode(line.Raw, Encoding);
    return line;
  }

  // Key := Value in Section; names are the host's, trimmed.
  void Write(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    const auto s = Sections.find(LowerName(section));
    if (s != Sections.end()) {
      TSection& found = s->second;
      const auto k = found.Keys.find(LowerName(key));
      if (k != found.Keys.end()) {
        // Keep the key as the file spells it, and the line's end.
        TLine& line = *k->second;
        line = MakeLine(std::u16string(Parse(line.Text).Name) + u"=" + std::u16string(value), line.Eol);
        return;
      }
      const TPos added = Insert(std::next(found.LastEntry), {std::u16string(key) + u"=" + std::u16string(value)});
      found.Keys.emplace(LowerName(key), added);
      found.LastEntry = added;
      return;
    }
    const TPos at = EndOfText();
    std::vector<std::u16string> texts;
    if (at != Lines.begin() && !Trim(std::u16string_view(std::prev(at)->Text)).empty()) texts.emplace_back();
    texts.push_back(u"[" + std::u16string(section) + u"]");
    texts.push_back(std::u16string(key) + u"=" + std::u16string(value));
    const TPos keyLine = Insert(at, texts);
    TSection& fresh = Sections[LowerName(section)];
    fresh.Header = std::prev(keyLine);
    fresh.LastEntry = keyLine;
    fresh.Keys.emplace(LowerName(key), keyLine);
  }

  std::string Join() const { return Doc.Join(); }

 private:
  // Where new lines go at the end of the file: before a last line that is
  // only the DOS end-of-file mark, so that the mark still ends the text.
  TPos EndOfText() {
    if (Lines.empty()) return Lines.end();
    const std::u16string& last = Lines.back().Text;
    const bool mark = !last.empty() && last.find_first_not_of(u'\x1A') == std::u16string::npos;
    return mark ? std::prev(Lines.end()) : Lines.end();
  }

  // Inserts lines of Texts before At, ending as new lines do; returns the
  // last one.
  TPos Insert(TPos at, const std::vector<std::u16string>& texts) {
    bool endChanged = false;
    TPos from = at;
    if (at != Lines.begin()) {
      // The line before the new ones may have been the file's last. A lone
      // CR there, in a file whose lines end otherwise, is completed to the
      // file's line end, keeping the CR: at the end of the file it is a
      // cut-off line end, and in a LF file it would join the new line's LF
      // into one line end.
      from = std::prev(at);
      TLine& before = *from;
      if (before.Eol.empty()) before.Eol = Eol;
      if (before.Eol == "\r" && Eol.back() == '\n' && (Eol == "\n" || at == Lines.end())) {
        before.Eol = Eol == "\n" ? "\r\n" : Eol;
        endChanged = before.Eol != Eol;
      }
    }
    TPos last = at;
    for (const std::u16string& text : texts) {
      last = Lines.insert(at, MakeLine(text, Eol));
      if (from == at) from = last;
    }
    // A line end other than the file's, or lines read back as one, may come
    // before the first line end with a LF.
    if (Resplit(from, at) || endChanged) Eol = NewLineEnd(Lines);
    return last;
  }

  // The lines around From..To as a fresh split of their bytes gives them: a
  // lone CR followed by empty lines reads as one longer line end with
  // theirs. Only empty lines go, so the other lines (those the entries
  // point at) stay where they are. True when anything changed.
  bool Resplit(TPos from, TPos to) {
    // Out to where no line end can join its neighbour's.
    while (from != Lines.begin() && from->Raw.empty() && std::prev(from)->Eol == "\r") --from;
    while (to != Lines.end() && to->Raw.empty() && std::prev(to)->Eol == "\r") ++to;
    std::string bytes;
    for (TPos i = from; i != to; ++i) bytes += i->Raw + Encode(FromHost(i->Eol), Encoding);
    TLines fresh;
    SplitLines(bytes, Encoding, fresh);
    bool changed = false;
    TPos old = from;
    for (TLine& line : fresh) {
      while (old != to && old->Raw != line.Raw) {
        old = Lines.erase(old);
        changed = true;
      }
      if (old == to) break;  // cannot happen: the bytes are those lines'
      if (old->Eol != line.Eol) {
        old->Eol = std::move(line.Eol);
        changed = true;
      }
      ++old;
    }
    while (old != to) {
      old = Lines.erase(old);
      changed = true;
    }
    return changed;
  }
};

std::optional<std::string> TIniFile::Value(std::string_view Section, std::string_view Key) const {
  if (!FUpdating) return RawValue(Load(FFileName), Section, Key);
  const TParsed* parsed = Parsed();
  if (parsed == nullptr) return std::nullopt;
  const TLine* line = parsed->Find(FromHost(HostName(Section)), FromHost(HostName(Key)));
  if (line == nullptr) return std::nullopt;
  return StoredValue(*line);
}

TIniFile::TParsed* TIniFile::Parsed() const {
  if (!FParsed && FPending) {
    FParsed = std::make_shared<TParsed>(*FPending);
    // The lines hold the text from now on.
    FPending->clear();
    FPending->shrink_to_fit();
  }
  return FParsed.get();
}

TIniFile::TUpdate::TUpdate(TIniFile& Ini) noexcept : FIni(Ini), FOuter(!Ini.FUpdating) {
  if (!FOuter) return;
  FIni.FUpdating = true;
  FIni.FChanged = false;
  FIni.FPending.reset();  // as unreadable unless read: no write goes through
  try {
    std::string data;
    FIni.FFound = ReadGuarded(FIni.FFileName, data);
    if (FIni.FFound != TFileRead::Unreadable) FIni.FPending = std::move(data);
  } catch (...) {
    FIni.FFound = TFileRead::Unreadable;
  }
}

TIniFile::TUpdate::~TUpdate() { Commit(); }

bool TIniFile::TUpdate::Commit() noexcept {
  if (FDone) return FResult;
  FDone = true;
  if (!FOuter) return FResult;
  if (FIni.FChanged && FIni.FParsed)
    FResult = NoThrow([&] { return Save(FIni.FFileName, FIni.FParsed->Join()); }, false);
  FIni.FUpdating = false;
  FIni.FChanged = false;
  FIni.FPending.reset();
  FIni.FParsed.reset();
  return FResult;
}

TIniFile::TFileRead TIniFile::ReadFile(const std::string& Name, std::string& Data) noexcept {
  try {
    return ReadGuarded(Name, Data);
  } catch (...) {
    Data.clear();
    return TFileRead::Unreadable;
  }
}

std::uint32_t TIniFile::FileWrites() noexcept { return GFileWrites.load(std::memory_order_relaxed); }
std::uint32_t TIniFile::FileReads() noexcept { return GFileReads.load(std::memory_order_relaxed); }
std::uint32_t TIniFile::FileParses() noexcept { return GFileParses.load(std::memory_order_relaxed); }

bool TIniFile::Exists() const {
  return NoThrow([&] { return IsRegularFile(FFileName); }, false);
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const {
  try {
    if (std::optional<std::string> v = Value(Section, Key)) return *v;
    return std::string(Default);
  } catch (...) {
    try {
      return std::string(Default);
    } catch (...) {
      return {};
    }
  }
}

std::int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Key, std::int32_t Default) const {
  return NoThrow(
      [&] {
        const std::optional<std::string> v = Value(Section, Key);
        return v ? ParseInteger(*v).value_or(Default) : Default;
      },
      Default);
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Key, bool Default) const {
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(std::string_view Section, std::string_view Key, double Default) const {
  return NoThrow(
      [&] {
        const std::optional<std::string> v = Value(Section, Key);
        return v ? ParseReal<double>(*v).value_or(Default) : Default;
      },
      Default);
}

float TIniFile::ReadSingle(std::string_view Section, std::string_view Key, float Default) const {
  return NoThrow(
      [&] {
        const std::optional<std::string> v = Value(Section, Key);
        return v ? ParseReal<float>(*v).value_or(Default) : Default;
      },
      Default);
}

bool TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
  return NoThrow(
      [&] {
        const std::string_view section = HostName(Section);
        const std::string_view key = HostName(Key);
        if (section.empty() || key.empty() || HasLineBreak(Section) || HasLineBreak(Key) || HasLineBreak(Value) ||
            section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
            key.front() == '[')
          return false;
        const std::u16string value = FromHost(Trim(Value));
        if (!FUpdating) {
          const std::optional<std::string> data = Load(FFileName);
          if (!data) return false;
          TParsed doc(*data);
          doc.Write(FromHost(section), FromHost(key), value);
          return Save(FFileName, doc.Join());
        }
        TParsed* doc = Parsed();
        if (doc == nullptr) return false;
        doc->Write(FromHost(section), FromHost(key), value);
        FChanged = true;
        return true;
      },
      false);
}

bool TIniFile::WriteInteger(std::string_view Section, std::string_view Key, std::int32_t Value) {
  return NoThrow([&] { return WriteString(Section, Key, std::to_string(Value)); }, false);
}

bool TIniFile::WriteBool(std::string_view Section, std::string_view Key, bool Value) {
  return WriteString(Section, Key, Value ? "1" : "0");
}

bool TIniFile::WriteFloat(std::string_view Section, std::string_view Key, double Value) {
  return NoThrow([&] { return WriteString(Section, Key, ShortestText(Value)); }, false);
}

bool TIniFile::WriteSingle(std::string_view Section, std::string_view Key, float Value) {
  return NoThrow([&] { return WriteString(Section, Key, ShortestText(Value)); }, false);
}

}  // namespace zq
