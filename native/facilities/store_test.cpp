/*
 * Tests the stores at two levels: directly through a registry, and through the store.* commands a
 * page would call. Most tests use a virtual clock, so the 100 ms auto-save delay passes without
 * waiting, and a writer that logs each attempt before the result goes back to the store. Expected
 * files are compared as exact text, which pins the format on disk. Two tests near the middle use
 * the real timer and threads instead. Every test works in a temporary directory of its own,
 * removed at its end.
 */
#include "core/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/file_write.h"
#include "base/paths.h"
#include "core/app_test_harness.h"
#include "facilities/store_facility.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vl-store-XXXXXX").string();
    // mkdtemp creates the directory and writes its final name over the X's in the pattern, so the
    // string has to be writable.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The temporary stream closes at the end of the statement, so the text is in the file on return.
// The parent folder must exist already: a stream does not create it.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Timers on a virtual clock: advance() runs, on the calling thread, every
// timer that runs out on the way.
class ManualTimers final : public SaveTimers {
 public:
  // Starting a timer again under the same id replaces the earlier one, which pushes its end back:
  // started at 0 and again at 40 with a delay of 100, it runs out at 140, once.
  void restart(const void* id, std::chrono::milliseconds delay, std::function<void()> expired) override {
    timers_[id] = Timer{now_ + delay, std::move(expired)};
  }
  // True if a timer was still waiting under this id, false if it has run already or was never
  // started.
  bool cancel(const void* id) override { return timers_.erase(id) > 0; }

