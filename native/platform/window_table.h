// The shell's windows by label, in creation order. A window whose toolkit
// window is gone (native_handle() is null) stays in the table, so its label
// is never used again in the run, but lookups no longer find it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview.h"

namespace vl::platform {

template <class W>
class WindowTable {
 public:
  [[nodiscard]] bool contains(std::string_view label) const { return windows_.find(label) != windows_.end(); }

  void add(const std::string& label, std::unique_ptr<W> window) {
    order_.push_back(label);
    windows_.emplace(label, std::move(window));
  }

  [[nodiscard]] W* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() || !it->second->native_handle() ? nullptr : it->second.get();
  }

  [[nodiscard]] std::vector<AppWindow*> list() const {
    std::vector<AppWindow*> out;
    for (const auto& label : order_)
      if (auto* w = find(label)) out.push_back(w);
    return out;
  }

  // Every window ever created, open or not.
  [[nodiscard]] const std::map<std::string, std::unique_ptr<W>, std::less<>>& all() const { return windows_; }

  void clear() { windows_.clear(); }

 private:
  std::map<std::string, std::unique_ptr<W>, std::less<>> windows_;
  std::vector<std::string> order_;
};

}  // namespace vl::platform
