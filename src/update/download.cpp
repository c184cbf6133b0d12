/*
 * Streams a package over HTTP into a private temporary folder and hands it out once its signature
 * has passed. The HTTP client pushes the response into a sink, which checks status and size and
 * passes each chunk to a writer; the writer's own thread saves full blocks and feeds the signature
 * check in the same order. The writer has to be drained and the file closed before the check is
 * asked for its verdict. On failure the sink deletes the folder; on success the returned handle
 * takes it over.
 */
#include "update/download.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "update/signature.hpp"

namespace corvella::update {
namespace fs = std::filesystem;
namespace http = support::http;

namespace {

std::string io_error(const fs::path& path, int err) { return path.string() + ": " + std::strerror(err); }

std::string random_suffix() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string out(6, '0');
  for (char& c : out) c = kAlphabet[pick(rd)];
  return out;
}

// Writes the package and feeds the signature check on a thread of its own,
// so hashing overlaps with receiving. Memory is a fixed pool of blocks: when
// all are in flight, the receiving side waits.
class BackgroundWriter {
 public:
  static constexpr size_t kBlockSize = size_t{1} << 17;  // small enough to stay in cache between threads
  // 32 blocks of 128 KiB cap the buffered data at 4 MiB.
  static constexpr size_t kBlocks = 32;

  // The file and the check are borrowed and must outlive this object, because the worker uses both
  // until it is joined.
  BackgroundWriter(std::FILE* file, fs::path path, SignatureCheck* check)
      : file_(file), path_(std::move(path)), check_(check) {
    for (size_t i = 0; i < kBlocks; ++i) {
      auto block = std::make_unique<std::vector<std::byte>>();
      block->reserve(kBlockSize);
      free_.push_back(std::move(block));
    }
    worker_ = std::thread([this] { run(); });
  }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter() { stop(); }

  // Copies the data into blocks, so the caller may reuse its buffer on return. A 300,000-byte
  // chunk starting on an empty block hands over two blocks of 131,072 bytes and leaves 37,856 in
  // filling_. A disk error surfaces late: when a later call needs a new block, or in finish().
  Result<void> write(std::span<const std::byte> data) {
    while (!data.empty()) {
      if (!filling_) {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return !free_.empty() || failure_; });
        if (failure_) return fail(*failure_);
        filling_ = std::move(free_.back());
        free_.pop_back();
      }
      const size_t n = std::min(data.size(), kBlockSize - filling_->size());
      filling_->insert(filling_->end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      data = data.subspan(n);
      if (filling_->size() == kBlockSize) hand_over();
    }
    return {};
  }

  // Drains every block and ends the thread; reports a write failure.
  Result<void> finish() {
    // A partly filled block is still held here; without this the tail of the package would be
    // neither written nor hashed.
    if (filling_ && !filling_->empty()) hand_over();
    stop();
    if (failure_) return fail(*failure_);
    return {};
  }

 private:
  void hand_over() {
    std::lock_guard lock(mutex_);
    full_.push_back(std::move(filling_));
    ready_.notify_one();
  }

  // Lets the worker finish its queue, then joins it. A second call finds the thread no longer
  // joinable, so the destructor can follow finish().
  void stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      ready_.notify_one();
    }
    if (worker_.joinable()) worker_.join();
  }

  void run() {
    for (;;) {
      std::unique_ptr<std::vector<std::byte>> block;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !full_.empty() || done_; });
        // done_ alone does not end the loop: the thread leaves only when the queue is empty too,
        // so queued blocks are still processed after stop().
        if (full_.empty()) return;
        block = std::move(full_.front());
        full_.pop_front();
      }
      std::optional<std::string> error;
      // Disk and hash work run outside the lock, so the receiver can queue blocks meanwhile.
      // Reading failure_ unlocked works because this thread is its only writer. After a failure,
      // blocks are merely recycled.
      if (!failure_ && std::fwrite(block->data(), 1, block->size(), file_) != block->size()) {
        error = io_error(path_, errno);
      }
      if (!error && !failure_ && check_) check_->update(*block);
      block->clear();
      std::lock_guard lock(mutex_);
      if (error) failure_ = std::move(error);
      free_.push_back(std::move(block));
      space_.notify_one();
    }
  }

  std::FILE* file_;
  fs::path path_;
  SignatureCheck* check_;
  std::unique_ptr<std::vector<std::byte>> filling_;  // receiving side only
  // Guards full_, free_ and done_, and the hand-off of failure_ from the worker to the receiver.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<std::unique_ptr<std::vector<std::byte>>> full_;
  std::vector<std::unique_ptr<std::vector<std::byte>>> free_;
  std::optional<std::string> failure_;
  bool done_ = false;
  std::thread worker_;
};