  void advance(std::chrono::milliseconds by) {
    const auto end = now_ + by;
    while (!timers_.empty()) {
      // The earliest timer goes first, and the search is repeated after each task because a task
      // may start or cancel others.
      auto next = std::min_element(timers_.begin(), timers_.end(),
                                   [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
      if (next->second.due > end) break;
      // The clock stands at the timer's own due time while its task runs. A timer the task starts
      // is counted from there, and runs within the same advance() if it is due by the end.
      now_ = next->second.due;
      auto task = std::move(next->second.task);
      // Taken out of the map before it runs, so the task can start a new timer under the same id
      // without having it erased afterwards.
      timers_.erase(next);
      task();
    }
    now_ = end;
  }

 private:
  // The due time is a point on the virtual clock, not a remaining delay.
  struct Timer {
    std::chrono::milliseconds due;
    std::function<void()> task;
  };
  std::chrono::milliseconds now_{0};
  std::map<const void*, Timer> timers_;
};

// Every write the stores make, with its outcome; the writing itself is the real one.
struct WriteLog {
  // Guards both lists. They grow together, so texts[i] and succeeded[i] belong to the same write.
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<bool> succeeded;

  size_t count() {
    std::lock_guard lock(mutex);
    return texts.size();
  }
};

// Fixture with one registry on a virtual clock. The order of the members matters: the registry is
// built last from the others and destroyed first, while its directory, timers and log still exist
// and a pending change can still be written.
class StoreTest : public ::testing::Test {
 protected:
  // Registries made here share the fixture's clock and log, so advance() and count() cover the
  // stores of a second registry too.
  std::unique_ptr<StoreRegistry> make_registry(const fs::path& dir) {
    StoreOptions options;
    options.timers = timers_;
    // Holds the log by shared pointer instead of reaching it through the fixture, so the log lives
    // as long as any registry that writes to it.
    options.write_file = [log = log_](const fs::path& path, std::string_view text) {
      auto r = replace_file(path, text);
      std::lock_guard lock(log->mutex);
      log->texts.emplace_back(text);
      // Failed attempts are logged as well: count() is the number of tries, not of files written.
      log->succeeded.push_back(r.ok());
      return r;
    };
    return std::make_unique<StoreRegistry>(dir, std::move(options));
  }

  // EXPECT instead of ASSERT because ASSERT returns without a value, which a function returning a
  // pointer cannot do.
  std::shared_ptr<Store> open(const char* name) {
    auto store = registry_->open(name);
    EXPECT_TRUE(store) << store.error().message;
    return *store;
  }

  TempDir tmp_;
  // A first start: not even the parents of the data directory exist.
  fs::path data_ = tmp_.path() / "share" / "dev.velbrook.companion";
  std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
  std::shared_ptr<WriteLog> log_ = std::make_shared<WriteLog>();
  std::unique_ptr<StoreRegistry> registry_ = make_registry(data_);
};

TEST_F(StoreTest, BurstOfChangesGivesOneWriteWithEveryKey) {
  auto auth = open("auth.json");
  EXPECT_FALSE(auth->get("userEmail"));  // nothing on disk: every key is absent
  auth->set("userEmail", "ann@example.com");
  timers_->advance(40ms);
  auth->set("displayName", "Ann");
  timers_->advance(40ms);
  auth->set("userId", 7);

  // The last change came at 80 ms, so the write is due at 180; this stops at 179.
  timers_->advance(99ms);
  EXPECT_EQ(log_->count(), 0u);
  // Opening and changing a store leave the disk alone; even the folder appears with the first
  // write.
  EXPECT_FALSE(fs::exists(data_));

  timers_->advance(1ms);  // 100 ms after the last change
  ASSERT_EQ(log_->count(), 1u);
  // Keys come out sorted, not in the order they were set: displayName was set second and stands
  // first.
  EXPECT_EQ(read_text_file(data_ / "auth.json"),
            "{\n  \"displayName\": \"Ann\",\n  \"userEmail\": \"ann@example.com\",\n  \"userId\": 7\n}");

  timers_->advance(10s);
  EXPECT_EQ(log_->count(), 1u);
}

TEST_F(StoreTest, NullIsAStoredValueNotAbsence) {
  auto auth = open("auth.json");
  auth->set("displayName", nullptr);
  // ASSERT, since the next line dereferences the result and an absent key gives an empty one.
  ASSERT_TRUE(auth->get("displayName"));
  EXPECT_TRUE(auth->get("displayName")->is_null());
  EXPECT_TRUE(auth->has("displayName"));
  EXPECT_FALSE(auth->get("userId"));
  EXPECT_FALSE(auth->has("userId"));
  ASSERT_TRUE(auth->save());

  auto fresh = make_registry(data_);  // the next run of the application
  auto reopened = fresh->open("auth.json");
  ASSERT_TRUE(reopened);
  ASSERT_TRUE((*reopened)->get("displayName"));
  EXPECT_TRUE((*reopened)->get("displayName")->is_null());
}

TEST_F(StoreTest, DeleteAndClearReachTheFile) {
  auto auth = open("auth.json");
  auth->set("userEmail", "ann@example.com");
  auth->set("userId", 7);
  EXPECT_TRUE(auth->remove("userId"));
  // The second removal finds nothing and says so; it is not an error.
  EXPECT_FALSE(auth->remove("userId"));
  timers_->advance(100ms);
  EXPECT_EQ(read_text_file(data_ / "auth.json"), "{\n  \"userEmail\": \"ann@example.com\"\n}");

  auth->clear();  // signing out
  EXPECT_EQ(auth->length(), 0u);
  timers_->advance(100ms);
  // An emptied store is written as an empty object; the file is not deleted.
  EXPECT_EQ(read_text_file(data_ / "auth.json"), "{}");
}

TEST_F(StoreTest, MissingFileOpensEmptyWithoutAWord) {
  ::testing::internal::CaptureStderr();
  auto settings = open("settings.json");
  EXPECT_EQ(settings->length(), 0u);
  // A missing file is the normal first start, so nothing is logged, and nothing is set aside
  // either.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(data_ / "settings.json.damaged"));
}

TEST_F(StoreTest, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  struct Case {
    std::string content;
    std::string reason;  // after the path
  };
  // The second and third contents are valid JSON, just not objects. In the first, 28 characters
  // are read and the error is placed at column 29, one past the end. The nested one is balanced
  // and fails by depth alone. The last one is 2 << 20 = 2097152 letters plus 9 characters around
  // them, 2097161 bytes, about twice the limit.
  const Case cases[] = {
      {"{\"quick_add_shortcut\": \"Alt+",
       " is not valid JSON: parse error at line 1, column 29: syntax error while "
       "parsing value - invalid string: missing closing quote; last read: "
       "'\"Alt+'"},
      {"[\"Alt+Space\"]", " does not hold a JSON object"},
      {"\"Alt+Space\"", " does not hold a JSON object"},
      {"",
       " is not valid JSON: parse error at line 1, column 1: syntax error while parsing value - unexpected "
       "end of input; expected '[', '{', or a literal"},
      {"{\"quick_add_shortcut\": \"\xff\"}",
       " is not valid JSON: parse error at line 1, column 25: syntax error "
       "while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
       "'\"\xef\xbf\xbd'"},
      {"{\"a\": " + std::string(10'000, '[') + std::string(10'000, ']') + "}",
       " is not valid JSON: the JSON text is nested more than 64 levels deep"},
      {"{\"a\": \"" + std::string(2 << 20, 'x') + "\"}", " is too large (2097161 bytes, at most 1048576)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // A folder per case, so that no file set aside by an earlier case can satisfy the checks of
    // this one.
    TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    write_file(file, c.content);
    auto registry = make_registry(dir.path());
    ::testing::internal::CaptureStderr();
    auto settings = registry->open("settings.json");
    (void)registry->open("settings.json");  // said once, at the first opening
    // The comparison is for the whole output, so a second message from the second opening would
    // fail it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              file.string() + c.reason + "; kept as " + file.string() + ".damaged, the store starts empty\n");
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)->length(), 0u);
    // The bytes are kept exactly as they were, including the ill-formed one and the content that
    // was too large to load.
    EXPECT_EQ(read_text_file(dir.path() / "settings.json.damaged"), c.content);

    (*settings)->set("quick_add_shortcut", "Alt+Space");
    timers_->advance(100ms);
    EXPECT_EQ(read_text_file(file), "{\n  \"quick_add_shortcut\": \"Alt+Space\"\n}");
    EXPECT_EQ(read_text_file(dir.path() / "settings.json.damaged"), c.content);  // the write did not replace it
  }
}

TEST_F(StoreTest, ExplicitSaveIsOnDiskWhenItReturnsAndCancelsTheAutoSave) {
  auto recents = open("recents.json");
  recents->set("recentLists", json::array({{{"id", "l1"}, {"name", "Inbox"}}}));
  ASSERT_TRUE(recents->save());
  EXPECT_EQ(read_text_file(data_ / "recents.json"),
            "{\n  \"recentLists\": [\n    {\n      \"id\": \"l1\",\n      \"name\": \"Inbox\"\n    }\n  ]\n}");
  timers_->advance(10s);
  // Still the one write from save(). Had the timer started by set() survived, the ten seconds
  // would have brought a second.
  EXPECT_EQ(log_->count(), 1u);
}

TEST_F(StoreTest, OneStorePerFileSharedByEveryCaller) {
  // find does not open anything: for an acceptable name that is not open it succeeds with a null
  // pointer.
  auto found = registry_->find("settings.json");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, nullptr);  // not open yet

  auto page = open("settings.json");
  auto native = open("settings.json");
  // Compares the pointers: both callers hold one object, so a change through either is seen by the
  // other without any file in between.
  EXPECT_EQ(page, native);
  EXPECT_EQ(*registry_->find("settings.json"), page);
  EXPECT_NE(open("auth.json"), page);

  native->set("quick_add_shortcut", "Alt+Q");
  EXPECT_EQ(page->get("quick_add_shortcut"), json("Alt+Q"));
}

TEST_F(StoreTest, FileFormat) {
  auto store = open("format.json");
  store->set("text", "Zoë ✓ κλειδί \"quoted\"");
  // Braces holding pairs that start with a string become an object. The keys are out of order on
  // purpose, to show that sorting reaches the inner levels too.
  store->set("nested", {{"zeta", 1}, {"alpha", {{"y", true}, {"x", nullptr}}}});
  // json::array states that a list is meant, because braces alone could be taken for an object.
  // Unlike keys, list elements keep their order.
  store->set("list", json::array({1, "two", {{"k", "v"}}, json::array(), json::object()}));
  store->set("number", 1.5);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_text_file(data_ / "format.json"),
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"two\",\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    },\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"alpha\": {\n"
            "      \"x\": null,\n"
            "      \"y\": true\n"
            "    },\n"
            "    \"zeta\": 1\n"
            "  },\n"
            "  \"number\": 1.5,\n"
            "  \"text\": \"Zoë ✓ κλειδί \\\"quoted\\\"\"\n"
            "}");
}

