/*
 * Checks the bound, the eviction order and the one-time take of PendingUrls, first from one thread
 * and then from four at once. Most tests build their own small history of inserts and takes and
 * read the result through return values, size and ids; none touches the process-wide STORE.
 */
#include "notif/pending_urls.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vl::notif {
namespace {

std::string id(int n) { return "vl_" + std::to_string(n); }

TEST(PendingUrls, HoldsAtMostOneHundredAndDropsTheOldest) {
  PendingUrls pending;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(pending.insert(id(i), "https://web.test/" + std::to_string(i)), std::nullopt);
  EXPECT_EQ(pending.insert(id(100), "https://web.test/100"), id(0));
  EXPECT_EQ(pending.size(), 100u);
  EXPECT_EQ(pending.take(id(0)), std::nullopt);
  EXPECT_EQ(pending.take(id(100)), "https://web.test/100");  // the one just sent survives
  EXPECT_EQ(pending.take(id(1)), "https://web.test/1");
  // Entries 2 to 99 are left, 98 in all, so two inserts fit and the third evicts id 2, now the
  // oldest.
  EXPECT_EQ(pending.insert(id(101), "x"), std::nullopt);  // room again after two clicks
  EXPECT_EQ(pending.insert(id(102), "x"), std::nullopt);
  EXPECT_EQ(pending.insert(id(103), "x"), id(2));
}

TEST(PendingUrls, EvictsInSendingOrder) {
  PendingUrls pending(3);
  std::vector<std::optional<std::string>> evicted;
  // With capacity 3 the inserts of 0, 1 and 2 evict nothing, and those of 3, 4 and 5 push out 0, 1
  // and 2.
  for (int i = 0; i < 6; ++i) evicted.push_back(pending.insert(id(i), "u"));
  EXPECT_EQ(evicted,
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt, id(0), id(1), id(2)}));
  EXPECT_EQ(pending.ids(), (std::vector<std::string>{id(3), id(4), id(5)}));
}

TEST(PendingUrls, ATakenLinkIsGone) {
  PendingUrls pending;
  pending.insert("vl_0", "https://web.test/a");
  EXPECT_EQ(pending.take("vl_0"), "https://web.test/a");
  EXPECT_EQ(pending.take("vl_0"), std::nullopt);
  EXPECT_EQ(pending.take("vl_9"), std::nullopt);
  EXPECT_EQ(pending.size(), 0u);
}

TEST(PendingUrls, SameLinkUnderTwoIdentifiersIsTwoEntries) {
  PendingUrls pending;
  pending.insert("vl_0", "https://web.test/same");
  pending.insert("vl_1", "https://web.test/same");
  EXPECT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending.take("vl_1"), "https://web.test/same");
  EXPECT_EQ(pending.take("vl_0"), "https://web.test/same");
}

TEST(PendingUrls, ReinsertingAnIdentifierReplacesItsLinkAndMakesItNewest) {
  PendingUrls pending(2);
  pending.insert("a", "1");
  pending.insert("b", "2");
  // Replacing does not add an entry, so nothing is evicted at capacity 2; "b" becomes the oldest
  // and is the one that "c" displaces.
  EXPECT_EQ(pending.insert("a", "3"), std::nullopt);
  EXPECT_EQ(pending.ids(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(pending.insert("c", "4"), "b");
  EXPECT_EQ(pending.take("a"), "3");
}

TEST(PendingUrls, ConcurrentSendsAndClicksKeepTheBound) {
  PendingUrls pending;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pending, t] {
      for (int i = 0; i < 2000; ++i) {
        // The thread number in the key keeps the threads from replacing each other's entries.
        std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
        pending.insert(key, key);
        if (i % 3 == 0) (void)pending.take(key);
      }
    });
  }
  for (auto& th : threads) th.join();
  // The last take of a thread is at i = 1998 and an insert at 1999 follows it, so freed places are
  // filled again and the map ends exactly full.
  EXPECT_EQ(pending.size(), 100u);
  EXPECT_EQ(pending.ids().size(), 100u);
}

}  // namespace
}  // namespace vl::notif
