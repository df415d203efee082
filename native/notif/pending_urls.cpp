/*
 * Keeps links in a list ordered by age, with a map from identifier to list position, so that
 * taking a link or evicting the oldest needs no scan. Both containers change together under mutex_
 * and hold the same identifiers.
 */
#include "notif/pending_urls.h"

namespace vl::notif {

std::optional<std::string> PendingUrls::insert(std::string id, std::string url) {
  std::lock_guard lock(mutex_);
  // Removing the old entry first keeps identifiers unique and lets the new one join at the end as
  // the newest.
  if (auto it = index_.find(id); it != index_.end()) {
    order_.erase(it->second);
    index_.erase(it);
  }
  order_.emplace_back(id, std::move(url));
  index_.emplace(std::move(id), std::prev(order_.end()));
  if (order_.size() <= capacity_) return std::nullopt;
  std::string evicted = std::move(order_.front().first);
  // The index entry goes while its list node still exists.
  index_.erase(evicted);
  order_.pop_front();
  return evicted;
}

std::optional<std::string> PendingUrls::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  std::string url = std::move(it->second->second);
  order_.erase(it->second);
  index_.erase(it);
  return url;
}

std::size_t PendingUrls::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::vector<std::string> PendingUrls::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(order_.size());
  for (const auto& [id, url] : order_) out.push_back(id);
  return out;
}

namespace pending_urls {
PendingUrls STORE;
}  // namespace pending_urls

}  // namespace vl::notif
