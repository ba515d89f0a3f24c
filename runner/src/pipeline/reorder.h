// Blocks back in input order, whatever order they were finished in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace udfrun {

// Writes what one block produced once every block before it is written.
// Not thread-safe: the pipeline feeds it from one thread.
template <typename T>
class Reorder {
 public:
  void put(int64_t index, T item) { waiting_.emplace(index, std::move(item)); }
  // The next block in input order, when it has come.
  std::optional<T> take() {
    auto it = waiting_.find(next_);
    if (it == waiting_.end()) return std::nullopt;
    T item = std::move(it->second);
    waiting_.erase(it);
    ++next_;
    return item;
  }
  bool ready() const { return waiting_.count(next_) != 0; }
  int64_t next() const { return next_; }

 private:
  std::map<int64_t, T> waiting_;
  int64_t next_ = 0;
};

}  // namespace udfrun
