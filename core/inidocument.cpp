#include "core/inidocument.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <stdexcept>
#include <type_traits>

namespace zq::ini {

namespace {

std::uint64_t DrawSeed() noexcept {
  // The address varies with each start where the system places programs at
  // random; the device adds what it has.
  static const int anchor = 0;
  std::uint64_t seed = reinterpret_cast<std::uintptr_t>(&anchor);
  try {
    std::random_device device;
    seed ^= (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
  }
  return SpreadHash(seed + 0x9E3779B97F4A7C15ull);
}

std::atomic<std::uint64_t>& Seed() {
  static std::atomic<std::uint64_t> seed{DrawSeed()};
  return seed;
}

std::atomic<std::uint64_t> GProbeSteps{0};
std::atomic<std::uint64_t> GNameDecodes{0};

}  // namespace

std::uint64_t HashSeed() noexcept { return Seed().load(std::memory_order_relaxed); }
void FixHashSeed(std::uint64_t seed) noexcept { Seed().store(seed, std::memory_order_relaxed); }
std::uint64_t ProbeSteps() noexcept { return GProbeSteps.load(std::memory_order_relaxed); }
std::uint64_t NameDecodes() noexcept { return GNameDecodes.load(std::memory_order_relaxed); }

std::uint64_t NameHash(std::u16string_view name, std::uint64_t h) noexcept {
  for (char16_t c : name) {
    const char16_t l = LowerAscii(c);
    h = (h ^ (l & 0xFF)) * 1099511628211ull;
    h = (h ^ (l >> 8)) * 1099511628211ull;
  }
  return (h ^ 0x100) * 1099511628211ull;
}

// The low bits of NameHash follow from the low bits of the seed and the
// name alone; spread, each bit of the result depends on all of them.
std::uint64_t SpreadHash(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::string StoredValue(std::u16string_view text) {
  std::u16string_view v = Parse(text).Value;
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return ToHost(v);
}

namespace {
// A section's hash goes on from the seed, a key's from its section's.
std::uint64_t EntryHash(std::u16string_view name, std::uint64_t from) { return SpreadHash(NameHash(name, from)); }
// The line of a key.
std::u16string KeyLine(std::u16string_view key, std::u16string_view value) {
  return std::u16string(key) + u"=" + std::u16string(value);
}
// What a slot keeps of a hash, and places it by: all of its bits folded.
std::uint32_t Tag(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }

// Line J starts a line record: an entry, a line after one, the first line
// or the last; other lines join the span before them.
bool StartsNode(const std::vector<bool>& entries, std::size_t j) {
  return j == 0 || entries[j] || entries[j - 1] || j + 1 == entries.size();
}
}  // namespace

TIniDocument::TIniDocument(std::string data) : Data(std::move(data)) { Build(); }

void TIniDocument::Revert() {
  std::string data = std::move(Data);
  *this = TIniDocument(std::move(data));
}

void TIniDocument::Build() {
  Seed = HashSeed();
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
  // Which lines are entries, and their count, so that each table takes its
  // size once. Runs of other lines become one span each, but the last line
  // stays a line of its own: where new lines go, the lines around them are
  // taken apart as needed (Detach).
  std::vector<bool> entries;
  std::size_t headers = 0;
  std::size_t keys = 0;
  {
    std::u16string line;
    ScanLines(text, Encoding, [&](std::size_t start, std::size_t end, TEol) {
      const std::string_view raw = text.substr(start, end - start);
      TEntryKind kind;
      if (Encoding == TEncoding::Utf16) {
        line.clear();
        DecodeInto(raw, Encoding, line);
        kind = Parse(line).kind;
      } else {
        // The code page and UTF-8 keep ASCII as it is, and only ASCII
        // tells entries apart.
        kind = ParseLine(raw).kind;
      }
      headers += kind == TEntryKind::Section;
      keys += kind == TEntryKind::Key;
      entries.push_back(kind != TEntryKind::None);
    });
  }
  std::size_t nodes = 0;
  for (std::size_t j = 0; j < entries.size(); ++j) nodes += StartsNode(entries, j);
  // Room for the lines of a few new sections, so that a save seldom moves
  // the records.
  Nodes.reserve(nodes + 256);
  // Counted, not yet told apart: tables for every entry are made at once
  // when they cost little beside the text; else (many lines repeat a few
  // names) they grow as new names come.
  const std::size_t presized = TableSize(headers) * sizeof(TSectionSlot) + TableSize(keys) * sizeof(TKeySlot);
  const std::size_t most = presized <= 4 * text.size() ? kNone : std::size_t{1} << 12;
  Sections.resize(TableSize(std::min(headers, most)));
  Keys.resize(TableSize(std::min(keys, most)));
  std::size_t section = kNone;  // the slot of the section the lines are in
  std::uint64_t sectionHash = 0;
  std::size_t j = 0;
  std::u16string line;
  ScanLines(text, Encoding, [&](std::size_t start, std::size_t end, TEol eol) {
    const bool entry = entries[j];
    if (!StartsNode(entries, j++)) {
      // The span goes on to this line's end.
      TNode& span = Nodes.back();
      span.Size = static_cast<std::uint32_t>(BomSize + end - span.Start);
      span.Eol = eol;
      return;
    }
    const auto i = static_cast<std::uint32_t>(Nodes.size());
    Nodes.push_back(
        TNode{static_cast<std::uint32_t>(BomSize + start), static_cast<std::uint32_t>(end - start), eol, Last, kNone});
    if (Last != kNone) Nodes[Last].Next = i;
    if (First == kNone) First = i;
    Last = i;
    if (!entry) return;
    TextInto(i, line);
    const TEntry e = Parse(line);
    if (e.kind == TEntryKind::Section) {
      // A later section of a name already seen is not read.
      sectionHash = EntryHash(e.Name, Seed);
      MakeRoom(true, false);
      section = FindSection(e.Name, sectionHash);
      if (Sections[section].Header == kNone) {
        Sections[section] = {Tag(sectionHash), i, i};
        ++SectionCount;
      } else {
        section = kNone;
      }
    } else if (e.kind == TEntryKind::Key && section != kNone) {
      TSectionSlot& s = Sections[section];
      s.LastEntry = i;
      const std::uint64_t hash = EntryHash(e.Name, sectionHash);
      MakeRoom(false, true);
      const std::size_t k = FindKey(s.Header, e.Name, hash);
      if (Keys[k].Line == kNone) {
        Keys[k] = {Tag(hash), i, s.Header};
        ++KeyCount;
      }
    }
  });
  Eol = NewLineEnd();
}

std::uint32_t TIniDocument::Find(std::u16string_view section, std::u16string_view key) const {
  const std::uint64_t hash = EntryHash(section, Seed);
  const TSectionSlot& s = Sections[FindSection(section, hash)];
  if (s.Header == kNone) return kNone;
  return Keys[FindKey(s.Header, key, EntryHash(key, hash))].Line;
}

std::string TIniDocument::StoredValueOf(std::uint32_t line) const {
  std::u16string text;
  TextInto(line, text);
  return StoredValue(text);
}

void TIniDocument::Write(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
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

std::size_t TIniDocument::JoinedSize() const {
  std::size_t size = BomSize + TailSize;
  for (std::uint32_t i = First, walked = 0; i != kNone; i = NextLine(i, walked))
    size += Nodes[i].Size + Ends[Nodes[i].Eol].size();
  return size;
}

std::string TIniDocument::Join() const {
  std::string data;
  data.reserve(JoinedSize());
  data.append(Data, 0, BomSize);
  for (std::uint32_t i = First, walked = 0; i != kNone; i = NextLine(i, walked)) {
    data += Raw(i);
    data += Ends[Nodes[i].Eol];
  }
  data.append(Data, Data.size() - TailSize, TailSize);
  return data;
}

// At most three quarters full.
std::size_t TIniDocument::TableSize(std::size_t entries) {
  std::size_t size = 8;
  while (size * 3 < entries * 4 + 4) size *= 2;
  return size;
}

std::string_view TIniDocument::Raw(std::uint32_t i) const {
  const TNode& n = Nodes[i];
  return n.Start < Data.size() ? std::string_view(Data).substr(n.Start, n.Size)
                               : std::string_view(Added).substr(n.Start - Data.size(), n.Size);
}

std::uint32_t TIniDocument::NextLine(std::uint32_t i, std::uint32_t& walked) const {
  // Lines linked in a loop are a fault, never a file to write: no walk
  // goes on for ever.
  const std::uint32_t next = Nodes[i].Next;
  if (next != kNone && ++walked >= Nodes.size()) throw std::logic_error("lines linked in a loop");
  return next;
}

void TIniDocument::TextInto(std::uint32_t i, std::u16string& out) const {
  out.clear();
  DecodeInto(Raw(i), Encoding, out);
}

std::u16string_view TIniDocument::NameOf(std::uint32_t i, std::u16string& buffer) const {
  GNameDecodes.fetch_add(1, std::memory_order_relaxed);
  TextInto(i, buffer);
  return Parse(buffer).Name;
}

namespace {

// The first slot from Tag's place on that Stop takes: linear probing.
template <class Slot, class Stop>
std::size_t Probe(const std::vector<Slot>& table, std::uint32_t tag, Stop stop) {
  const std::size_t mask = table.size() - 1;
  std::size_t steps = 1;
  std::size_t at = tag & mask;
  for (; !stop(table[at]); at = (at + 1) & mask) ++steps;
  GProbeSteps.fetch_add(steps, std::memory_order_relaxed);
  return at;
}

}  // namespace

// The slot of the section Name, or the empty slot where it would go. Only a
// slot of the same hash costs a decoded line.
std::size_t TIniDocument::FindSection(std::u16string_view name, std::uint64_t hash) const {
  std::u16string buffer;
  const std::uint32_t tag = Tag(hash);
  return Probe(Sections, tag, [&](const TSectionSlot& s) {
    return s.Header == kNone || (s.Hash == tag && SameName(NameOf(s.Header, buffer), name));
  });
}

std::size_t TIniDocument::FindKey(std::uint32_t header, std::u16string_view name, std::uint64_t hash) const {
  std::u16string buffer;
  const std::uint32_t tag = Tag(hash);
  return Probe(Keys, tag, [&](const TKeySlot& k) {
    return k.Line == kNone || (k.Hash == tag && k.Header == header && SameName(NameOf(k.Line, buffer), name));
  });
}

// Room for one more entry in each table, made before any line changes. The
// slots keep their hashes, so growing decodes no line.
void TIniDocument::MakeRoom(bool section, bool key) {
  // Twice the slots, each entry placed again by its kept hash.
  const auto grow = [](auto& table, std::uint32_t std::remove_reference_t<decltype(table[0])>::*used) {
    std::remove_reference_t<decltype(table)> grown(table.size() * 2);
    const std::size_t mask = grown.size() - 1;
    for (const auto& s : table) {
      if (s.*used == kNone) continue;
      std::size_t at = s.Hash & mask;
      while (grown[at].*used != kNone) at = (at + 1) & mask;
      grown[at] = s;
    }
    table.swap(grown);
  };
  if (section && (SectionCount + 1) * 4 > Sections.size() * 3) grow(Sections, &TSectionSlot::Header);
  if (key && (KeyCount + 1) * 4 > Keys.size() * 3) grow(Keys, &TKeySlot::Line);
}

void TIniDocument::Change(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  const std::uint64_t sectionHash = EntryHash(section, Seed);
  const std::uint64_t keyHash = EntryHash(key, sectionHash);
  const std::size_t s = FindSection(section, sectionHash);
  const std::uint32_t header = Sections[s].Header;
  if (header != kNone) {
    const std::size_t k = FindKey(header, key, keyHash);
    if (Keys[k].Line != kNone) {
      // Keep the key as the file spells it, and the line's end.
      const std::uint32_t line = Keys[k].Line;
      std::u16string buffer;
      const std::u16string text = KeyLine(NameOf(line, buffer), value);
      TNode n = Nodes[line];
      const TNode made = Made(text, static_cast<TEol>(n.Eol));
      n.Start = made.Start;
      n.Size = made.Size;
      Set(line, n);
      return;
    }
    MakeRoom(false, true);
    const std::size_t free = FindKey(header, key, keyHash);
    const std::uint32_t added =
        Insert(Nodes[Sections[s].LastEntry].Next, {KeyLine(key, value)});
    // Nothing below may fail.
    Keys[free] = {Tag(keyHash), added, header};
    ++KeyCount;
    Sections[s].LastEntry = added;
    return;
  }
  MakeRoom(true, true);
  const std::size_t freeSection = FindSection(section, sectionHash);
  const std::size_t freeKey = FindKey(kNone, key, keyHash);
  const std::uint32_t at = EndOfText();
  std::vector<std::u16string> texts;
  if (PrevOf(at) != kNone) {
    std::u16string before;
    TextInto(PrevOf(at), before);
    // Of a span, its last line.
    const std::size_t end = before.find_last_of(u"\r\n");
    const std::u16string_view last = std::u16string_view(before).substr(end == std::u16string::npos ? 0 : end + 1);
    if (!Trim(last).empty()) texts.emplace_back();
  }
  texts.push_back(u"[" + std::u16string(section) + u"]");
  texts.push_back(KeyLine(key, value));
  const std::uint32_t keyLine = Insert(at, texts);
  const std::uint32_t fresh = Nodes[keyLine].Prev;
  Sections[freeSection] = {Tag(sectionHash), fresh, keyLine};
  ++SectionCount;
  Keys[freeKey] = {Tag(keyHash), keyLine, fresh};
  ++KeyCount;
}

// Every change of a line goes through here, so that a failed write can
// be undone.
void TIniDocument::Set(std::uint32_t i, const TNode& n) {
  Undo.emplace_back(i, Nodes[i]);
  Nodes[i] = n;
}

// A new line of Text (unlinked).
TIniDocument::TNode TIniDocument::Made(std::u16string_view text, TEol eol) {
  const std::string bytes = Encode(text, Encoding);
  if (bytes.size() >= (std::size_t{1} << 29) || Data.size() + Added.size() + bytes.size() >= kNone)
    throw std::length_error("line");
  TNode n{static_cast<std::uint32_t>(Data.size() + Added.size()), static_cast<std::uint32_t>(bytes.size()), eol,
          kNone, kNone};
  Added += bytes;
  return n;
}

// Links the new line N before At; its number.
std::uint32_t TIniDocument::LinkBefore(std::uint32_t at, TNode n) {
  const auto id = static_cast<std::uint32_t>(Nodes.size());
  n.Prev = PrevOf(at);
  n.Next = at;
  // Grown by an eighth, not doubled: the old and the new records are held
  // at once while they move.
  if (Nodes.size() == Nodes.capacity()) Nodes.reserve(Nodes.size() + Nodes.size() / 8 + 256);
  Nodes.push_back(n);
  PointNext(n.Prev, id);
  PointPrev(at, id);
  return id;
}

// Unlinks line I; the line after it.
std::uint32_t TIniDocument::Erase(std::uint32_t i) {
  const TNode n = Nodes[i];
  PointNext(n.Prev, n.Next);
  PointPrev(n.Next, n.Prev);
  return n.Next;
}

// Line I's link (Next or Prev) becomes To; for no line (kNone), the list's
// end on that side (First or Last) does.
void TIniDocument::Point(std::uint32_t i, std::uint32_t TNode::*link, std::uint32_t& end, std::uint32_t to) {
  if (i == kNone) {
    end = to;
    return;
  }
  TNode n = Nodes[i];
  n.*link = to;
  Set(i, n);
}

// New lines end as the file's first line that ends in a LF does; a file
// without one keeps to lone CRs when it has them.
TEol TIniDocument::NewLineEnd() const {
  // The ends of the lines in order, those inside spans too.
  const auto first = [&](auto wanted) {
    for (std::uint32_t i = First, walked = 0; i != kNone; i = NextLine(i, walked)) {
      TEol found = kEolNone;
      ScanLines(Raw(i), Encoding, [&](std::size_t, std::size_t, TEol eol) {
        if (found == kEolNone && wanted(eol)) found = eol;
      });
      if (found != kEolNone) return found;
      if (wanted(static_cast<TEol>(Nodes[i].Eol))) return static_cast<TEol>(Nodes[i].Eol);
    }
    return kEolNone;
  };
  if (const TEol lf = first([](TEol e) { return EndsInLf(e); }); lf != kEolNone) return lf;
  if (first([](TEol e) { return e == kEolCr; }) == kEolCr) return kEolCr;
  // The line end of the format's home platform.
  return kEolCrLf;
}

std::uint32_t TIniDocument::Detach(std::uint32_t i, bool last) {
  const std::string_view raw = Raw(i);
  const std::size_t unit = UnitSize(Encoding);
  const auto at = [&](std::size_t k) { return UnitAt(raw, k, unit); };
  const auto isEnd = [&](std::size_t k) { return at(k) == u'\r' || at(k) == u'\n'; };
  // The first line's end or the last line's start, found from that side:
  // a line end is CR, LF, CR LF or CR CR LF, the longest that fits.
  std::size_t cut = 0;     // where the first part's bytes end
  std::size_t cutEnd = 0;  // where the second part's bytes start
  TEol eol = kEolNone;     // the first part's end
  if (last) {
    std::size_t k = raw.size();
    while (k >= unit && !isEnd(k - unit)) k -= unit;
    if (k < unit) return i;  // one line
    cutEnd = k;
    k -= unit;
    eol = at(k) == u'\r' ? kEolCr : kEolLf;
    if (eol == kEolLf && k >= unit && at(k - unit) == u'\r') {
      k -= unit;
      eol = kEolCrLf;
      if (k >= unit && at(k - unit) == u'\r') {
        k -= unit;
        eol = kEolCrCrLf;
      }
    }
    cut = k;
  } else {
    std::size_t k = 0;
    while (k < raw.size() && !isEnd(k)) k += unit;
    if (k == raw.size()) return i;  // one line
    cut = k;
    eol = EolAt(raw, k, unit);
    cutEnd = k + kEolText[eol].size() * unit;
  }
  TNode head = Nodes[i];
  TNode tail{static_cast<std::uint32_t>(head.Start + cutEnd), static_cast<std::uint32_t>(head.Size - cutEnd), head.Eol,
             kNone, kNone};
  head.Size = static_cast<std::uint32_t>(cut);
  head.Eol = eol;
  Set(i, head);
  const std::uint32_t rest = LinkBefore(Nodes[i].Next, tail);
  return last ? rest : i;
}

// Where new lines go at the end of the file: before a last line that is
// only the DOS end-of-file mark, so that the mark still ends the text.
std::uint32_t TIniDocument::EndOfText() const {
  if (Last == kNone) return kNone;
  std::u16string last;
  TextInto(Last, last);
  const bool mark = !last.empty() && last.find_first_not_of(u'\x1A') == std::u16string::npos;
  return mark ? Last : kNone;
}

// Inserts lines of Texts before At, ending as new lines do; returns the
// last one.
std::uint32_t TIniDocument::Insert(std::uint32_t at, const std::vector<std::u16string>& texts) {
  bool endChanged = false;
  std::uint32_t from = at;
  if (at != First) {
    // The line before the new ones may have been the file's last. A lone
    // CR there, in a file whose lines end otherwise, is completed to the
    // file's line end, keeping the CR: at the end of the file it is a
    // cut-off line end, and in a LF file it would join the new line's LF
    // into one line end.
    from = Detach(PrevOf(at), true);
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
bool TIniDocument::Resplit(std::uint32_t from, std::uint32_t to) {
  // Out to where no line end can join its neighbour's.
  // Spans there are taken apart line by line, so that each record between
  // is one line.
  while (from != First && Nodes[from].Size == 0 && Nodes[Nodes[from].Prev].Eol == kEolCr)
    from = Detach(Nodes[from].Prev, true);
  while (to != kNone) {
    to = Detach(to, false);
    if (Nodes[to].Size != 0 || Nodes[PrevOf(to)].Eol != kEolCr) break;
    to = Nodes[to].Next;
  }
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

}  // namespace zq::ini
