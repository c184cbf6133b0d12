// Crash-safe replacement of a file on Windows: a temporary file in the same folder,
// flushed to disk, then moved over the target with write-through.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/files.hpp"
#include "platform/win32/com.hpp"

namespace corvella::platform {
namespace {

// Reads, replaces, creates and deletes files through Win32 handles, reporting failures as Result
// errors whose text usually carries the system error number. That number comes from the thread's
// last error, so a message has to be built before cleanup calls overwrite it. Handles close
// themselves on early returns, but are closed by hand where the file must next be moved or deleted
// by name.
std::string failure(const std::string& what) { return what + " (error " + std::to_string(GetLastError()) + ")"; }

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  win32::OwnedFile file(CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    // A missing file or folder gets its own error kind, so callers can tell absence from a file
    // that exists but cannot be opened.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return std::unexpected(Error("no file " + path.string(), Error::Kind::NotFound));
    SetLastError(error);
    return fail(failure("cannot open " + path.string()));
  }
  // Named pipes and consoles open too; only files on disk are read.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail(path.string() + " is not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return fail(failure("cannot read " + path.string()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(path.string() + " is not a regular file");
  // The size arrives as two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
  const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  // One byte beyond the limit exposes a file that grew after the size check: with max_bytes 10, an
  // eleventh byte read means too large. The buffer is sized by the limit, not by the file.
  std::string out(max_bytes + 1, '\0');
  std::size_t have = 0;
  while (have < out.size()) {
    DWORD got = 0;
    // ReadFile counts in a DWORD, so capping each request at 1 GiB keeps the cast from truncating.
    const DWORD chunk = DWORD(std::min<std::size_t>(out.size() - have, 1u << 30));
    if (!ReadFile(file.get(), out.data() + have, chunk, &got, nullptr))
      return fail(failure("cannot read " + path.string()));
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    have += got;
  }
  if (have > max_bytes) return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  out.resize(have);
  return out;
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  // For target a.json, process 12 and tick 500 this gives a.json.12-500.tmp. CREATE_NEW makes a
  // name clash fail instead of overwriting another writer's file.
  const std::wstring temp = target.wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64()) + L".tmp";
  const std::filesystem::path temp_path(temp);
  win32::OwnedFile file(
      CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(failure("cannot create " + temp_path.string()));
  // The message is taken first, then the handle is closed: it was opened without sharing, so
  // deleting by name would fail while it is open.
  auto abandon = [&](const std::string& what) {
    const std::string error = failure(what);
    file.reset();
    DeleteFileW(temp.c_str());
    return fail(error);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    // Zero bytes written counts as failure, since the loop would otherwise make no progress.
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0)
      return abandon("cannot write " + temp_path.string());
    done += wrote;
  }
  if (!FlushFileBuffers(file.get())) return abandon("cannot flush " + temp_path.string());
  // The unshared handle would block the move.
  file.reset();
  if (!MoveFileExW(temp.c_str(), target.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string error = failure("cannot replace " + target.string());
    DeleteFileW(temp.c_str());
    return fail(error);
  }
  return {};
}

Result<void> create_new_file(const std::filesystem::path& folder, std::string_view name) {
  // Going through u8string makes the name read as UTF-8 rather than in the system's code page.
  const std::filesystem::path target = folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
  // CREATE_NEW fails on any existing entry, a link included, and never creates through
  // one; FILE_FLAG_OPEN_REPARSE_POINT keeps a link planted in between from being followed.
  win32::OwnedFile file(CreateFileW(target.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    return std::unexpected(
        Error(failure("cannot create " + target.string()),
              error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Error::Kind::Exists : Error::Kind::Other));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    file.reset();
    DeleteFileW(target.wstring().c_str());
    return fail(target.string() + " is not a regular file");
  }
  return {};
}

// Returns nothing, so a missing file or a failed deletion goes unreported.
void remove_file(const std::filesystem::path& path) {
  // DeleteFileW removes a link itself, never its target.
  DeleteFileW(path.wstring().c_str());
}

}  // namespace corvella::platform
