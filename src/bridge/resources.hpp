#pragma once
// Handles that pages hold to native objects (an update, downloaded bytes), by number.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "bridge/service.hpp"

namespace corvella::bridge {

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource);
  std::shared_ptr<void> get(std::uint32_t rid) const;
  template <class T>
  std::shared_ptr<T> get_as(std::uint32_t rid) const {
    return std::static_pointer_cast<T>(get(rid));
  }
  Result<void> close(std::uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<void>> items_;
};

// The `resources` family: "close" releases a handle.
std::shared_ptr<Service> make_resources_service(std::shared_ptr<ResourceTable> table);

}  // namespace corvella::bridge
