/*
 * Moves a download out of Started at its first reported end and words the notice; state_ is what
 * silences later reports.
 */
#include "platform/downloads.hpp"

namespace corvella::platform {
namespace {

// UTF-8 on every system (a path's plain string() is the ANSI code page on Windows).
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  // char8_t text does not convert to std::string, so the bytes are copied one by one, unchanged.
  return {text.begin(), text.end()};
}

}  // namespace

std::optional<DownloadNotice> DownloadLife::finished() {
  if (state_ != State::Started) return std::nullopt;
  // Must precede the change of state_: failed() returns nothing once an end is recorded.
  if (destination_.empty()) return failed({});
  state_ = State::Finished;
  // /tmp/a.pdf gives "Saved a.pdf in /tmp".
  return DownloadNotice{std::string(kDownloadSaved),
                        "Saved " + utf8(destination_.filename()) + " in " + utf8(destination_.parent_path())};
}

std::optional<DownloadNotice> DownloadLife::failed(std::string_view reason) {
  if (state_ != State::Started) return std::nullopt;
  state_ = State::Failed;
  return DownloadNotice{std::string(kDownloadFailed),
                        reason.empty() ? std::string(kDownloadNotSaved) : std::string(reason)};
}

std::optional<DownloadNotice> DownloadLife::cancelled() {
  // A cancel after a finish changes nothing, so leaves_partial_file() stays false.
  if (state_ == State::Started) state_ = State::Cancelled;
  return std::nullopt;
}

}  // namespace corvella::platform
