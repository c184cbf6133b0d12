// Windows single instance: a named mutex in the log-on's own namespace says a copy runs;
// the first copy's hidden top-level window receives a later launch's hand-over as
// WM_COPYDATA. The same window hears the session end and turns it into a clean exit, and
// takes WM_CLOSE as a request to quit: the installers send it before they replace the
// program's files, and so do the usual application closers. Nothing else closes this
// window, and the default handling would destroy it and leave the copy unreachable.
#include <windows.h>

#include <sddl.h>
#include <shellapi.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/single_instance.hpp"
#include "platform/win32/com.hpp"

namespace corvella::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a launch keeps looking for the hand-over window of a copy that holds the
// mutex: that copy may still be starting.
constexpr auto kReachFor = std::chrono::seconds(15);
// How long a hand-over may take in the running copy before the launch ends anyway.
constexpr UINT kAnswerMs = 30'000;
constexpr DWORD kMaxPayload = 4u << 20;

constexpr DWORD kExStyle = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;  // 0x080800A0

using win32::IllFormed;
using win32::LocalMem;
using win32::narrow;
using win32::OwnedHandle;
using win32::widen;

struct HandOverContext {
  std::uint32_t marker;
  HandOverReceiver receiver;
  SessionEndHandler on_session_end;
  QuitRequestHandler on_quit_request;
};

HandOverContext* context_of(HWND hwnd) {
  return reinterpret_cast<HandOverContext*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK hand_over_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  switch (msg) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_COPYDATA: {
      HandOverContext* ctx = context_of(hwnd);
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      if (!ctx || !data || data->dwData != ctx->marker) return 1;
      // The same bound as the Linux socket: a launch's payload is a folder and arguments.
      if (data->cbData > kMaxPayload) return 1;
      // NOTE: only cbData bytes were copied into this process; the text is read up to
      // its first NUL within them, never past.
      std::string_view bytes(static_cast<const char*>(data->lpData), data->lpData ? data->cbData : 0);
      try {
        if (ctx->receiver) ctx->receiver(std::uint32_t(data->dwData), bytes);
      } catch (...) {
        // Nothing may unwind through the window procedure.
      }
      return 1;
    }
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION: {
      HandOverContext* ctx = context_of(hwnd);
      if (wp && ctx && ctx->on_session_end) {
        try {
          ctx->on_session_end();
        } catch (...) {
        }
      }
      return 0;
    }
    case WM_CLOSE: {
      HandOverContext* ctx = context_of(hwnd);
      if (ctx && ctx->on_quit_request) {
        try {
          ctx->on_quit_request();
        } catch (...) {
        }
      }
      return 0;
    }
    case WM_DESTROY: SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0); return 0;
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

class Win32Guard final : public InstanceGuard {
 public:
  Win32Guard(OwnedHandle mutex, std::unique_ptr<HandOverContext> context)
      : context_(std::move(context)), mutex_(std::move(mutex)) {}
  void set_window(HWND hwnd) { window_.reset(hwnd); }
  ~Win32Guard() override {
    // Released, then closed; then the window goes, and its context after it.
    if (mutex_) ReleaseMutex(mutex_.get());
  }

 private:
  std::unique_ptr<HandOverContext> context_;
  win32::OwnedWindow window_;
  OwnedHandle mutex_;
};

InstanceClaim first_copy(OwnedHandle mutex, const std::wstring& cls, const std::wstring& title, std::uint32_t marker,
                         HandOverReceiver receiver, SessionEndHandler on_session_end,
                         QuitRequestHandler on_quit_request) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;  // 80
  wc.lpfnWndProc = &hand_over_proc;
  wc.hInstance = module;
  wc.lpszClassName = cls.c_str();
  (void)RegisterClassExW(&wc);  // registering an existing class does no harm
  auto context = std::make_unique<HandOverContext>(
      HandOverContext{marker, std::move(receiver), std::move(on_session_end), std::move(on_quit_request)});
  HandOverContext* raw = context.get();
  auto guard = std::make_unique<Win32Guard>(std::move(mutex), std::move(context));
  HWND hwnd = CreateWindowExW(kExStyle, cls.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, module, raw);
  if (hwnd) {
    // Visible without size: FindWindowW finds it, yet it takes no input, never activates
    // and stays out of the taskbar and the task switcher.
    SetWindowLongPtrW(hwnd, GWL_STYLE, LONG_PTR(WS_POPUP | WS_VISIBLE));
    // NOTE: a copy run as administrator would otherwise never hear a normal launch
    // (user-interface privilege isolation drops messages from lower integrity).
    ChangeWindowMessageFilterEx(hwnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    guard->set_window(hwnd);
  }
  InstanceClaim claim;
  claim.role = InstanceClaim::Role::First;
  claim.guard = std::move(guard);
  return claim;
}

