// Crash-safe replacement of a file on Windows: a temporary file in the same folder,
// flushed to disk, then moved over the target with write-through.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/files.hpp"

namespace corvella::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const noexcept {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string failure(const std::string& what) { return what + " (error " + std::to_string(GetLastError()) + ")"; }

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::wstring temp = target.wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64()) + L".tmp";
  const std::filesystem::path temp_path(temp);
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return fail(failure("cannot create " + temp_path.string()));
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
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0)
      return abandon("cannot write " + temp_path.string());
    done += wrote;
  }
  if (!FlushFileBuffers(file.get())) return abandon("cannot flush " + temp_path.string());
  file.reset();
  if (!MoveFileExW(temp.c_str(), target.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string error = failure("cannot replace " + target.string());
    DeleteFileW(temp.c_str());
    return fail(error);
  }
  return {};
}

}  // namespace corvella::platform
