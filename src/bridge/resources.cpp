/*
 * Keeps native objects under numeric ids, so a page can name one without holding a pointer. A
 * single mutex guards the map and the counter. Lookups return shared ownership, so closing an id
 * drops just the table's own reference.
 */
#include "bridge/resources.hpp"

namespace corvella::bridge {

std::uint32_t ResourceTable::add_entry(std::shared_ptr<void> resource, std::type_index type) {
  std::lock_guard lock(mutex_);
  // Counting goes on after a close or clear: add 3, close 3, and the next id is 4, so a stale id
  // does not reach the newer object.
  const std::uint32_t rid = next_++;
  items_.emplace(rid, Entry{std::move(resource), type});
  return rid;
}

std::shared_ptr<void> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second.resource;
}

Result<std::shared_ptr<void>> ResourceTable::lookup(std::uint32_t rid, std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  if (it == items_.end()) return fail("resource id " + std::to_string(rid) + " is invalid");
  // Protects the static cast in get_typed. Resources stored through add carry the type void, so a
  // typed lookup for another type refuses them.
  if (it->second.type != type) return fail("resource id " + std::to_string(rid) + " is of another kind");
  return it->second.resource;
}

Result<void> ResourceTable::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  if (items_.erase(rid) == 0) return fail("resource id " + std::to_string(rid) + " is invalid");
  return {};
}

void ResourceTable::clear() {
  std::map<std::uint32_t, Entry> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(items_);
  }
  // Released outside the lock: a resource's clean-up may reach the table again.
}

std::shared_ptr<Service> make_resources_service(std::shared_ptr<ResourceTable> table) {
  auto service = std::make_shared<TableService>("resources");
  service->add("close", [table](const Call& call) {
    auto it = call.args().find("rid");
    if (it == call.args().end()) return call.reject("missing field `rid`");
    // Checked at 64 bits before narrowing: 4294967297 would otherwise become 1 and close another
    // handle.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xffffffffULL)
      return call.reject("invalid type for `rid`, expected a u32");
    auto closed = table->close(it->get<std::uint32_t>());
    closed ? call.resolve(nullptr) : call.reject(closed.error().message);
  });
  return service;
}

}  // namespace corvella::bridge
