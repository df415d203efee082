// Store files (settings.json and its siblings) as they may lie on disk:
// damaged, hand-edited or hostile. The store opens the file, serves its
// members and saves them again. Properties: a store that opens with content
// holds exactly the file's object, and what it saves reads back as the same
// object. Saves go to memory and timers never run: only the reading touches
// the disk.
#include <nlohmann/json.hpp>

#include "core/store.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class NoTimers final : public vl::SaveTimers {
 public:
  void restart(const void*, std::chrono::milliseconds, std::function<void()>) override {}
  bool cancel(const void*) override { return false; }
};

void write_file(const fs::path& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), f) == text.size());
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vl::fuzz::ScratchDir scratch("store");
  const std::string_view text = vl::fuzz::as_text(data, size);

  if (vl::check_store_file_name(text)) {
    FUZZ_CHECK(text.find('/') == std::string_view::npos && text.ends_with(".json"));
  }

  const fs::path dir = scratch.path() / "data";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  write_file(dir / "settings.json", text);

  std::string saved;
  vl::StoreOptions options;
  options.timers = std::make_shared<NoTimers>();
  options.write_file = [&saved](const fs::path&, std::string_view content) -> vl::Result<void> {
    saved = content;
    return {};
  };
  vl::StoreRegistry registry(dir, options);
  auto store = registry.open("settings.json");
  FUZZ_CHECK(store.ok());

  json loaded = json::object();
  for (auto& [key, value] : (*store)->entries()) loaded[key] = value;
  if (!loaded.empty()) FUZZ_CHECK(loaded == json::parse(text));

  (*store)->set("quick_add_shortcut", "Alt+Space");
  FUZZ_CHECK((*store)->save().ok());
  json reread = json::parse(saved, nullptr, false);
  loaded["quick_add_shortcut"] = "Alt+Space";
  FUZZ_CHECK(reread == loaded);
  return 0;
}
