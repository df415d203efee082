// Handles ("resource ids") that the page holds for native objects: open
// stores, pending updates, HTTP requests. One table per application.
//
//   std::uint64_t rid = app.resources().add(std::make_shared<PendingUpdate>(...));
//   auto update = app.resources().get<PendingUpdate>(rid);  // nullptr if gone or another type
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace vl {

class ResourceTable {
 public:
  template <class T>
  std::uint64_t add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    std::uint64_t rid = next_++;
    entries_.emplace(rid, Entry{std::type_index(typeid(T)), std::move(object)});
    return rid;
  }

  template <class T>
  std::shared_ptr<T> get(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
  }

  bool close(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    return entries_.erase(rid) > 0;
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> object;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

}  // namespace vl
