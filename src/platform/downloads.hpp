#pragma once
// One download's life, the same on every backend: started, then exactly one end
// (finished, failed or cancelled), announced once and truthfully. Engines report ends
// more than once and in odd orders (WebKit emits "finished" after "failed", a cancel
// as a failure); the first end wins and the rest are ignored.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::platform {

// What the user is told (a notification), if anything.
struct DownloadNotice {
  std::string title;
  std::string body;
  friend bool operator==(const DownloadNotice&, const DownloadNotice&) = default;
};

inline constexpr std::string_view kDownloadSaved = "Download saved";
inline constexpr std::string_view kDownloadFailed = "Download failed";
inline constexpr std::string_view kDownloadNotSaved = "The file could not be saved.";

class DownloadLife {
 public:
  enum class State { Started, Finished, Failed, Cancelled };

  // The file the shell created for it (empty until then).
  void set_destination(std::filesystem::path path) { destination_ = std::move(path); }
  const std::filesystem::path& destination() const { return destination_; }
  State state() const { return state_; }

  // Each gives the notice for the end it records, or nothing when an end was already
  // recorded. A finish without a destination saved nothing and is a failure.
  std::optional<DownloadNotice> finished();
  std::optional<DownloadNotice> failed(std::string_view reason);
  // A cancel (the user's or the shell's) is told to nobody.
  std::optional<DownloadNotice> cancelled();

  // Whether what is at the destination must go: the end was not a finish.
  bool leaves_partial_file() const { return state_ == State::Failed || state_ == State::Cancelled; }

 private:
  State state_ = State::Started;
  std::filesystem::path destination_;
};

}  // namespace corvella::platform