// The mutex's security: the log-on's user may wait for it and release it whatever the
// integrity of the copy that made it (an elevated copy's default would shut a normal
// launch out), SYSTEM and administrators keep full access.
std::wstring mutex_security() {
  OwnedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return {};
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::byte> buffer(size);
  if (!size || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  LocalMem<wchar_t> text;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, text.out())) return {};
  // SYNCHRONIZE | MUTEX_MODIFY_STATE for the user; a low mandatory label, so no-write-up
  // does not stop a lower-integrity launch either.
  return L"D:(A;;0x00100001;;;" + std::wstring(text.get()) + L")(A;;GA;;;SY)(A;;GA;;;BA)S:(ML;;NW;;;LW)";
}

// The mutex, with the last error CreateMutexExW left (ERROR_ALREADY_EXISTS...).
OwnedHandle create_mutex(const std::wstring& name) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  LocalMem<void> descriptor;
  const std::wstring sddl = mutex_security();
  if (!sddl.empty() &&
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor.out(), nullptr))
    attributes.lpSecurityDescriptor = descriptor.get();
  OwnedHandle mutex(CreateMutexExW(attributes.lpSecurityDescriptor ? &attributes : nullptr, name.c_str(),
                                   CREATE_MUTEX_INITIAL_OWNER, SYNCHRONIZE | MUTEX_MODIFY_STATE));
  DWORD error = GetLastError();
  descriptor.reset();
  // A system that takes no such descriptor still gets a mutex, with its default security.
  if (!mutex && error != ERROR_ACCESS_DENIED) {
    mutex.reset(CreateMutexExW(nullptr, name.c_str(), CREATE_MUTEX_INITIAL_OWNER, SYNCHRONIZE | MUTEX_MODIFY_STATE));
    error = GetLastError();
  }
  SetLastError(error);
  return mutex;
}

// Tells the user why this launch does nothing: another copy runs with rights this one
// cannot reach (NOTE: only an older copy with the default mutex security, or one the
// system isolates, gets here).
void refuse() {
  MessageBoxW(nullptr,
              L"Corvella is already running with other rights (for example as administrator), and this launch "
              L"cannot reach it.\n\nUse the running copy from its tray icon, or quit it and start Corvella again.",
              L"Corvella", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

}  // namespace

InstanceClaim claim_single_instance(const InstanceNames& names, std::uint32_t marker, std::string_view payload,
                                    HandOverReceiver receiver, SessionEndHandler on_session_end,
                                    QuitRequestHandler on_quit_request) {
  const std::wstring cls = widen(names.window_class), title = widen(names.window_title);
  OwnedHandle mutex = create_mutex(widen(names.mutex));
  const DWORD created = GetLastError();
  // Shut out of a running copy's mutex: that copy runs, and only its window can tell.
  const bool shut_out = !mutex && created == ERROR_ACCESS_DENIED;
  if (!shut_out && created != ERROR_ALREADY_EXISTS)
    return first_copy(std::move(mutex), cls, title, marker, std::move(receiver), std::move(on_session_end),
                      std::move(on_quit_request));

  const auto give_up = Clock::now() + kReachFor;
  for (;;) {
    if (HWND hwnd = FindWindowW(cls.c_str(), title.c_str())) {
      // NOTE: only the process in front may hand the foreground on; this launch is (the
      // user just started it), the running copy is not until this allows it.
      DWORD pid = 0;
      GetWindowThreadProcessId(hwnd, &pid);
      if (pid) AllowSetForegroundWindow(pid);
      COPYDATASTRUCT data{};
      data.dwData = marker;
      data.cbData = DWORD(payload.size());
      data.lpData = const_cast<char*>(payload.data());
      DWORD_PTR result = 0;
      if (SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, kAnswerMs, &result) ||
          GetLastError() == ERROR_TIMEOUT)
        return {InstanceClaim::Role::Forwarded, nullptr};
      // The window went away between finding it and sending: look again.
    }
    // NOTE: the mutex is owned by the running copy. If that copy ended or crashed, the
    // wait hands the mutex (released or abandoned) to this launch, which becomes first.
    const DWORD waited = mutex ? WaitForSingleObject(mutex.get(), 20) : (Sleep(20), WAIT_TIMEOUT);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
      return first_copy(std::move(mutex), cls, title, marker, std::move(receiver), std::move(on_session_end),
                        std::move(on_quit_request));
    // The copy is still starting (mutex made, window not yet), or it cannot be reached.
    if (Clock::now() >= give_up) {
      if (!shut_out) return {InstanceClaim::Role::Unguarded, nullptr};
      // Never a second copy beside one this launch cannot see into: it says so and ends.
      refuse();
      return {InstanceClaim::Role::Forwarded, nullptr};
    }
  }
}

std::string current_directory() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring buffer(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, buffer.data());
  if (got == 0 || got >= n) return {};
  return narrow(std::wstring_view(buffer.c_str(), got), IllFormed::Refuse);
}

std::vector<std::string> process_arguments() {
  int count = 0;
  const LocalMem<LPWSTR> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> out;
  if (!argv) return out;
  for (int i = 0; i < count; ++i) out.push_back(narrow(argv.get()[i]));
  return out;
}

}  // namespace corvella::platform
