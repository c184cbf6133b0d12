// Win32 + WebView2 backend: the message loop, posts to it, the WebView2 environment
// (loaded by name beside the executable), the window registry and the menu bar.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <filesystem>

#include "platform/os.hpp"
#include "platform/win32/backend.hpp"

namespace corvella::platform {

std::unique_ptr<Application> make_application(AppOptions options) {
  return std::make_unique<win32::Win32App>(std::move(options));
}

namespace win32 {
namespace {

constexpr UINT kRunPosts = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
constexpr wchar_t kLoopClass[] = L"CorvellaLoop";
// The global shortcut's id on the loop window (the process has one).
constexpr int kHotKeyId = 1;
// The title of the box that says why the shell cannot start, and where the runtime is.
constexpr wchar_t kStartFailureTitle[] = L"Corvella cannot start";
constexpr char kWebView2DownloadPage[] = "https://developer.microsoft.com/microsoft-edge/webview2/";
// How long WebView2 may take to create its environment and its controller.
constexpr DWORD kWebviewTimeoutMs = 60'000;

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using RuntimeVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
// What the loader answers, when asked for a version or an environment, on a machine
// without a WebView2 runtime.
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

}  // namespace

Win32App::Win32App(AppOptions options) : options_(std::move(options)) {}

Win32App::~Win32App() {
  // Everything that holds WebView2 objects or runs code of ours from the system's
  // callbacks goes before the loader (the last member) is freed.
  tray_.reset();
  windows_.each([](Win32Window& w) { w.shut_down(); });
  windows_.clear();
  environment_.reset();
  if (loop_window_) {
    if (hot_key_) UnregisterHotKey(loop_window_.get(), kHotKeyId);
    SetWindowLongPtrW(loop_window_.get(), GWLP_USERDATA, 0);
    loop_window_.reset();
  }
}

LRESULT CALLBACK Win32App::loop_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  auto* self = reinterpret_cast<Win32App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == kRunPosts) {
    self->drain_posts();
    return 0;
  }
  if (self && msg == kQuit) {
    PostQuitMessage(self->exit_code_);
    return 0;
  }
  if (self && msg == WM_HOTKEY && wp == WPARAM(kHotKeyId)) {
    try {
      if (self->on_hot_key_) self->on_hot_key_();
    } catch (...) {
      // Nothing may unwind through the window procedure.
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int Win32App::run(std::function<void()> on_ready) {
  // Per-monitor DPI awareness comes from the manifest, before any window exists (the
  // single-instance hand-over window is made before this loop).
  // The taskbar groups the windows under the ID the shortcuts carry, also for a copy
  // started by an installer or an update rather than through a shortcut.
  (void)SetCurrentProcessExplicitAppUserModelID(widen(options_.identifier).c_str());
  // WebView2 wants a single-threaded apartment on the thread that owns its windows.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  loop_thread_ = std::this_thread::get_id();
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = &Win32App::loop_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kLoopClass;
  RegisterClassExW(&wc);
  loop_window_.reset(CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr));
  if (!loop_window_) {
    std::fprintf(stderr, "cannot create the event loop's window: %s\n", system_message(GetLastError()).c_str());
    return 1;
  }
  SetWindowLongPtrW(loop_window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  running_ = true;
  post(std::move(on_ready));

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The menu's accelerators, while the window itself (not the webview) has the keys.
    if (accel_table_) {
      HWND root = GetAncestor(msg.hwnd, GA_ROOT);
      const bool ours = windows_.any([root](const Win32Window& w) { return w.hwnd() == root; });
      if (ours && TranslateAcceleratorW(root, accel_table_.get(), &msg)) continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  running_ = false;
  exit_code_ = int(msg.wParam);
  handlers_.run_exit_handlers();
  return exit_code_;
}

Result<void> Win32App::set_global_shortcut(const Accelerator& chord, GlobalShortcutOptions options) {
  if (!loop_window_) return fail("the event loop is not running");
  if (std::exchange(hot_key_, false)) UnregisterHotKey(loop_window_.get(), kHotKeyId);
  const Win32Accelerator keys = win32_accelerator(chord);
  // A held chord is one press, not a stream of them.
  UINT modifiers = MOD_NOREPEAT;
  if (keys.ctrl) modifiers |= MOD_CONTROL;
  if (keys.shift) modifiers |= MOD_SHIFT;
  if (keys.alt) modifiers |= MOD_ALT;
  // The loop window, not the main one: the chord must work while the main window is
  // hidden, and outlive a window that is made again.
  if (!RegisterHotKey(loop_window_.get(), kHotKeyId, modifiers, keys.key)) {
    const DWORD error = GetLastError();
    return fail(error == ERROR_HOTKEY_ALREADY_REGISTERED ? std::string("another program holds this key combination")
                                                         : system_message(error));
  }
  hot_key_ = true;
  on_hot_key_ = std::move(options.on_pressed);
  return {};
}

bool Win32App::pump_until(const std::function<bool()>& done, DWORD timeout_ms) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  const bool was = std::exchange(pumping_, true);
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) break;
    MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(end - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Not ours to take: the outer loop ends with it.
        PostQuitMessage(int(msg.wParam));
        pumping_ = was;
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  pumping_ = was;
  // Posted tasks that arrived meanwhile run from the outer loop.
  if (!posts_.empty() && loop_window_) PostMessageW(loop_window_.get(), kRunPosts, 0, 0);
  return done();
}

void Win32App::drain_posts() {
  if (pumping_) return;  // pump_until wakes the loop again when it ends
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(posts_mutex_);
    batch.swap(posts_);
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (...) {
      // Nothing may unwind through the window procedure.
    }
  }
}

Result<void> Win32App::request_exit(int code) {
  if (!running_ || !loop_window_) return fail("the event loop is not running");
  exit_code_ = code;
  if (!PostMessageW(loop_window_.get(), kQuit, 0, 0)) return fail("the exit request could not be posted");
  return {};
}

void Win32App::cleanup_before_exit() {
  windows_.each([](Win32Window& w) { (void)w.hide(); });
  handlers_.run_exit_handlers();
  // The process ends next (a session ending, a loop that took no exit request): the
  // webviews go now, on the thread that made them, as at the end of a quit.
  if (!on_loop_thread()) return;
  windows_.each([](Win32Window& w) { w.shut_down(); });
  environment_.reset();
}

void Win32App::post(std::function<void()> fn) {
  {
    std::lock_guard lock(posts_mutex_);
    posts_.push_back(std::move(fn));
  }
  // Always queued, never run in place: a post made on the loop thread runs after the
  // current message.
  if (loop_window_) PostMessageW(loop_window_.get(), kRunPosts, 0, 0);
}

Result<HMODULE> Win32App::loader() {
  if (loader_) return loader_.get();
  // NOTE: by full path beside the executable, never through the DLL search order.
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error());
  const auto dll = exe->parent_path() / L"WebView2Loader.dll";
  loader_.reset(LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!loader_) {
    const DWORD error = GetLastError();
    missing_ = Missing::Loader;
    return fail("the WebView2 loader " + narrow(dll.wstring()) + " cannot be loaded: " + system_message(error));
  }
  return loader_.get();
}

std::unexpected<Error> Win32App::runtime_missing() {
  missing_ = Missing::Runtime;
  return fail("the WebView2 runtime is not installed (" + hresult_text(kNoRuntime) + ")");
}

Result<void> Win32App::runtime_installed() {
  if (environment_) return {};
  auto dll = loader();
  if (!dll) return std::unexpected(dll.error());
  auto version = reinterpret_cast<RuntimeVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(*dll, "GetAvailableCoreWebView2BrowserVersionString")));
  // Creating the environment will say.
  if (!version) return {};
  CoTaskMem<wchar_t> found;
  const HRESULT hr = version(nullptr, found.out());
  // The loader says "none" either way, by its version; any other failure is left to the
  // environment's creation to report.
  if (SUCCEEDED(hr) ? bool(found) : hr != kNoRuntime) return {};
  return runtime_missing();
}

