#include "udfhost/plugin.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <utility>

#include "load_probe.h"
#include "udfhost/elf.h"

namespace udfhost {

namespace {

std::string loaderMessage() {
  const char *message = dlerror();
  return message != nullptr ? message : "unknown loader error";
}

// Why a file that exists did not load, when its headers tell more than the
// loader does: the loader reports a plug-in built for another machine as
// "cannot open shared object file" or "wrong ELF class".
std::string loadFailure(const std::string &path, const std::string &loader) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return loader;
  }
  if (S_ISDIR(st.st_mode)) {
    return "is a directory, not a shared library";
  }
  std::optional<ElfInfo> info = readElfInfo(path);
  if (!info) {
    return "is not a shared library (no ELF header): " + loader;
  }
  if (info->machine != hostMachine() || info->is64 != hostIs64()) {
    return "is built for " + machineName(info->machine) + (info->is64 ? " (64-bit)" : " (32-bit)") +
           ", but this process runs on " + machineName(hostMachine()) + (hostIs64() ? " (64-bit)" : " (32-bit)") +
           "; rebuild the plug-in for this machine";
  }
  // clang leaves the runtime out of a shared library unless told otherwise.
  for (const char *prefix : {"undefined symbol: __asan_", "undefined symbol: __ubsan_", "undefined symbol: __tsan_",
                             "undefined symbol: __msan_", "undefined symbol: __hwasan_"}) {
    if (loader.find(prefix) != std::string::npos) {
      return loader + "; the plug-in is built with a sanitizer but not linked with its runtime, as clang does by "
                      "default for a shared library: link it with -shared-libsan (udfrun then preloads the runtime), "
                      "or build it with vesk_add_udf(... SANITIZE ...)";
    }
  }
  return loader;
}

// A sanitizer runtime that must come first in the process (all but the
// standalone UBSan runtime) aborts the whole process when dlopen() brings it
// in late, so such a plug-in is refused before it is opened.
void refuseLateSanitizer(const std::string &path, const std::string &openPath) {
  std::vector<std::string> runtimes = missingSanitizerRuntimes(openPath);
  bool mustComeFirst = false;
  std::string preload, folders;
  for (const std::string &r : runtimes) {
    mustComeFirst |= r.rfind("libubsan.so", 0) != 0 && r.rfind("libclang_rt.ubsan_standalone", 0) != 0;
    std::string full = sanitizerRuntimePreload(openPath, r);
    if (full.empty()) {
      throw PluginError(path + ": cannot load plug-in: it needs clang's sanitizer runtime " + r +
                        ", which is not in the loader's path and was not found by clang -print-file-name; run the "
                        "process with " + sanitizerRuntimeHint(r) + ", or link the plug-in with "
                        "-Wl,-rpath,$(clang -print-runtime-dir)");
    }
    if (!preload.empty()) preload += ':';
    preload += r;
    if (size_t slash = full.find_last_of('/'); slash != std::string::npos) {
      if (!folders.empty()) folders += ':';
      folders += full.substr(0, slash);
    }
  }
  if (mustComeFirst) {
    throw PluginError(path + ": cannot load plug-in: it is built with a sanitizer whose runtime this process lacks; "
                             "run the process with LD_PRELOAD=" + preload +
                      (folders.empty() ? "" : " LD_LIBRARY_PATH=" + folders) + " (udfrun does so by itself)");
  }
}

std::string demangled(const std::string &symbol) {
  int status = 0;
  std::unique_ptr<char, void (*)(void *)> text(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                               std::free);
  return status == 0 && text ? std::string(text.get()) : std::string();
}

// What the library does export, for a symbol it lacks: its functions (the
// C++ ones by their source names), and the C++ name of the symbol sought
// when the function was defined without extern "C".
std::string exportsHint(const std::string &path, const std::string &symbol, bool hook) {
  std::optional<ElfInfo> info = readElfInfo(path);
  if (!info) return "";
  std::string listed, mangled;
  size_t shown = 0;
  for (const std::string &name : info->exports) {
    std::string source = demangled(name);
    if (!source.empty() && source.rfind(symbol + "(", 0) == 0 && mangled.empty()) {
      mangled = "; it defines the C++ name " + name + " (" + source + ") instead; declare the function extern \"C\" "
                "so that its name is not mangled";
    }
    if (name.rfind("_init", 0) == 0 || name.rfind("_fini", 0) == 0) continue;
    if (shown++ < 12) listed += (listed.empty() ? "" : ", ") + (source.empty() ? name : source);
  }
  if (shown > 12) listed += ", and " + std::to_string(shown - 12) + " more";
  if (!mangled.empty()) return mangled;
  // --function picks the function, not its hooks: a missing hook is to be defined.
  std::string what = hook ? "; every plug-in exports its set-up and tear-down hooks <name>_init and <name>_destroy "
                            "beside <name>: define " + symbol + ", returning TSDB_CODE_SUCCESS when there is "
                            "nothing to do"
                          : " (udfrun's --function names the function to call)";
  if (listed.empty()) return "; it exports no functions" + (hook ? what : std::string());
  return "; it exports " + listed + what;
}

