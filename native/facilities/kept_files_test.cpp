/*
 * Runs the attachments.* commands end to end against a real folder under the system's temporary
 * directory. Each test gets a fresh application harness and a KeptFiles limited to 10 bytes, so a
 * few characters reach the limit. Calls go by command name with a window label, and the checks
 * read the reply and, in one place, the folder itself.
 */
#include "facilities/kept_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/encoding.h"
#include "core/app_test_harness.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using testing::FacilityHarness;

// The length comes from the view and not from a terminator, so the size checks below count exactly
// the characters passed in.
std::string b64(std::string_view text) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

class KeptFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vl-kept-XXXXXX").string();
    // mkdtemp replaces the X's inside the string it is given, hence the writable local copy of the
    // pattern.
    root_ = ::mkdtemp(pattern.data());
    add_kept_files_commands(h_.app.commands(), std::make_shared<KeptFiles>(root_ / "attachments", 10));
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  FacilityHarness h_{Config{}};
};

// The page's view: a copy is kept under an id of the facility's choosing,
// read back whole, listed with its size and discarded; both windows may.
TEST_F(KeptFilesTest, KeepsReadsListsAndDiscardsCopiesByTheirId) {
  auto kept = h_.call("attachments.keep", {{"data", b64("hello")}}, "quickadd");
  ASSERT_TRUE(kept.ok) << kept.error;
  const std::string id = kept.value["id"];
  EXPECT_EQ(kept.value["size"], 5);
  EXPECT_TRUE(fs::is_regular_file(root_ / "attachments" / id));

  auto read = h_.call("attachments.read", {{"id", id}}, "main");
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value, b64("hello"));
  EXPECT_EQ(h_.call("attachments.list").value, nlohmann::json::array({{{"id", id}, {"size", 5}}}));

  EXPECT_TRUE(h_.call("attachments.discard", {{"id", id}}).ok);
  EXPECT_TRUE(h_.call("attachments.discard", {{"id", id}}).ok) << "discarding twice is no error";
  EXPECT_EQ(h_.call("attachments.list").value, nlohmann::json::array());
  auto gone = h_.call("attachments.read", {{"id", id}});
  EXPECT_EQ(gone.error, "the copy of this attachment is gone");
}

TEST_F(KeptFilesTest, RefusesCopiesPastTheLimitAndNamesOutsideItsFolder) {
  ASSERT_TRUE(h_.call("attachments.keep", {{"data", b64("123456")}}).ok);
  auto over = h_.call("attachments.keep", {{"data", b64("12345")}});
  EXPECT_FALSE(over.ok);
  // 6 + 5 = 11 bytes is past the limit of 10. The message speaks in whole megabytes, so both
  // figures come out as 0.
  EXPECT_EQ(over.error, "Files waiting for upload are limited to 0 MB in all; these would make 0 MB");
  // 6 + 4 = 10 still fits. It also shows that the refused five bytes were not counted.
  EXPECT_TRUE(h_.call("attachments.keep", {{"data", b64("1234")}}).ok) << "exactly at the limit";

  // The third id has 32 hexadecimal digits but some in upper case, which is refused as well: a
  // name has to match exactly the form the facility gives out.
  for (std::string id : {"../auth.json", "/etc/passwd", "0123456789abcdef0123456789ABCDEF", ""}) {
    auto read = h_.call("attachments.read", {{"id", id}});
    EXPECT_FALSE(read.ok) << id;
    EXPECT_EQ(read.error.rfind("unknown attachment copy ", 0), 0u) << read.error;
    EXPECT_FALSE(h_.call("attachments.discard", {{"id", id}}).ok) << id;
  }
  auto bad = h_.call("attachments.keep", {{"data", "not base64!"}});
  EXPECT_EQ(bad.error, "invalid args `data` for command `attachments.keep`: not Base64");
  auto denied = h_.call("attachments.list", nlohmann::json::object(), "elsewhere");
  EXPECT_EQ(denied.error, "Command attachments.list not allowed by ACL");
}

}  // namespace
}  // namespace vl
