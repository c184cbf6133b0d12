// The window-state file reader: any bytes either fail cleanly or give records that are
// written out and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "state/window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto records = corvella::state::parse_state_file(text);
  if (!records) {
    if (records.error().message.empty()) std::abort();
    return 0;
  }
  const std::string written = corvella::state::format_state_file(*records);
  auto again = corvella::state::parse_state_file(written);
  if (!again || *again != *records) std::abort();
  if (corvella::state::format_state_file(*again) != written) std::abort();
  return 0;
}
