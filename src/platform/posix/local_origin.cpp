#include "platform/local_origin.hpp"

namespace corvella::platform {

// A custom scheme registered as secure and CORS-enabled with WebKitGTK.
LocalOrigin local_origin() { return {"corvella", "localhost"}; }

}  // namespace corvella::platform
