// A store writer killed with SIGKILL at random moments, over and over: after
// every kill the file must hold one complete state that was written, at least
// as new as every save that had returned.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "core/store.h"
#include "facilities/test_child.h"
#include "store_crash_state.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t number_after(const std::string& line, const std::string& word) {
  EXPECT_EQ(line.rfind(word + " ", 0), 0u) << line;
  return std::stoull(line.substr(word.size() + 1));
}

TEST(StoreCrash, EveryKillLeavesOneCompleteState) {
  constexpr int kKills = 1000;
  // SIGKILL leaves the page cache in place, so what is tested here is the
  // rename's atomicity, not the flush to the device; memory-backed storage,
  // where there is one, keeps a thousand rounds short.
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                            : fs::temp_directory_path();
  std::string pattern = (base / "vl-crash-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path file = dir / "state.json";
  struct RemoveAtEnd {
    fs::path dir;
    ~RemoveAtEnd() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove_at_end{dir};

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> saves_before_kill(0, 3);
  std::uniform_int_distribution<int> pause_us(0, 2000);

  std::uint64_t on_disk = 0;  // the newest state the file has held
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto child = test_support::Child::start({VL_STORE_CRASH_CHILD, dir.string()});
    ASSERT_TRUE(child);
    auto ready = child->read_line(20s);
    ASSERT_TRUE(ready) << "the writer did not start";
    ASSERT_EQ(number_after(*ready, "ready"), on_disk) << "the writer read another state than the last one";

    // Let it finish a few saves (each one must survive the kill), then kill
    // it a random moment later: usually in the middle of the next write.
    std::uint64_t saved = on_disk;
    for (int i = saves_before_kill(random); i > 0; --i) {
      auto line = child->read_line(20s);
      ASSERT_TRUE(line) << "the writer stopped";
      saved = number_after(*line, "saved");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    child->kill(SIGKILL);
    auto status = child->wait(20s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "the writer ended by itself: a save failed";

    auto text = read_text_file(file);
    if (!text) {
      ASSERT_EQ(saved, 0u) << "a saved file is gone";
      continue;
    }
    json parsed = json::parse(*text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "damaged file: " << text->substr(0, 200);
    ASSERT_TRUE(parsed.is_object() && parsed.size() == 1 && parsed.contains("state")) << *text;
    const auto n = parsed["state"].value("n", std::uint64_t{0});
    ASSERT_EQ(parsed["state"], store_crash_state(n)) << "a state that was never written";
    ASSERT_EQ(*text, serialize_store(parsed));
    ASSERT_GE(n, saved) << "a save that had returned is lost";
    on_disk = n;
  }
  EXPECT_GT(on_disk, 0u);

  // Each writer clears the temporary files of the killed ones when it opens
  // the store: at most the last one's is left.
  int temporaries = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(".state.json.", 0) == 0) ++temporaries;
  EXPECT_LE(temporaries, 1);
  RecordProperty("kills", kKills);
  RecordProperty("last_state", std::to_string(on_disk));
}

}  // namespace
}  // namespace vl
