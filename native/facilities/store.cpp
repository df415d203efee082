// Placeholder store registry: every open fails until the store facility lands.
#include "facilities/store.h"

namespace vl {

struct StoreRegistry::Impl {};
StoreRegistry::StoreRegistry(std::filesystem::path dir) : data_dir_(std::move(dir)), impl_(std::make_unique<Impl>()) {}
StoreRegistry::~StoreRegistry() = default;
Result<std::shared_ptr<Store>> StoreRegistry::open(std::string_view) { return fail("store facility not available"); }
void StoreRegistry::save_all_at_exit() {}

}  // namespace vl
