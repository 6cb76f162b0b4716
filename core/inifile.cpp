#include "core/inifile.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "core/inidocument.h"
#include "platform/platform.h"

namespace zq {

using namespace ini;

namespace {

// A name as the host passes it: trimmed alike for reads and writes.
std::string_view HostName(std::string_view s) { return Trim(s); }

std::atomic<std::uint32_t> GFileWrites{0};
std::atomic<std::uint32_t> GFileReads{0};
std::atomic<std::uint32_t> GFileParses{0};

TIniFile::TFileRead FromPlatform(platform::TFileRead found) {
  switch (found) {
    case platform::TFileRead::Missing: return TIniFile::TFileRead::Missing;
    case platform::TFileRead::Read: return TIniFile::TFileRead::Read;
    case platform::TFileRead::Unreadable: break;
  }
  return TIniFile::TFileRead::Unreadable;
}

// Every settings file is read through the platform's guard: only a regular
// file within the limit, opened without blocking.
TIniFile::TFileRead ReadGuarded(const std::string& name, std::string& data) {
  GFileReads.fetch_add(1, std::memory_order_relaxed);
  return FromPlatform(platform::ReadFileGuarded(name, TIniFile::kMaxFileBytes, data));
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

// The lines and entries of a file's bytes. Throws when memory runs out.
TIniDocument ParseText(std::string data) {
  GFileParses.fetch_add(1, std::memory_order_relaxed);
  return TIniDocument(std::move(data));
}

}  // namespace

TIniFile::TFileRead TIniFile::ReadContent(std::string& Data) const {
  if (FText == nullptr) return ReadGuarded(FFileName, Data);
  // The limit of a file on the disk holds in memory too.
  if (FText->size() > kMaxFileBytes) return TFileRead::Unreadable;
  Data = *FText;
  return TFileRead::Read;
}

// Empty for a missing file, nothing when it exists but cannot be read (a
// write must not replace what it could not see).
std::optional<std::string> TIniFile::Content() const {
  std::string data;
  if (ReadContent(data) == TFileRead::Unreadable) return std::nullopt;
  return data;
}

// Writes the file, unless it would be too big to read back. The whole file
// policy (replaced or written in place, locked, links, read-only files) is
// the platform's; the content is made under the save's lock.
bool TIniFile::Store() {
  if (FText != nullptr) {
    if (FDocument->JoinedSize() > kMaxFileBytes) return false;
    *FText = FDocument->Join();
    return true;
  }
  std::string joined;
  const auto make = [&](platform::TSaveSource& found) -> const std::string* {
    try {
      joined.clear();
      joined.shrink_to_fit();
      // A file gone since the scope read it is made again from what the
      // scope read: a save keeps everything the file had.
      const TFileRead now = FromPlatform(found.Found());
      const bool same = now == TFileRead::Missing ||
                        (now == FFound && now == TFileRead::Read && found.Holds(FDocument->Original()));
      if (!same) {
        // Another save changed the file since the scope read it: the
        // scope's writes go onto what is there now.
        FDocument.reset();
        std::string data;
        FFound = FromPlatform(found.Found());
        if (FFound == TFileRead::Unreadable || !found.Read(data)) return nullptr;
        GFileReads.fetch_add(1, std::memory_order_relaxed);
        FDocument = std::make_unique<TIniDocument>(ParseText(std::move(data)));
        for (const TWrite& w : FWrites) FDocument->Write(w.Section, w.Key, w.Value);
      }
      if (FDocument->JoinedSize() > kMaxFileBytes) return nullptr;
      joined = FDocument->Join();
      return &joined;
    } catch (...) {
      return nullptr;
    }
  };
  if (!platform::UpdateFile(FFileName, kMaxFileBytes, make)) return false;
  GFileWrites.fetch_add(1, std::memory_order_relaxed);
  return true;
}

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}
TIniFile::TIniFile(std::string* Text) : FText(Text) {}
TIniFile::~TIniFile() = default;

std::optional<std::string> TIniFile::Value(std::string_view Section, std::string_view Key) const {
  const std::u16string section = FromHost(HostName(Section));
  const std::u16string key = FromHost(HostName(Key));
  // Outside an update scope the file is read afresh.
  std::optional<TIniDocument> read;
  if (!FUpdating) {
    std::optional<std::string> data = Content();
    if (!data) return std::nullopt;
    read.emplace(ParseText(std::move(*data)));
  }
  const TIniDocument* doc = read ? &*read : FDocument.get();
  if (doc == nullptr) return std::nullopt;
  const std::uint32_t line = doc->Find(section, key);
  if (line == TIniDocument::kNone) return std::nullopt;
  return doc->StoredValueOf(line);
}

TIniFile::TUpdate::TUpdate(TIniFile& Ini) noexcept : FIni(Ini), FOuter(!Ini.FUpdating) {
  if (!FOuter) return;
  FIni.FUpdating = true;
  FIni.FChanged = false;
  FIni.FAbandoned = false;
  FIni.FWrites.clear();
  FIni.FDocument.reset();  // as unreadable unless read: no write goes through
  // Read and parsed here, so that the scope's reads only look: a file that
  // cannot be parsed (no memory) is one that cannot be read.
  try {
    std::string data;
    FIni.FFound = FIni.ReadContent(data);
    if (FIni.FFound != TFileRead::Unreadable)
      FIni.FDocument = std::make_unique<TIniDocument>(ParseText(std::move(data)));
  } catch (...) {
    FIni.FFound = TFileRead::Unreadable;
  }
}

TIniFile::TUpdate::~TUpdate() { Commit(); }

bool TIniFile::TUpdate::Commit() noexcept {
  if (FDone) return FResult;
  FDone = true;
  if (!FOuter) return FResult;
  if (FIni.FAbandoned)
    FResult = false;
  else if (FIni.FChanged && FIni.FDocument)
    FResult = NoThrow([&] { return FIni.Store(); }, false);
  FIni.FUpdating = false;
  FIni.FChanged = false;
  FIni.FAbandoned = false;
  FIni.FWrites.clear();
  FIni.FWrites.shrink_to_fit();
  FIni.FDocument.reset();
  return FResult;
}

void TIniFile::TUpdate::Abandon() noexcept {
  if (FDone || !FIni.FUpdating) return;
  FIni.FAbandoned = true;
  FIni.FChanged = false;
  FIni.FWrites.clear();
  if (!FIni.FDocument) return;
  try {
    FIni.FDocument->Revert();
  } catch (...) {
    // Its bytes are gone: the scope reads as a file that cannot be read.
    FIni.FDocument.reset();
    FIni.FFound = TFileRead::Unreadable;
  }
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
  return FText != nullptr || NoThrow([&] { return platform::IsRegularFile(FFileName); }, false);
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
        if (!FUpdating) {
          // A single write is a scope of its own.
          TUpdate once(*this);
          const bool ok = WriteString(Section, Key, Value);
          return once.Commit() && ok;
        }
        if (!FDocument || FAbandoned) return false;
        // Kept first, so that the document never holds a write the list lacks.
        FWrites.push_back({FromHost(section), FromHost(key), FromHost(Trim(Value))});
        try {
          FDocument->Write(FWrites.back().Section, FWrites.back().Key, FWrites.back().Value);
        } catch (...) {
          FWrites.pop_back();
          throw;
        }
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
