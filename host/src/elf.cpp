#include "udfhost/elf.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace udfhost {

namespace {

template <typename T>
bool readAt(std::ifstream &in, uint64_t offset, T &out) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char *>(&out), sizeof(out));
  return static_cast<bool>(in);
}

// DT_NEEDED of a 64-bit little-endian file (the byte order and layout of the
// machine udfrun runs on, so the records can be read as they are).
std::vector<std::string> readNeeded(std::ifstream &in, const Elf64_Ehdr &header, std::string *runpath = nullptr) {
  std::vector<std::string> needed;
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > 4096) return needed;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    if (!readAt(in, header.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr), sections[i])) return needed;
  }
  for (const Elf64_Shdr &dynamic : sections) {
    if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= sections.size()) continue;
    const Elf64_Shdr &strings = sections[dynamic.sh_link];
    if (strings.sh_size > (64u << 20) || dynamic.sh_size > (64u << 20)) return needed;
    std::string table(strings.sh_size, '\0');
    in.seekg(static_cast<std::streamoff>(strings.sh_offset));
    in.read(table.data(), static_cast<std::streamsize>(table.size()));
    if (!in) return needed;
    for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      if (!readAt(in, dynamic.sh_offset + at, entry) || entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < table.size()) {
        needed.emplace_back(table.c_str() + entry.d_un.d_val);
      } else if (runpath != nullptr && entry.d_un.d_val < table.size() &&
                 (entry.d_tag == DT_RUNPATH || (entry.d_tag == DT_RPATH && runpath->empty()))) {
        *runpath = table.c_str() + entry.d_un.d_val;
      }
    }
    break;
  }
  return needed;
}

// The defined global function symbols of .dynsym, in the file's order.
std::vector<std::string> readExports(std::ifstream &in, const Elf64_Ehdr &header) {
  std::vector<std::string> exports;
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > 4096) return exports;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    if (!readAt(in, header.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr), sections[i])) return exports;
  }
  for (const Elf64_Shdr &symbols : sections) {
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= sections.size()) continue;
    const Elf64_Shdr &strings = sections[symbols.sh_link];
    if (strings.sh_size > (64u << 20) || symbols.sh_size > (64u << 20)) return exports;
    std::string table(strings.sh_size, '\0');
    in.seekg(static_cast<std::streamoff>(strings.sh_offset));
    in.read(table.data(), static_cast<std::streamsize>(table.size()));
    if (!in) return exports;
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      if (!readAt(in, symbols.sh_offset + at, sym)) break;
      int bind = ELF64_ST_BIND(sym.st_info);
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF ||
          (bind != STB_GLOBAL && bind != STB_WEAK) || ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT ||
          sym.st_name >= table.size()) {
        continue;
      }
      exports.emplace_back(table.c_str() + sym.st_name);
    }
    break;
  }
  return exports;
}

// The furthest byte that the header tables, the segments and the sections
// with contents in the file reach.
uint64_t readExtent(std::ifstream &in, const Elf64_Ehdr &header) {
  auto end = [](uint64_t offset, uint64_t size) { return offset + size < offset ? UINT64_MAX : offset + size; };
  uint64_t extent = end(header.e_phoff, uint64_t{header.e_phnum} * header.e_phentsize);
  extent = std::max(extent, end(header.e_shoff, uint64_t{header.e_shnum} * header.e_shentsize));
  if (header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum <= 4096) {
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
      Elf64_Phdr segment;
      if (!readAt(in, header.e_phoff + uint64_t{i} * sizeof(Elf64_Phdr), segment)) break;
      if (segment.p_type == PT_LOAD) extent = std::max(extent, end(segment.p_offset, segment.p_filesz));
    }
  }
  in.clear();
  if (header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shnum <= 4096) {
    for (uint16_t i = 0; i < header.e_shnum; ++i) {
      Elf64_Shdr section;
      if (!readAt(in, header.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr), section)) break;
      if (section.sh_type != SHT_NOBITS) extent = std::max(extent, end(section.sh_offset, section.sh_size));
    }
  }
  in.clear();
  return extent;
}

