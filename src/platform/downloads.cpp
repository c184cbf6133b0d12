#include "platform/downloads.hpp"

namespace corvella::platform {

std::optional<DownloadNotice> DownloadLife::finished() {
  if (state_ != State::Started) return std::nullopt;
  if (destination_.empty()) return failed({});
  state_ = State::Finished;
  return DownloadNotice{std::string(kDownloadSaved), "Saved " + destination_.filename().string() + " in " +
                                                         destination_.parent_path().string()};
}

std::optional<DownloadNotice> DownloadLife::failed(std::string_view reason) {
  if (state_ != State::Started) return std::nullopt;
  state_ = State::Failed;
  return DownloadNotice{std::string(kDownloadFailed), reason.empty() ? std::string(kDownloadNotSaved) : std::string(reason)};
}

std::optional<DownloadNotice> DownloadLife::cancelled() {
  if (state_ == State::Started) state_ = State::Cancelled;
  return std::nullopt;
}

}  // namespace corvella::platform
