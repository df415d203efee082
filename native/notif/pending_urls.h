// The links of the notifications that are still on screen, by notification
// identifier. A click takes the link out (so a notification opens at most
// once); a send that pushes the map past its capacity drops the oldest entry,
// never the one just sent.
//
//   pending_urls::STORE.insert("vl_0", "https://example.test/app");
//   if (auto url = pending_urls::STORE.take("vl_0")) open(*url);
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vl::notif {

inline constexpr std::size_t kMaxPendingUrls = 100;

class PendingUrls {
 public:
  explicit PendingUrls(std::size_t capacity = kMaxPendingUrls) : capacity_(capacity) {}
  PendingUrls(const PendingUrls&) = delete;
  PendingUrls& operator=(const PendingUrls&) = delete;

  // Remembers `url` under `id` (a second insert under the same id replaces the
  // link and counts as the newest). Returns the identifier evicted to stay
  // within capacity, if any.
  std::optional<std::string> insert(std::string id, std::string url);
  // Removes and returns the link stored under `id`.
  [[nodiscard]] std::optional<std::string> take(const std::string& id);
  [[nodiscard]] std::size_t size() const;
  // Identifiers from the oldest to the newest.
  [[nodiscard]] std::vector<std::string> ids() const;

 private:
  using Entry = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::list<Entry> order_;  // oldest first
  std::map<std::string, std::list<Entry>::iterator, std::less<>> index_;
};

namespace pending_urls {
// The process-wide map of the relay.
extern PendingUrls STORE;
}  // namespace pending_urls

}  // namespace vl::notif
