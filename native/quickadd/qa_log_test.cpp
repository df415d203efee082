/*
 * Checks the log's line format, its file handling and the choice of its path. The file tests call
 * append_log_line on paths inside a fresh temporary directory, which the fixture removes
 * afterwards. The last test goes through configure_qa_log and qa_log instead, so it changes the
 * process-wide path and has to put it back.
 */
#include "quickadd/qa_log.h"

#include "base/config.h"
#include "base/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Clock = system_clock;

// A file that cannot be read gives an empty string, so a missing log shows up as a failed
// comparison.
std::string read_all(const fs::path& p) { return read_text_file(p).value_or(""); }

class QaLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/vl-qalog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(QaLogLine, IsMillisecondsSpaceMessageLineFeed) {
  // The extra 999 microseconds are cut off, not rounded up to ...124.
  const Clock::time_point t{milliseconds(1717171717123) + microseconds(999)};
  EXPECT_EQ(qa_log_line(t, "showed quick-add panel"), "1717171717123 showed quick-add panel\n");
  EXPECT_EQ(qa_log_line(Clock::time_point{}, "x"), "0 x\n");
  EXPECT_EQ(qa_log_line(Clock::time_point{} - seconds(5), "before 1970"), "0 before 1970\n");
  EXPECT_TRUE(std::regex_match(qa_log_line(Clock::now(), "now"), std::regex("[1-9][0-9]{12} now\n")));
}

TEST_F(QaLog, AppendsLinesInCallOrderWithTheirMilliseconds) {
  const fs::path log = dir_ / "vl-quickadd.log";
  { std::ofstream(log) << "1 earlier run\n"; }
  const Clock::time_point t{milliseconds(1700000000000)};
  append_log_line(log, t + microseconds(100), "first");
  append_log_line(log, t + microseconds(900), "second");  // same millisecond, same number
  append_log_line(log, t + milliseconds(1), "third");
  EXPECT_EQ(read_all(log),
            "1 earlier run\n"
            "1700000000000 first\n"
            "1700000000000 second\n"
            "1700000000001 third\n");
}

TEST_F(QaLog, CreatesTheFileWithMode0666LessTheUmask) {
  const fs::path log = dir_ / "new.log";
  // The umask belongs to the whole process, so it is restored before the first ASSERT, which could
  // leave the test early. 0666 less 022 gives 0644, and less 027 gives 0640.
  const mode_t old = umask(022);
  append_log_line(log, Clock::now(), "hello");
  umask(027);
  append_log_line(dir_ / "other.log", Clock::now(), "hello");
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((dir_ / "other.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(QaLog, RefusesASymbolicLinkPlantedAtThePath) {
  const fs::path target = dir_ / "victim";
  { std::ofstream(target) << "precious\n"; }
  const fs::path log = dir_ / "vl-quickadd.log";
  fs::create_symlink(target, log);
  append_log_line(log, Clock::now(), "must not land in the victim");
  EXPECT_EQ(read_all(target), "precious\n");
  EXPECT_TRUE(fs::is_symlink(log));
}

TEST_F(QaLog, AnUnopenableFileIsIgnored) {
  // A directory in the way: nothing is written and nothing fails.
  const fs::path log = dir_ / "in-the-way";
  fs::create_directory(log);
  append_log_line(log, Clock::now(), "lost");
  EXPECT_TRUE(fs::is_directory(log));
}

TEST_F(QaLog, OnlyATestingConfigurationMovesTheLog) {
  const fs::path moved = dir_ / "moved.log";
  // Set before configuring, because the variable is read only in configure_qa_log; the production
  // configuration must ignore it even while it is set.
  setenv("VELBROOK_QUICKADD_LOG", moved.c_str(), 1);
  Config production;
  production.testing = false;
  configure_qa_log(production);
  EXPECT_EQ(qa_log_path(), fs::path("/tmp/vl-quickadd.log"));

  Config testing;
  testing.testing = true;
  configure_qa_log(testing);
  EXPECT_EQ(qa_log_path(), moved);
  qa_log("panel became key");
  // regex_match has to cover the whole text, so this also proves that the file holds exactly one
  // line.
  EXPECT_TRUE(std::regex_match(read_all(moved), std::regex("[1-9][0-9]{12} panel became key\n")));

  // With the variable gone, a testing configuration returns to the default path, which also stops
  // later tests from logging into the removed directory.
  unsetenv("VELBROOK_QUICKADD_LOG");
  configure_qa_log(testing);
  EXPECT_EQ(qa_log_path(), fs::path("/tmp/vl-quickadd.log"));
}

}  // namespace
}  // namespace vl
