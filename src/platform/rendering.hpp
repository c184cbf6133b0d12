#pragma once
// Whether the webview composites its pages on the GPU. On a machine whose GL is a
// software rasteriser (or that has no GL at all) compositing costs start-up time and
// tens of MiB in every web process for nothing the user can see: the shell then turns
// it off. Everywhere else it keeps the webview's own default.
#include <optional>
#include <string>
#include <string_view>

namespace corvella::platform {

enum class Acceleration { Default, Never };

// The environment variable that forces the choice: "never" (or "off", "0") turns
// compositing off, "default" (or "on", "1") keeps the webview's default. Any other
// value, or none, leaves the choice to the machine.
inline constexpr std::string_view kAccelerationVariable = "CORVELLA_HARDWARE_ACCELERATION";

// What the backend found out about the machine's GL, all of it cheap to read.
struct RenderingFacts {
  std::optional<std::string> forced;  // the variable's value, when set
  bool software_forced = false;       // the GL library is told to render in software
  // The GL renderer as far as known: the GL renderer string, the GL library's driver
  // override, or the kernel driver behind the GPU device. Empty: no GL device at all.
  std::string renderer;
};

// The value of kAccelerationVariable as a choice; nullopt for anything it does not name.
std::optional<Acceleration> parse_acceleration(std::string_view value);

// Whether `renderer` names a software rasteriser (or a device with no GPU behind it).
bool is_software_renderer(std::string_view renderer);

Acceleration choose_acceleration(const RenderingFacts& facts);

}  // namespace corvella::platform
