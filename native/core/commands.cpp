/*
 * Routes named page calls to registered handlers and turns their JSON arguments into typed values.
 * A call passes the origin check, then the grant check, then the lookup, and only then reaches its
 * handler. The argument readers share one lookup and one wording of errors and return a Result, so
 * a handler can reject with the message and stop. Slow work moves to a thread of its own, under
 * the same guard that turns an exception into a rejection.
 */
#include "core/commands.h"

#include <thread>

#include "base/guarded.h"
#include "base/json_input.h"
#include "core/acl.h"

namespace vl {

void CommandSurface::add(std::string name, Access access, Handler handler) {
  // Adding a name that is already registered replaces its access and handler.
  commands_[std::move(name)] = Entry{access, std::move(handler)};
}

bool CommandSurface::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

void CommandSurface::dispatch(const Invocation& call, Reply reply) const {
  // Every grant, and the application's own commands too, are for the
  // application's own content only.
  if (call.origin != PageOrigin::Local) return reply.reject("Command " + call.command + " not allowed by ACL");
  // Facility commands ("facility.operation") are checked against the grants
  // before anything else, whether or not this build implements them.
  if (is_facility_command(call.command) && !acl_allows(call.command, call.window()))
    return reply.reject("Command " + call.command + " not allowed by ACL");
  auto it = commands_.find(call.command);
  // A facility name gets here only after its grant was checked above, so the word "granted" in
  // this answer is true.
  if (it == commands_.end() && is_facility_command(call.command))
    return reply.reject("Command " + call.command + " is granted but not implemented");
  if (it == commands_.end()) return reply.reject("Command " + call.command + " not found");
  // Matters for a command registered as Granted under a name that is not a facility name, since
  // the first check lets such a name through.
  if (it->second.access == Access::Granted && !acl_allows(call.command, call.window()))
    return reply.reject("Command " + call.command + " not allowed by ACL");
  if (!call.args.is_object())
    return reply.reject("invalid args for command `" + call.command + "`: arguments must be a JSON object");
  // A handler that throws is answered with the error, and the application goes on.
  const Reply answer = reply;
  // The handler takes `reply` by move, so the copy made above is what the failure path answers
  // with. Copies share one answer, so a handler that replied and then threw is not answered twice.
  guarded(
      "command " + call.command, [&] { it->second.handler(call, std::move(reply)); },
      [&](const std::string& failure) { answer.reject(failure); });
}

void answer_on_worker(const Invocation& call, Reply reply, std::function<void(const Reply&)> work) {
  // The thread is detached and may outlive `call`, so it captures the command name, the reply and
  // the work by value and keeps no reference to the caller's objects.
  std::thread([where = "command " + call.command, reply = std::move(reply), work = std::move(work)] {
    guarded(
        where, [&] { work(reply); }, [&](const std::string& failure) { reply.reject(failure); });
  }).detach();
}

std::string describe_mismatch(const json& value, std::string_view expected) {
  std::string got;
  switch (value.type()) {
    case json::value_t::null: got = "null"; break;
    case json::value_t::boolean: got = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case json::value_t::number_integer: got = "integer `" + dump_json(value) + "`"; break;
    case json::value_t::number_unsigned: got = "integer `" + dump_json(value) + "`"; break;
    case json::value_t::number_float: got = "floating point `" + dump_json(value) + "`"; break;
    case json::value_t::string: got = "string " + dump_json(value); break;
    case json::value_t::array: got = "sequence"; break;
    case json::value_t::object: got = "map"; break;
    default: got = "value"; break;
  }
  return "invalid type: " + got + ", expected " + std::string(expected);
}

namespace {

Error missing(const Invocation& call, std::string_view key) {
  return Error{"command " + call.command + " missing required key " + std::string(key)};
}

Error invalid(const Invocation& call, std::string_view key, const json& value, std::string_view expected) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call.command + "`: " +
               describe_mismatch(value, expected)};
}

const json* find_arg(const Invocation& call, std::string_view key) {
  // Arguments that are not an object are reported as a missing key.
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> arg_string(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v) return missing(call, key);
  if (!v->is_string()) return invalid(call, key, *v, "a string");
  return v->get<std::string>();
}

Result<bool> arg_bool(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v) return missing(call, key);
  if (!v->is_boolean()) return invalid(call, key, *v, "a boolean");
  return v->get<bool>();
}

Result<std::uint64_t> arg_u64(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v) return missing(call, key);
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A JSON integer may be held as signed although it is not negative, for example one built from a
  // C++ int. So 5 is accepted here in either form, while -1 goes on to the mismatch below.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return invalid(call, key, *v, "u64");
}

Result<std::int64_t> arg_i64(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v) return missing(call, key);
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return invalid(call, key, *v, "i64");
}

Result<json> arg_json(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v) return missing(call, key);
  return *v;
}

Result<std::optional<std::string>> arg_optional_string(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return invalid(call, key, *v, "a string");
  return std::optional<std::string>{v->get<std::string>()};
}

}  // namespace vl