TEST_F(StoreTest, HandEditsAreIgnoredUntilReload) {
  auto store = open("settings.json");
  store->set("quick_add_shortcut", "Alt+Q");
  ASSERT_TRUE(store->save());
  write_file(data_ / "settings.json", "{\"quick_add_shortcut\": \"Alt+W\", \"extra\": 1}");
  // The store answers from memory and does not look at the file again by itself.
  EXPECT_EQ(store->get("quick_add_shortcut"), json("Alt+Q"));

  ASSERT_TRUE(store->reload());
  EXPECT_EQ(store->get("quick_add_shortcut"), json("Alt+W"));
  // The count of 2 includes the key "extra", which entered by the hand edit.
  EXPECT_EQ(store->length(), 2u);

  write_file(data_ / "settings.json", "{broken");
  auto damaged = store->reload();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message, (data_ / "settings.json").string() +
                                         " is not valid JSON: parse error at line 1, column 2: syntax error while "
                                         "parsing object key - invalid literal; last read: '{b'; expected string "
                                         "literal");
  // A failed reload leaves the content from before it in place, both keys of it.
  EXPECT_EQ(store->length(), 2u);  // nothing lost

  fs::remove(data_ / "settings.json");
  // A file that is gone is no error for reload: the store becomes empty, as at a first opening.
  ASSERT_TRUE(store->reload());
  EXPECT_EQ(store->length(), 0u);
}

