// Reading a whole file: plain standard library, the same on every system.
#include <fstream>
#include <sstream>

#include "platform/files.hpp"

namespace corvella::platform {

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail("cannot read " + path.string());
  return out.str();
}

}  // namespace corvella::platform
