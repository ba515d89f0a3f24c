// Where a sanitizer runtime that a plug-in needs is to be preloaded from.
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "udfhost/elf.h"

namespace udfhost {

namespace {

bool isFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string directoryOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The run path's folders, with $ORIGIN (or ${ORIGIN}) as the plug-in's own.
std::string fromRunpath(const std::string &pluginPath, const std::string &runpath, const std::string &runtime) {
  size_t start = 0;
  while (start <= runpath.size()) {
    size_t end = runpath.find(':', start);
    if (end == std::string::npos) end = runpath.size();
    std::string dir = runpath.substr(start, end - start);
    for (const char *origin : {"${ORIGIN}", "$ORIGIN"}) {
      if (dir.rfind(origin, 0) == 0) dir = directoryOf(pluginPath) + dir.substr(std::string(origin).size());
    }
    if (!dir.empty() && isFile(dir + "/" + runtime)) return dir + "/" + runtime;
    start = end + 1;
  }
  return "";
}

// clang -print-file-name=<runtime>: the compiler knows where its runtimes
// are; it prints the bare name back when it has none by that name.
std::string fromClang(const std::string &runtime) {
  // The name goes into a shell command: only the characters runtime names use.
  if (runtime.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
      std::string::npos) {
    return "";
  }
  std::string command = "clang -print-file-name=" + runtime + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "";
  std::string out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe.get())) out.append(buffer, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return !out.empty() && out[0] == '/' && isFile(out) ? out : "";
}

}  // namespace

std::string sanitizerRuntimePreload(const std::string &pluginPath, const std::string &runtime) {
  if (runtime.rfind("libclang_rt.", 0) != 0) return runtime;
  if (std::optional<ElfInfo> info = readElfInfo(pluginPath); info && !info->runpath.empty()) {
    if (std::string path = fromRunpath(pluginPath, info->runpath, runtime); !path.empty()) return path;
  }
  return fromClang(runtime);
}

std::string sanitizerRuntimeHint(const std::string &runtime) {
  return "LD_PRELOAD=$(clang -print-file-name=" + runtime + ")";
}

}  // namespace udfhost
