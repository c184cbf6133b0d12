// A new file under a free, safe name: the naming rule is the same on every system, the
// exclusive, no-follow creation is each system's (create_new_file).
#include <optional>

#include "platform/files.hpp"
#include "support/file_name.hpp"

namespace corvella::platform {

namespace fs = std::filesystem;

Result<std::filesystem::path> claim_new_file(const std::filesystem::path& folder, std::string_view suggested,
                                             std::string_view companion_suffix) {
  const std::string wanted = support::safe_file_name(suggested);
  bool created = false;
  std::optional<Error> failure;
  const std::string name = support::unique_file_name(wanted, [&](std::string_view candidate) {
    // A taken companion name (a link planted there included) makes the name taken too.
    std::error_code ec;
    if (!companion_suffix.empty() &&
        (fs::symlink_status(folder / (std::string(candidate) + std::string(companion_suffix)), ec).type() !=
             fs::file_type::not_found ||
         (ec && ec != std::errc::no_such_file_or_directory)))
      return true;
    auto made = create_new_file(folder, candidate);
    if (made) {
      created = true;
      return false;
    }
    // Only a taken name is worth another number; any other failure ends the search.
    if (made.error().kind == Error::Kind::Exists) return true;
    failure = made.error();
    return false;
  });
  // NOTE: the name is UTF-8; a plain string would be read in the ANSI code page on Windows.
  if (created) return folder / fs::path(std::u8string(name.begin(), name.end()));
  if (failure) return std::unexpected(*failure);
  return fail("no free name for " + wanted + " in " + folder.string());
}

}  // namespace corvella::platform
