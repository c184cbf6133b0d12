#pragma once
// The compositing choice for this machine, read from what is cheap to read.
#include "platform/rendering.hpp"

namespace corvella::platform::posix {

// NOTE: asking GL itself (an EGL context and glGetString) would load the GL driver, and
// with Mesa's llvmpipe that maps libLLVM into this process: the very cost the choice
// saves. The environment, the DRM render nodes and their kernel drivers tell the same
// for a few system calls, so this runs before the first web view is made.
RenderingFacts read_rendering_facts();

}  // namespace corvella::platform::posix
