#include "platform/menu.hpp"

namespace corvella::platform {

std::string display_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') out.push_back('&'), ++i;
      continue;
    }
    out.push_back(label[i]);
  }
  return out;
}

}  // namespace corvella::platform
