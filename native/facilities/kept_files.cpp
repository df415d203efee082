/*
 * Keeps attachment bytes as files named by random ids in one folder, capped by their total size,
 * and offers them to the page as commands. The folder is the only record: listing rereads it and
 * keeping sums it, so there is no index to fall out of step. Ids passed to read and discard become
 * paths only through path_of. Each command runs on its own detached thread; keep holds a mutex,
 * the other operations take none.
 */
#include "facilities/kept_files.h"

#include <random>
#include <system_error>
#include <thread>

#include "base/encoding.h"
#include "base/file_write.h"
#include "base/paths.h"
#include "core/app.h"
#include "core/facilities.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIdLength = 32;
constexpr const char* kFolder = "attachments";

// Exactly 32 lower-case hex digits. No separator or dot can pass, so an id cannot lead out of the
// folder.
bool is_id(std::string_view id) {
  if (id.size() != kIdLength) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string new_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string id;
  while (id.size() < kIdLength) {
    auto word = random();
    // Takes the low four bits of each 32-bit word eight times, so four words fill the 32 digits.
    for (int i = 0; i < 8 && id.size() < kIdLength; ++i, word >>= 4) id += kHex[word & 0xf];
  }
  return id;
}

// Rounds down: 1.9 MB prints as "1 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

}  // namespace

KeptFiles::KeptFiles(fs::path dir, std::uint64_t limit) : dir_(std::move(dir)), limit_(limit) {}

Result<fs::path> KeptFiles::path_of(std::string_view id) const {
  // The id is quoted as JSON in the message; the replace handler keeps invalid UTF-8 from
  // throwing.
  if (!is_id(id))
    return fail("unknown attachment copy " +
                json(std::string(id)).dump(-1, ' ', false, json::error_handler_t::replace));
  return dir_ / std::string(id);
}

std::vector<KeptFile> KeptFiles::list() const {
  std::vector<KeptFile> out;
  std::error_code ec;
  // A missing folder sets ec and gives an empty list. Each increment sets ec afresh, so a file
  // that vanishes during the listing is skipped without ending it.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_id(name) || !it->is_regular_file(ec)) continue;
    auto size = it->file_size(ec);
    if (!ec) out.push_back({name, size});
  }
  return out;
}

Result<KeptFile> KeptFiles::keep(std::span<const std::uint8_t> bytes) {
  // Held over both the sum and the write. Otherwise two copies of 60 against a limit of 100 could
  // each see room and both be stored.
  std::lock_guard lock(mutex_);
  std::uint64_t total = bytes.size();
  for (const auto& f : list()) total += f.size;
  // A total equal to the limit is still accepted.
  if (total > limit_)
    return fail("Files waiting for upload are limited to " + megabytes(limit_) + " in all; these would make " +
                megabytes(total));
  KeptFile kept{new_id(), bytes.size()};
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto r = replace_file(dir_ / kept.id, text); !r) return r.error();
  return kept;
}

Result<std::string> KeptFiles::read(std::string_view id) const {
  auto path = path_of(id);
  if (!path) return path.error();
  auto bytes = read_text_file(*path);
  if (!bytes) return fail("the copy of this attachment is gone");
  return std::move(*bytes);
}

Result<void> KeptFiles::discard(std::string_view id) {
  auto path = path_of(id);
  if (!path) return path.error();
  std::error_code ec;
  // Removing a file that does not exist sets no error, so discarding twice succeeds.
  fs::remove(*path, ec);
  if (ec) return fail("cannot remove " + path->string() + ": " + ec.message());
  return {};
}

void add_kept_files_commands(CommandSurface& commands, std::shared_ptr<KeptFiles> files) {
  // Copies may be large: the work runs off the main loop and answers from there.
  auto command = [&commands, files](const char* name, std::function<Result<json>(KeptFiles&, const Invocation&)> op) {
    commands.add(name, Access::Granted, [files, op](const Invocation& call, Reply reply) {
      // Everything is captured by value because the detached thread outlives this handler; the
      // shared pointer keeps the store alive until the work ends.
      std::thread([files, op, call, reply] { reply.settle(op(*files, call)); }).detach();
    });
  };
  command("attachments.keep", [](KeptFiles& f, const Invocation& call) -> Result<json> {
    auto data = arg_string(call, "data");
    if (!data) return data.error();
    auto bytes = base64_decode(*data);
    if (!bytes) return fail("invalid args `data` for command `attachments.keep`: not Base64");
    auto kept = f.keep(*bytes);
    if (!kept) return kept.error();
    return json{{"id", kept->id}, {"size", kept->size}};
  });
  command("attachments.read", [](KeptFiles& f, const Invocation& call) -> Result<json> {
    auto id = arg_string(call, "id");
    if (!id) return id.error();
    auto bytes = f.read(*id);
    if (!bytes) return bytes.error();
    return json(base64_encode({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}));
  });
  command("attachments.discard", [](KeptFiles& f, const Invocation& call) -> Result<json> {
    auto id = arg_string(call, "id");
    if (!id) return id.error();
    if (auto r = f.discard(*id); !r) return r.error();
    return json();
  });
  command("attachments.list", [](KeptFiles& f, const Invocation&) -> Result<json> {
    json out = json::array();
    for (const auto& kept : f.list()) out.push_back({{"id", kept.id}, {"size", kept.size}});
    return out;
  });
}

Result<void> register_kept_files_facility(App& app) {
  add_kept_files_commands(app.commands(),
                          std::make_shared<KeptFiles>(app_data_dir(app.config()) / kFolder, kKeptFilesLimit));
  return {};
}

}  // namespace vl
