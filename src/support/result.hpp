#pragma once
// One result type for the whole shell: a value, or an error that carries the
// exact message text a page, a log line or standard error will show.
#include <expected>
#include <string>
#include <utility>

namespace corvella {

struct Error {
  // The few failures a caller must tell apart are marked here, never read from the text.
  enum class Kind { Other, HttpStatus, NotFound, InstallerNotStarted, Exists };
  std::string message;
  Kind kind = Kind::Other;

  Error() = default;
  explicit Error(std::string text, Kind k = Kind::Other) : message(std::move(text)), kind(k) {}
  const std::string& what() const noexcept { return message; }
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for the failure side: `return fail("Invalid padding");`
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

}  // namespace corvella
