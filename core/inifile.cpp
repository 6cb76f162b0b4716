#include "core/inifile.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace zq {

namespace {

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

// Appends Raw decoded to Out.
void DecodeInto(std::string_view raw, TEncoding enc, std::u16string& out) {
  switch (enc) {
    case TEncoding::Ansi:
      out.reserve(out.size() + raw.size());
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
}

std::u16string Decode(std::string_view raw, TEncoding enc) {
  std::u16string out;
  DecodeInto(raw, enc, out);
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

// A line's end.
enum TEol : std::uint8_t { kEolNone, kEolLf, kEolCr, kEolCrLf, kEolCrCrLf };
constexpr std::string_view kEolText[] = {"", "\n", "\r", "\r\n", "\r\r\n"};

bool EndsInLf(TEol e) { return e == kEolLf || e == kEolCrLf || e == kEolCrCrLf; }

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
// Calls Add(Start, End, Eol) for each line of Data: its bytes from Start to
// End, then its end.
template <class F>
void ScanLines(std::string_view data, TEncoding encoding, F&& add) {
  const std::size_t unit = encoding == TEncoding::Utf16 ? 2 : 1;
  const auto at = [&](std::size_t i) -> char16_t {
    const auto b = static_cast<unsigned char>(data[i]);
    return unit == 1 ? char16_t{b} : static_cast<char16_t>(b | (static_cast<unsigned char>(data[i + 1]) << 8));
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    const char16_t c = at(i);
    if (c != u'\r' && c != u'\n') {
      i += unit;
      continue;
    }
    // CR CR LF reads as a line and an empty one; held as one line end, new
    // lines in such a file end as its others.
    TEol eol = c == u'\r' ? kEolCr : kEolLf;
    for (TEol longer : {kEolCrLf, kEolCrCrLf}) {
      const std::string_view text = kEolText[longer];
      std::size_t k = 0;
      while (k < text.size() && i + k * unit < data.size() && at(i + k * unit) == text[k]) ++k;
      if (k == text.size()) eol = longer;
    }
    add(start, i, eol);
    i += kEolText[eol].size() * unit;
    start = i;
  }
  if (start < data.size()) add(start, data.size(), kEolNone);
}

std::atomic<std::uint32_t> GFileWrites{0};
std::atomic<std::uint32_t> GFileReads{0};
std::atomic<std::uint32_t> GFileParses{0};

// Every settings file is read through the platform's guard: only a regular
// file within the limit, opened without blocking.
TIniFile::TFileRead ReadGuarded(const std::string& name, std::string& data) {
  GFileReads.fetch_add(1, std::memory_order_relaxed);
  switch (platform::ReadFileGuarded(name, TIniFile::kMaxFileBytes, data)) {
    case platform::TFileRead::Missing: return TIniFile::TFileRead::Missing;
    case platform::TFileRead::Read: return TIniFile::TFileRead::Read;
    case platform::TFileRead::Unreadable: break;
  }
  return TIniFile::TFileRead::Unreadable;
}

// The file's content; empty for a missing file, nothing when it exists but
// cannot be read (a write must not replace what it could not see).
std::optional<std::string> Load(const std::string& name) {
  std::string data;
  if (ReadGuarded(name, data) == TIniFile::TFileRead::Unreadable) return std::nullopt;
  return data;
}

// The value in the code page, without one pair of enclosing quotes.
std::string StoredValue(std::u16string_view text) {
  std::u16string_view v = Parse(text).Value;
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return ToHost(v);
}

// Hashes of names as they match: without regard to ASCII case. A key's hash
// goes on from its section's.
constexpr std::uint64_t kHashBasis = 14695981039346656037ull;
std::uint64_t NameHash(std::u16string_view name, std::uint64_t h = kHashBasis) {
  for (char16_t c : name) {
    const char16_t l = LowerAscii(c);
    h = (h ^ (l & 0xFF)) * 1099511628211ull;
    h = (h ^ (l >> 8)) * 1099511628211ull;
  }
  return (h ^ 0x100) * 1099511628211ull;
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

// The whole file policy (replaced or written in place, locked, links,
// read-only files) is the platform's.
bool Save(const std::string& name, const std::string& data) {
  // A file the next read would refuse is not written.
  if (data.size() > TIniFile::kMaxFileBytes || !platform::SaveFile(name, data)) return false;
  GFileWrites.fetch_add(1, std::memory_order_relaxed);
  return true;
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

// A file's lines and the entries a read finds in them: of each section name
// its first section with its last key line, and of each key name in it its
// first line. The file's bytes are kept once; a line is where its bytes lie
// and how it ends, linked in the file's order, and the entries are two open
// hash tables of line numbers, so the whole costs a few times the file's
// size. A write changes or inserts only the lines it needs and keeps the
// entries in step, so a burst of writes costs the size of the file once
// rather than once a key; the lines stay those a fresh split of the joined
// text would give, so the bytes are those of writes one by one. A write that
// fails (no memory) is undone: the document stays as it was.
struct TIniFile::TParsed {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // A line: its bytes (without its end) at Start of the file's bytes, or
  // past their end in those of the lines made since; its end.
  struct TNode {
    std::uint32_t Start;
    std::uint32_t Size : 29;
    std::uint32_t Eol : 3;
    std::uint32_t Prev;
    std::uint32_t Next;
  };
  struct TSectionSlot {
    std::uint32_t Header = kNone;
    std::uint32_t LastEntry = kNone;  // the header or the section's last key line
  };
  struct TKeySlot {
    std::uint32_t Line = kNone;
    std::uint32_t Header = kNone;  // of its section
  };

  explicit TParsed(std::string data) : Data(std::move(data)) {
    GFileParses.fetch_add(1, std::memory_order_relaxed);
    std::string_view text(Data);
    if (text.substr(0, kUtf16Bom.size()) == kUtf16Bom) {
      Encoding = TEncoding::Utf16;
      BomSize = kUtf16Bom.size();
    } else if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
      Encoding = TEncoding::Utf8;
      BomSize = kUtf8Bom.size();
    }
    text.remove_prefix(BomSize);
    if (Encoding == TEncoding::Utf16 && text.size() % 2 != 0) {
      TailSize = 1;
      text.remove_suffix(1);
    }
    for (int e = kEolNone; e <= kEolCrCrLf; ++e) Ends[e] = Encode(FromHost(kEolText[e]), Encoding);
    // Counted first, so that each table takes its size once.
    std::size_t lines = 0;
    ScanLines(text, Encoding, [&](std::size_t, std::size_t, TEol) { ++lines; });
    Nodes.reserve(lines);
    ScanLines(text, Encoding, [&](std::size_t start, std::size_t end, TEol eol) {
      const auto id = static_cast<std::uint32_t>(Nodes.size());
      Nodes.push_back(TNode{static_cast<std::uint32_t>(BomSize + start), static_cast<std::uint32_t>(end - start), eol,
                            Last, kNone});
      if (Last != kNone) Nodes[Last].Next = id;
      if (First == kNone) First = id;
      Last = id;
    });
    std::size_t headers = 0;
    std::size_t keys = 0;
    std::u16string line;
    for (std::uint32_t i = First; i != kNone; i = Nodes[i].Next) {
      TextInto(i, line);
      const TEntry e = Parse(line);
      headers += e.kind == TEntry::Section;
      keys += e.kind == TEntry::Key;
    }
    Sections.resize(TableSize(headers));
    Keys.resize(TableSize(keys));
    std::size_t section = kNone;  // the slot of the section the lines are in
    std::uint64_t sectionHash = 0;
    for (std::uint32_t i = First; i != kNone; i = Nodes[i].Next) {
      TextInto(i, line);
      const TEntry e = Parse(line);
      if (e.kind == TEntry::Section) {
        // A later section of a name already seen is not read.
        sectionHash = NameHash(e.Name);
        section = FindSection(e.Name, sectionHash);
        if (Sections[section].Header == kNone) {
          Sections[section] = {i, i};
          ++SectionCount;
        } else {
          section = kNone;
        }
      } else if (e.kind == TEntry::Key && section != kNone) {
        TSectionSlot& s = Sections[section];
        s.LastEntry = i;
        const std::size_t k = FindKey(s.Header, e.Name, NameHash(e.Name, sectionHash));
        if (Keys[k].Line == kNone) {
          Keys[k] = {i, s.Header};
          ++KeyCount;
        }
      }
    }
    Eol = NewLineEnd();
  }

  // The line of Key in Section, kNone when there is none.
  std::uint32_t Find(std::u16string_view section, std::u16string_view key) const {
    const std::uint64_t hash = NameHash(section);
    const TSectionSlot& s = Sections[FindSection(section, hash)];
    if (s.Header == kNone) return kNone;
    return Keys[FindKey(s.Header, key, NameHash(key, hash))].Line;
  }

  std::string StoredValueOf(std::uint32_t line) const {
    std::u16string text;
    TextInto(line, text);
    return StoredValue(text);
  }

  // Key := Value in Section; names are the host's, trimmed. All or nothing.
  void Write(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    const std::size_t nodes = Nodes.size();
    const std::size_t added = Added.size();
    const std::uint32_t first = First;
    const std::uint32_t last = Last;
    const TEol eol = Eol;
    Undo.clear();
    try {
      Change(section, key, value);
    } catch (...) {
      for (auto u = Undo.rbegin(); u != Undo.rend(); ++u) Nodes[u->first] = u->second;
      Nodes.resize(nodes);
      Added.resize(added);
      First = first;
      Last = last;
      Eol = eol;
      Undo.clear();
      throw;
    }
    Undo.clear();
  }

  // The bytes of the file the lines make.
  std::size_t JoinedSize() const {
    std::size_t size = BomSize + TailSize;
    for (std::uint32_t i = First; i != kNone; i = Nodes[i].Next) size += Nodes[i].Size + Ends[Nodes[i].Eol].size();
    return size;
  }

  // Writes the file, unless it would be too big to read back.
  bool SaveTo(const std::string& name) const { return JoinedSize() <= kMaxFileBytes && Save(name, Join()); }

  std::string Join() const {
    std::string data;
    data.reserve(JoinedSize());
    data.append(Data, 0, BomSize);
    for (std::uint32_t i = First; i != kNone; i = Nodes[i].Next) {
      data += Raw(i);
      data += Ends[Nodes[i].Eol];
    }
    data.append(Data, Data.size() - TailSize, TailSize);
    return data;
  }

 private:
  // At most three quarters full.
  static std::size_t TableSize(std::size_t entries) {
    std::size_t size = 8;
    while (size * 3 < entries * 4 + 4) size *= 2;
    return size;
  }

  std::string_view Raw(std::uint32_t i) const {
    const TNode& n = Nodes[i];
    return n.Start < Data.size() ? std::string_view(Data).substr(n.Start, n.Size)
                                 : std::string_view(Added).substr(n.Start - Data.size(), n.Size);
  }
  void TextInto(std::uint32_t i, std::u16string& out) const {
    out.clear();
    DecodeInto(Raw(i), Encoding, out);
  }
  // The name of a section or key line.
  std::u16string_view NameOf(std::uint32_t i) const {
    TextInto(i, Probe);
    return Parse(Probe).Name;
  }

  // The slot of the section Name, or the empty slot where it would go.
  std::size_t FindSection(std::u16string_view name, std::uint64_t hash) const {
    const std::size_t mask = Sections.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t header = Sections[at].Header;
      if (header == kNone || SameName(NameOf(header), name)) return at;
    }
  }
  std::size_t FindKey(std::uint32_t header, std::u16string_view name, std::uint64_t hash) const {
    const std::size_t mask = Keys.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const TKeySlot& k = Keys[at];
      if (k.Line == kNone || (k.Header == header && SameName(NameOf(k.Line), name))) return at;
    }
  }
  // Room for one more entry in each table, made before any line changes.
  void MakeRoom(bool section) {
    if (section && (SectionCount + 1) * 4 > Sections.size() * 3) {
      std::vector<TSectionSlot> grown(Sections.size() * 2);
      const std::size_t mask = grown.size() - 1;
      for (const TSectionSlot& s : Sections) {
        if (s.Header == kNone) continue;
        std::size_t at = NameHash(NameOf(s.Header)) & mask;
        while (grown[at].Header != kNone) at = (at + 1) & mask;
        grown[at] = s;
      }
      Sections.swap(grown);
    }
    if ((KeyCount + 1) * 4 > Keys.size() * 3) {
      std::vector<TKeySlot> grown(Keys.size() * 2);
      const std::size_t mask = grown.size() - 1;
      for (const TKeySlot& k : Keys) {
        if (k.Line == kNone) continue;
        const std::uint64_t sectionHash = NameHash(NameOf(k.Header));
        std::size_t at = NameHash(NameOf(k.Line), sectionHash) & mask;
        while (grown[at].Line != kNone) at = (at + 1) & mask;
        grown[at] = k;
      }
      Keys.swap(grown);
    }
  }

  void Change(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    const std::uint64_t sectionHash = NameHash(section);
    const std::uint64_t keyHash = NameHash(key, sectionHash);
    const std::size_t s = FindSection(section, sectionHash);
    const std::uint32_t header = Sections[s].Header;
    if (header != kNone) {
      const std::size_t k = FindKey(header, key, keyHash);
      if (Keys[k].Line != kNone) {
        // Keep the key as the file spells it, and the line's end.
        const std::uint32_t line = Keys[k].Line;
        const std::u16string text = std::u16string(NameOf(line)) + u"=" + std::u16string(value);
        TNode n = Nodes[line];
        const TNode made = Made(text, static_cast<TEol>(n.Eol));
        n.Start = made.Start;
        n.Size = made.Size;
        Set(line, n);
        return;
      }
      MakeRoom(false);
      const std::size_t free = FindKey(header, key, keyHash);
      const std::uint32_t added =
          Insert(Nodes[Sections[s].LastEntry].Next, {std::u16string(key) + u"=" + std::u16string(value)});
      // Nothing below may fail.
      Keys[free] = {added, header};
      ++KeyCount;
      Sections[s].LastEntry = added;
      return;
    }
    MakeRoom(true);
    const std::size_t freeSection = FindSection(section, sectionHash);
    const std::size_t freeKey = FindKey(kNone, key, keyHash);
    const std::uint32_t at = EndOfText();
    std::vector<std::u16string> texts;
    if (PrevOf(at) != kNone) {
      std::u16string before;
      TextInto(PrevOf(at), before);
      if (!Trim(std::u16string_view(before)).empty()) texts.emplace_back();
    }
    texts.push_back(u"[" + std::u16string(section) + u"]");
    texts.push_back(std::u16string(key) + u"=" + std::u16string(value));
    const std::uint32_t keyLine = Insert(at, texts);
    const std::uint32_t fresh = Nodes[keyLine].Prev;
    Sections[freeSection] = {fresh, keyLine};
    ++SectionCount;
    Keys[freeKey] = {keyLine, fresh};
    ++KeyCount;
  }

  // The line before At; the last line for the end.
  std::uint32_t PrevOf(std::uint32_t at) const { return at == kNone ? Last : Nodes[at].Prev; }

  // Every change of a line goes through here, so that a failed write can
  // be undone.
  void Set(std::uint32_t i, const TNode& n) {
    Undo.emplace_back(i, Nodes[i]);
    Nodes[i] = n;
  }

  // A new line of Text (unlinked).
  TNode Made(std::u16string_view text, TEol eol) {
    const std::string bytes = Encode(text, Encoding);
    if (bytes.size() >= (std::size_t{1} << 29) || Data.size() + Added.size() + bytes.size() >= kNone)
      throw std::length_error("line");
    TNode n{static_cast<std::uint32_t>(Data.size() + Added.size()), static_cast<std::uint32_t>(bytes.size()), eol,
            kNone, kNone};
    Added += bytes;
    return n;
  }

  // Links the new line N before At; its number.
  std::uint32_t LinkBefore(std::uint32_t at, TNode n) {
    const auto id = static_cast<std::uint32_t>(Nodes.size());
    n.Prev = PrevOf(at);
    n.Next = at;
    Nodes.push_back(n);
    PointNext(n.Prev, id);
    PointPrev(at, id);
    return id;
  }

  // Unlinks line I; the line after it.
  std::uint32_t Erase(std::uint32_t i) {
    const TNode n = Nodes[i];
    PointNext(n.Prev, n.Next);
    PointPrev(n.Next, n.Prev);
    return n.Next;
  }

  // Line I's link (Next or Prev) becomes To; for no line (kNone), the list's
  // end on that side (First or Last) does.
  void Point(std::uint32_t i, std::uint32_t TNode::*link, std::uint32_t& end, std::uint32_t to) {
    if (i == kNone) {
      end = to;
      return;
    }
    TNode n = Nodes[i];
    n.*link = to;
    Set(i, n);
  }
  void PointNext(std::uint32_t i, std::uint32_t next) { Point(i, &TNode::Next, First, next); }
  void PointPrev(std::uint32_t i, std::uint32_t prev) { Point(i, &TNode::Prev, Last, prev); }

  // New lines end as the file's first line that ends in a LF does; a file
  // without one keeps to lone CRs when it has them.
  TEol NewLineEnd() const {
    for (std::uint32_t i = First; i != kNone; i = Nodes[i].Next)
      if (EndsInLf(static_cast<TEol>(Nodes[i].Eol))) return static_cast<TEol>(Nodes[i].Eol);
    for (std::uint32_t i = First; i != kNone; i = Nodes[i].Next)
      if (Nodes[i].Eol == kEolCr) return kEolCr;
    // The line end of the format's home platform.
    return kEolCrLf;
  }

  // Where new lines go at the end of the file: before a last line that is
  // only the DOS end-of-file mark, so that the mark still ends the text.
  std::uint32_t EndOfText() const {
    if (Last == kNone) return kNone;
    std::u16string last;
    TextInto(Last, last);
    const bool mark = !last.empty() && last.find_first_not_of(u'\x1A') == std::u16string::npos;
    return mark ? Last : kNone;
  }

  // Inserts lines of Texts before At, ending as new lines do; returns the
  // last one.
  std::uint32_t Insert(std::uint32_t at, const std::vector<std::u16string>& texts) {
    bool endChanged = false;
    std::uint32_t from = at;
    if (at != First) {
      // The line before the new ones may have been the file's last. A lone
      // CR there, in a file whose lines end otherwise, is completed to the
      // file's line end, keeping the CR: at the end of the file it is a
      // cut-off line end, and in a LF file it would join the new line's LF
      // into one line end.
      from = PrevOf(at);
      TNode before = Nodes[from];
      if (before.Eol == kEolNone) before.Eol = Eol;
      if (before.Eol == kEolCr && EndsInLf(Eol) && (Eol == kEolLf || at == kNone)) {
        before.Eol = Eol == kEolLf ? kEolCrLf : Eol;
        endChanged = before.Eol != Eol;
      }
      Set(from, before);
    }
    std::uint32_t last = at;
    for (const std::u16string& text : texts) {
      last = LinkBefore(at, Made(text, Eol));
      if (from == at) from = last;
    }
    // A line end other than the file's, or lines read back as one, may come
    // before the first line end with a LF.
    if (Resplit(from, at) || endChanged) Eol = NewLineEnd();
    return last;
  }

  // The lines around From..To as a fresh split of their bytes gives them: a
  // lone CR followed by empty lines reads as one longer line end with
  // theirs. Only empty lines go, so the other lines (those the entries
  // point at) stay where they are. True when anything changed.
  bool Resplit(std::uint32_t from, std::uint32_t to) {
    // Out to where no line end can join its neighbour's.
    while (from != First && Nodes[from].Size == 0 && Nodes[Nodes[from].Prev].Eol == kEolCr) from = Nodes[from].Prev;
    while (to != kNone && Nodes[to].Size == 0 && Nodes[PrevOf(to)].Eol == kEolCr) to = Nodes[to].Next;
    std::string bytes;
    for (std::uint32_t i = from; i != to; i = Nodes[i].Next) {
      bytes += Raw(i);
      bytes += Ends[Nodes[i].Eol];
    }
    struct TFresh {
      std::size_t Start, End;
      TEol Eol;
    };
    std::vector<TFresh> fresh;
    ScanLines(bytes, Encoding,
              [&](std::size_t start, std::size_t end, TEol eol) { fresh.push_back({start, end, eol}); });
    bool changed = false;
    std::uint32_t old = from;
    for (const TFresh& line : fresh) {
      const std::string_view raw = std::string_view(bytes).substr(line.Start, line.End - line.Start);
      while (old != to && Raw(old) != raw) {
        old = Erase(old);
        changed = true;
      }
      if (old == to) break;  // cannot happen: the bytes are those lines'
      if (Nodes[old].Eol != line.Eol) {
        TNode n = Nodes[old];
        n.Eol = line.Eol;
        Set(old, n);
        changed = true;
      }
      old = Nodes[old].Next;
    }
    while (old != to) {
      old = Erase(old);
      changed = true;
    }
    return changed;
  }

  std::string Data;   // the file as read
  std::string Added;  // the bytes of the lines made since
  TEncoding Encoding = TEncoding::Ansi;
  std::size_t BomSize = 0;
  std::size_t TailSize = 0;  // the odd last byte of a UTF-16 file, kept last
  std::string Ends[kEolCrCrLf + 1];  // the line ends in the file's encoding
  std::vector<TNode> Nodes;
  std::uint32_t First = kNone;
  std::uint32_t Last = kNone;
  TEol Eol = kEolCrLf;  // what new lines end with
  std::vector<TSectionSlot> Sections;
  std::size_t SectionCount = 0;
  std::vector<TKeySlot> Keys;
  std::size_t KeyCount = 0;
  // The lines as they were before each change of the write under way.
  std::vector<std::pair<std::uint32_t, TNode>> Undo;
  mutable std::u16string Probe;  // a line's text while its name is compared
};

std::optional<std::string> TIniFile::Value(std::string_view Section, std::string_view Key) const {
  const std::u16string section = FromHost(HostName(Section));
  const std::u16string key = FromHost(HostName(Key));
  if (!FUpdating) {
    std::optional<std::string> data = Load(FFileName);
    if (!data) return std::nullopt;
    const TParsed doc(std::move(*data));
    const std::uint32_t line = doc.Find(section, key);
    if (line == TParsed::kNone) return std::nullopt;
    return doc.StoredValueOf(line);
  }
  const TParsed* parsed = Parsed();
  if (parsed == nullptr) return std::nullopt;
  const std::uint32_t line = parsed->Find(section, key);
  if (line == TParsed::kNone) return std::nullopt;
  return parsed->StoredValueOf(line);
}

TIniFile::TParsed* TIniFile::Parsed() const {
  if (!FParsed && FPending) {
    // The lines hold the text from now on; a file that could not be parsed
    // is as one that could not be read.
    std::optional<std::string> pending = std::move(FPending);
    FPending.reset();
    FParsed = std::make_shared<TParsed>(std::move(*pending));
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
    FResult = NoThrow([&] { return FIni.FParsed->SaveTo(FIni.FFileName); }, false);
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
  return NoThrow([&] { return platform::IsRegularFile(FFileName); }, false);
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
        // Nor may a line be longer than a file that can be read.
        if (Value.size() > kMaxFileBytes || Section.size() > kMaxFileBytes || Key.size() > kMaxFileBytes)
          return false;
        if (section.empty() || key.empty() || HasLineBreak(Section) || HasLineBreak(Key) || HasLineBreak(Value) ||
            section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
            key.front() == '[')
          return false;
        const std::u16string value = FromHost(Trim(Value));
        if (!FUpdating) {
          const std::optional<std::string> data = Load(FFileName);
          if (!data) return false;
          TParsed doc(std::move(*data));
          doc.Write(FromHost(section), FromHost(key), value);
          return doc.SaveTo(FFileName);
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
