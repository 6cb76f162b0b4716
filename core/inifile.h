// Settings files in the Windows profile format: "[Section]" lines and
// "Key=Value" lines, read as the system's profile functions read them. Every
// CR, LF and CR LF ends a line. Section and key names match without regard to
// ASCII case. Names, the caller's as well as the file's, and values are
// trimmed of blanks: ASCII white space and the DOS end-of-file byte 0x1A. A
// value that is missing or does not parse gives the caller's default.
//
// Texts pass this interface in the library's code page, 1251. A file that
// starts with a UTF-8 or a UTF-16LE byte-order mark (as Windows editors save
// "UTF-8" and "Unicode") is read in that encoding and its values come in the
// code page; a character the code page lacks becomes '?' (where the system
// puts a look-alike letter instead, 'e' for an accented e, a value here never
// silently turns into another word). A write to such a file keeps its
// encoding.
//
// Writing creates the file (in the code page, CR LF line ends) and the
// section when missing and changes only the one line it writes, so comments,
// foreign entries, their order, their line ends and the file's encoding stay
// as they were. Other differences from the system's functions, on purpose:
// writes that would break the line structure are refused, integers are strict
// (the system reads "12abc" as 12 and "abc" as 0), and floats are written
// with '.' whatever the locale.
//
// Outside an update scope every call reads the file afresh (another program
// may edit it between two calls); no call throws: an unreadable file reads as empty, and a file
// that cannot be written makes the write return false. A TUpdate scope groups
// many writes and reads into one read, one parse and one write of the
// file; each write then costs the lines it changes, not the whole file.
//
// Only a regular file of at most kMaxFileBytes is read: anything else at the
// name (a FIFO, a device, a directory, a file beyond the limit) reads as a
// file that cannot be read, so no read blocks or fills the memory, and no
// write replaces it. Nor does a write make a file beyond the limit.
//
// A write replaces the file as a whole: the new content goes into a new file
// beside it, flushed to the disk, which then takes the old one's place with
// its owner, mode, extended attributes and ACLs, so a crash or a full disk
// leaves the old file or the new one, never a part. Through a symbolic link
// the link's target is replaced. A writable file that may not be replaced so
// (no file may be made in its folder; another user's file; a file with more
// than one name; attributes that cannot be carried over) is written over in
// place, after room for the new content is reserved. A file the user may not
// write (read-only) is refused and left as it is. Saves of one file, also
// by several processes, follow one another: a scope's writes go onto the
// file as it is when its save holds the file's lock, so one process's save
// never drops another's, and a read never sees a file half written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

namespace ini {
class TIniDocument;
}

class TIniFile {
 public:
  // Far beyond any settings file; a larger one is not read.
  static constexpr std::uint64_t kMaxFileBytes = std::uint64_t{32} << 20;

  explicit TIniFile(std::string FileName);
  // A file held in memory, Text its content (empty: a file without lines),
  // which reads parse and writes replace: the same handling of the text
  // without a disk, for tests and fuzzing. Text outlives the TIniFile.
  explicit TIniFile(std::string* Text);
  ~TIniFile();
  // A copy would outlive the update scope of the original.
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  // While it lives, the file is read and parsed once (when the scope starts; a
  // file whose parse fails for memory counts as one that cannot be read) and
  // held in memory: reads and writes work on that copy, so reads see the writes
  // made so far, and the file is written once at the end. The file's content is
  // then exactly what the same writes one by one would have left. A file that
  // exists but cannot be read makes each write fail and is never written. A
  // scope inside another joins the outer one, which alone writes. For a burst of
  // writes such as a settings save: the file stays in memory only for that long.
  class TUpdate {
   public:
    explicit TUpdate(TIniFile& Ini) noexcept;
    // Writes the file when Commit was not called; the result is lost.
    ~TUpdate();
    TUpdate(const TUpdate&) = delete;
    TUpdate& operator=(const TUpdate&) = delete;
    // Ends the scope and writes the file when any write was accepted; false
    // when that fails or the scope was abandoned. An inner scope only
    // returns true, and a second call returns the first one's result.
    bool Commit() noexcept;
    // Drops every write of the scope, an outer one's included: the file is
    // not written, Commit returns false, later writes in the scope fail, and
    // reads see the file as the scope read it. For a group of writes that
    // must land whole or not at all.
    void Abandon() noexcept;