TEST_F(StoreTest, UnwritableDataDirectory) {
  // Tests may run as root, which ignores permission bits: a regular file in
  // the way of the directory makes every write fail instead.
  write_file(tmp_.path() / "blocker", "");
  // The path leads through a regular file, so creating the folder fails with "Not a directory" for
  // any user.
  const fs::path data = tmp_.path() / "blocker" / "dev.velbrook.companion";
  auto registry = make_registry(data);
  auto store = *registry->open("settings.json");
  EXPECT_EQ(store->length(), 0u);

  store->set("quick_add_shortcut", "Alt+Q");
  timers_->advance(100ms);  // the auto-save fails and is dropped
  ASSERT_EQ(log_->count(), 1u);
  EXPECT_FALSE(log_->succeeded[0]);
  timers_->advance(10s);
  EXPECT_EQ(log_->count(), 1u);  // not retried without a change
  // The failed write costs nothing in memory; the change remains readable and a later save can
  // still try it.
  EXPECT_EQ(store->get("quick_add_shortcut"), json("Alt+Q"));

  auto saved = store->save();
  // An explicit save hands the error to its caller, where the auto-save above had nobody to tell.
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "failed to save store " + (data / "settings.json").string() +
                                       ": cannot create the folder " + data.string() + ": Not a directory");

  ::testing::internal::CaptureStderr();
  // The exit save tries the store again and reports the failure on stderr with the same text
  // save() returned, ending normally.
  registry->save_all_at_exit();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), saved.error().message + "\n");
}

TEST_F(StoreTest, ExitSaveWritesEveryOpenStore) {
  auto auth = open("auth.json");
  open("settings.json");  // opened, never changed, no file yet
  auth->set("userId", 7);
  registry_->save_all_at_exit();
  EXPECT_EQ(read_text_file(data_ / "auth.json"), "{\n  \"userId\": 7\n}");
  EXPECT_EQ(read_text_file(data_ / "settings.json"), "{}");
  timers_->advance(10s);
  // One write for each of the two stores. A timer left running for auth.json would have added a
  // third.
  EXPECT_EQ(log_->count(), 2u);  // the pending auto-save was folded into the exit save
}

TEST_F(StoreTest, ReleasedStoreWritesItsPendingChangeAtOnce) {
  // The returned pointer is dropped at the end of the statement, so the test itself keeps no hold
  // on the store.
  open("auth.json")->set("userId", 7);
  // The virtual clock has not moved, so the write below cannot come from the timer; it comes from
  // letting the store go.
  registry_.reset();
  EXPECT_EQ(read_text_file(data_ / "auth.json"), "{\n  \"userId\": 7\n}");
}

TEST(StoreFileName, OnlyBareJsonNamesAreAccepted) {
  // "..json" passes because it is a plain name with something before the ending, whereas ".json"
  // below has nothing there.
  for (const char* good : {"auth.json", "settings.json", "a b.json", "..json"})
    EXPECT_TRUE(check_store_file_name(good)) << good;
  for (const char* bad : {"../auth.json", "sub/auth.json", "/etc/auth.json", "auth", "auth.json.bak", ".json", "",
                          "a\\b.json", "auth.json/"}) {
    auto r = check_store_file_name(bad);
    ASSERT_FALSE(r) << bad;
    // dump() adds the quotes and escapes, so a\b.json appears in the message with its backslash
    // doubled.
    EXPECT_EQ(r.error().message,
              "invalid store file name " + json(bad).dump() + ": expected a bare file name ending in \".json\"");
  }
  // The length of 8 is given because a view made from the bare literal would stop at the zero
  // byte. It would then be "a", refused for its missing ending and not for the zero inside.
  EXPECT_FALSE(check_store_file_name(std::string_view("a\0b.json", 8)));
}

