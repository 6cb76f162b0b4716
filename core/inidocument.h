// A settings file's text as lines and entries: how lines end, what a line
// holds, how names match, and the parsed document that reads and writes
// entries in memory. The file itself is read and written by core/inifile.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/iniencoding.h"

namespace zq::ini {

// A line's end.
enum TEol : std::uint8_t { kEolNone, kEolLf, kEolCr, kEolCrLf, kEolCrCrLf };
inline constexpr std::string_view kEolText[] = {"", "\n", "\r", "\r\n", "\r\r\n"};

inline bool EndsInLf(TEol e) { return e == kEolLf || e == kEolCrLf || e == kEolCrCrLf; }

// The line end at byte I of D, where a CR or a LF is: the longest of CR, LF,
// CR LF and CR CR LF that is there.
inline TEol EolAt(std::string_view d, std::size_t i, std::size_t unit) {
  TEol eol = UnitAt(d, i, unit) == u'\r' ? kEolCr : kEolLf;
  for (TEol longer : {kEolCrLf, kEolCrCrLf}) {
    const std::string_view text = kEolText[longer];
    std::size_t k = 0;
    while (k < text.size() && i + k * unit < d.size() && UnitAt(d, i + k * unit, unit) == text[k]) ++k;
    if (k == text.size()) eol = longer;
  }
  return eol;
}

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

inline char16_t LowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameName(std::u16string_view a, std::u16string_view b);

// What one line holds once parsed.
enum class TEntryKind : std::uint8_t { None, Section, Key };

template <class C>
struct TBasicEntry {
  TEntryKind kind = TEntryKind::None;
  std::basic_string_view<C> Name;   // section or key name, trimmed
  std::basic_string_view<C> Value;  // trimmed
};
using TEntry = TBasicEntry<char16_t>;

template <class C>
TBasicEntry<C> ParseLine(std::basic_string_view<C> text) {
  const std::basic_string_view<C> t = Trim(text);
  TBasicEntry<C> e;
  if (!t.empty() && t.front() == C('[')) {
    const std::size_t close = t.find(C(']'));
    if (close != std::basic_string_view<C>::npos) {
      e.kind = TEntryKind::Section;
      e.Name = Trim(t.substr(1, close - 1));
    }
    return e;
  }
  const std::size_t eq = t.find(C('='));
  if (eq == std::basic_string_view<C>::npos) return e;
  e.Name = Trim(t.substr(0, eq));
  if (e.Name.empty()) return e;
  e.kind = TEntryKind::Key;
  e.Value = Trim(t.substr(eq + 1));
  return e;
}

inline TEntry Parse(std::u16string_view text) { return ParseLine(text); }

// The value in the code page, without one pair of enclosing quotes.
std::string StoredValue(std::u16string_view text);

// Every CR, LF and CR LF ends a line, as the system's reader ends them: a
// file saved with old Macintosh line ends, or a CR LF file written again in
// text mode (CR CR LF), reads line by line. Lines are split on the file's
// own units, so no byte of a UTF-16 character is taken for a line end.
// Calls Add(Start, End, Eol) for each line of Data: its bytes from Start to
// End, then its end.
template <class F>
void ScanLines(std::string_view data, TEncoding encoding, F&& add) {
  const std::size_t unit = UnitSize(encoding);
  // The next CR or LF at or after I; in a byte encoding found by the C
  // library's search, each of the two searched for again only once passed.
  const auto find = [&](char c, std::size_t from) {
    if (from >= data.size()) return data.size();
    const void* p = std::memchr(data.data() + from, c, data.size() - from);
    return p == nullptr ? data.size() : static_cast<std::size_t>(static_cast<const char*>(p) - data.data());
  };
  std::size_t nextCr = unit == 1 ? find('\r', 0) : 0;
  std::size_t nextLf = unit == 1 ? find('\n', 0) : 0;
  const auto next = [&](std::size_t i) {
    if (unit == 1) {
      if (nextCr < i) nextCr = find('\r', i);
      if (nextLf < i) nextLf = find('\n', i);
      return nextCr < nextLf ? nextCr : nextLf;
    }
    while (i < data.size() && UnitAt(data, i, unit) != u'\r' && UnitAt(data, i, unit) != u'\n') i += unit;
    return i;
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while ((i = next(i)) < data.size()) {
    // CR CR LF reads as a line and an empty one; held as one line end, new
    // lines in such a file end as its others.
    const TEol eol = EolAt(data, i, unit);
    add(start, i, eol);
    i += kEolText[eol].size() * unit;
    start = i;
  }
  if (start < data.size()) add(start, data.size(), kEolNone);
}

// Names hash without regard to ASCII case, from a seed drawn once per
// process, so that no file can be made whose names pile up in one place of
// the tables. NameHash goes on from H over Name; a key's hash goes on from
// its section's. The tables place and compare names by SpreadHash of it,
// which every bit of the seed and of the name moves.
std::uint64_t HashSeed() noexcept;
std::uint64_t NameHash(std::u16string_view name, std::uint64_t h) noexcept;
std::uint64_t SpreadHash(std::uint64_t h) noexcept;
// For tests: the seed from now on, as another process might have drawn it.
void FixHashSeed(std::uint64_t seed) noexcept;
// For tests: slots looked at by the tables' searches, and names decoded
// from lines to be compared, in this process so far.
std::uint64_t ProbeSteps() noexcept;
std::uint64_t NameDecodes() noexcept;

// A file's lines and the entries a read finds in them: of each section name
// its first section with its last key line, and of each key name in it its
// first line. The file's bytes are kept once; a line is where its bytes lie
// and how it ends, linked in the file's order, and the entries are two open
// hash tables of line numbers with their names' hashes, so the whole costs a
// few times the file's size. A write changes or inserts only the lines it
// needs and keeps the entries in step, so a burst of writes costs the size
// of the file once rather than once a key; the lines stay those a fresh
// split of the joined text would give, so the bytes are those of writes one
// by one. A write that fails (no memory) is undone: the document stays as it
// was. Reads change nothing, so several threads may read one document.
class TIniDocument {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Throws when memory runs out.
  explicit TIniDocument(std::string data);

  // The line of Key in Section, kNone when there is none.
  std::uint32_t Find(std::u16string_view section, std::u16string_view key) const;
  std::string StoredValueOf(std::uint32_t line) const;

  // Key := Value in Section; names are the host's, trimmed. All or nothing.
  void Write(std::u16string_view section, std::u16string_view key, std::u16string_view value);

  // The bytes of the file the lines make.
  std::size_t JoinedSize() const;
  std::string Join() const;

  // The bytes it was made from.
  const std::string& Original() const { return Data; }

  // The document as the bytes it was made from gave it, every write since
  // dropped. Throws when memory runs out; the document is then unusable.
  void Revert();

 private:
  // A line: its bytes (without its end) at Start of the file's bytes, or
  // past their end in those of the lines made since; its end. A run of
  // lines that hold no entry is one span: its bytes are those lines with
  // the ends between them, its end that of the last.
  struct TNode {
    std::uint32_t Start;
    std::uint32_t Size : 29;
    std::uint32_t Eol : 3;
    std::uint32_t Prev;
    std::uint32_t Next;
  };
  // A slot keeps 32 bits of its name's hash: it is placed by them and
  // compared by them before any line is decoded.
  struct TSectionSlot {
    std::uint32_t Hash = 0;
    std::uint32_t Header = kNone;
    std::uint32_t LastEntry = kNone;  // the header or the section's last key line
  };
  struct TKeySlot {
    std::uint32_t Hash = 0;
    std::uint32_t Line = kNone;
    std::uint32_t Header = kNone;  // of its section
  };

  void Build();
  static std::size_t TableSize(std::size_t entries);
  std::string_view Raw(std::uint32_t i) const;
  // The line after I in a walk from the first that has passed Walked lines.
  std::uint32_t NextLine(std::uint32_t i, std::uint32_t& walked) const;
  void TextInto(std::uint32_t i, std::u16string& out) const;
  // The name of a section or key line; Buffer holds the line's text.
  std::u16string_view NameOf(std::uint32_t i, std::u16string& buffer) const;
  std::size_t FindSection(std::u16string_view name, std::uint64_t hash) const;
  std::size_t FindKey(std::uint32_t header, std::u16string_view name, std::uint64_t hash) const;
  // Room for one more entry in the sections' and the keys' table.
  void MakeRoom(bool section, bool key);
  void Change(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  std::uint32_t PrevOf(std::uint32_t at) const { return at == kNone ? Last : Nodes[at].Prev; }
  void Set(std::uint32_t i, const TNode& n);
  TNode Made(std::u16string_view text, TEol eol);
  std::uint32_t LinkBefore(std::uint32_t at, TNode n);
  std::uint32_t Erase(std::uint32_t i);
  void Point(std::uint32_t i, std::uint32_t TNode::*link, std::uint32_t& end, std::uint32_t to);
  void PointNext(std::uint32_t i, std::uint32_t next) { Point(i, &TNode::Next, First, next); }
  void PointPrev(std::uint32_t i, std::uint32_t prev) { Point(i, &TNode::Prev, Last, prev); }
  TEol NewLineEnd() const;
  std::uint32_t EndOfText() const;
  // Line I, or a span's first or last line split off it as a line of its
  // own.
  std::uint32_t Detach(std::uint32_t i, bool last);
  std::uint32_t Insert(std::uint32_t at, const std::vector<std::u16string>& texts);
  bool Resplit(std::uint32_t from, std::uint32_t to);

  std::string Data;   // the file as read
  std::string Added;  // the bytes of the lines made since
  TEncoding Encoding = TEncoding::Ansi;
  std::size_t BomSize = 0;
  std::size_t TailSize = 0;          // the odd last byte of a UTF-16 file, kept last
  std::string Ends[kEolCrCrLf + 1];  // the line ends in the file's encoding
  std::vector<TNode> Nodes;
  std::uint32_t First = kNone;
  std::uint32_t Last = kNone;
  TEol Eol = kEolCrLf;  // what new lines end with
  std::uint64_t Seed = 0;  // the hashes' seed when the tables were made
  std::vector<TSectionSlot> Sections;
  std::size_t SectionCount = 0;
  std::vector<TKeySlot> Keys;
  std::size_t KeyCount = 0;
  // The lines as they were before each change of the write under way.
  std::vector<std::pair<std::uint32_t, TNode>> Undo;
};

}  // namespace zq::ini