   private:
    TIniFile& FIni;
    bool FOuter;
    bool FDone = false;
    bool FResult = true;
  };

  // What a read of a settings file found.
  enum class TFileRead {
    Missing,     // nothing at the name
    Read,        // a regular file, read whole
    Unreadable,  // something that cannot be read whole: see the guard above
  };
  // The content of the file Name in Data, through the guard every settings
  // file is read through; Data is empty unless the result is Read.
  static TFileRead ReadFile(const std::string& Name, std::string& Data) noexcept;

  const std::string& FileName() const { return FFileName; }
  // True when the file exists as a regular file.
  bool Exists() const;
  // Inside an update scope: what the scope's read of the file found.
  TFileRead Found() const { return FFound; }

  // The value as stored (in the code page), without one pair of enclosing
  // quotes; Default when the key is missing. A key with an empty value reads
  // as "".
  std::string ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const;
  // Decimal, optionally signed, within 32 bits; anything else gives Default.
  std::int32_t ReadInteger(std::string_view Section, std::string_view Key, std::int32_t Default) const;
  // An integer; any non-zero value is true.
  bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;
  // Decimal with '.' or ',' as the separator (files travel between hosts of
  // other locales), optional exponent; infinities and NaN give Default.
  double ReadFloat(std::string_view Section, std::string_view Key, double Default) const;
  // As ReadFloat, rounded once to single precision; values beyond its range
  // give Default.
  float ReadSingle(std::string_view Section, std::string_view Key, float Default) const;

  // False when the file cannot be read back or written, or when a name or the
  // value would break the line structure (line breaks, '=' in a key, ']' in a
  // section name).
  bool WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
  bool WriteInteger(std::string_view Section, std::string_view Key, std::int32_t Value);
  bool WriteBool(std::string_view Section, std::string_view Key, bool Value);  // "1" or "0"
  // Shortest text with '.' that reads back to the same value.
  bool WriteFloat(std::string_view Section, std::string_view Key, double Value);
  bool WriteSingle(std::string_view Section, std::string_view Key, float Value);

  // Times any TIniFile has written a file in this process; lets tests see
  // that an update scope writes once.
  static std::uint32_t FileWrites() noexcept;
  // Likewise the times a file's content was read.
  static std::uint32_t FileReads() noexcept;
  // Likewise the times a file's content was split into its entries.
  static std::uint32_t FileParses() noexcept;

 private:
  // The value of Key in Section as stored; nothing when missing.
  std::optional<std::string> Value(std::string_view Section, std::string_view Key) const;

  // The file's content as the guarded read gives it, or the text in memory.
  TFileRead ReadContent(std::string& Data) const;
  // Likewise; nothing when the file cannot be read.
  std::optional<std::string> Content() const;
  // Writes the update scope's document as the file; false when that fails.
  bool Store();

  std::string FFileName;
  std::string* FText = nullptr;  // the content of a file in memory
  bool FUpdating = false;
  // The update scope's lines and entries, nothing when the file cannot be
  // read; the scope's writes change them in place, its reads only look.
  std::unique_ptr<ini::TIniDocument> FDocument;
  // The scope's writes, for a file another save changed since the scope
  // read it: they go onto that file's content instead.
  struct TWrite {
    std::u16string Section, Key, Value;
  };
  std::vector<TWrite> FWrites;
  bool FChanged = false;
  bool FAbandoned = false;
  TFileRead FFound = TFileRead::Missing;
};

}  // namespace zq
