// The key-value store facility: one in-memory store per JSON file in the
// application data directory, shared by both pages and native code.
//
//   auto settings = app.stores().open("settings.json");
//   if (settings) (*settings)->set("quick_add_shortcut", "Alt+Space");
//   if (auto r = (*settings)->save(); !r) ...
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace vl {

class Store;

class StoreRegistry {
 public:
  explicit StoreRegistry(std::filesystem::path data_dir);
  ~StoreRegistry();
  StoreRegistry(const StoreRegistry&) = delete;
  StoreRegistry& operator=(const StoreRegistry&) = delete;

  // The same store for the same file, every time, to every caller. The first
  // opening reads the file; a missing or damaged file opens empty.
  Result<std::shared_ptr<Store>> open(std::string_view file_name);
  // Writes every open store once more; failures are logged, never fatal.
  void save_all_at_exit();

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  struct Impl;
  std::filesystem::path data_dir_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vl
