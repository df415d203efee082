/*
 * Drives the relay against a fake notification center and checks the exact log lines, the requests
 * posted and the links opened. The fake answers nothing by itself: it stores the callbacks the
 * relay hands over, and a test calls them later to play the user's click, the permission answer or
 * the outcome of a delivery. Opening a link is replaced by recording its arguments, so no program
 * starts. The last two tests need no relay: they check the identifier counter across threads and
 * the rule that refuses links read as options.
 */
#include "notif/relay.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "notif/opener.h"

namespace vl::notif {
namespace {

using Lines = std::vector<std::string>;

// A notification center that records requests and answers when told.
class FakeCenter final : public platform::NotificationCenter {
 public:
  Result<void> set_response_handler(ResponseHandler handler) override {
    if (!routes) return fail("no notification service");
    // Reached only when `routes` is true, so after a refusal `respond` stays empty, which the
    // setup test checks.
    respond = std::move(handler);
    return {};
  }
  void request_authorization(AuthorizationDone done) override { authorize = std::move(done); }
  void add(const std::string& identifier, const platform::NotificationContent& content, AddDone done) override {
    added.push_back({identifier, content.title, content.body});
    // Kept in the order of the requests: `completions[n]` answers `added[n]`, and a test may
    // answer them in any order.
    completions.push_back(std::move(done));
  }

  struct Added {
    std::string id, title, body;
    bool operator==(const Added&) const = default;
  };
  bool routes = true;
  ResponseHandler respond;
  AuthorizationDone authorize;
  std::vector<Added> added;
  std::vector<AddDone> completions;
};

class RelayTest : public ::testing::Test {
 protected:
  FakeCenter center_;
  PendingUrls pending_;
  Lines log_;
  // One inner vector per call of the opener, so opening an empty link ({{""}}) differs from
  // opening nothing ({}).
  std::vector<std::vector<std::string>> opened_;
  // Declared last: it is built from references to the members above, and its callbacks write to
  // `log_` and `opened_`, so those must exist first and outlive it.
  Relay relay_{center_, pending_, [this](std::string_view line) { log_.emplace_back(line); },
               [this](std::vector<std::string> args) { opened_.push_back(std::move(args)); }};

