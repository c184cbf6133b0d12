#pragma once
// Files that must survive a crash or a power cut whole: the new content replaces the old
// one at once or not at all.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace corvella::platform {

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk, renames
// it over `target` and flushes the folder. On any failure the temporary file is removed
// and the old content stays. The folder must exist.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes);

// The whole file; fails when it is missing or unreadable.
Result<std::string> read_file(const std::filesystem::path& path);

// The whole of a regular file of at most `max_bytes` (a link to one is followed). A
// folder, pipe or device is refused without waiting on it, a larger file is refused
// whole, and a missing file fails with Error::Kind::NotFound.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates `folder`/`name` as a new, empty regular file, with exclusive, no-follow
// semantics: an entry of that name, a link included (dangling or not), fails with
// Error::Kind::Exists and nothing is opened through it.
Result<void> create_new_file(const std::filesystem::path& folder, std::string_view name);

// The page's suggested name made safe (support::safe_file_name) and, if taken, numbered
// until create_new_file succeeds: the path of the new, empty file. With a companion
// suffix (an engine's temporary name beside the file), a name counts as free only when
// nothing, not even a link, has the companion name either.
Result<std::filesystem::path> claim_new_file(const std::filesystem::path& folder, std::string_view suggested,
                                             std::string_view companion_suffix = {});

// Removes a file, never what a link points to; a missing file is no error.
void remove_file(const std::filesystem::path& path);

}  // namespace corvella::platform
