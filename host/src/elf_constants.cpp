#include "udfhost/elf_constants.h"

#include <elf.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <string_view>

namespace udfhost {

namespace {

// Past this, a section is no constant pool of a plug-in's.
constexpr uint64_t kMaxSectionBytes = uint64_t{64} << 20;
constexpr size_t kMaxString = 255;

template <typename T>
bool readAt(std::ifstream &in, uint64_t offset, T *out, size_t count = 1) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char *>(out), static_cast<std::streamsize>(sizeof(T) * count));
  return static_cast<bool>(in);
}

struct Section {
  std::string name;
  std::string bytes;
};

// The .rodata sections (.rodata, .rodata.cst8, .rodata.str1.1, ...), the
// compilers' constant pools first: they hold nothing but constants.
std::vector<Section> readOnlyData(std::ifstream &in) {
  std::vector<Section> out;
  Elf64_Ehdr header;
  if (!readAt(in, 0, &header) || header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > 4096 ||
      header.e_shstrndx >= header.e_shnum) {
    return out;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!readAt(in, header.e_shoff, sections.data(), sections.size())) return out;
  const Elf64_Shdr &names = sections[header.e_shstrndx];
  if (names.sh_size > kMaxSectionBytes) return out;
  std::string nameTable(names.sh_size, '\0');
  if (!readAt(in, names.sh_offset, nameTable.data(), nameTable.size())) return out;
  for (const Elf64_Shdr &s : sections) {
    if (s.sh_type != SHT_PROGBITS || (s.sh_flags & SHF_ALLOC) == 0 || (s.sh_flags & (SHF_WRITE | SHF_EXECINSTR)) ||
        s.sh_name >= nameTable.size() || s.sh_size > kMaxSectionBytes) {
      continue;
    }
    std::string name = nameTable.c_str() + s.sh_name;
    if (name != ".rodata" && !name.starts_with(".rodata.")) continue;
    Section section{name, std::string(s.sh_size, '\0')};
    if (!readAt(in, s.sh_offset, section.bytes.data(), section.bytes.size())) continue;
    out.push_back(std::move(section));
  }
  std::stable_partition(out.begin(), out.end(), [](const Section &s) { return s.name != ".rodata"; });
  return out;
}

// Significant digits of the shortest text that reads back as the value: a
// constant someone wrote has few, a word of other data read as a float
// nearly always many.
template <typename T>
int significantDigits(T value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  if (ec != std::errc()) return 99;
  int digits = 0;
  for (const char *p = text; p < end && *p != 'e'; ++p) digits += *p >= '0' && *p <= '9';
  return digits;
}

// The length of the UTF-8 sequence of printable text at `s`, or 0.
size_t printableSequence(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c >= 0x20 && c < 0x7f) return 1;
  size_t n = c >= 0xc2 && c < 0xe0 ? 2 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xf0 && c < 0xf5 ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) return 0;
  }
  return n;
}

bool printableCodePoint(uint32_t cp) {
  return (cp >= 0x20 && cp < 0x7f) || (cp >= 0xa0 && cp < 0x110000 && (cp < 0xd800 || cp > 0xdfff));
}

void appendUtf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Names and frame descriptions a sanitizer keeps in the read-only data of a
// library built with it ("*.Lubsan_data12", "1 32 4 6 cp:337"): hundreds of
// them would fill the list before the plug-in's own texts.
bool isSanitizerMetadata(std::string_view text) {
  if (text.starts_with("*.L")) return true;
  int numbers = 0;
  for (size_t at = 0; numbers < 3; ++numbers) {
    size_t space = text.find(' ', at);
    if (space == at || space == std::string_view::npos) return false;
    for (size_t i = at; i < space; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    at = space + 1;
  }
  return true;
}

// Appends `value` unless it is there already or the list is full.
template <typename T, typename Key>
void keep(std::vector<T> &list, std::set<Key> &seen, const T &value, const Key &key) {
  if (list.size() < ElfConstants::kMaxEach && seen.insert(key).second) list.push_back(value);
}

class Collector {
 public:
  void section(const Section &s) {
    std::string_view bytes = s.bytes;
    bool isStrings = s.name.starts_with(".rodata.str");
    std::vector<bool> inText(bytes.size(), false);
    // NUL-ended text: two characters or more in a string pool, where
    // nothing else lies; four elsewhere, where other data may look like it.
    size_t least = isStrings ? 2 : 4;
    for (size_t at = 0; at < bytes.size();) {
      size_t end = at, characters = 0;
      while (end < bytes.size()) {
        size_t n = printableSequence(bytes.substr(end));
        if (n == 0) break;
        end += n;
        ++characters;
      }
      if (end < bytes.size() && bytes[end] == '\0' && characters >= least && end - at <= kMaxString) {
        std::string text(bytes.substr(at, end - at));
        if (!isSanitizerMetadata(text)) keep(out_.strings, strings_, text, text);
        for (size_t i = at; i <= end; ++i) inText[i] = true;
      }
      at = end > at ? end : at + 1;
    }
    if (isStrings) return;
    // UCS-4 text, as an NCHAR value holds it: three characters or more.
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      size_t end = at;
      std::string text;
      while (end + 4 <= bytes.size()) {
        uint32_t cp;
        std::memcpy(&cp, bytes.data() + end, 4);
        if (!printableCodePoint(cp)) break;
        appendUtf8(text, cp);
        end += 4;
      }
      if ((end - at) / 4 >= 3 && text.size() <= kMaxString) {
        keep(out_.strings, strings_, text, text);
        for (size_t i = at; i < end; ++i) inText[i] = true;
      }
      if (end > at) at = end - 4;
    }
    // Numbers: each aligned word that is not part of a text.
    auto free = [&](size_t at, size_t size) {
      for (size_t i = at; i < at + size; ++i) {
        if (inText[i]) return false;
      }
      return true;
    };
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      if (!free(at, 8)) continue;
      double d;
      int64_t i;
      std::memcpy(&d, bytes.data() + at, 8);
      std::memcpy(&i, bytes.data() + at, 8);
      if (std::isnormal(d) && significantDigits(d) <= 12) keep(out_.doubles, doubles_, d, i);
      if (i != 0) keep(out_.integers, integers_, i, i);
    }
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      if (!free(at, 4)) continue;
      float f;
      int32_t i;
      std::memcpy(&f, bytes.data() + at, 4);
      std::memcpy(&i, bytes.data() + at, 4);
      if (std::isnormal(f) && significantDigits(f) <= 5) keep(out_.floats, floats_, f, i);
      if (i != 0) keep(out_.integers, integers_, int64_t{i}, int64_t{i});
    }
  }

  ElfConstants take() { return std::move(out_); }

 private:
  ElfConstants out_;
  std::set<std::string> strings_;
  std::set<int64_t> doubles_, integers_;
  std::set<int32_t> floats_;
};

}  // namespace

std::optional<ElfConstants> readElfConstants(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char ident[EI_NIDENT];
  in.read(reinterpret_cast<char *>(ident), sizeof ident);
  if (!in || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  Collector collector;
  for (const Section &s : readOnlyData(in)) collector.section(s);
  return collector.take();
}

}  // namespace udfhost
