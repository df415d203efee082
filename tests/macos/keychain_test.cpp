// The keychain credential store against the recording runtime: the item
// dictionaries of get, set and remove, and the statuses that are not errors.
#include "fixture.h"
#include "platform/credentials.h"

namespace vl::objc::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class MacKeychain : public MacTest {
 protected:
  // Built together with the test object, so before MacTest::SetUp resets the runtime and sets the
  // private HOME.
  std::unique_ptr<platform::CredentialStore> store_ =
      platform::make_credential_store({"dev.velbrook.companion", "Velbrook Companion"});
  // The attributes that every expected call shares. They are listed in key order, so the further
  // attributes of a read or an add can simply be appended.
  const std::string item_ =
      "kSecAttrAccount=access_token, kSecAttrService=dev.velbrook.companion, "
      "kSecClass=kSecClassGenericPassword";
};

TEST_F(MacKeychain, SetAddsThenUpdatesGetReadsAndRemoveDeletesOneGenericPassword) {
  // The result has two layers: success on the outside and an optional value within. A missing
  // entry is a success with an empty optional, not an error.
  auto absent = store_->get("access_token");
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);
  ASSERT_TRUE(store_->set("access_token", "secret-1"));
  ASSERT_TRUE(store_->set("access_token", "secret-2"));
  // The recorded keychain is keyed by service first, then account.
  auto key = std::make_pair(std::string("dev.velbrook.companion"), std::string("access_token"));
  EXPECT_EQ(rt.keychain().at(key), "secret-2");
  auto found = store_->get("access_token");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "secret-2");
  ASSERT_TRUE(store_->remove("access_token"));
  EXPECT_TRUE(store_->remove("access_token"));  // removing an absent entry succeeds
  EXPECT_EQ(rt.keychain().count(key), 0u);

  const std::string get =
      "SecItemCopyMatching {" + item_ + ", kSecMatchLimit=kSecMatchLimitOne, kSecReturnData=kCFBooleanTrue}";
  // A set tries an update first and adds only when there is no item yet. The first set therefore
  // makes two calls and the second one, and two removes give two deletes.
  EXPECT_THAT(rt.keychain_calls(), ElementsAre(get, "SecItemUpdate {" + item_ + "} {kSecValueData=secret-1}",
                                               "SecItemAdd {" + item_ + ", kSecValueData=secret-1}",
                                               "SecItemUpdate {" + item_ + "} {kSecValueData=secret-2}", get,
                                               "SecItemDelete {" + item_ + "}", "SecItemDelete {" + item_ + "}"));
}

TEST_F(MacKeychain, OtherStatusesAreUnavailableStorageWithTheirMessageAndNoSecret) {
  struct Case {
    const char* op;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"get", -25308, "credential storage unavailable: User interaction is not allowed."},
      {"set", -25308, "credential storage unavailable: User interaction is not allowed."},
      {"remove", -25308, "credential storage unavailable: User interaction is not allowed."},
      {"set", -25293, "credential storage unavailable: OSStatus -25293"},  // a status without a message
  };
  for (const auto& c : cases) {
    // Armed anew in each round, because it applies to the next keychain call.
    rt.fail_next_keychain_call(c.status);
    std::string op = c.op;
    Error error = op == "get"   ? store_->get("refresh_token").error()
                  : op == "set" ? store_->set("refresh_token", "hunter2-secret").error()
                                : store_->remove("refresh_token").error();
    EXPECT_EQ(error.message, c.message) << op;
    // The value handed to set must not turn up in an error text, which may end in a log.
    EXPECT_THAT(error.message, Not(HasSubstr("hunter2")));
  }
  EXPECT_TRUE(rt.keychain().empty());  // a refused update adds nothing behind it
}

}  // namespace
}  // namespace vl::objc::testing