// The first thing the file's own headers show to be wrong with it: cut
// short, or built for another machine. Empty when nothing is.
std::string headerFault(const std::string &openPath) {
  struct stat st;
  if (::stat(openPath.c_str(), &st) != 0) return "";
  if (S_ISDIR(st.st_mode)) return "is a directory, not a shared library";
  std::optional<ElfInfo> info = readElfInfo(openPath);
  if (!info) return "";
  if (info->machine != hostMachine() || info->is64 != hostIs64()) return loadFailure(openPath, "");
  if (info->extent > static_cast<uint64_t>(st.st_size)) {
    return "is cut short: its headers describe " + std::to_string(info->extent) + " bytes, the file holds " +
           std::to_string(st.st_size) + " (a copy or a build that did not finish?)";
  }
  return "";
}

std::string signalText(int sig) { return "signal " + std::to_string(sig) + " (" + strsignal(sig) + ")"; }

}  // namespace

std::string functionNameFromPath(const std::string &path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.starts_with("lib")) {
    name.erase(0, 3);
  }
  // Drop ".so" and any version suffix after it ("libx.so.1").
  if (size_t so = name.find(".so"); so != std::string::npos && so != 0) {
    name.erase(so);
  }
  return name;
}

Plugin::Plugin(const std::string &path, const std::string &functionName)
    : path_(path), name_(functionName) {
  // A path without a slash would make dlopen search the library path.
  std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
  refuseLateSanitizer(path, openPath);
  dlerror();
  if (std::string fault = headerFault(openPath); !fault.empty()) {  // the loader would fault on it
    throw PluginError(path + ": cannot load plug-in: " + fault);
  }
  handle_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    std::string loader = loaderMessage();
    throw PluginError(path + ": cannot load plug-in: " + loadFailure(openPath, loader));
  }
  try {
    scalar_ = reinterpret_cast<UdfScalarFn>(resolve(name_));
    init_ = reinterpret_cast<UdfInitFn>(resolve(name_ + "_init"));
    destroy_ = reinterpret_cast<UdfDestroyFn>(resolve(name_ + "_destroy"));
  } catch (...) {
    dlclose(handle_);
    throw;
  }
}

Plugin Plugin::inspect(const std::string &path, const std::string &functionName,
                       std::chrono::milliseconds limit) {
  std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
  refuseLateSanitizer(path, openPath);
  if (std::string fault = headerFault(openPath); !fault.empty()) {
    throw PluginError(path + ": cannot load plug-in: " + fault);
  }
  LoadProbe probe = probeLoad(openPath, {functionName, functionName + "_init", functionName + "_destroy"}, limit);
  const std::string cannot = path + ": cannot load plug-in: ";
  switch (probe.ending) {
    case LoadProbe::Ending::kLoaded: break;
    case LoadProbe::Ending::kRefused: throw PluginError(cannot + loadFailure(openPath, probe.loader));
    case LoadProbe::Ending::kMissing:
      throw PluginError(path + ": plug-in does not export '" + probe.symbol + "': " + probe.loader +
                        exportsHint(openPath, probe.symbol, probe.symbol != functionName));
    case LoadProbe::Ending::kSignal:
      throw PluginError(cannot + "its load died of " + signalText(probe.code) +
                        ", in the library's load-time code (a constructor) or in the loader reading the file");
    case LoadProbe::Ending::kExit:
      throw PluginError(cannot + "the library called exit(" + std::to_string(probe.code) +
                        ") as it loaded, in its load-time code (a constructor)");
    case LoadProbe::Ending::kTimeout:
      throw PluginError(cannot + "its load did not finish within its time limit (" + std::to_string(limit.count()) +
                        " ms), in the library's load-time code (a constructor)");
    case LoadProbe::Ending::kNoProcess:
      throw PluginError(cannot + "no process to load it in: " + probe.loader);
  }
  Plugin checked;
  checked.path_ = path;
  checked.name_ = functionName;
  return checked;
}

Plugin::~Plugin() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
}

Plugin::Plugin(Plugin &&other) noexcept
    : path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      handle_(std::exchange(other.handle_, nullptr)),
      init_(other.init_),
      destroy_(other.destroy_),
      scalar_(other.scalar_) {}

void *Plugin::resolve(const std::string &symbol) {
  dlerror();
  void *address = dlsym(handle_, symbol.c_str());
  if (address == nullptr) {
    std::string loader = loaderMessage();
    std::string openPath = path_.find('/') == std::string::npos ? "./" + path_ : path_;
    throw PluginError(path_ + ": plug-in does not export '" + symbol + "': " + loader +
                      exportsHint(openPath, symbol, symbol != name_));
  }
  return address;
}

}  // namespace udfhost
