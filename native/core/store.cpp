/*
 * Keeps JSON objects in memory, each backed by its own file, and writes them back after changes. A
 * change edits the map under map_mutex_, sets unsaved_ and restarts the store's timer; the expired
 * timer, save() or a final flush then reaches write_now(), which takes a snapshot and passes its
 * text to the writer. Where both store locks are needed, write_mutex_ is taken before map_mutex_,
 * and the registry's mutex comes before either. Timer tasks hold weak references and run without
 * the timer lock, so a store can end inside its own task.
 */
#include "core/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <iostream>
#include <map>
#include <system_error>
#include <thread>

#include "base/file_write.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The auto-save timers of every store, on one background thread that starts
// with the first timer. The thread owns only `State`, so the object may go
// away even from inside one of its own tasks.
class ThreadSaveTimers final : public SaveTimers {
 public:
  ~ThreadSaveTimers() override {
    {
      std::lock_guard lock(state_->mutex);
      // Set under the mutex: otherwise the thread could test `stop`, miss the notification and
      // then wait forever.
      state_->stop = true;
      state_->timers.clear();
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // released by the last store, from a task on this very thread
    else
      thread_.join();
  }

  // Assigning to the id replaces both deadline and task, which is what merges a burst: with a 100
  // ms delay, changes at 0, 60 and 120 ms give one expiry at 220 ms.
  void restart(const void* id, std::chrono::milliseconds delay, std::function<void()> expired) override {
    std::lock_guard lock(state_->mutex);
    if (state_->stop) return;
    state_->timers[id] = Timer{Clock::now() + delay, std::move(expired)};
    if (!thread_.joinable()) thread_ = std::thread(run, state_);
    // The thread may be waiting without a deadline or for a later timer, so it has to look again.
    state_->wake.notify_all();
  }

  // False also covers a task that run() has already taken out; it may still be running, since
  // nothing here waits for it.
  bool cancel(const void* id) override {
    std::lock_guard lock(state_->mutex);
    return state_->timers.erase(id) > 0;
  }

 private:
  struct Timer {
    Clock::time_point due;
    std::function<void()> task;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<const void*, Timer> timers;
    bool stop = false;
  };

  // Takes the shared pointer by value, so the mutex and the map outlive the timers object when
  // that is destroyed from inside task() and the thread is detached.
  static void run(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    while (!state->stop) {
      if (state->timers.empty()) {
        state->wake.wait(lock);
        continue;
      }
      auto next = std::min_element(state->timers.begin(), state->timers.end(),
                                   [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
      if (const Clock::time_point due = next->second.due; due > Clock::now()) {
        // A copy: the timer may be cancelled (erased) while this waits.
        state->wake.wait_until(lock, due);
        continue;
      }
      // Taken out and erased before the task runs, so a restart of the same id during the task
      // adds a fresh timer that is not erased afterwards.
      std::function<void()> task = std::move(next->second.task);
      state->timers.erase(next);
      // The task writes a file and can end in ~Store, which calls cancel(); with this
      // non-recursive mutex still held, that would deadlock.
      lock.unlock();
      task();
      task = nullptr;  // may release the last holder of a store (and of this object)
      lock.lock();
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

// Turns text into a JSON string for error messages, so quotes and control characters come out
// escaped; invalid UTF-8 is replaced, where the default handler would throw.
std::string quoted(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The file's object; nullopt when there is no file.
Result<std::optional<json>> read_store_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return std::optional<json>{};
    return fail("cannot read " + path.string() + ": " + std::error_code(err, std::generic_category()).message());
  }
  std::string text;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail("cannot read " + path.string() + ": " + std::error_code(err, std::generic_category()).message());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // An empty file also ends here, since empty input is not a JSON value.
  if (parsed.is_discarded()) return fail(path.string() + " is not valid JSON");
  if (!parsed.is_object()) return fail(path.string() + " does not hold a JSON object");
  return std::optional<json>{std::move(parsed)};
}

}  // namespace

std::shared_ptr<SaveTimers> make_thread_save_timers() { return std::make_shared<ThreadSaveTimers>(); }

std::string serialize_store(const json& object) {
  // nlohmann's objects keep their members sorted by key at every level.
  return object.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

Result<void> check_store_file_name(std::string_view name) {
  constexpr std::string_view kExtension = ".json";
  // The explicit length 3 keeps the NUL in the search set; built from the pointer alone, the view
  // would end before it.
  const bool bare = name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  // Strictly longer than the extension: ".json" has 5 characters and fails, "a.json" has 6 and
  // passes. A lone ".." fails for lack of the extension.
  const bool json_name = name.size() > kExtension.size() && name.substr(name.size() - kExtension.size()) == kExtension;
  if (bare && json_name) return {};
  return fail("invalid store file name " + quoted(name) + ": expected a bare file name ending in \".json\"");
}

// --- Store ---------------------------------------------------------------------

Store::Store(Key, fs::path path, std::chrono::milliseconds delay, std::shared_ptr<SaveTimers> timers, FileWriter writer)
    : path_(std::move(path)), delay_(delay), timers_(std::move(timers)), writer_(std::move(writer)) {}

// By now self_ can no longer be locked, so a pending timer task would do nothing; the last change
// has to be written here.
Store::~Store() { flush_pending(); }

std::optional<json> Store::get(std::string_view key) const {
  std::lock_guard lock(map_mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return *it;
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(map_mutex_);
  return map_.contains(key);
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(map_mutex_);
  std::vector<std::string> out;
  for (const auto& [k, v] : map_.items()) out.push_back(k);
  return out;
}

std::vector<json> Store::values() const {
  std::lock_guard lock(map_mutex_);
  std::vector<json> out;
  for (const auto& [k, v] : map_.items()) out.push_back(v);
  return out;
}

// Copies keys and values under one lock, so the pairs belong together; separate keys() and
// values() calls can have a change between them.
std::vector<std::pair<std::string, json>> Store::entries() const {
  std::lock_guard lock(map_mutex_);
  std::vector<std::pair<std::string, json>> out;
  for (const auto& [k, v] : map_.items()) out.emplace_back(k, v);
  return out;
}

std::size_t Store::length() const {
  std::lock_guard lock(map_mutex_);
  return map_.size();
}

void Store::set(std::string key, json value) {
  {
    std::lock_guard lock(map_mutex_);
    map_[std::move(key)] = std::move(value);
    unsaved_ = true;
  }
  changed();
}

bool Store::remove(std::string_view key) {
  bool present;
  {
    std::lock_guard lock(map_mutex_);
    present = map_.erase(std::string(key)) > 0;
    unsaved_ = true;
  }
  changed();
  return present;
}

void Store::clear() {
  {
    std::lock_guard lock(map_mutex_);
    map_ = json::object();
    unsaved_ = true;
  }
  changed();
}

void Store::reset() { clear(); }

// The read comes first: if it fails, the pending auto-save and the unsaved changes stay untouched.
Result<void> Store::reload() {
  std::lock_guard write_lock(write_mutex_);  // never read a file half way through our own write
  auto read = read_store_file(path_);
  if (!read) return read.error();
  timers_->cancel(this);  // memory and disk agree again
  std::lock_guard lock(map_mutex_);
  map_ = read->value_or(json::object());
  unsaved_ = false;
  return {};
}

// Writes even when nothing is unsaved. The cancel only spares a second write; a task already under
// way is kept in order by write_mutex_.
Result<void> Store::save() {
  timers_->cancel(this);
  if (auto r = write_now(); !r) return fail("failed to save store " + path_.string() + ": " + r.error().message);
  return {};
}

// Takes no lock because open() calls it before any other caller can see the store. On failure map_
// keeps its initial empty object.
void Store::load_initial() {
  auto read = read_store_file(path_);
  if (read && *read) map_ = std::move(**read);
}

void Store::changed() {
  // The weak reference keeps a pending timer from prolonging the store's life. Once locked, it
  // holds the store through auto_save(), and may then be its last owner.
  timers_->restart(this, delay_, [weak = self_] {
    if (auto store = weak.lock()) store->auto_save();
  });
}

void Store::auto_save() { (void)write_now(); }  // a failed auto-save is dropped; the next change retries

Result<void> Store::write_now() {
  // The snapshot is taken under the write lock, so files are written in the
  // order their snapshots were taken: the newest content always lands last.
  std::lock_guard write_lock(write_mutex_);
  std::string text;
  {
    // Held for the snapshot only, so readers and set() do not wait for the disk.
    std::lock_guard lock(map_mutex_);
    text = serialize_store(map_);
    // Cleared together with the snapshot: a set() that arrives while the writer runs marks the
    // store unsaved again and is not lost.
    unsaved_ = false;
  }
  return writer_(path_, text);
}

void Store::flush_pending() {
  timers_->cancel(this);
  bool unsaved;
  {
    std::lock_guard lock(map_mutex_);
    unsaved = unsaved_;
  }
  if (unsaved) (void)write_now();
}

// --- StoreRegistry -------------------------------------------------------------

struct StoreRegistry::Impl {
  StoreOptions options;
  mutable std::mutex mutex;
  // Strong references: an opened store stays in memory as long as the registry, even when its
  // callers have dropped it.
  std::map<fs::path, std::shared_ptr<Store>> stores;
};

StoreRegistry::StoreRegistry(fs::path dir, StoreOptions options)
    : data_dir_(std::move(dir)), impl_(std::make_unique<Impl>()) {
  // Filled in once here, so the stores of this registry share one timers object and not a thread
  // apiece.
  if (!options.timers) options.timers = make_thread_save_timers();
  if (!options.write_file) options.write_file = replace_file;
  impl_->options = std::move(options);
}

// Flushes explicitly because a caller may still hold a store, whose own destructor would then run
// much later.
StoreRegistry::~StoreRegistry() {
  std::lock_guard lock(impl_->mutex);
  for (auto& [path, store] : impl_->stores) store->flush_pending();
}

Result<std::shared_ptr<Store>> StoreRegistry::open(std::string_view file_name) {
  if (auto r = check_store_file_name(file_name); !r) return r.error();
  const fs::path path = data_dir_ / fs::path(std::string(file_name));
  // Held through the file read, so two simultaneous first openings cannot create two stores for
  // one path.
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->stores.find(path); it != impl_->stores.end()) return it->second;
  const auto& o = impl_->options;
  auto store = std::make_shared<Store>(Store::Key{}, path, o.auto_save_delay, o.timers, o.write_file);
  // The constructor cannot know its shared pointer yet. Without this, the tasks made by changed()
  // would find no store and auto-save would do nothing.
  store->self_ = store;
  remove_stale_temporaries(path);
  store->load_initial();
  impl_->stores.emplace(path, store);
  return store;
}

// A valid name that is not open gives a successful result holding a null pointer; only an invalid
// name is an error.
Result<std::shared_ptr<Store>> StoreRegistry::find(std::string_view file_name) const {
  if (auto r = check_store_file_name(file_name); !r) return r.error();
  const fs::path path = data_dir_ / fs::path(std::string(file_name));
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->stores.find(path);
  return it == impl_->stores.end() ? std::shared_ptr<Store>() : it->second;
}

void StoreRegistry::save_all_at_exit() {
  // Works on a copy of the list, so open() and find() are not blocked during the writes.
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& [path, store] : impl_->stores) stores.push_back(store);
  }
  for (auto& store : stores) {
    if (auto r = store->save(); !r) std::cerr << r.error().message << std::endl;
  }
}

}  // namespace vl