TEST(StoreAutoSave, BackgroundTimerWritesTheLatestContent) {
  TempDir tmp;
  StoreOptions options;
  // No timers or writer are supplied here, so the registry uses its own; the short delay just
  // keeps the test quick.
  options.auto_save_delay = 20ms;
  StoreRegistry registry(tmp.path(), options);
  auto store = *registry.open("auth.json");
  store->set("userEmail", "ann@example.com");
  store->set("userId", 7);
  const std::string expected = "{\n  \"userEmail\": \"ann@example.com\",\n  \"userId\": 7\n}";
  // Bounded wait for the background write; no claim about its timing.
  for (int i = 0; i < 500 && read_text_file(tmp.path() / "auth.json") != expected; ++i) std::this_thread::sleep_for(10ms);
  // The loop above gives up after 500 pauses of 10 ms, about five seconds. It compares the whole
  // text, since a write between the two changes could leave a file with the first key alone.
  EXPECT_EQ(read_text_file(tmp.path() / "auth.json"), expected);
}

TEST(StoreConcurrency, ChangesFromManyThreadsAllReachTheFile) {
  TempDir tmp;
  {
    StoreOptions options;
    // A delay this short lets auto-saves fall among the changes of the four threads, so writing
    // and changing overlap.
    options.auto_save_delay = 1ms;
    StoreRegistry registry(tmp.path(), options);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&registry, t] {
        for (int i = 0; i < 100; ++i)
          (*registry.open("auth.json"))->set(std::to_string(t) + "-" + std::to_string(i), i);
      });
    for (auto& t : threads) t.join();
    // All threads have been joined, so this save covers the complete content whatever the timer
    // managed before.
    ASSERT_TRUE((*registry.open("auth.json"))->save());
  }
  // The first registry ended with the block above; this one has to get its content from the file.
  StoreRegistry again(tmp.path());
  auto store = *again.open("auth.json");
  // 4 threads times 100 keys, "0-0" to "3-99". No two threads share a key, so a lower number means
  // a lost change.
  EXPECT_EQ(store->length(), 400u);
  EXPECT_EQ(store->get("3-99"), json(99));
}

// --- page commands ---------------------------------------------------------------

class StoreCommandsTest : public StoreTest {
 protected:
  // The base fixture has built registry_ by now. On the way out the surface goes before the
  // registry, so the commands do not outlive the stores they refer to.
  StoreCommandsTest() { add_store_commands(surface_, *registry_, resources_); }

  // Sends one command as the given window and returns its outcome. The reply writes into local
  // variables, so the command has to answer before dispatch returns; the answered flag turns a
  // missing reply into a test failure instead of an empty outcome.
  Reply::Outcome call(const std::string& command, json args, const std::string& window = "main") {
    Reply::Outcome outcome;
    bool answered = false;
    surface_.dispatch(Invocation{command, std::move(args), std::make_shared<testing::RecordingCaller>(window)},
                      Reply([&](Reply::Outcome o) {
                        outcome = std::move(o);
                        answered = true;
                      }));
    EXPECT_TRUE(answered) << command;
    return outcome;
  }
  // For calls that are expected to succeed: a rejection is reported with the command's name and
  // error.
  json ok(const std::string& command, json args, const std::string& window = "main") {
    auto o = call(command, std::move(args), window);
    EXPECT_TRUE(o.ok) << command << ": " << o.error;
    return o.value;
  }

  CommandSurface surface_;
  ResourceTable resources_;
};

