/*
 * Connects the page's store.* commands to the native stores. A page opens a file by name and gets
 * a number for it; later commands carry that number, which is looked up in the resource table to
 * reach the shared store. The handle bookkeeping is shared by all the command closures, so two
 * windows that load one file receive one number. Failures of a lookup, an argument or the store
 * itself become rejected replies with the error's message. At exit the facility has the registry
 * save its stores.
 */
#include "facilities/store_facility.h"

#include <map>
#include <mutex>

#include "core/app.h"
#include "core/facilities.h"

namespace vl {
namespace {

// One handle per store. A handle that the page closed (resources.close) is
// replaced by a new one at the next load; the store itself stays open.
class StoreHandles {
 public:
  explicit StoreHandles(ResourceTable& resources) : resources_(resources) {}

  // Lookup and registration happen under one lock; otherwise two windows loading the same file at
  // once could each add a handle for it.
  std::uint64_t handle_for(const std::shared_ptr<Store>& store) {
    std::lock_guard lock(mutex_);
    auto it = rids_.find(store.get());
    // A remembered number counts only while the table still gives this very store for it. After a
    // close the check fails, and the entry is overwritten below with a new number.
    if (it != rids_.end() && resources_.get<Store>(it->second) == store) return it->second;
    std::uint64_t rid = resources_.add(store);
    rids_[store.get()] = rid;
    return rid;
  }

  // Goes through the resource table alone and does not touch rids_, which is why it takes no lock.
  Result<std::shared_ptr<Store>> store_for(const Invocation& call) const {
    auto rid = arg_u64(call, "rid");
    if (!rid) return rid.error();
    if (auto store = resources_.get<Store>(*rid)) return store;
    return fail("unknown store handle " + std::to_string(*rid));
  }

 private:
  ResourceTable& resources_;
  std::mutex mutex_;
  // The address is just a key and is not followed; ownership of the store lies elsewhere.
  std::map<const Store*, std::uint64_t> rids_;
};

json entries_json(const Store& store) {
  json out = json::array();
  for (auto& [key, value] : store.entries()) out.push_back(json::array({key, value}));
  return out;
}

}  // namespace

// The registry and the resource table are kept by reference in the registered commands, so both
// must outlive any dispatch on the surface.
void add_store_commands(CommandSurface& commands, StoreRegistry& stores, ResourceTable& resources) {
  auto handles = std::make_shared<StoreHandles>(resources);

  commands.add("store.load", Access::Granted, [&stores, handles](const Invocation& call, Reply reply) {
    auto path = arg_string(call, "path");
    if (!path) return reply.reject(path.error().message);
    auto store = stores.open(*path);
    if (!store) return reply.reject(store.error().message);
    reply.resolve(handles->handle_for(*store));
  });
  commands.add("store.get_store", Access::Granted, [&stores, handles](const Invocation& call, Reply reply) {
    auto path = arg_string(call, "path");
    if (!path) return reply.reject(path.error().message);
    auto store = stores.find(*path);
    if (!store) return reply.reject(store.error().message);
    // find has three outcomes: an error for an unacceptable name, rejected above; a null pointer
    // for a file not open yet, answered with null; and a store, answered with its handle.
    reply.resolve(*store ? json(handles->handle_for(*store)) : json());
  });

  // The commands on a handle: each reads its own arguments after the handle.
  using Op = std::function<Result<json>(Store&, const Invocation&)>;
  // Resolves the handle before the operation sees its own arguments, so a call lacking both rid
  // and key is told about rid.
  auto on_store = [&commands, handles](const char* name, Op op) {
    commands.add(name, Access::Granted, [handles, op = std::move(op)](const Invocation& call, Reply reply) {
      auto store = handles->store_for(call);
      if (!store) return reply.reject(store.error().message);
      reply.settle(op(**store, call));
    });
  };

  // store.get also takes the file's name in place of a handle ({path, key}),
  // opening the file as store.load does: a page reads a file it has not
  // opened yet in the same round of calls as the opening, instead of waiting
  // for the handle (the session restore reads auth.json so at start).
  commands.add("store.get", Access::Granted, [&stores, handles](const Invocation& call, Reply reply) {
    auto path = arg_optional_string(call, "path");
    if (!path) return reply.reject(path.error().message);
    // A path wins over a rid when both are given; the rid is then not even read.
    auto store = *path ? stores.open(**path) : handles->store_for(call);
    if (!store) return reply.reject(store.error().message);
    auto key = arg_string(call, "key");
    if (!key) return reply.reject(key.error().message);
    auto value = (*store)->get(*key);
    // The second element tells a stored null, [null, true], from an absent key, [null, false].
    reply.resolve(json::array({value.value_or(nullptr), value.has_value()}));
  });
  on_store("store.set", [](Store& s, const Invocation& call) -> Result<json> {
    auto key = arg_string(call, "key");
    if (!key) return key.error();
    auto value = arg_json(call, "value");
    if (!value) return value.error();
    s.set(std::move(*key), std::move(*value));
    return json();
  });
  on_store("store.has", [](Store& s, const Invocation& call) -> Result<json> {
    auto key = arg_string(call, "key");
    if (!key) return key.error();
    return json(s.has(*key));
  });
  on_store("store.delete", [](Store& s, const Invocation& call) -> Result<json> {
    auto key = arg_string(call, "key");
    if (!key) return key.error();
    // True if the key was there, false if there was nothing to delete.
    return json(s.remove(*key));
  });
  on_store("store.clear", [](Store& s, const Invocation&) -> Result<json> {
    s.clear();
    return json();
  });
  on_store("store.reset", [](Store& s, const Invocation&) -> Result<json> {
    s.reset();
    return json();
  });
  on_store("store.keys", [](Store& s, const Invocation&) -> Result<json> { return json(s.keys()); });
  on_store("store.values", [](Store& s, const Invocation&) -> Result<json> {
    json out = json::array();
    for (auto& v : s.values()) out.push_back(std::move(v));
    return out;
  });
  on_store("store.entries", [](Store& s, const Invocation&) -> Result<json> { return entries_json(s); });
  on_store("store.length", [](Store& s, const Invocation&) -> Result<json> { return json(s.length()); });
  on_store("store.reload", [](Store& s, const Invocation&) -> Result<json> {
    if (auto r = s.reload(); !r) return r.error();
    return json();
  });
  on_store("store.save", [](Store& s, const Invocation&) -> Result<json> {
    if (auto r = s.save(); !r) return r.error();
    return json();
  });
}

Result<void> register_store_facility(App& app) {
  add_store_commands(app.commands(), app.stores(), app.resources());
  // The exit callback refers to the application object and looks up its stores when it runs, not
  // now.
  app.at_exit([&app] { app.stores().save_all_at_exit(); });
  return {};
}

}  // namespace vl
