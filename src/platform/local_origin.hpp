#pragma once
// The origin under which the window shell serves the embedded pages. Each backend has
// its own: WebKitGTK serves them under a registered custom scheme, WebView2 intercepts
// requests to a plain http host under ".localhost" that never reaches the network.
#include <string>
#include <string_view>

namespace corvella::platform {

struct LocalOrigin {
  std::string_view scheme;
  std::string_view host;
};

LocalOrigin local_origin();

// "<scheme>://<host>", no port and no trailing slash.
inline std::string local_origin_text() {
  const LocalOrigin o = local_origin();
  return std::string(o.scheme) + "://" + std::string(o.host);
}

}  // namespace corvella::platform
