#include "udfhost/plugin.h"

#include <dlfcn.h>

#include <utility>

namespace udfhost {

namespace {

std::string loaderMessage() {
  const char *message = dlerror();
  return message != nullptr ? message : "unknown loader error";
}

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
  dlerror();
  handle_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    throw PluginError(path + ": cannot load plug-in: " + loaderMessage());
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
    throw PluginError(path_ + ": plug-in does not export '" + symbol + "': " + loaderMessage());
  }
  return address;
}

}  // namespace udfhost