// Receives the body: counts it against the limits and passes it on to the
// writer, one chunk at a time.
class PackageSink final : public http::ResponseSink {
 public:
  PackageSink(const DownloadRequest& request, const DownloadLimits& limits, const ChunkCallback& on_chunk,
              SignatureCheck* check)
      : request_(request), limits_(limits), on_chunk_(on_chunk), check_(check) {}
  PackageSink(const PackageSink&) = delete;
  PackageSink& operator=(const PackageSink&) = delete;
  ~PackageSink() override {
    if (!kept_) discard();
  }

  // Rejects a status outside 200 to 299 before touching the disk, so an error page never becomes a
  // package file. Otherwise it sets up the folder, file and writer that on_chunk relies on.
  Result<Body> on_head(const http::ResponseHead& head) override {
    if (head.status < 200 || head.status > 299)
      return std::unexpected(Error(status_error_text(head.status), Error::Kind::HttpStatus));
    content_length_ = parse_content_length(http::find_header(head.headers, "Content-Length"));
    fs::path root = limits_.temp_root;
    if (root.empty()) {
      std::error_code ec;
      root = fs::temp_directory_path(ec);
      if (ec) return fail("temporary folder: " + ec.message());
    }
    auto folder = make_private_folder(root, request_.folder_prefix + "-download-");
    if (!folder) return std::unexpected(folder.error());
    folder_ = *folder;
    file_path_ = folder_ / "package";
    // NOTE: stdio, not an ofstream: libstdc++ writes large blocks with a
    // two-part writev(), which costs Linux several times the copy of a plain
    // write(). The path goes through the native narrow encoding.
    file_.reset(std::fopen(file_path_.string().c_str(), "wb"));
    if (!file_) return fail(io_error(file_path_, errno));
    writer_ = std::make_unique<BackgroundWriter>(file_.get(), file_path_, check_);
    return Body::read;
  }

  // Both limits are tested with the new chunk included and before it is written; a total exactly
  // equal to a limit passes. received_ grows only after the writer has taken the chunk.
  Result<void> on_chunk(std::span<const std::byte> chunk) override {
    const std::uint64_t next = received_ + chunk.size();
    if (content_length_ && next > *content_length_) {
      return fail("Download exceeded its announced Content-Length of " + std::to_string(*content_length_) + " bytes");
    }
    if (next > limits_.max_bytes) {
      return fail("Download exceeded the size limit of " + std::to_string(limits_.max_bytes) + " bytes");
    }
    if (on_chunk_) on_chunk_(chunk.size(), content_length_);
    if (auto written = writer_->write(chunk); !written) return written;
    received_ = next;
    return {};
  }

  // Drains the writer first, since its thread writes through the same stream.
  Result<void> close_file() {
    if (!file_) return {};
    if (auto drained = writer_->finish(); !drained) return drained;
    const bool flushed = std::fflush(file_.get()) == 0;
    // Saved now because fclose may overwrite errno before the message is built.
    const int err = errno;
    // fclose ends the stream even when it fails, so release() keeps the deleter from closing it
    // twice.
    const bool closed = std::fclose(file_.release()) == 0;
    if (!flushed || !closed) return fail(io_error(file_path_, flushed ? errno : err));
    return {};
  }

  // The order matters: the writer's thread must end before its file closes, and Windows normally
  // refuses to delete an open file. Clearing folder_ makes the repeat call from the destructor
  // harmless.
  void discard() noexcept {
    writer_.reset();
    file_.reset();
    if (!folder_.empty()) {
      std::error_code ec;
      fs::remove_all(folder_, ec);
      folder_.clear();
    }
  }

  void keep() noexcept { kept_ = true; }
  const fs::path& folder() const { return folder_; }
  const fs::path& file_path() const { return file_path_; }
  std::uint64_t received() const { return received_; }

 private:
  const DownloadRequest& request_;
  const DownloadLimits& limits_;
  const ChunkCallback& on_chunk_;
  SignatureCheck* check_;
  std::optional<std::uint64_t> content_length_;
  std::uint64_t received_ = 0;
  fs::path folder_;
  fs::path file_path_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
  std::unique_ptr<BackgroundWriter> writer_;  // declared after file_: stops before the file closes
  bool kept_ = false;
};

}  // namespace

