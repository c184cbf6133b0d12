#pragma once
// Names for files the shell saves on the user's behalf (downloads a page starts): a
// name a page suggested, made safe to use as one entry of a folder, and made unique in
// that folder.
#include <functional>
#include <string>
#include <string_view>

namespace corvella::support {

// One plain file name from whatever the page suggested, safe in a folder on any system,
// in a header and in a line of text: only its last path segment; control characters
// (C0, DEL, C1), line separators, bidirectional overrides, bytes that are not UTF-8 and
// the characters Windows refuses (<>:"|?*/\) replaced by "_"; leading dots and spaces,
// trailing dots and spaces dropped (no hidden files, no "." or ".."); a Windows device
// name (CON, NUL, COM1...) prefixed with "_"; at most 200 bytes, cut on a UTF-8 boundary
// with the extension kept. An empty result becomes `fallback`.
std::string safe_file_name(std::string_view suggested, std::string_view fallback = "download");

// `name` if `taken` says it is free, else "stem (2).ext", "stem (3).ext"... the first
// free one. Gives up after `max_tries` and returns an empty string.
std::string unique_file_name(std::string_view name, const std::function<bool(std::string_view)>& taken,
                             int max_tries = 10000);

}  // namespace corvella::support
