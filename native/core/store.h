// The key-value store facility: one in-memory store per JSON file in the
// application data directory, shared by both pages and native code.
//
//   auto settings = app.stores().open("settings.json");
//   if (settings) (*settings)->set("quick_add_shortcut", "Alt+Space");
//   if (auto r = (*settings)->save(); !r) ...
//
// Every change is written to disk 100 ms after the last change of a burst
// (auto-save, failures dropped); save() writes at once and reports failures.
// Files are replaced whole through a temporary file, so a crash at any moment
// leaves either the old or the new content, never a mix.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vl {

using nlohmann::json;

// Runs each store's delayed auto-save: one timer per store, identified by the
// store, restarted by every change. The default runs the timers on one
// background thread of its own; tests drive a manual one.
class SaveTimers {
 public:
  virtual ~SaveTimers() = default;
  // Starts the timer `id`, or restarts it if it is pending (the old task is dropped).
  virtual void restart(const void* id, std::chrono::milliseconds delay, std::function<void()> expired) = 0;
  // Stops the timer `id`; true if it was pending.
  virtual bool cancel(const void* id) = 0;
};

std::shared_ptr<SaveTimers> make_thread_save_timers();

// Writes a file's whole text; the default is replace_file (base/file_write.h).
using FileWriter = std::function<Result<void>(const std::filesystem::path& path, std::string_view text)>;

struct StoreOptions {
  std::chrono::milliseconds auto_save_delay{100};
  std::shared_ptr<SaveTimers> timers;  // null: a background thread of the registry
  FileWriter write_file;               // null: replace_file
};

// The text of a store file: two-space indentation, one member per line,
// members sorted by key, "{}" when empty, UTF-8, no final line feed.
std::string serialize_store(const json& object);

class Store {
  struct Key {};  // only the registry creates stores

 public:
  Store(Key, std::filesystem::path path, std::chrono::milliseconds delay, std::shared_ptr<SaveTimers> timers,
        FileWriter writer);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The value of `key`, or nullopt when the key is absent (a stored null is a value).
  std::optional<json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::vector<json> values() const;
  std::vector<std::pair<std::string, json>> entries() const;
  std::size_t length() const;

  // Changes are visible at once to every caller and start the auto-save.
  void set(std::string key, json value);
  bool remove(std::string_view key);  // true if the key was present
  void clear();
  void reset();  // back to the defaults; these stores have none, so empty

  // Replaces the content with the file's. A missing file gives an empty store;
  // a damaged or unreadable one is an error and the content stays as it was.
  Result<void> reload();
  // Cancels the pending auto-save and writes now; the file holds the current
  // content when this returns.
  Result<void> save();

 private:
  friend class StoreRegistry;

  void load_initial();  // first opening: anything unusable gives an empty store
  void changed();
  void auto_save();
  Result<void> write_now();
  void flush_pending();  // writes at once if a change is not on disk yet (failure ignored)

  const std::filesystem::path path_;
  const std::chrono::milliseconds delay_;
  const std::shared_ptr<SaveTimers> timers_;
  const FileWriter writer_;
  std::weak_ptr<Store> self_;

  mutable std::mutex map_mutex_;
  json map_ = json::object();
  bool unsaved_ = false;    // a change that no write has taken up yet
  std::mutex write_mutex_;  // one write at a time, in snapshot order
};

class StoreRegistry {
 public:
  explicit StoreRegistry(std::filesystem::path data_dir, StoreOptions options = {});
  ~StoreRegistry();
  StoreRegistry(const StoreRegistry&) = delete;
  StoreRegistry& operator=(const StoreRegistry&) = delete;

  // The same store for the same file, every time, to every caller. The first
  // opening reads the file; a missing or damaged file opens empty. The name
  // must be a bare file name ending in ".json".
  Result<std::shared_ptr<Store>> open(std::string_view file_name);
  // The store of `file_name` if it is open already (nothing is read), else null.
  Result<std::shared_ptr<Store>> find(std::string_view file_name) const;
  // Writes every open store once more; failures are logged, never fatal.
  void save_all_at_exit();

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  struct Impl;
  std::filesystem::path data_dir_;
  std::unique_ptr<Impl> impl_;
};

// Checks that `file_name` names a store file: a bare name (no folder, no
// "..") ending in ".json".
Result<void> check_store_file_name(std::string_view file_name);

}  // namespace vl