VerifiedPackage::VerifiedPackage(fs::path folder, fs::path file, std::uint64_t size)
    : folder_(std::move(folder)), file_(std::move(file)), size_(size) {}

// exchange leaves the source's folder_ empty for certain, so its destructor removes nothing; a
// plain move promises no particular state.
VerifiedPackage::VerifiedPackage(VerifiedPackage&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(std::move(other.file_)), size_(other.size_) {}

VerifiedPackage& VerifiedPackage::operator=(VerifiedPackage&& other) noexcept {
  if (this != &other) {
    VerifiedPackage gone(std::move(*this));
    folder_ = std::exchange(other.folder_, {});
    file_ = std::move(other.file_);
    size_ = other.size_;
  }
  return *this;
}

VerifiedPackage::~VerifiedPackage() {
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

// Clears folder_, which turns the destructor's removal off; file() and size() keep their values.
fs::path VerifiedPackage::release() noexcept { return std::exchange(folder_, {}); }

Result<std::vector<std::byte>> VerifiedPackage::read_prefix(std::size_t n) const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return fail(io_error(file_, errno));
  // size_ caps the request, so asking for 8 bytes of a 5-byte package reads 5 and is no short
  // read.
  std::vector<std::byte> out(static_cast<size_t>(std::min<std::uint64_t>(n, size_)));
  if (!out.empty() && !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()))) {
    return fail(file_.string() + ": short read");
  }
  return out;
}

Result<std::vector<std::byte>> VerifiedPackage::read_all() const { return read_prefix(static_cast<size_t>(size_)); }

std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view v = *value;
  const bool visible = std::ranges::all_of(v, [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
  if (!visible) return std::nullopt;
  // One plus sign is dropped: "+12" gives 12, while "++12" and "+" are rejected below.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n = 1844674407370955161, digit 5 gives exactly
    // UINT64_MAX, while digit 6 lowers the bound to 1844674407370955160 and is rejected.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

namespace {
constexpr std::string_view kStatusErrorPrefix = "Download request failed with status: ";
}

std::string status_error_text(long status) {
  const auto phrase = http::reason_phrase(status);
  return std::string(kStatusErrorPrefix) + std::to_string(status) + " " +
         std::string(phrase ? *phrase : "<unknown status code>");
}

bool is_download_status_error(const Error& error) { return error.kind == Error::Kind::HttpStatus; }

Result<fs::path> make_private_folder(const fs::path& root, std::string_view prefix) {
  std::error_code ec;
  for (int attempt = 0; attempt < 32; ++attempt) {
    fs::path candidate = root / (std::string(prefix) + random_suffix());
    // A name already taken by a folder returns false without an error, and the loop draws another
    // suffix; a real error, such as a missing root, ends it at once.
    if (fs::create_directory(candidate, ec)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (ec) {
        fs::remove(candidate, ec);
        return fail(candidate.string() + ": " + ec.message());
      }
      return candidate;
    }
    if (ec) return fail(candidate.string() + ": " + ec.message());
  }
  return fail(root.string() + ": could not create a fresh folder");
}

Result<VerifiedPackage> download_package(const DownloadRequest& request, const ChunkCallback& on_chunk,
                                         const FinishCallback& on_finish, const DownloadLimits& limits) {
  http::Headers headers = request.headers;
  if (!http::find_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");

  auto client = http::Client::build(request.client);
  if (!client) return std::unexpected(client.error());

  // Decoding and key checks need no data; their errors still come only after
  // the download, in the order callers have always seen them.
  auto check = SignatureCheck::prepare(request.signature, request.pubkey);

  // check is declared before sink and so destroyed after it, which keeps this pointer valid for
  // the writer's thread. It is null when preparing failed; the download then runs unhashed and
  // ends below with that error.
  PackageSink sink(request, limits, on_chunk, check ? &*check : nullptr);
  auto got = client->get(http::Request{request.url, std::move(headers)}, sink);
  if (got) got = sink.close_file();
  if (!got) {
    sink.discard();
    return std::unexpected(got.error());
  }
  if (on_finish) on_finish();

  auto verified = check ? check->finish() : Result<void>(std::unexpected(check.error()));
  if (!verified) {
    sink.discard();
    return std::unexpected(verified.error());
  }
  sink.keep();
  return VerifiedPackage(sink.folder(), sink.file_path(), sink.received());
}

}  // namespace corvella::update
