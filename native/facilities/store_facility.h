// The page's side of the store facility: store.load / store.get_store hand out
// a handle (resource id) for a store file, the other store.* commands act on
// a handle. The same file always gives the same store and the same handle.
#pragma once

#include "core/commands.h"
#include "core/resources.h"
#include "core/store.h"

namespace vl {

void add_store_commands(CommandSurface& commands, StoreRegistry& stores, ResourceTable& resources);

}  // namespace vl
