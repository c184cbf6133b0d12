/*
 * Sorts a count by range: 0 gives no label, 99 gives "99", 100 gives "99+".
 */
#include "platform/badge.hpp"

namespace corvella::platform {

std::optional<std::string> badge_label(std::optional<std::int64_t> count) {
  if (!count || *count <= 0) return std::nullopt;
  if (*count > 99) return "99+";
  return std::to_string(*count);
}

}  // namespace corvella::platform