Result<ComPtr<ICoreWebView2Environment>> Win32App::environment() {
  if (environment_) return environment_;
  auto dll = loader();
  if (!dll) return std::unexpected(dll.error());
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(*dll, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) return fail("the WebView2 loader has no CreateCoreWebView2EnvironmentWithOptions");

  // The hosted app's cookies and storage live in the local app-data folder under the
  // identifier.
  std::wstring data_folder;
  if (CoTaskMem<wchar_t> local;
      SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, local.out())) && local)
    data_folder = (std::filesystem::path(local.get()) / widen(options_.identifier)).wstring();

  // Shared with the handler: a completion after a timed-out wait must not write to
  // this frame.
  struct Completion {
    bool finished = false;
    HRESULT result = E_PENDING;
    ComPtr<ICoreWebView2Environment> environment;
  };
  auto done = std::make_shared<Completion>();
  auto handler = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::adopt(
      Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>::make(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [done](HRESULT hr, ICoreWebView2Environment* env) {
            done->finished = true;
            done->result = hr;
            if (SUCCEEDED(hr)) done->environment = ComPtr<ICoreWebView2Environment>::retain(env);
            return S_OK;
          }));
  const HRESULT started = create(nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), nullptr, handler.get());
  if (FAILED(started)) done->result = started, done->finished = true;
  if (!done->finished && !pump_until([&] { return done->finished; }, kWebviewTimeoutMs))
    return fail("the WebView2 runtime did not answer");
  const HRESULT result = done->result;
  ComPtr<ICoreWebView2Environment> created = done->environment;
  if (FAILED(result) || !created) {
    if (result == kNoRuntime) return runtime_missing();
    return fail("the WebView2 environment cannot be created (" + hresult_text(result) + ")");
  }
  environment_ = created;
  return environment_;
}

