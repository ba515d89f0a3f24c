// Loading a UDF plug-in and calling its three entry points.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "veskudf.h"

namespace udfhost {

// A file that does not load or lacks an entry point. The message names the
// file, the symbol and the dynamic loader's own words.
class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using UdfInitFn = int32_t (*)(void);
using UdfDestroyFn = int32_t (*)(void);
using UdfScalarFn = int32_t (*)(SUdfDataBlock *block, SUdfColumn *resultCol);

// The function named by a plug-in's file name: "libudf1_dup.so" and
// "udf1_dup.so" both name "udf1_dup".
std::string functionNameFromPath(const std::string &path);

// A loaded plug-in. Resolves <name>, <name>_init and <name>_destroy at load
// time; the library stays loaded while the object lives.
class Plugin {
 public:
  Plugin(const std::string &path, const std::string &functionName);
  // The plug-in checked without mapping or running any of it in this
  // process: its file's headers read, then loaded in a child process that
  // ends at once. Throws PluginError as the constructor does, and also when
  // the child dies, calls exit() or outlives `limit` while loading (a
  // constructor's doing, or a file the loader faults on). The result is not
  // loaded(): a worker process loads it for itself.
  static Plugin inspect(const std::string &path, const std::string &functionName, std::chrono::milliseconds limit);
  ~Plugin();
  Plugin(Plugin &&other) noexcept;
  Plugin &operator=(Plugin &&) = delete;
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;

  const std::string &path() const { return path_; }
  const std::string &functionName() const { return name_; }
  // Whether its code is mapped here; the calls below need it.
  bool loaded() const { return handle_ != nullptr; }

  int32_t init() const { return init_(); }
  int32_t destroy() const { return destroy_(); }
  // The row procedure for one block. Safe to call from several threads when
  // each call has its own result column.
  int32_t call(SUdfDataBlock *block, SUdfColumn *resultCol) const { return scalar_(block, resultCol); }
  UdfScalarFn scalarFunction() const { return scalar_; }

 private:
  Plugin() = default;
  void *resolve(const std::string &symbol);

  std::string path_;
  std::string name_;
  void *handle_ = nullptr;
  UdfInitFn init_ = nullptr;
  UdfDestroyFn destroy_ = nullptr;
  UdfScalarFn scalar_ = nullptr;
};

}  // namespace udfhost
