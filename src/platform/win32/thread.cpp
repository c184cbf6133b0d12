#include <windows.h>

#include <process.h>

#include <string>

#include "platform/thread.hpp"
#include "platform/win32/com.hpp"

namespace corvella::platform {
namespace {

unsigned __stdcall trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

Result<void> run_on_thread(std::size_t stack_bytes, std::string_view name, const std::function<void()>& fn) {
  // The size reserves address space, as the executable header's stack size does.
  const win32::OwnedHandle handle(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, unsigned(stack_bytes), &trampoline,
                                                                          const_cast<std::function<void()>*>(&fn),
                                                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)));
  if (!handle)
    return fail("unable to create thread with " + std::to_string(stack_bytes >> 20) +
                "MiB stack: " + win32::system_message(GetLastError()));
  // NOTE: SetThreadDescription exists from Windows 10 1607 on; look it up so older
  // systems (and Wine builds without it) still start.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (auto set = reinterpret_cast<SetDescription>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription"))))
    set(handle.get(), win32::widen(name).c_str());
  WaitForSingleObject(handle.get(), INFINITE);
  return {};
}

void make_current_thread_background() {
  // Background mode lowers the thread's CPU, I/O and memory priority together; where the
  // system lacks it, the lowest CPU priority is what is left.
  if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN))
    (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
}

}  // namespace corvella::platform
