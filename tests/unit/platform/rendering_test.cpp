// The compositing choice: software or missing GL turns it off, the variable forces it.
#include "platform/rendering.hpp"

#include <gtest/gtest.h>

namespace corvella::platform {
namespace {

// Covers the two steps behind the compositing choice: recognising a software renderer by its name,
// then weighing that against the override and the GL setting. The name may be a GL renderer
// string, a driver override or a kernel driver, so one matcher has to cope with all three forms.
// The choice depends on the facts passed in, which lets each machine be described as a table row.
TEST(Rendering, RendererNamesAsTheyReachTheChoice) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      // GL renderer strings
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},  // names LLVM, yet hardware
      {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
      {"virgl (Intel)", false},
      // Mesa's driver overrides and kernel drivers
      {"LLVMPIPE", true},
      {"swrast", true},
      {"zink", false},
      {"vgem", true},
      {"vkms", true},
      {"i915", false},
      {"amdgpu", false},
      {"drm", false},  // a render node whose driver sysfs does not name
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(Rendering, ChoiceFromTheMachineAndTheOverride) {
  using A = Acceleration;
  struct Case {
    const char* what;
    RenderingFacts facts;
    A expected;
  };
  // The facts are the override, whether GL was told to use software, and the renderer's name. A
  // recognised override wins over both others, so "1" gives the default even with software GL and
  // no renderer. An empty or unknown override is ignored; then the software flag, an empty name or
  // a software renderer each lead to `Never`.
  const Case cases[] = {
      {"hardware GPU", {std::nullopt, false, "i915"}, A::Default},
      {"llvmpipe", {std::nullopt, false, "llvmpipe (LLVM 15.0.6, 256 bits)"}, A::Never},
      {"no GL device at all", {std::nullopt, false, ""}, A::Never},
      {"GL told to render in software", {std::nullopt, true, "amdgpu"}, A::Never},
      {"forced off on a GPU", {"never", false, "i915"}, A::Never},
      {"forced off, another spelling", {"OFF", false, "i915"}, A::Never},
      {"forced off with 0", {"0", false, "i915"}, A::Never},
      {"forced default on llvmpipe", {"default", false, "llvmpipe"}, A::Default},
      {"forced default without GL", {"on", false, ""}, A::Default},
      {"forced default with 1 over software GL", {"1", true, ""}, A::Default},
      {"unknown value: the machine decides", {"maybe", false, "llvmpipe"}, A::Never},
      {"empty value: the machine decides", {"", false, "i915"}, A::Default},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_acceleration(c.facts), c.expected) << c.what;
}

}  // namespace
}  // namespace corvella::platform