TEST_F(StoreCommandsTest, OneHandlePerFileForEveryPage) {
  // get_store does not open the file, so before the first load the answer is null.
  EXPECT_EQ(ok("store.get_store", {{"path", "auth.json"}}), json());
  json rid = ok("store.load", {{"path", "auth.json"}}, "main");
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(ok("store.load", {{"path", "auth.json"}}, "quickadd"), rid);
  EXPECT_EQ(ok("store.get_store", {{"path", "auth.json"}}), rid);
  EXPECT_NE(ok("store.load", {{"path", "settings.json"}}), rid);

  // A handle that a page closed is replaced; the store and its content stay.
  ok("store.set", {{"rid", rid}, {"key", "userId"}, {"value", 7}});
  // Closes the handle directly in the table, which leaves the store untouched: the 7 set before is
  // still found through the new handle.
  resources_.close(rid.get<std::uint64_t>());
  json again = ok("store.load", {{"path", "auth.json"}});
  EXPECT_NE(again, rid);
  EXPECT_EQ(ok("store.get", {{"rid", again}, {"key", "userId"}}), json::array({7, true}));
}

TEST_F(StoreCommandsTest, PagesSeeEachOthersChanges) {
  json main_rid = ok("store.load", {{"path", "auth.json"}}, "main");
  json panel_rid = ok("store.load", {{"path", "auth.json"}}, "quickadd");
  ok("store.set", {{"rid", main_rid}, {"key", "userEmail"}, {"value", "ann@example.com"}}, "main");
  // A null value is a proper argument, unlike a missing one, and is stored as such.
  ok("store.set", {{"rid", main_rid}, {"key", "displayName"}, {"value", nullptr}}, "main");

  EXPECT_EQ(ok("store.get", {{"rid", panel_rid}, {"key", "userEmail"}}, "quickadd"),
            json::array({"ann@example.com", true}));
  EXPECT_EQ(ok("store.get", {{"rid", panel_rid}, {"key", "displayName"}}, "quickadd"), json::array({nullptr, true}));
  // Compare the line before: both values are null, and the second element alone tells that userId
  // was never set.
  EXPECT_EQ(ok("store.get", {{"rid", panel_rid}, {"key", "userId"}}, "quickadd"), json::array({nullptr, false}));
  EXPECT_EQ(ok("store.has", {{"rid", panel_rid}, {"key", "displayName"}}), json(true));
  // Sorted by key, although userEmail was set first; values and entries follow the same order.
  EXPECT_EQ(ok("store.keys", {{"rid", panel_rid}}), json::array({"displayName", "userEmail"}));
  EXPECT_EQ(ok("store.values", {{"rid", panel_rid}}), json::array({nullptr, "ann@example.com"}));
  EXPECT_EQ(ok("store.entries", {{"rid", panel_rid}}),
            json::array({json::array({"displayName", nullptr}), json::array({"userEmail", "ann@example.com"})}));
  EXPECT_EQ(ok("store.length", {{"rid", panel_rid}}), json(2));

  EXPECT_EQ(ok("store.delete", {{"rid", panel_rid}, {"key", "displayName"}}), json(true));
  EXPECT_EQ(ok("store.delete", {{"rid", panel_rid}, {"key", "displayName"}}), json(false));
  ok("store.save", {{"rid", panel_rid}});
  EXPECT_EQ(read_text_file(data_ / "auth.json"), "{\n  \"userEmail\": \"ann@example.com\"\n}");

  // The clock stands still from here to the reload, so the emptied content has not been written
  // and the file still holds userEmail.
  ok("store.reset", {{"rid", main_rid}});
  EXPECT_EQ(ok("store.length", {{"rid", panel_rid}}), json(0));
  ok("store.reload", {{"rid", panel_rid}});  // back to what the file holds
  EXPECT_EQ(ok("store.keys", {{"rid", main_rid}}), json::array({"userEmail"}));
  ok("store.clear", {{"rid", main_rid}});
  timers_->advance(100ms);
  EXPECT_EQ(read_text_file(data_ / "auth.json"), "{}");
}

TEST_F(StoreCommandsTest, GetByFileNameOpensTheFileAsLoadDoes) {
  // The data directory does not exist before a first write, and write_file does not create it.
  fs::create_directories(data_);
  write_file(data_ / "auth.json", R"({"userEmail": "ann@example.com", "userId": 7})");
  // Read before any page opened the file: the first opening reads it.
  EXPECT_EQ(ok("store.get", {{"path", "auth.json"}, {"key", "userEmail"}}), json::array({"ann@example.com", true}));
  EXPECT_EQ(ok("store.get", {{"path", "auth.json"}, {"key", "displayName"}}), json::array({nullptr, false}));
  // The same store as the handle's: a change through one is seen through the other.
  json rid = ok("store.load", {{"path", "auth.json"}});
  ok("store.set", {{"rid", rid}, {"key", "userId"}, {"value", 8}});
  // The file on disk still says 7, because no save has run; the 8 shows that reading by name uses
  // the open store and does not read the file again.
  EXPECT_EQ(ok("store.get", {{"path", "auth.json"}, {"key", "userId"}}), json::array({8, true}));
  // A file that does not exist reads as empty, as store.load opens it.
  EXPECT_EQ(ok("store.get", {{"path", "recents.json"}, {"key", "a"}}), json::array({nullptr, false}));
}

