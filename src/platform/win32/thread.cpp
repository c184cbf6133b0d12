#include <windows.h>

#include <process.h>

#include <string>

#include "platform/thread.hpp"

namespace corvella::platform {
namespace {

unsigned __stdcall trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

}  // namespace

Result<void> run_on_thread(std::size_t stack_bytes, std::string_view name, const std::function<void()>& fn) {
  // The size reserves address space, as the executable header's stack size does.
  const auto handle = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, unsigned(stack_bytes), &trampoline, const_cast<std::function<void()>*>(&fn),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!handle) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, text,
                   sizeof text, nullptr);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
      message.pop_back();
    return fail("unable to create thread with " + std::to_string(stack_bytes >> 20) + "MiB stack: " + message);
  }
  // NOTE: SetThreadDescription exists from Windows 10 1607 on; look it up so older
  // systems (and Wine builds without it) still start.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (auto set = reinterpret_cast<SetDescription>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription"))))
    set(handle, widen(name).c_str());
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  return {};
}

void make_current_thread_background() {
  // Background mode lowers the thread's CPU, I/O and memory priority together; where the
  // system lacks it, the lowest CPU priority is what is left.
  if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN))
    (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
}

}  // namespace corvella::platform
