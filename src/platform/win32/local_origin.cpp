#include "platform/local_origin.hpp"

namespace corvella::platform {

// NOTE: WebView2 serves custom schemes only as opaque, insecure origins; a host under
// ".localhost" is a secure context in Chromium, and WebResourceRequested answers every
// request to it, so nothing of it reaches the network.
LocalOrigin local_origin() { return {"http", "corvella.localhost"}; }

}  // namespace corvella::platform
