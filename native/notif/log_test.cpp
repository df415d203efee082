/*
 * Checks the escaping of log lines as plain strings and the file handling against real files. The
 * LogFile fixture gives each test a fresh folder under /tmp and removes it afterwards, so path_
 * does not exist until the test or append_log_line creates it. One test redirects the process-wide
 * log path and sets it back, because that setting outlives the fixture.
 */
#include "notif/log.h"
#include "base/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vl::notif {
namespace {

namespace fs = std::filesystem;

// An absent result reads as empty text, which no test here accepts as success.
std::string read(const fs::path& p) { return read_text_file(p).value_or(""); }

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vl-notif-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "vl-notif.log";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, path_;
};

TEST(LogLine, IsTheBareMessageAndOneLineFeed) {
  struct Case {
    std::string message, line;
  } cases[] = {
      {"[setup] starting notification setup", "[setup] starting notification setup\n"},
      {"[send] id=vl_0 title=Größe — ✅ 🎉", "[send] id=vl_0 title=Größe — ✅ 🎉\n"},
      {"", "\n"},
      {"tab\tstays", "tab\tstays\n"},
      // A title with line breaks must not forge further lines.
      {"[send] id=vl_1 title=a\n[delegate] opening URL: x", "[send] id=vl_1 title=a\\n[delegate] opening URL: x\n"},
      {"a\r\nb", "a\\r\\nb\n"},
      {"esc\x1b[31mred\x7f", "esc\\x1b[31mred\\x7f\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_line(c.message), c.line) << c.message;
}

TEST_F(LogFile, AppendsLinesInOrderAndNeverTruncates) {
  { std::ofstream(path_) << "earlier run\n"; }
  ASSERT_TRUE(append_log_line(path_, "[send] request submitted"));
  ASSERT_TRUE(append_log_line(path_, "[send] delivered OK"));
  EXPECT_EQ(read(path_), "earlier run\n[send] request submitted\n[send] delivered OK\n");
}

TEST_F(LogFile, CreatesTheFileWithMode0666BeforeTheMask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    // The mode counts only when open creates the file, so the file of the previous round has to go
    // first.
    fs::remove(path_);
    mode_t old = umask(mask);
    bool ok = append_log_line(path_, "x");
    // The umask belongs to the whole process, so it is restored before an assertion can leave the
    // test.
    umask(old);
    ASSERT_TRUE(ok);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // With mask 022 the expected mode is 0666 & ~022 = 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
  }
}

TEST_F(LogFile, DoesNotFollowAPlantedLink) {
  fs::path target = dir_ / "victim";
  { std::ofstream(target) << "precious\n"; }
  fs::create_symlink(target, path_);
  EXPECT_FALSE(append_log_line(path_, "[send] delivered OK"));
  EXPECT_EQ(read(target), "precious\n");
}

TEST_F(LogFile, AMissingFolderIsSilentlyNoLine) {
  EXPECT_FALSE(append_log_line(dir_ / "no-such-dir" / "vl-notif.log", "x"));
}

TEST_F(LogFile, LinesFromManyThreadsStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Ids start at 0, 1000, 2000 and 3000, so the 4 * 200 lines all have different ids. Each
    // thread fills its titles with its own letter, a to d.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i)
        append_log_line(path_, "[send] id=vl_" + std::to_string(t * 1000 + i) + " title=" + std::string(300, 'a' + t));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(read(path_));
  std::set<std::string> seen;
  for (std::string line; std::getline(in, line);) {
    // A title with mixed letters or another length would show that two writes ran into each other.
    auto title = line.substr(line.find(" title=") + 7);
    ASSERT_EQ(title, std::string(300, title[0])) << line;
    // Searching from index 8 passes the space after "[send]" at index 6 and stops at the one
    // before the title, which gives keys such as "[send] id=vl_1003".
    seen.insert(line.substr(0, line.find(' ', 8)));
  }
  EXPECT_EQ(seen.size(), 800u);
}

TEST_F(LogFile, TheRelayLogWritesWhereItIsPointed) {
  set_log_path(path_);
  log("[setup] starting notification setup");
  set_log_path(kLogPath);
  EXPECT_EQ(read(path_), "[setup] starting notification setup\n");
  EXPECT_STREQ(kLogPath, "/tmp/vl-notif.log");
}

}  // namespace
}  // namespace vl::notif
