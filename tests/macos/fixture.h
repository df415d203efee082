// What the macOS backend's tests share: a fresh recording runtime, a private
// home for the application's files, and a run of the whole application whose
// steps happen on its main queue once it has launched.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/paths.h"
#include "core/app.h"
#include "platform/macos/testing/recording.h"

namespace vl::objc::testing {

class MacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt.reset();
    home = std::filesystem::temp_directory_path() / ("vl-macos-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("VELBROOK_QUICKADD_LOG", (home / "quickadd.log").c_str(), 1);
    ::unsetenv("VELBROOK_DEV_SERVER");
  }
  void TearDown() override {
    EXPECT_THAT(rt.violations(), ::testing::IsEmpty());
    std::filesystem::remove_all(home);
  }

  // Runs the application (vl::run) until it ends; `steps` run one by one
  // on its main queue after launch. Returns its exit status.
  int run_app(std::vector<std::function<void()>> steps) {
    for (auto& s : steps) rt.on_main(std::move(s));
    char name[] = "velbrook-desktop";
    char* argv[] = {name, nullptr};
    return vl::run(1, argv);
  }

  // The windows the application created, in order, and their web views.
  std::vector<id> windows() const {
    std::vector<id> out;
    for (const auto& m : rt.messages())
      if (m.selector == "initWithContentRect:styleMask:backing:defer:") out.push_back(m.receiver);
    return out;
  }
  id web_view(id window) const { return rt.object_property(window, "ContentView"); }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    auto text = read_text_file(home / "quickadd.log");
    if (!text) return out;
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      std::string line = text->substr(start, end - start);
      out.push_back(line.substr(line.find(' ') + 1));  // without the time
      start = end == std::string::npos ? text->size() : end + 1;
    }
    return out;
  }

  Recording& rt = Recording::get();
  std::filesystem::path home;
};

}  // namespace vl::objc::testing