  // Empties the log as it returns it, so the next check sees only lines written since.
  Lines take_log() { return std::exchange(log_, {}); }
};

// When the center refuses the click handler, the "delegate set" line is missing but permission is
// still asked for. An error is logged ahead of the "granted" line, not instead of it.
TEST_F(RelayTest, SetupRoutesClicksThenAsksAndLogsTheAnswer) {
  struct Case {
    bool routes;
    bool granted;
    std::optional<std::string> error;
    Lines lines;
  } cases[] = {
      {true,
       true,
       std::nullopt,
       {"[setup] starting notification setup", "[setup] delegate set on notification center",
        "[setup] authorization requested", "[setup] auth granted: true"}},
      {true,
       false,
       "The name is not activatable",
       {"[setup] starting notification setup", "[setup] delegate set on notification center",
        "[setup] authorization requested", "[setup] auth error: The name is not activatable",
        "[setup] auth granted: false"}},
      {false,
       false,
       "no session bus",
       {"[setup] starting notification setup", "[setup] authorization requested", "[setup] auth error: no session bus",
        "[setup] auth granted: false"}},
  };
  for (const auto& c : cases) {
    FakeCenter center;
    center.routes = c.routes;
    Lines log;
    Relay relay(
        center, pending_, [&log](std::string_view l) { log.emplace_back(l); }, [](auto) {});
    relay.setup();
    // Stops here if permission was not requested, since calling an empty std::function throws.
    ASSERT_TRUE(center.authorize);
    center.authorize(c.granted, c.error);
    EXPECT_EQ(log, c.lines);
    EXPECT_EQ(static_cast<bool>(center.respond), c.routes);
  }
}

TEST_F(RelayTest, SendsUnderTheNextIdentifierAndLogsEachStep) {
  relay_.send("Task assigned", "Ship the relay", "https://web.test/app/workspace/1");
  relay_.send("Größe — ✅ 🎉", "", "https://web.test/app?open_inbox=1");
  EXPECT_EQ(center_.added,
            (std::vector<FakeCenter::Added>{{"vl_0", "Task assigned", "Ship the relay"}, {"vl_1", "Größe — ✅ 🎉", ""}}));
  EXPECT_EQ(take_log(), (Lines{"[send] id=vl_0 title=Task assigned", "[send] request submitted",
                               "[send] id=vl_1 title=Größe — ✅ 🎉", "[send] request submitted"}));
  // Answered in reverse order: the outcome lines follow the answers, not the requests.
  center_.completions[1](std::nullopt);
  center_.completions[0](std::string("Timeout was reached"));
  EXPECT_EQ(take_log(), (Lines{"[send] delivered OK", "[send] delivery ERROR: Timeout was reached"}));
  relay_.send("t", "b", "u");
  // An empty error text is still a failure; only nullopt means delivered.
  center_.completions[2](std::string());
  EXPECT_EQ(take_log().back(), "[send] delivery ERROR: unknown error");
}

TEST_F(RelayTest, AClickOpensTheLinkOnceAndOnlyOnce) {
  relay_.setup();
  relay_.send("A", "a", "https://web.test/app/workspace/1/task/7");
  take_log();
  center_.respond("vl_0");
  EXPECT_EQ(opened_, (std::vector<std::vector<std::string>>{{"https://web.test/app/workspace/1/task/7"}}));
  EXPECT_EQ(take_log(), (Lines{"[delegate] did_receive_response called", "[delegate] notification clicked: vl_0",
                               "[delegate] opening URL: https://web.test/app/workspace/1/task/7"}));
  // The first click used up the link, so the second is logged but opens nothing.
  center_.respond("vl_0");
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(take_log(), (Lines{"[delegate] did_receive_response called", "[delegate] notification clicked: vl_0"}));
}

TEST_F(RelayTest, LinksThatAreEmptyOrLookLikeOptions) {
  struct Case {
    std::string url;
    std::vector<std::vector<std::string>> opened;
    std::string last_line;
  } cases[] = {
      {"", {{""}}, "[delegate] opening URL: "},
      {"--help", {}, "[delegate] not opening URL (the link would be read as an option): --help"},
      {"-", {}, "[delegate] not opening URL (the link would be read as an option): -"},
      {"https://web.test/a-b", {{"https://web.test/a-b"}}, "[delegate] opening URL: https://web.test/a-b"},
  };
  relay_.setup();
  for (const auto& c : cases) {
    opened_.clear();
    relay_.send("t", "b", c.url);
    // Identifiers keep counting across the cases (vl_0 to vl_3), so the click takes the latest
    // one.
    center_.respond(center_.added.back().id);
    EXPECT_EQ(opened_, c.opened) << c.url;
    EXPECT_EQ(log_.back(), c.last_line);
  }
}

// Link i belongs to vl_i. The 101 sends leave 100 links: vl_0 has lost its link, while vl_1 and
// vl_100 still open theirs, in click order.
TEST_F(RelayTest, TheOldestLinkMakesRoomForTheHundredAndFirst) {
  relay_.setup();
  for (int i = 0; i <= 100; ++i) relay_.send("t", "b", "https://web.test/" + std::to_string(i));
  EXPECT_EQ(pending_.size(), 100u);
  EXPECT_EQ(center_.added.size(), 101u);
  center_.respond("vl_0");
  center_.respond("vl_100");
  center_.respond("vl_1");
  EXPECT_EQ(opened_, (std::vector<std::vector<std::string>>{{"https://web.test/100"}, {"https://web.test/1"}}));
}

TEST_F(RelayTest, AnIdentifierFromNowhereOpensNothing) {
  relay_.setup();
  relay_.send("t", "b", "https://web.test/x");
  center_.respond("vl_7");
  EXPECT_TRUE(opened_.empty());
  // The unknown click must not use up the link waiting under vl_0.
  EXPECT_EQ(pending_.size(), 1u);
}

TEST(IdentifierCounter, HandsOutEachNumberOnceAcrossThreads) {
  IdentifierCounter ids;
  EXPECT_EQ(ids.next(), "vl_0");
  EXPECT_EQ(ids.next(), "vl_1");
  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&ids, &g] {
      for (int i = 0; i < 1000; ++i) g.push_back(ids.next());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  // A number handed out twice would collapse in the set and leave fewer than 4000. With the two
  // taken earlier, the threads get 2 to 4001, so the next is 4002.
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_TRUE(all.count("vl_2") && all.count("vl_4001"));
  EXPECT_EQ(ids.next(), "vl_4002");
}

// Only the first character decides: " -x" passes because it starts with a space.
TEST(OpenerArguments, TheLinkIsTheOnlyArgumentAndNeverAnOption) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {{"https://web.test/app", true}, {"", true},   {"mailto:a@b.test", true}, {"-x", false},
               {"--new-window", false},        {" -x", true}};
  for (const auto& c : cases) {
    auto args = opener_arguments(c.url);
    // Must stop the test on a mismatch, because `*args` below needs a result that holds a value.
    ASSERT_EQ(args.ok(), c.ok) << c.url;
    if (c.ok) EXPECT_EQ(*args, std::vector<std::string>{c.url});
  }
}

}  // namespace
}  // namespace vl::notif
