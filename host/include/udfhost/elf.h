// What a plug-in file is, read from its ELF headers without loading it: the
// machine it was built for and the libraries it needs. Lets a loader say why
// a file does not load, and udfrun notice a plug-in built with a sanitizer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace udfhost {

struct ElfInfo {
  bool is64 = false;              // ELFCLASS64
  bool littleEndian = false;      // ELFDATA2LSB
  uint16_t machine = 0;           // e_machine, EM_*
  std::vector<std::string> needed;  // DT_NEEDED entries, in order (64-bit little-endian files only)
  std::vector<std::string> exports;  // defined global functions of .dynsym, in order (the same files)
  std::string runpath;               // DT_RUNPATH, or else DT_RPATH, as written ($ORIGIN unexpanded)
  // The bytes the headers say the file holds: the end of its furthest
  // segment, section or header table (the same files; 0 for others). A file
  // shorter than this was cut short, and the loader would fault reading it.
  uint64_t extent = 0;
};

// The file's ELF identity, or nullopt when it cannot be read or has no ELF
// header. Reads only headers and the dynamic section.
std::optional<ElfInfo> readElfInfo(const std::string &path);

// A readable name for an e_machine value: "x86-64", "aarch64", or "machine 183".
std::string machineName(uint16_t machine);

// The e_machine and class of the code running now.
uint16_t hostMachine();
bool hostIs64();

// The sanitizer runtimes (libasan.so.8, libtsan.so.2, ...) that the plug-in
// needs and that are not loaded in this process yet. A runtime that must
// initialise first cannot be loaded by dlopen later: it has to be preloaded.
std::vector<std::string> missingSanitizerRuntimes(const std::string &path);

// What to put in LD_PRELOAD for a runtime the plug-in needs: GCC's
// (libasan.so.8) as named, since the loader finds it; clang's
// (libclang_rt.asan-x86_64.so) by its full path, which the loader does not
// search, found in the plug-in's run path or from clang -print-file-name.
// Empty when clang's runtime is nowhere to be found.
std::string sanitizerRuntimePreload(const std::string &pluginPath, const std::string &runtime);

// Where a runtime that cannot be found is to come from, for a message:
// "LD_PRELOAD=$(clang -print-file-name=<runtime>)".
std::string sanitizerRuntimeHint(const std::string &runtime);

}  // namespace udfhost