// libasan.so.8, libtsan.so.2, libubsan.so.1, liblsan.so.0, libhwasan.so.0,
// libmsan.so: "lib", a sanitizer, "san.so", then a version of digits and dots.
// clang's shared runtimes are libclang_rt.asan-x86_64.so and the like.
bool isSanitizerRuntime(const std::string &soname) {
  for (const char *kind : {"asan", "tsan", "msan", "hwasan", "ubsan_standalone"}) {
    std::string stem = std::string("libclang_rt.") + kind + "-";
    if (soname.compare(0, stem.size(), stem) == 0) return true;
  }
  for (const char *kind : {"a", "t", "ub", "l", "hwa", "m"}) {
    std::string stem = std::string("lib") + kind + "san.so";
    if (soname.compare(0, stem.size(), stem) == 0) {
      std::string version = soname.substr(stem.size());
      return version.find_first_not_of("0123456789.") == std::string::npos &&
             (version.empty() || version[0] == '.');
    }
  }
  return false;
}

bool loadedInProcess(const std::string &soname) {
  struct Search {
    const std::string *soname;
    bool found;
  } search{&soname, false};
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        auto *s = static_cast<Search *>(data);
        const char *name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const char *base = std::strrchr(name, '/');
        base = base != nullptr ? base + 1 : name;
        if (*s->soname == base) s->found = true;
        return 0;
      },
      &search);
  return search.found;
}

}  // namespace

std::optional<ElfInfo> readElfInfo(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char ident[EI_NIDENT];
  in.read(reinterpret_cast<char *>(ident), sizeof(ident));
  if (!in || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  ElfInfo info;
  info.is64 = ident[EI_CLASS] == ELFCLASS64;
  info.littleEndian = ident[EI_DATA] == ELFDATA2LSB;
  // e_machine sits at the same offset in both classes.
  unsigned char machine[2];
  in.seekg(18);
  in.read(reinterpret_cast<char *>(machine), 2);
  if (!in) return std::nullopt;
  info.machine = info.littleEndian ? static_cast<uint16_t>(machine[0] | machine[1] << 8)
                                   : static_cast<uint16_t>(machine[0] << 8 | machine[1]);
  if (info.is64 && info.littleEndian) {
    Elf64_Ehdr header;
    if (readAt(in, 0, header)) {
      info.needed = readNeeded(in, header, &info.runpath);
      in.clear();
      info.exports = readExports(in, header);
      in.clear();
      info.extent = readExtent(in, header);
    }
  }
  return info;
}

std::string machineName(uint16_t machine) {
  switch (machine) {
    case EM_X86_64: return "x86-64";
    case EM_386: return "i386";
    case EM_AARCH64: return "aarch64";
    case EM_ARM: return "arm";
    case EM_RISCV: return "riscv";
    case EM_PPC64: return "ppc64";
    case EM_PPC: return "ppc";
    case EM_S390: return "s390";
    case EM_MIPS: return "mips";
    case EM_LOONGARCH: return "loongarch";
    default: return "machine " + std::to_string(machine);
  }
}

uint16_t hostMachine() {
#if defined(__x86_64__)
  return EM_X86_64;
#elif defined(__i386__)
  return EM_386;
#elif defined(__aarch64__)
  return EM_AARCH64;
#elif defined(__arm__)
  return EM_ARM;
#elif defined(__riscv)
  return EM_RISCV;
#elif defined(__powerpc64__)
  return EM_PPC64;
#elif defined(__s390__)
  return EM_S390;
#else
  return EM_NONE;
#endif
}

bool hostIs64() { return sizeof(void *) == 8; }

std::vector<std::string> missingSanitizerRuntimes(const std::string &path) {
  std::vector<std::string> missing;
  std::optional<ElfInfo> info = readElfInfo(path);
  if (!info) return missing;
  for (const std::string &lib : info->needed) {
    if (isSanitizerRuntime(lib) && !loadedInProcess(lib)) missing.push_back(lib);
  }
  return missing;
}

}  // namespace udfhost
