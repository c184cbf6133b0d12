#include "platform/posix/rendering.hpp"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/os.hpp"
#include "platform/owned.hpp"

namespace corvella::platform::posix {
namespace {

using Dir = Owned<DIR*, &closedir>;

// Mesa's reading of a boolean variable: only these count as true.
bool env_true(const char* name) {
  static constexpr std::array kTrue{std::string_view("1"), std::string_view("true"), std::string_view("y"),
                                    std::string_view("yes")};
  const auto value = environment_variable(name);
  if (!value) return false;
  for (auto t : kTrue)
    if (*value == t) return true;
  return false;
}

// The kernel driver behind a DRM render node ("i915", "amdgpu", "vgem"...), or "drm"
// when sysfs does not say.
std::string node_driver(const std::string& node) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/sys/class/drm/" + node + "/device/driver", ec);
  if (ec || target.filename().empty()) return "drm";
  return target.filename().string();
}

// The renderer of the first usable GPU device: a hardware one if there is any.
std::string device_renderer() {
  std::string found;
  if (const Dir dir(opendir("/dev/dri")); dir) {
    while (dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (!name.starts_with("renderD")) continue;
      if (access(("/dev/dri/" + name).c_str(), R_OK | W_OK) != 0) continue;
      std::string driver = node_driver(name);
      const bool software = is_software_renderer(driver);
      if (found.empty() || (!software && is_software_renderer(found))) found = std::move(driver);
    }
  }
  if (!found.empty() && !is_software_renderer(found)) return found;
  // NVIDIA's own driver serves GL without a render node unless its DRM module is loaded.
  if (access("/dev/nvidiactl", R_OK | W_OK) == 0) return "nvidia";
  return found;
}

}  // namespace

RenderingFacts read_rendering_facts() {
  RenderingFacts facts;
  facts.forced = environment_variable(std::string(kAccelerationVariable).c_str());
  facts.software_forced = env_true("LIBGL_ALWAYS_SOFTWARE");
  // Mesa's own driver choice wins over the device when it is set.
  for (const char* name : {"GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE"}) {
    if (auto value = environment_variable(name); value && !value->empty()) {
      facts.renderer = *value;
      return facts;
    }
  }
  facts.renderer = device_renderer();
  return facts;
}

}  // namespace corvella::platform::posix