Result<ComPtr<ICoreWebView2Environment>> Win32App::renew_environment(ICoreWebView2Environment* dead) {
  if (environment_.get() == dead) environment_.reset();
  return environment();
}

void Win32App::explain_missing(Missing what) const {
  struct Explanation {
    Missing what;
    std::string_view text;
    const char* page;  // named after the text and opened if the user agrees; none: no question
  };
  static constexpr Explanation kExplanations[] = {
      {Missing::Runtime,
       "Corvella needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
       "Get the Evergreen WebView2 Runtime from Microsoft's download page, install it and start Corvella again:\n",
       kWebView2DownloadPage},
      {Missing::Loader,
       "Corvella's installation is incomplete: WebView2Loader.dll is missing from its folder.\n\n"
       "Install Corvella again to repair it.",
       nullptr},
  };
  for (const auto& e : kExplanations) {
    if (e.what != what) continue;
    std::string text(e.text);
    if (e.page) text += std::string(e.page) + "\n\nOpen the download page now?";
    const UINT buttons = e.page ? MB_YESNO : MB_OK;
    const int answer =
        MessageBoxW(nullptr, widen(text).c_str(), kStartFailureTitle, buttons | MB_ICONERROR | MB_SETFOREGROUND);
    if (e.page && answer == IDYES) (void)open_url(e.page);
  }
}

Result<std::shared_ptr<Window>> Win32App::create_window(WindowOptions options) {
  if (auto free = windows_.check_free(options.label); !free) return std::unexpected(free.error());
  if (auto installed = runtime_installed(); !installed) {
    // NOTE: the start-up then ends with its message on standard error, which a windowed
    // program shows nobody: the user hears of it here, once.
    explain_missing(std::exchange(missing_, Missing::Nothing));
    return std::unexpected(installed.error());
  }
  // The window first, the engine after: the environment starts WebView2's browser process
  // and the controller its page process, which together take longer than everything
  // before them. The window is restored to its saved place before it is first shown, so
  // it never jumps, and it is painted in the loader page's background meanwhile.
  auto window = std::make_shared<Win32Window>(*this, std::move(options));
  if (auto made = window->create_native_window(); !made) return std::unexpected(made.error());
  handlers_.window_created(*window);
  window->present();
  auto env = environment();
  if (!env) {
    window->shut_down();
    explain_missing(std::exchange(missing_, Missing::Nothing));
    return std::unexpected(env.error());
  }
  if (auto built = window->attach_webview(env->get()); !built) {
    window->shut_down();
    return std::unexpected(built.error());
  }
  windows_.add(window);
  if (!menu_.empty()) window->attach_menu(build_menu_bar(menu_));
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> Win32App::window(std::string_view label) { return windows_.find(label); }

Result<void> Win32App::create_tray(TrayOptions options) {
  auto tray = Tray::make(std::move(options));
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

bool Win32App::tray_host_present() const { return tray_ && Tray::present(); }

}  // namespace win32
}  // namespace corvella::platform
