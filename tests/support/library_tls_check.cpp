// Reads the program headers of ELF shared libraries and reports each one that
// has a thread-local storage segment (PT_TLS). The board libraries hold no
// thread-local data: a library loaded at run time gets its thread-local block
// from the dynamic loader's per-thread records, which a sanitizer's leak check
// walks at exit, and which must not depend on where or how often the
// libraries were loaded.
// Usage: library_tls_check [--expect-tls] <library>...
//   Exit 0 when no library has the segment (with --expect-tls: when every one
//   has it), 1 otherwise, 2 when a file is not a readable ELF file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kPtTls = 7;
constexpr std::uint16_t kPnXnum = 0xFFFF;

struct Reader {
  const std::vector<unsigned char>& bytes;
  bool big;
  bool ok = true;

  std::uint64_t Get(std::uint64_t at, int size) {
    if (at > bytes.size() || bytes.size() - at < static_cast<std::uint64_t>(size)) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
      const std::uint64_t b = bytes[at + static_cast<std::uint64_t>(big ? i : size - 1 - i)];
      v = (v << 8) | b;
    }
    return v;
  }
};

// 1: has PT_TLS, 0: has none, -1: not an ELF file this reads (with Why set).
int HasTls(const std::string& path, std::string& why) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  std::vector<unsigned char> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (size < 0 || !in.seekg(0) || !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    why = "cannot be read";
    return -1;
  }
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0) {
    why = "is not an ELF file";
    return -1;
  }
  const int elfClass = bytes[4], data = bytes[5];
  if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) {
    why = "has an unknown ELF class or byte order";
    return -1;
  }
  const bool wide = elfClass == 2;
  Reader r{bytes, data == 2};
  const int word = wide ? 8 : 4;
  // e_phoff follows e_type, e_machine, e_version and e_entry.
  const std::uint64_t phoff = r.Get(24 + static_cast<std::uint64_t>(word), word);
  const std::uint64_t shoff = r.Get(24 + 2 * static_cast<std::uint64_t>(word), word);
  const std::uint64_t rest = 24 + 3 * static_cast<std::uint64_t>(word) + 4;  // after e_flags
  const std::uint64_t phentsize = r.Get(rest + 2, 2);
  std::uint64_t phnum = r.Get(rest + 4, 2);
  const std::uint64_t shentsize = r.Get(rest + 6, 2);
  if (phnum == kPnXnum) {
    // The count does not fit: it is sh_info of section header 0.
    phnum = r.Get(shoff + 4 + 4 + static_cast<std::uint64_t>(word) * 4 + 4, 4);
    if (shentsize == 0) r.ok = false;
  }
  const std::uint64_t minEntry = wide ? 56 : 32;
  if (!r.ok || phoff == 0 || phnum == 0 || phentsize < minEntry) {
    why = "has no program headers";
    return -1;
  }
  bool tls = false;
  for (std::uint64_t i = 0; i < phnum; ++i) {
    if (r.Get(phoff + i * phentsize, 4) == kPtTls) tls = true;
  }
  if (!r.ok) {
    why = "is cut short";
    return -1;
  }
  return tls ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool expect = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--expect-tls") == 0) {
    expect = true;
    first = 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [--expect-tls] <library>...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    std::string why;
    const int tls = HasTls(argv[i], why);
    if (tls < 0) {
      std::printf("%s %s\n", argv[i], why.c_str());
      status = 2;
    } else if ((tls == 1) != expect) {
      std::printf("%s %s\n", argv[i], tls == 1 ? "has a thread-local storage segment" : "has no thread-local storage segment");
      if (status == 0) status = 1;
    } else {
      std::printf("%s: %s\n", argv[i], tls == 1 ? "thread-local storage segment, as expected" : "no thread-local storage");
    }
  }
  return status;
}