TEST_F(StoreCommandsTest, ArgumentErrors) {
  // A valid handle, so that the cases using it get past the handle check and fail on a later
  // argument.
  json rid = ok("store.load", {{"path", "auth.json"}});
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // The cases also fix the order of the checks. store.get with just a key complains about rid;
  // with a rid or a path but no key it complains about key; and a bad path is reported even when
  // the key is fine.
  const Case cases[] = {
      {"store.load", json::object(), "command store.load missing required key path"},
      {"store.load",
       {{"path", 5}},
       "invalid args `path` for command `store.load`: invalid type: integer `5`, expected a string"},
      {"store.load",
       {{"path", "../auth.json"}},
       "invalid store file name \"../auth.json\": expected a bare file name ending in \".json\""},
      {"store.get_store",
       {{"path", "/tmp/auth.json"}},
       "invalid store file name \"/tmp/auth.json\": expected a bare file name ending in \".json\""},
      {"store.get", {{"key", "a"}}, "command store.get missing required key rid"},
      {"store.get",
       {{"rid", "1"}, {"key", "a"}},
       "invalid args `rid` for command `store.get`: invalid type: string \"1\", expected u64"},
      {"store.get", {{"rid", rid}}, "command store.get missing required key key"},
      {"store.get", {{"path", "auth.json"}}, "command store.get missing required key key"},
      {"store.get",
       {{"path", "../auth.json"}, {"key", "a"}},
       "invalid store file name \"../auth.json\": expected a bare file name ending in \".json\""},
      {"store.get",
       {{"path", 5}, {"key", "a"}},
       "invalid args `path` for command `store.get`: invalid type: integer `5`, expected a string"},
      {"store.set", {{"rid", rid}, {"key", "a"}}, "command store.set missing required key value"},
      {"store.set",
       {{"rid", rid}, {"key", 1}, {"value", 1}},
       "invalid args `key` for command `store.set`: invalid type: integer `1`, expected a string"},
      {"store.get", {{"rid", 999}, {"key", "a"}}, "unknown store handle 999"},
      {"store.save", {{"rid", 999}}, "unknown store handle 999"},
  };
  for (const auto& c : cases) {
    auto o = call(c.command, c.args);
    EXPECT_FALSE(o.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(o.error, c.error) << c.command << " " << c.args.dump();
  }
  // The store.set calls among the cases were refused before they changed anything, so the store is
  // still empty.
  EXPECT_EQ(ok("store.length", {{"rid", rid}}), json(0));  // nothing happened
}

TEST_F(StoreCommandsTest, SaveReportsAFailedWrite) {
  write_file(tmp_.path() / "blocker", "");
  auto registry = make_registry(tmp_.path() / "blocker" / "data");
  // A surface of its own, because the fixture's already carries these command names, bound to the
  // other registry.
  CommandSurface surface;
  add_store_commands(surface, *registry, resources_);
  auto run = [&](const std::string& command, json args) {
    Reply::Outcome outcome;
    surface.dispatch(Invocation{command, std::move(args), std::make_shared<testing::RecordingCaller>("main")},
                     Reply([&](Reply::Outcome o) { outcome = std::move(o); }));
    return outcome;
  };
  json rid = run("store.load", {{"path", "recents.json"}}).value;
  // Setting succeeds although the folder cannot be created: the change is made in memory, and the
  // trouble shows when saving.
  ASSERT_TRUE(run("store.set", {{"rid", rid}, {"key", "recentLists"}, {"value", json::array()}}).ok);
  auto saved = run("store.save", {{"rid", rid}});
  EXPECT_FALSE(saved.ok);
  // Compares the beginning only, up to the file's path; the system's reason that follows is left
  // open.
  EXPECT_EQ(
      saved.error.rfind("failed to save store " + (tmp_.path() / "blocker" / "data" / "recents.json").string(), 0), 0u)
      << saved.error;
}

}  // namespace
}  // namespace vl
