// The command surface: named calls from the page, each answered exactly once.
//
//   CommandSurface surface;
//   surface.add("send_notification", Access::Anyone, [](const Invocation& call, Reply reply) {
//     auto title = arg_string(call, "title");
//     if (!title) return reply.reject(title.error().message);
//     ...
//     reply.resolve(nullptr);
//   });
//   surface.dispatch(call, reply);  // checks access, then runs the handler
//
// The call and its answer (Invocation, Reply) are base/invocation.h.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/invocation.h"
#include "base/result.h"

namespace vl {

using nlohmann::json;

enum class Access {
  Anyone,   // the application's own commands: no grant, any window
  Granted,  // shell facility commands: the access-control list decides
};

using Handler = std::function<void(const Invocation&, Reply)>;

class CommandSurface {
 public:
  void add(std::string name, Access access, Handler handler);
  bool has(std::string_view name) const;
  // Answers itself "Command X not allowed by ACL" (every call of a foreign
  // origin included), "Command X is granted but not implemented" (a granted
  // facility command this build lacks), "Command X not found", and
  // "command X failed: WHAT" (also on standard error) for a handler that throws.
  void dispatch(const Invocation& call, Reply reply) const;

 private:
  struct Entry {
    Access access;
    Handler handler;
  };
  std::map<std::string, Entry, std::less<>> commands_;
};

// Runs `work` on a thread of its own, for a command whose answer waits on the
// network or the disk. If `work` throws, the call is answered with
// "command NAME failed: WHAT", as dispatch does.
void answer_on_worker(const Invocation& call, Reply reply, std::function<void(const Reply&)> work);

// Named-argument readers with the page-facing error texts:
//   "command NAME missing required key KEY"
//   "invalid args `KEY` for command `NAME`: invalid type: ..., expected ..."
Result<std::string> arg_string(const Invocation& call, std::string_view key);
Result<bool> arg_bool(const Invocation& call, std::string_view key);
Result<std::uint64_t> arg_u64(const Invocation& call, std::string_view key);
Result<std::int64_t> arg_i64(const Invocation& call, std::string_view key);
Result<json> arg_json(const Invocation& call, std::string_view key);  // any value, null included
// Optional variants: absent or null gives std::nullopt; a wrong type is still an error.
Result<std::optional<std::string>> arg_optional_string(const Invocation& call, std::string_view key);

// "invalid type: integer `5`, expected a string" (the decoder's description of a mismatch)
std::string describe_mismatch(const json& value, std::string_view expected);

}  // namespace vl
