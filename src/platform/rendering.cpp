#include "platform/rendering.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace corvella::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Matched at the start of the lower-cased renderer name: GL renderer strings carry a
// version after the name ("llvmpipe (LLVM 15.0.6, 256 bits)").
constexpr std::array kSoftwareRenderers{
    std::string_view("llvmpipe"),             // Mesa's LLVM rasteriser
    std::string_view("softpipe"),             // Mesa's reference rasteriser
    std::string_view("swrast"),               // Mesa's classic one, also its driver name
    std::string_view("software rasterizer"),  // how swrast names itself as a renderer
    std::string_view("lavapipe"),             // llvmpipe behind Zink
    std::string_view("vgem"),                 // kernel render nodes with no GPU behind them
    std::string_view("vkms"),
};

constexpr std::array kChoices{
    std::pair{std::string_view("never"), Acceleration::Never},
    std::pair{std::string_view("off"), Acceleration::Never},
    std::pair{std::string_view("0"), Acceleration::Never},
    std::pair{std::string_view("default"), Acceleration::Default},
    std::pair{std::string_view("on"), Acceleration::Default},
    std::pair{std::string_view("1"), Acceleration::Default},
};

}  // namespace

std::optional<Acceleration> parse_acceleration(std::string_view value) {
  const std::string key = lower(value);
  for (const auto& [name, choice] : kChoices)
    if (key == name) return choice;
  return std::nullopt;
}

bool is_software_renderer(std::string_view renderer) {
  const std::string name = lower(renderer);
  return std::ranges::any_of(kSoftwareRenderers, [&](std::string_view s) { return name.starts_with(s); });
}

Acceleration choose_acceleration(const RenderingFacts& facts) {
  if (facts.forced)
    if (auto choice = parse_acceleration(*facts.forced)) return *choice;
  if (facts.software_forced || facts.renderer.empty() || is_software_renderer(facts.renderer))
    return Acceleration::Never;
  return Acceleration::Default;
}

}  // namespace corvella::platform
