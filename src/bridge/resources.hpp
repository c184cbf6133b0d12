#pragma once
// Handles that pages hold to native objects (an update, downloaded bytes), by number.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "bridge/service.hpp"

namespace corvella::bridge {

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource) { return add_entry(std::move(resource), typeid(void)); }
  std::shared_ptr<void> get(std::uint32_t rid) const;
  template <class T>
  std::shared_ptr<T> get_as(std::uint32_t rid) const {
    return std::static_pointer_cast<T>(get(rid));
  }
  // Typed handles: a lookup finds only a resource stored with the same type.
  template <class T>
  std::uint32_t add_typed(std::shared_ptr<T> resource) {
    return add_entry(std::static_pointer_cast<void>(std::move(resource)), typeid(T));
  }
  template <class T>
  Result<std::shared_ptr<T>> get_typed(std::uint32_t rid) const {
    auto found = lookup(rid, typeid(T));
    if (!found) return std::unexpected(found.error());
    return std::static_pointer_cast<T>(*found);
  }
  Result<void> close(std::uint32_t rid);
  // Releases every handle (the page that held them is gone). Operations still holding one
  // keep it until they finish.
  void clear();

 private:
  struct Entry {
    std::shared_ptr<void> resource;
    std::type_index type;
  };
  std::uint32_t add_entry(std::shared_ptr<void> resource, std::type_index type);
  Result<std::shared_ptr<void>> lookup(std::uint32_t rid, std::type_index type) const;

  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, Entry> items_;
};

// The `resources` family: "close" releases a handle.
std::shared_ptr<Service> make_resources_service(std::shared_ptr<ResourceTable> table);

}  // namespace corvella::bridge
