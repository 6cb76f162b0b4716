#include "core/inifile.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

namespace zq {

namespace {

// New files get the line end of the format's home platform.
constexpr std::string_view kDefaultEol = "\r\n";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct TLine {
  std::string Text;  // without its line end
  std::string Eol;   // "\r\n", "\n", or for the file's last line "\r" or ""
};

using TLines = std::vector<TLine>;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// What one line holds once parsed.
struct TEntry {
  enum Kind { None, Section, Key } kind = None;
  std::string_view Name;   // section or key name, trimmed
  std::string_view Value;  // trimmed
};

TEntry Parse(std::string_view text, bool first) {
  if (first && text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  const std::string_view t = Trim(text);
  TEntry e;
  if (!t.empty() && t.front() == '[') {
    const std::size_t close = t.find(']');
    if (close != std::string_view::npos) {
      e.kind = TEntry::Section;
      e.Name = Trim(t.substr(1, close - 1));
    }
    return e;
  }
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return e;
  e.Name = Trim(t.substr(0, eq));
  if (e.Name.empty()) return e;
  e.kind = TEntry::Key;
  e.Value = Trim(t.substr(eq + 1));
  return e;
}

TLines Split(const std::string& data) {
  TLines lines;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t nl = data.find('\n', pos);
    TLine line;
    const bool lf = nl != std::string::npos;
    line.Text = data.substr(pos, lf ? nl - pos : std::string::npos);
    pos = lf ? nl + 1 : data.size();
    // A carriage return before the LF belongs to the line end, and so does
    // one that ends the file: once a write adds lines after it, it becomes
    // part of a CR LF anyway.
    const bool cr = !line.Text.empty() && line.Text.back() == '\r';
    if (cr) line.Text.pop_back();
    line.Eol = cr ? (lf ? "\r\n" : "\r") : (lf ? "\n" : "");
    lines.push_back(std::move(line));
  }
  return lines;
}

bool IsRegularFile(const std::string& name) {
  if (name.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(name), ec);
}

std::atomic<std::uint32_t> GFileWrites{0};
std::atomic<std::uint32_t> GFileReads{0};

// The file's content; empty for a missing file, nothing when it exists but
// cannot be read (a write must not replace what it could not see).
std::optional<std::string> Load(const std::string& name) {
  if (name.empty()) return std::nullopt;
  GFileReads.fetch_add(1, std::memory_order_relaxed);
  std::ifstream in(name, std::ios::binary);
  if (!in.is_open()) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(name), ec) || ec) return std::nullopt;
    return std::string();
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// Where a key lives, or where its section is.
struct TPlace {
  std::optional<std::size_t> Header;  // the first section of that name
  std::optional<std::size_t> Key;     // the first key of that name in it
  std::size_t LastEntry = 0;          // header or last key line of the section
};

TPlace Find(const TLines& lines, std::string_view section, std::string_view key) {
  TPlace p;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TEntry e = Parse(lines[i].Text, i == 0);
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

std::optional<std::string> RawValue(const std::optional<std::string>& data, std::string_view section,
                                    std::string_view key) {
  if (!data) return std::nullopt;
  const TLines lines = Split(*data);
  const TPlace p = Find(lines, section, key);
  if (!p.Key) return std::nullopt;
  std::string_view v = Parse(lines[*p.Key].Text, *p.Key == 0).Value;
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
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

std::string Join(const TLines& lines) {
  std::string data;
  for (const TLine& l : lines) {
    data += l.Text;
    data += l.Eol;
  }
  return data;
}

bool Save(const std::string& name, const std::string& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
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

TIniFile::TUpdate::TUpdate(TIniFile& Ini) noexcept : FIni(Ini), FOuter(!Ini.FUpdating) {
  if (!FOuter) return;
  FIni.FUpdating = true;
  FIni.FChanged = false;
  try {
    FIni.FPending = Load(FIni.FFileName);
  } catch (...) {
    FIni.FPending.reset();  // as unreadable: no write goes through
  }
}

TIniFile::TUpdate::~TUpdate() { Commit(); }

bool TIniFile::TUpdate::Commit() noexcept {
  if (FDone) return FResult;
  FDone = true;
  if (!FOuter) return FResult;
  if (FIni.FChanged && FIni.FPending) FResult = NoThrow([&] { return Save(FIni.FFileName, *FIni.FPending); }, false);
  FIni.FUpdating = false;
  FIni.FChanged = false;
  FIni.FPending.reset();
  return FResult;
}

std::uint32_t TIniFile::FileWrites() noexcept { return GFileWrites.load(std::memory_order_relaxed); }
std::uint32_t TIniFile::FileReads() noexcept { return GFileReads.load(std::memory_order_relaxed); }

std::optional<std::string> TIniFile::Content() const { return FUpdating ? FPending : Load(FFileName); }

bool TIniFile::SetContent(std::string Data) {
  if (!FUpdating) return Save(FFileName, Data);
  FPending = std::move(Data);
  FChanged = true;
  return true;
}

bool TIniFile::Exists() const {
  return NoThrow([&] { return IsRegularFile(FFileName); }, false);
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const {
  try {
    if (std::optional<std::string> v = RawValue(Content(), Section, Key)) return *v;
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
        const std::optional<std::string> v = RawValue(Content(), Section, Key);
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
        const std::optional<std::string> v = RawValue(Content(), Section, Key);
        return v ? ParseReal<double>(*v).value_or(Default) : Default;
      },
      Default);
}

float TIniFile::ReadSingle(std::string_view Section, std::string_view Key, float Default) const {
  return NoThrow(
      [&] {
        const std::optional<std::string> v = RawValue(Content(), Section, Key);
        return v ? ParseReal<float>(*v).value_or(Default) : Default;
      },
      Default);
}

bool TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
  return NoThrow(
      [&] {
        const std::string_view section = Trim(Section);
        const std::string_view key = Trim(Key);
        if (section.empty() || key.empty() || HasLineBreak(Section) || HasLineBreak(Key) || HasLineBreak(Value) ||
            section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
            key.front() == '[')
          return false;
        const std::optional<std::string> data = Content();
        if (!data) return false;
        // Inside an update scope the lines come from the text the previous
        // write left, as they would from the file: the result stays the same
        // byte for byte.
        TLines lines = Split(*data);

        std::string eol(kDefaultEol);
        for (const TLine& l : lines)
          if (l.Eol == "\n" || l.Eol == "\r\n") {
            eol = l.Eol;
            break;
          }
        const std::string value(Trim(Value));
        const TPlace p = Find(lines, section, key);
        if (p.Key) {
          // Keep the key as the file spells it.
          const TEntry e = Parse(lines[*p.Key].Text, *p.Key == 0);
          std::string text = *p.Key == 0 && lines[0].Text.rfind(kUtf8Bom, 0) == 0 ? std::string(kUtf8Bom) : "";
          text += std::string(e.Name) + "=" + value;
          lines[*p.Key].Text = std::move(text);
        } else {
          TLines added;
          std::size_t at = lines.size();
          if (p.Header) {
            at = p.LastEntry + 1;
          } else {
            if (!lines.empty() && !Trim(lines.back().Text).empty()) added.push_back({"", eol});
            added.push_back({std::string(1, '[').append(section).append(1, ']'), eol});
          }
          added.push_back({std::string(key) + "=" + value, eol});
          // The line before the new ones may have been the file's last.
          if (at > 0 && lines[at - 1].Eol.empty()) lines[at - 1].Eol = eol;
          if (at > 0 && lines[at - 1].Eol == "\r") lines[at - 1].Eol += '\n';
          lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
        }
        return SetContent(Join(lines));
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
