// One frameless Win32 window whose client area is a WebView2 controller, with the
// page-bridge transport, the local origin and the navigation hooks.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/badge.hpp"
#include "platform/downloads.hpp"
#include "platform/files.hpp"
#include "platform/geometry.hpp"
#include "platform/local_origin.hpp"
#include "platform/messenger.hpp"
#include "platform/notifications.hpp"
#include "platform/win32/backend.hpp"
#include "platform/win32/badge.hpp"

extern const unsigned char corvella_messenger_transport_js[];
extern const std::size_t corvella_messenger_transport_js_size;

namespace corvella::platform::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"CorvellaWindow";
constexpr wchar_t kMenuEntryClass[] = L"CorvellaMenuEntry";
constexpr DWORD kWebviewTimeoutMs = 60'000;
constexpr UINT_PTR kWatchTimer = 1;
// The next probe may wait this long for the system's other wake-ups; a page's deadline
// is kept.
constexpr ULONG kProbeToleranceMs = 2'000;
// What a probe runs in the page: nothing, on the page's main thread.
constexpr wchar_t kProbeScript[] = L"0";
// NOTE: WebView2 says nothing when a page prints, and window.print() holds the page's
// thread while the print preview is open, as a dialog does: the page's print tells the
// window when it starts and when it is over (a page that says so falsely only spares
// itself the watch).
constexpr std::string_view kPrintStarted = "corvella.print.start";
constexpr std::string_view kPrintEnded = "corvella.print.end";
std::string print_script() {
  return std::string(R"((function () {
  var print = window.print, webview = window.chrome && window.chrome.webview;
  if (!print || !webview) return;
  var post = webview.postMessage.bind(webview);
  window.print = function () {
    post(')") +
         std::string(kPrintStarted) + R"(');
    try { return print.apply(window, arguments); } finally { post(')" +
         std::string(kPrintEnded) + R"('); }
  };
})();)";
}
#ifdef NDEBUG
constexpr BOOL kDeveloperTools = FALSE;  // release builds
#else
constexpr BOOL kDeveloperTools = TRUE;
#endif
// Frameless to the eye, a captioned, resizable window to the system, so snapping,
// Win+arrows, the taskbar's rules for maximising, the open/close animations and the
// shadow all stay: WM_NCCALCSIZE gives the caption and the top frame to the page, the
// side and bottom frames stay the system's (invisible since Windows 10).
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// NOTE: WS_EX_APPWINDOW puts a captionless window on the taskbar (and makes Wine hand
// it to the window manager as a normal window).
constexpr DWORD kExStyle = WS_EX_APPWINDOW;

// The messenger (platform/js/messenger.js) reaches the shell through WebView2's message
// channel: messenger_transport.js.
std::string_view messenger_transport() {
  return {reinterpret_cast<const char*>(corvella_messenger_transport_js), corvella_messenger_transport_js_size};
}

std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// NOTE: WebView2 runs document-created scripts in every frame; the page scripts belong
// to the top document only.
std::string top_frame_only(std::string_view source) {
  return "if (window.top === window) {\n" + std::string(source) + "\n}";
}

double scale_of(UINT dpi) { return dpi ? dpi / 96.0 : 1.0; }

Monitor monitor_of(HMONITOR m) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(m, &info);
  Monitor out;
  out.name = narrow(info.szDevice);
  out.position = {info.rcMonitor.left, info.rcMonitor.top};
  out.size = {std::uint32_t(info.rcMonitor.right - info.rcMonitor.left),
              std::uint32_t(info.rcMonitor.bottom - info.rcMonitor.top)};
  out.work_area = {info.rcWork.left, info.rcWork.top, std::uint32_t(info.rcWork.right - info.rcWork.left),
                   std::uint32_t(info.rcWork.bottom - info.rcWork.top)};
  // NOTE: GetDpiForMonitor lives in shcore; looked up so the import list stays small.
  using GetDpiFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto get_dpi = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore ? reinterpret_cast<GetDpiFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT x = 96, y = 96;
  if (get_dpi && SUCCEEDED(get_dpi(m, 0, &x, &y))) out.scale_factor = scale_of(x);
  return out;
}

LRESULT CALLBACK window_proc_thunk(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  try {
    return self->window_proc(hwnd, msg, wp, lp);
  } catch (...) {
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

Result<void> ok() { return {}; }

UINT taskbar_button_created() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

// NOTE: the engine writes a download under this name beside its destination and renames
// it at the end.
constexpr std::wstring_view kEngineSuffix = L".crdownload";

// Where a download goes: a new file in the user's download folder, under the page's
// suggested name made safe and unique there, created exclusively (no link in the folder
// is ever followed). Nothing when there is no such folder or free name.
std::optional<std::filesystem::path> download_target(const std::string& suggested) {
  CoTaskMem<wchar_t> raw;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, raw.out());
  const std::filesystem::path folder =
      SUCCEEDED(hr) && raw ? std::filesystem::path(raw.get()) : std::filesystem::path();
  if (folder.empty()) return std::nullopt;
  auto claimed = claim_new_file(folder, suggested, narrow(std::wstring(kEngineSuffix)));
  if (!claimed) return std::nullopt;
  return *claimed;
}

void announce_download(const std::string& identifier, std::string title, std::string body) {
  auto identity = toast_identity(identifier);
  if (!identity) return;
  Toast toast;
  toast.app_name = "Corvella";
  toast.identity = std::move(*identity);
  toast.title = std::move(title);
  toast.body = std::move(body);
  show_toast(std::move(toast));
}

// Our reference to a new handler, dropped once WebView2 holds its own.
template <class I>
ComPtr<I> own(I* handler) {
  return ComPtr<I>::adopt(handler);
}

Result<void> checked(HRESULT hr, std::string_view what) {
  if (SUCCEEDED(hr)) return {};
  return fail(std::string(what) + " failed (" + hresult_text(hr) + ")");
}

// What each kind of ProcessFailed report is. The page's own process (the main frame's)
// ending or hanging, and the browser process ending, are the shell's to recover; a
// frame's process and the helpers (GPU, utility, sandbox...) WebView2 brings back itself.
struct FailedKind {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  ProcessFailure failure;
  const char* process;
};

constexpr FailedKind kFailedKinds[] = {
    {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, ProcessFailure::BrowserExited, "browser"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, ProcessFailure::Crashed, "page"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, ProcessFailure::Unresponsive, "page"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, ProcessFailure::FrameProcessExited, "frame"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, ProcessFailure::OtherProcess, "utility"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED, ProcessFailure::OtherProcess, "sandbox helper"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, ProcessFailure::OtherProcess, "GPU"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED, ProcessFailure::OtherProcess, "plug-in"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED, ProcessFailure::OtherProcess, "plug-in broker"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED, ProcessFailure::OtherProcess, "helper"},
};

// Why the page's process ended, where the runtime says (ICoreWebView2ProcessFailedEventArgs2).
struct FailedReason {
  COREWEBVIEW2_PROCESS_FAILED_REASON reason;
  ProcessFailure failure;
};

constexpr FailedReason kPageExitReasons[] = {
    {COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, ProcessFailure::Crashed},
    {COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY, ProcessFailure::MemoryLimit},
    {COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED, ProcessFailure::Terminated},
    {COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE, ProcessFailure::Unresponsive},
};

const FailedKind* failed_kind(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  for (const auto& k : kFailedKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

}  // namespace

ProcessFailure process_failure_of(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                                  std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason) {
  const FailedKind* k = failed_kind(kind);
  // A kind newer than this build: a helper of the engine's, which it brings back.
  if (!k) return ProcessFailure::OtherProcess;
  if (k->failure == ProcessFailure::Crashed && reason)
    for (const auto& r : kPageExitReasons)
      if (r.reason == *reason) return r.failure;
  return k->failure;
}

Win32Window::Win32Window(Win32App& app, WindowOptions options)
    : app_(app), options_(std::move(options)), zoom_level_(options_.zoom), decorated_(options_.decorations) {}

Win32Window::~Win32Window() { shut_down(); }

void Win32Window::shut_down() {
  // Handlers first, so no event reaches a window half torn down; then the webview, its
  // controller and the environment, each released here rather than whenever the last
  // shared reference to this window goes.
  menu_item_handlers_.clear();
  subscriptions_.clear();
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  environment_.reset();
  if (hwnd_) {
    SetWindowLongPtrW(hwnd(), GWLP_USERDATA, 0);
    menu_entries_.clear();  // children go before their parent takes them along
    hwnd_.reset();
  }
}

UINT Win32Window::dpi() const {
  const UINT d = hwnd_ ? GetDpiForWindow(hwnd()) : 0;
  return d ? d : 96;
}

void Win32Window::present() {
  if (!options_.visible) return;
  ShowWindow(hwnd(), options_.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
  if (options_.focused) (void)set_focus();
  // The first frame now, in the class brush's colour, not when the loop next has time.
  UpdateWindow(hwnd());
}

Result<void> Win32Window::attach_webview(ICoreWebView2Environment* environment) {
  if (auto made = create_webview(environment, options_.url); !made) return made;
  // The window took the focus before there was a webview to hand it to.
  if (GetFocus() == hwnd()) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return ok();
}

Result<void> Win32Window::create_native_window() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const Rgba bg = options_.background.value_or(Rgba{255, 255, 255, 255});
  background_brush_.reset(CreateSolidBrush(RGB(bg.r, bg.g, bg.b)));
  static const bool registered = [instance] {
    WNDCLASSEXW wc{sizeof wc};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &window_proc_thunk;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The executable's icon group (resource 32512) when the build has one.
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(32512));
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return fail("the window class cannot be registered");

  const DWORD style = options_.resizable ? kWindowStyle : kWindowStyle & ~DWORD(WS_THICKFRAME | WS_MAXIMIZEBOX);
  HWND made = CreateWindowExW(kExStyle, kWindowClass, widen(options_.title).c_str(), style, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  // A window the system could not make is gone already; one it made has handed itself
  // over in its first messages (window_proc).
  if (!made) {
    (void)hwnd_.release();
    return fail("the window cannot be created (error " + std::to_string(GetLastError()) + ")");
  }
  if (made != hwnd()) hwnd_.reset(made);
  SetClassLongPtrW(hwnd(), GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(background_brush_.get()));
  // NOTE: Explorer runs at medium integrity; an elevated copy hears it only if it asks to.
  ChangeWindowMessageFilterEx(hwnd(), taskbar_button_created(), MSGFLT_ALLOW, nullptr);

  // Logical size to this monitor's pixels, shrunk to fit its work area (never below the
  // minimum) and centred in it, or put at its top-left corner.
  const double scale = scale_of(dpi());
  const RECT in = frame_insets(style);
  auto outer = [&](LogicalSize inner) {
    return PhysicalSize{std::uint32_t(std::lround(inner.width * scale) + in.left + in.right),
                        std::uint32_t(std::lround(inner.height * scale) + in.top + in.bottom)};
  };
  const Monitor monitor = monitor_of(MonitorFromWindow(hwnd(), MONITOR_DEFAULTTOPRIMARY));
  const PhysicalRect work = monitor.usable_area();
  PhysicalRect place = place_new_window(work, outer(options_.inner_size),
                                        options_.min_inner_size ? outer(*options_.min_inner_size) : PhysicalSize{});
  if (!options_.center) {
    place.x = work.x;
    place.y = work.y;
  }
  SetWindowPos(hwnd(), nullptr, place.x, place.y, int(place.width), int(place.height), SWP_NOZORDER | SWP_NOACTIVATE);

  if (options_.theme == Theme::Dark) {
    // NOTE: DWMWA_USE_IMMERSIVE_DARK_MODE (20); older systems and Wine ignore it.
    using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    if (const OwnedModule dwm(LoadLibraryW(L"dwmapi.dll")); dwm) {
      if (auto set = reinterpret_cast<SetAttributeFn>(
              reinterpret_cast<void*>(GetProcAddress(dwm.get(), "DwmSetWindowAttribute")))) {
        const BOOL on = TRUE;
        set(hwnd(), 20, &on, sizeof on);
      }
    }
  }
  // NOTE: the DWM keeps drawing the shadow and the one-pixel top border of a window
  // whose top frame is gone only with the frame extended into the client area.
  struct Margins {
    int left, right, top, bottom;
  };
  using ExtendFn = HRESULT(WINAPI*)(HWND, const Margins*);
  if (const OwnedModule dwm(LoadLibraryW(L"dwmapi.dll")); dwm)
    if (auto extend = reinterpret_cast<ExtendFn>(
            reinterpret_cast<void*>(GetProcAddress(dwm.get(), "DwmExtendFrameIntoClientArea")))) {
      const Margins margins{0, 0, 1, 0};
      extend(hwnd(), &margins);
    }
  SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return ok();
}

Result<void> Win32Window::create_webview(ICoreWebView2Environment* environment, const std::string& url) {
  environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
  // Shared with the handler: a completion after a timed-out wait must not write to
  // this frame.
  struct Completion {
    bool finished = false;
    HRESULT result = E_PENDING;
    ComPtr<ICoreWebView2Controller> controller;
  };
  auto done = std::make_shared<Completion>();
  auto handler =
      own(Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>::make(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [done](HRESULT hr, ICoreWebView2Controller* c) {
            done->finished = true;
            done->result = hr;
            if (SUCCEEDED(hr)) done->controller = ComPtr<ICoreWebView2Controller>::retain(c);
            return S_OK;
          }));
  const HRESULT started = environment->CreateCoreWebView2Controller(hwnd(), handler.get());
  if (FAILED(started)) return checked(started, "creating the webview");
  if (!done->finished && !app_.pump_until([&] { return done->finished; }, kWebviewTimeoutMs))
    return fail("the WebView2 runtime did not create the webview in time");
  controller_ = done->controller;
  const HRESULT result = done->result;
  if (FAILED(result) || !controller_) return checked(FAILED(result) ? result : E_FAIL, "creating the webview");
  if (auto got = checked(controller_->get_CoreWebView2(view_.out()), "reaching the webview"); !got) return got;
  configure_controller();
  fit_webview();
  controller_->put_IsVisible(TRUE);
  if (options_.unresponsive_limit.count() > 0) {
    // A new view (a new browser process too, after a recreate) owes nothing to the old.
    if (watch_) watch_->restart(PageWatch::Clock::now());
    else watch_.emplace(options_.unresponsive_limit, kQuietSpell, kLongestQuietSpell, PageWatch::Clock::now());
    arm_watch();
  }
  return checked(view_->Navigate(widen(url).c_str()), "loading " + url);
}

void Win32Window::configure_controller() {
  // Before the first page: it opens at the level the user left it at (a controller made
  // again after the browser process ended keeps the level of the one before).
  controller_->put_ZoomFactor(zoom_level_);
  if (options_.background)
    if (auto c2 = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      const auto& bg = *options_.background;
      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{bg.a, bg.r, bg.g, bg.b});
    }
  // The engine is a browser underneath: what an app does not offer is off, as in the
  // Linux shell (developer tools, the browser's own keys, gestures and status bubble).
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(kDeveloperTools);
    // The page's dialogs are the shell's (script_dialog.cpp), so it knows when the page
    // waits on its user.
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    if (!options_.user_agent.empty())
      if (auto s2 = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2))
        s2->put_UserAgent(widen(options_.user_agent).c_str());
    // NOTE: off, the browser's keys (Ctrl+P, Ctrl+F, F5, F12, Alt+Left...) do nothing,
    // while editing keys still reach the page and AcceleratorKeyPressed still hears
    // every key, so the menu's own shortcuts keep working.
    if (auto s3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
      s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    if (auto s6 = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6))
      s6->put_IsSwipeNavigationEnabled(FALSE);
  }

  // Scripts first: WebView2 applies them to every document created after the call, so
  // all of them are in place before the first navigation.
  install_page_scripts();

  const std::wstring filter = widen(local_origin_text() + "/*");
  view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  install_handlers();
}

void Win32Window::install_page_scripts() {
  for (const auto& id : std::exchange(script_ids_, {})) view_->RemoveScriptToExecuteOnDocumentCreated(id.c_str());
  const std::uint64_t generation = ++script_generation_;
  std::vector<std::string> scripts;
  if (options_.on_ipc && options_.ipc_codec)
    scripts.push_back(top_frame_only(
        messenger_script(messenger_transport(), options_.ipc_max_bytes, options_.ipc_too_large, *options_.ipc_codec)));
  if (options_.on_ipc && options_.ipc_codec && options_.unresponsive_limit.count() > 0)
    scripts.push_back(top_frame_only(print_script()));
  for (const auto& s : options_.init_scripts) scripts.push_back(top_frame_only(s.source));
  // In order; each one's identifier comes with its completion.
  const ICoreWebView2* view = view_.get();
  for (const auto& s : scripts)
    view_->AddScriptToExecuteOnDocumentCreated(
        widen(s).c_str(),
        own(Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::make(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [weak = weak_from_this(), view, generation](HRESULT hr, LPCWSTR id) {
                  auto w = weak.lock();
                  if (FAILED(hr) || !id || !w || w->view_.get() != view) return S_OK;
                  if (w->script_generation_ == generation) w->script_ids_.emplace_back(id);
                  else w->view_->RemoveScriptToExecuteOnDocumentCreated(id);  // replaced meanwhile
                  return S_OK;
                }))
            .get());
}

// --- engine process failures ----------------------------------------------------------

void Win32Window::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return;
  std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason;
  if (auto more = ComPtr<ICoreWebView2ProcessFailedEventArgs>::retain(args).query<ICoreWebView2ProcessFailedEventArgs2>(
          IID_ICoreWebView2ProcessFailedEventArgs2)) {
    COREWEBVIEW2_PROCESS_FAILED_REASON r{};
    if (SUCCEEDED(more->get_Reason(&r))) reason = r;
  }
  const FailedKind* k = failed_kind(kind);
  std::fprintf(stderr, "the engine's %s process failed (kind %d, reason %d)\n", k ? k->process : "unknown", int(kind),
               reason ? int(*reason) : -1);
  const ProcessFailure failure = process_failure_of(kind, reason);
  // NOTE: WebView2 says a page does not answer again every few seconds while it stays so,
  // and nothing once it answers: a page busy for a moment is not hung.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE &&
      !hang_reports_.report(HangReports::Clock::now()))
    return;
  recover(failure);
}

void Win32Window::forget_dead_page() {
  load_.page_gone();
  hang_reports_.alive();
  if (!watch_) return;
  watch_->restart(PageWatch::Clock::now());
  arm_watch();
}

void Win32Window::arm_watch() {
  if (!watch_ || !hwnd_) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(watch_->due() - PageWatch::Clock::now()).count();
  const auto ms = UINT(std::clamp<std::chrono::milliseconds::rep>(wait, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  // The same timer again replaces the one set before.
  SetCoalescableTimer(hwnd(), kWatchTimer, ms, nullptr,
                      watch_->awaiting_answer() ? TIMERV_NO_COALESCING : kProbeToleranceMs);
}

// The host sees no click or scroll that goes to the page: the keys WebView2 reports and
// the window being activated stand for the user at the page.
void Win32Window::user_at_page() {
  if (watch_ && watch_->touched()) arm_watch();
}

// NOTE: WebView2 says a page does not answer only when it leaves input unanswered; a page
// nobody touches could hang unseen. The probe is a script for the page's main thread that
// does nothing: a hung thread never runs it, so its completion never comes.
void Win32Window::look_at_page() {
  // No view, or one being made again: the new view starts the watch afresh.
  if (!watch_ || !view_ || view_closed_ || recreating_) return;
  switch (watch_->look(PageWatch::Clock::now(), load_.loading())) {
    case PageWatch::Action::Wait: break;
    case PageWatch::Action::End:
      // The same as WebView2's own reports of a hang adding up: the shell decides.
      recover(ProcessFailure::Unresponsive);
      break;
    case PageWatch::Action::Probe: {
      const ICoreWebView2* view = view_.get();
      view_->ExecuteScript(kProbeScript,
                           own(Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>::make(
                                   IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                   [weak = weak_from_this(), view, serial = watch_->probe()](HRESULT, LPCWSTR) {
                                     // Any answer, an error included, is a sign of life.
                                     auto w = weak.lock();
                                     if (!w || !w->watch_ || w->view_.get() != view) return S_OK;
                                     w->watch_->answered(serial, PageWatch::Clock::now());
                                     w->arm_watch();
                                     return S_OK;
                                   }))
                               .get());
      break;
    }
  }
  arm_watch();
}

void Win32Window::recover(ProcessFailure failure) {
  if (!options_.on_process_failed) return;
  Recovery recovery;
  try {
    recovery = options_.on_process_failed(failure);
  } catch (...) {
    return;
  }
  if (recovery.action == Recovery::Action::Ignore) return;
  forget_dead_page();
  if (recovery.init_scripts) options_.init_scripts = std::move(*recovery.init_scripts);
  if (recovery.action == Recovery::Action::Recreate) {
    // The closed view is still dispatching this event: it is let go from the loop.
    view_closed_ = true;
    recreate_url_ = std::move(recovery.url);
    app_.post([weak = weak_from_this()] {
      auto w = weak.lock();
      if (!w || !w->view_closed_) return;
      if (auto made = w->recreate_webview(w->recreate_url_); !made)
        std::fprintf(stderr, "the webview cannot be made again: %s\n", made.error().message.c_str());
    });
    return;
  }
  if (view_closed_ || recreating_) {
    recreate_url_ = std::move(recovery.url);  // the new view's scripts are the options' already
    return;
  }
  if (!view_) return;
  if (recovery.init_scripts) install_page_scripts();
  view_->Navigate(widen(recovery.url).c_str());
}

void Win32Window::release_webview() {
  menu_item_handlers_.clear();
  subscriptions_.clear();
  if (controller_) controller_->Close();
  view_closed_ = false;
  script_ids_.clear();
  view_.reset();
  controller_.reset();
  environment_.reset();
}

Result<void> Win32Window::recreate_webview(std::string url) {
  if (!hwnd_) return fail("the window is gone");
  ICoreWebView2Environment* dead = environment_.get();
  release_webview();
  recreate_url_ = url;
  recreating_ = true;
  auto environment = app_.renew_environment(dead);
  Result<void> made = environment ? create_webview(environment->get(), url) : std::unexpected(environment.error());
  recreating_ = false;
  if (!made) {
    // Nothing half made stays: the next load tries again from the start.
    release_webview();
    return made;
  }
  // A load asked for while the engine started (the window's messages run meanwhile).
  if (recreate_url_ != url) view_->Navigate(widen(recreate_url_).c_str());
  if (GetFocus() == hwnd()) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return ok();
}

void Win32Window::install_handlers() {
  auto self = this;  // the handlers are removed in shut_down, before the window goes

  subscribe(view_.get(), &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
            IID_ICoreWebView2NavigationStartingEventHandler,
            [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              const std::string url = read_string([&](LPWSTR* s) { return args->get_Uri(s); });
              BOOL redirected = FALSE;
              args->get_IsRedirected(&redirected);
              if (!self->decide_top_navigation(url, redirected)) args->put_Cancel(TRUE);
              return S_OK;
            });
  subscribe(view_.get(), &ICoreWebView2::add_FrameNavigationStarting, &ICoreWebView2::remove_FrameNavigationStarting,
            IID_ICoreWebView2NavigationStartingEventHandler,
            [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              const std::string url = read_string([&](LPWSTR* s) { return args->get_Uri(s); });
              if (self->load_.decide({url, NavigatingFrame::Frame}).verdict != NavigationVerdict::Go)
                args->put_Cancel(TRUE);
              return S_OK;
            });
  subscribe(view_.get(), &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [self](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              // Never a second window: the hook decides where the URL goes.
              args->put_Handled(TRUE);
              const std::string url = read_string([&](LPWSTR* s) { return args->get_Uri(s); });
              if (self->options_.on_new_window && !url.empty()) {
                try {
                  self->options_.on_new_window(url);
                } catch (...) {
                }
              }
              return S_OK;
            });
  subscribe(view_.get(), &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
            IID_ICoreWebView2ContentLoadingEventHandler,
            [self](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) {
              self->hang_reports_.alive();
              if (self->watch_) self->watch_->alive(PageWatch::Clock::now());
              // NOTE: once the page's process has ended, WebView2 shows an error page of its
              // own until the shell's load replaces it: no page of the window's.
              BOOL error_page = FALSE;
              if (args) args->get_IsErrorPage(&error_page);
              self->load_.committed(read_string([&](LPWSTR* s) { return sender->get_Source(s); }), !error_page);
              return S_OK;
            });
  subscribe(view_.get(), &ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [self](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
              BOOL success = TRUE;
              args->get_IsSuccess(&success);
              const std::string url = read_string([&](LPWSTR* s) { return sender->get_Source(s); });
              if (success) {
                self->load_.finished(url);
                if (self->watch_) self->watch_->alive(PageWatch::Clock::now());
                return S_OK;
              }
              COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
              args->get_WebErrorStatus(&status);
              // Cancelled loads are the shell's own doing (handed out) or replaced. WebView2
              // names a failure by its number only.
              const auto ending = self->load_.failed(
                  {url, status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, "", int(status)});
              if (ending.instead) sender->Navigate(widen(*ending.instead).c_str());
              return S_OK;
            });
  subscribe(view_.get(), &ICoreWebView2::add_ScriptDialogOpening, &ICoreWebView2::remove_ScriptDialogOpening,
            IID_ICoreWebView2ScriptDialogOpeningEventHandler,
            [self](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
              self->on_script_dialog(args);
              return S_OK;
            });
  subscribe(view_.get(), &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
            IID_ICoreWebView2ProcessFailedEventHandler,
            [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              self->on_process_failed(args);
              return S_OK;
            });
  if (options_.on_ipc && options_.ipc_codec)
    subscribe(view_.get(), &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
              IID_ICoreWebView2WebMessageReceivedEventHandler,
              [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                self->on_web_message(args);
                return S_OK;
              });
  subscribe(view_.get(), &ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              self->on_resource_request(args);
              return S_OK;
            });
  subscribe(controller_.get(), &ICoreWebView2Controller::add_AcceleratorKeyPressed,
            &ICoreWebView2Controller::remove_AcceleratorKeyPressed, IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            [self](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
              COREWEBVIEW2_KEY_EVENT_KIND kind{};
              args->get_KeyEventKind(&kind);
              UINT key = 0;
              args->get_VirtualKey(&key);
              // A key the page is handed is the user at the page: the watch's spell is short again.
              if (kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) self->user_at_page();
              // The zoom keys and the menu's shortcuts work while the page has the keyboard.
              if (kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
                  (self->run_zoom_key(key) || self->app_.run_accelerator(key)))
                args->put_Handled(TRUE);
              return S_OK;
            });
  subscribe(controller_.get(), &ICoreWebView2Controller::add_ZoomFactorChanged,
            &ICoreWebView2Controller::remove_ZoomFactorChanged, IID_ICoreWebView2ZoomFactorChangedEventHandler,
            [self](ICoreWebView2Controller* controller, IUnknown*) {
              // The engine's own zoom (Ctrl+wheel, pinch) is one step that way on the shell's
              // levels, kept like a shortcut's; the shell's own change is already known.
              double factor = self->zoom_level_;
              controller->get_ZoomFactor(&factor);
              if (std::abs(factor - self->zoom_level_) >= 0.005)
                self->run_zoom_hook(factor > self->zoom_level_ ? ZoomCommand::In : ZoomCommand::Out);
              return S_OK;
            });
  subscribe(view_.get(), &ICoreWebView2::add_PermissionRequested, &ICoreWebView2::remove_PermissionRequested,
            IID_ICoreWebView2PermissionRequestedEventHandler,
            [self](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
              self->on_permission_requested(args);
              return S_OK;
            });
  subscribe(view_.get(), &ICoreWebView2::add_ContainsFullScreenElementChanged,
            &ICoreWebView2::remove_ContainsFullScreenElementChanged,
            IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler, [self](ICoreWebView2* sender, IUnknown*) {
              // A page's element in full screen (a video, a presentation) is the window's.
              BOOL full = FALSE;
              if (SUCCEEDED(sender->get_ContainsFullScreenElement(&full))) (void)self->set_fullscreen(full);
              return S_OK;
            });
  if (auto view4 = view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4))
    subscribe(view4.get(), &ICoreWebView2_4::add_DownloadStarting, &ICoreWebView2_4::remove_DownloadStarting,
              IID_ICoreWebView2DownloadStartingEventHandler,
              [self](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                self->on_download_starting(args);
                return S_OK;
              });
  if (auto view11 = view_.query<ICoreWebView2_11>(IID_ICoreWebView2_11))
    subscribe(view11.get(), &ICoreWebView2_11::add_ContextMenuRequested, &ICoreWebView2_11::remove_ContextMenuRequested,
              IID_ICoreWebView2ContextMenuRequestedEventHandler,
              [self](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                self->on_context_menu(args);
                return S_OK;
              });
}

void Win32Window::on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
  // The shell answers, never a prompt of the engine's. Pages notify through the shell's
  // own notification service (their Notification is the shell's, checked by the
  // bridge), so the engine's own notifications are refused like every other kind:
  // camera, microphone, location, clipboard, MIDI, sensors...
  args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
}

void Win32Window::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  // No flyout of the engine's: the file goes to the user's download folder under a name
  // of the shell's making, and a notification says where it went (as on Linux).
  args->put_Handled(TRUE);
  const std::filesystem::path suggested(widen(read_string([&](LPWSTR* s) { return args->get_ResultFilePath(s); })));
  auto target = download_target(narrow(suggested.filename().wstring()));
  if (!target) {
    args->put_Cancel(TRUE);
    return;
  }
  args->put_ResultFilePath(target->c_str());
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (FAILED(args->get_DownloadOperation(operation.out())) || !operation) return;
  // Its handler goes at its end, or with the window's others if the window goes first.
  auto subscription = std::make_shared<Subscriptions::Id>(0);
  const std::string identifier = app_.options().identifier;
  auto life = std::make_shared<DownloadLife>();
  life->set_destination(*target);
  *subscription = subscribe(
      operation.get(), &ICoreWebView2DownloadOperation::add_StateChanged,
      &ICoreWebView2DownloadOperation::remove_StateChanged, IID_ICoreWebView2StateChangedEventHandler,
      [weak = weak_from_this(), subscription, identifier, life](ICoreWebView2DownloadOperation* op, IUnknown*) {
        COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
        op->get_State(&state);
        if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
        if (auto w = weak.lock()) w->subscriptions_.remove(*subscription);
        COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
        op->get_InterruptReason(&reason);
        // One end, said once and truthfully; a cancel by the user is silent.
        // clang-format off
        const auto notice = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ? life->finished()
                            : reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED
                                ? life->cancelled()
                                : life->failed({});
        // clang-format on
        if (notice) announce_download(identifier, notice->title, notice->body);
        if (life->leaves_partial_file()) {
          remove_file(life->destination());
          remove_file(life->destination().wstring() + std::wstring(kEngineSuffix));
        }
        return S_OK;
      });
}

bool Win32Window::decide_top_navigation(const std::string& url, bool redirected) {
  const NavigationDecision decision = load_.decide({url, NavigatingFrame::Top, redirected});
  if (decision.refused_redirect) {
    // NOTE: WebView2 ends a navigation cancelled here as cancelled, never as failed: the
    // refusal itself ends the load. Its error view waits for the loop, after this event.
    if (auto instead = load_.refuse_now().instead) {
      app_.post([self = weak_from_this(), target = widen(*instead)] {
        if (auto w = self.lock(); w && w->view_ && !w->view_closed_) w->view_->Navigate(target.c_str());
      });
    }
    return false;
  }
  if (decision.verdict != NavigationVerdict::Go) return false;
  if (redirected) load_.redirected(url);
  else load_.started(url);
  return true;
}

void Win32Window::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  hang_reports_.alive();  // a page that sends answers
  // The sender is the document WebView2 names, never the view's current address.
  const std::string source = read_string([&](LPWSTR* s) { return args->get_Source(s); });
  std::string body = read_string([&](LPWSTR* s) { return args->TryGetWebMessageAsString(s); });
  if (watch_ && (body == kPrintStarted || body == kPrintEnded)) {
    if (body == kPrintStarted) watch_->dialog_opened(PageWatch::Clock::now());
    else watch_->dialog_closed(PageWatch::Clock::now());
    arm_watch();
    return;
  }
  // The messenger numbers its messages; anything else is read as it is.
  const MessengerCodec* codec = options_.ipc_codec;
  const std::string seq = codec->take_sequence(body);
  IpcMessage message;
  message.text = source + "\n" + body;
  message.window_label = options_.label;
  message.webview_label = options_.label;
  const std::uint64_t document = load_.document();
  auto weak = weak_from_this();
  Win32App* app = &app_;
  auto answer = [weak, document](const std::string& frame) {
    auto w = weak.lock();
    if (!w || frame.empty() || w->load_.document() != document) return;
    w->post_json(frame);
  };
  IpcReplySink sink = [app, answer, codec, seq](std::string text) {
    if (app->on_loop_thread()) answer(codec->reply(seq, text));
    else app->post([answer, frame = codec->reply(seq, text)] { answer(frame); });
  };
  try {
    options_.on_ipc(std::move(message), std::move(sink));
  } catch (...) {
    answer(codec->failed(seq));
  }
}

void Win32Window::post_json(const std::string& json) {
  if (view_ && !view_closed_) view_->PostWebMessageAsJson(widen(json).c_str());
}

void Win32Window::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.out())) || !request) return;
  const std::string uri = read_string([&](LPWSTR* s) { return request->get_Uri(s); });
  const std::string origin = local_origin_text();
  // The filter's wildcard also matches a longer host ("…localhost.example/"); only the
  // origin itself is served.
  if (!uri.starts_with(origin + "/")) return;
  const AssetResponse answer = answer_asset(app_.options().assets, uri.substr(origin.size()));
  ComPtr<IStream> stream = ComPtr<IStream>::adopt(SHCreateMemStream(answer.body.data(), UINT(answer.body.size())));
  const std::wstring headers = L"Content-Type: " + widen(answer.mime_type);
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment_->CreateWebResourceResponse(stream.get(), answer.status, widen(answer.reason).c_str(),
                                                        headers.c_str(), response.out())))
    args->put_Response(response.get());
}

void Win32Window::emit(WindowEvent& event) { app_.dispatch_window_event(*this, event); }

RECT Win32Window::frame_insets(DWORD style) const {
  RECT r{};
  AdjustWindowRectExForDpi(&r, style, FALSE, kExStyle, dpi());
  RECT in{-r.left, -r.top, r.right, r.bottom};
  if (!decorated_) in.top = 0;  // see calc_size
  if (!menu_entries_.empty()) in.top += GetSystemMetricsForDpi(SM_CYCAPTION, dpi());
  return in;
}

int Win32Window::strip_height() const {
  if (menu_entries_.empty() || fullscreen_) return 0;
  return GetSystemMetricsForDpi(SM_CYCAPTION, dpi());
}

int Win32Window::top_resize_band() const {
  if (decorated_ || fullscreen_ || IsZoomed(hwnd()) || !options_.resizable) return 0;
  return GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi()) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi()) / 2;
}

LRESULT Win32Window::calc_size(LPARAM lp) {
  auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
  if (fullscreen_) return 0;  // the whole window is the page's
  const RECT window = p->rgrc[0];
  DefWindowProcW(hwnd(), WM_NCCALCSIZE, TRUE, lp);  // frame and caption off, as for any window
  if (IsZoomed(hwnd())) {
    // NOTE: a maximised window overhangs the work area by its frame on every side; the
    // page gets the work area, so the taskbar stays uncovered and nothing is cut off.
    MONITORINFO info{sizeof info};
    GetMonitorInfoW(MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST), &info);
    IntersectRect(&p->rgrc[0], &window, &info.rcWork);
  } else {
    p->rgrc[0].top = window.top;  // the caption and top frame are the page's
  }
  return 0;
}

void Win32Window::fit_webview() {
  layout_menu();
  if (!controller_ || view_closed_) return;
  RECT r{};
  GetClientRect(hwnd(), &r);
  // The page fills the client area below the menu strip: no band of background.
  r.top = std::min(r.bottom, r.top + LONG(strip_height()));
  controller_->put_Bounds(r);
}

LRESULT Win32Window::hit_test(LPARAM lp) {
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  RECT client{};
  GetClientRect(hwnd(), &client);
  MapWindowPoints(hwnd(), nullptr, reinterpret_cast<POINT*>(&client), 2);
  // The side and bottom frames answer as the system has them. NOTE: not the caption
  // zone: some DefWindowProcs find caption buttons there by the style alone.
  if (decorated_ || fullscreen_ || !PtInRect(&client, p)) return DefWindowProcW(hwnd(), WM_NCHITTEST, 0, lp);
  RECT w{};
  GetWindowRect(hwnd(), &w);
  if (const int band = top_resize_band(); band > 0 && p.y < w.top + band) {
    const int corner = GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi()) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi());
    if (p.x < w.left + corner) return HTTOPLEFT;
    if (p.x >= w.right - corner) return HTTOPRIGHT;
    return HTTOP;
  }
  // The strip's free part moves the window (the entries answer for themselves).
  ScreenToClient(hwnd(), &p);
  if (p.y >= 0 && p.y < strip_height()) return HTCAPTION;
  return HTCLIENT;
}

LRESULT Win32Window::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages come while CreateWindowExW still runs, before it has returned the handle.
  if (!hwnd_) hwnd_.reset(hwnd);
  if (msg == taskbar_button_created()) {
    // Explorer made the button again (it restarted): the overlay went with the old one.
    if (badge_count_) (void)set_badge_count(badge_count_);
    return 0;
  }
  switch (msg) {
    case WM_CLOSE: {
      CloseRequest request;
      WindowEvent event{WindowEvent::Kind::CloseRequested, &request};
      emit(event);
      // The handlers decided what closing means; the window is only hidden or kept.
      if (!request.cancelled) ShowWindow(hwnd, SW_HIDE);
      return 0;
    }
    case WM_NCCALCSIZE:
      if (wp && !decorated_) return calc_size(lp);
      break;
    case WM_NCHITTEST: return hit_test(lp);
    case WM_GETMINMAXINFO: {
      if (options_.min_inner_size) {
        const double scale = scale_of(dpi());
        const RECT in = frame_insets(DWORD(GetWindowLongW(hwnd, GWL_STYLE)));
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize = {LONG(std::lround(options_.min_inner_size->width * scale)) + in.left + in.right,
                                LONG(std::lround(options_.min_inner_size->height * scale)) + in.top + in.bottom};
      }
      return 0;
    }
    case WM_SIZE: {
      fit_webview();
      if (wp != SIZE_MINIMIZED) {
        WindowEvent resized{WindowEvent::Kind::Resized};
        resized.size = {LOWORD(lp), HIWORD(lp)};
        emit(resized);
      }
      return 0;
    }
    case WM_MOVE: {
      if (controller_ && !view_closed_) controller_->NotifyParentWindowPositionChanged();
      RECT r{};
      GetWindowRect(hwnd, &r);
      WindowEvent moved{WindowEvent::Kind::Moved};
      moved.position = {r.left, r.top};
      emit(moved);
      return 0;
    }
    case WM_ACTIVATE: {
      WindowEvent ev{LOWORD(wp) == WA_INACTIVE ? WindowEvent::Kind::Unfocused : WindowEvent::Kind::Focused};
      if (LOWORD(wp) != WA_INACTIVE) user_at_page();
      emit(ev);
      break;
    }
    case WM_SETFOCUS:
      if (controller_ && !view_closed_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      WindowEvent ev{WindowEvent::Kind::ScaleFactorChanged};
      emit(ev);
      return 0;
    }
    case WM_TIMER:
      if (wp != kWatchTimer) break;
      KillTimer(hwnd, kWatchTimer);  // the look sets the next one
      look_at_page();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wp) == 0 || HIWORD(wp) == 1) {  // a menu entry or an accelerator
        app_.run_menu_command(LOWORD(wp));
        return 0;
      }
      break;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void Win32Window::attach_menu(HMENU menu) {
  if (!menu) return;
  static const bool registered = [] {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = &Win32Window::menu_entry_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kMenuEntryClass;
    return RegisterClassExW(&wc) != 0;
  }();
  const bool had_strip = !menu_entries_.empty();
  menu_entries_.clear();
  menu_bar_.reset(menu);
  if (!registered) return;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t label[64] = {};
    GetMenuStringW(menu, UINT(i), label, int(std::size(label)), MF_BYPOSITION);
    // Named by its label and numbered by its place, as a menu bar's item would be.
    if (HWND entry = CreateWindowExW(0, kMenuEntryClass, label, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd(),
                                     reinterpret_cast<HMENU>(INT_PTR(i)), GetModuleHandleW(nullptr), this))
      menu_entries_.emplace_back(entry);
  }
  // The page keeps its size: the window grows by the strip, as far as the work area it
  // was fitted to allows (then it moves up, then the page gives way).
  if (!had_strip && !menu_entries_.empty() && !IsZoomed(hwnd()) && !fullscreen_) {
    RECT r{};
    GetWindowRect(hwnd(), &r);
    const RECT in = frame_insets(DWORD(GetWindowLongW(hwnd(), GWL_STYLE)));
    const std::uint32_t min_height =
        options_.min_inner_size
            ? std::uint32_t(std::lround(options_.min_inner_size->height * scale_of(dpi())) + in.top + in.bottom)
            : 0;
    const PhysicalRect grown =
        grow_down_within(monitor_of(MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONEAREST)).usable_area(),
                         PhysicalRect{r.left, r.top, std::uint32_t(r.right - r.left), std::uint32_t(r.bottom - r.top)},
                         std::uint32_t(strip_height()), min_height);
    SetWindowPos(hwnd(), nullptr, grown.x, grown.y, int(grown.width), int(grown.height), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  fit_webview();
}

void Win32Window::layout_menu() {
  if (menu_entries_.empty()) return;
  const int height = strip_height();
  if (menu_font_dpi_ != dpi()) {
    NONCLIENTMETRICSW metrics{sizeof metrics};
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi()))
      menu_font_.reset(CreateFontIndirectW(&metrics.lfMenuFont));
    menu_font_dpi_ = dpi();
  }
  HDC dc = GetDC(hwnd());
  HGDIOBJ old = SelectObject(dc, menu_font_ ? HGDIOBJ(menu_font_.get()) : GetStockObject(DEFAULT_GUI_FONT));
  const int pad = MulDiv(10, int(dpi()), 96);
  int x = MulDiv(4, int(dpi()), 96);
  for (const OwnedWindow& owned : menu_entries_) {
    HWND entry = owned.get();
    wchar_t label[64] = {};
    GetWindowTextW(entry, label, int(std::size(label)));
    RECT text{};
    DrawTextW(dc, label, -1, &text, DT_SINGLELINE | DT_CALCRECT | DT_HIDEPREFIX);
    const int width = (text.right - text.left) + 2 * pad;
    SetWindowPos(entry, nullptr, x, 0, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE | (height ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    x += width;
  }
  SelectObject(dc, old);
  ReleaseDC(hwnd(), dc);
}

void Win32Window::open_menu(int index) {
  HMENU popup = menu_bar_ ? GetSubMenu(menu_bar_.get(), index) : nullptr;
  if (!popup || index < 0 || index >= int(menu_entries_.size())) return;
  RECT r{};
  GetWindowRect(menu_entries_[std::size_t(index)].get(), &r);
  hot_entry_ = index;
  InvalidateRect(menu_entries_[std::size_t(index)].get(), nullptr, FALSE);
  TPMPARAMS keep_clear{sizeof keep_clear, r};
  // Modal until an entry is chosen or the menu is dismissed; the choice comes to this
  // window as WM_COMMAND, like a menu bar's.
  TrackPopupMenuEx(popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON | TPM_VERTICAL, r.left, r.bottom, hwnd(),
                   &keep_clear);
  hot_entry_ = -1;
  InvalidateRect(menu_entries_[std::size_t(index)].get(), nullptr, FALSE);
}

void Win32Window::paint_menu_entry(HWND entry) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(entry, &ps);
  RECT r{};
  GetClientRect(entry, &r);
  const int index = int(GetWindowLongPtrW(entry, GWLP_ID));
  const bool hot = index == hot_entry_;
  // The loader page's strip colours: rgba(255,255,255,.08) over the background when hot.
  const Rgba bg = options_.background.value_or(Rgba{13, 18, 32, 255});
  const auto blend = [hot](std::uint8_t c) { return BYTE(hot ? c + (255 - c) * 8 / 100 : c); };
  OwnedBrush brush(CreateSolidBrush(RGB(blend(bg.r), blend(bg.g), blend(bg.b))));
  FillRect(dc, &r, brush.get());
  wchar_t label[64] = {};
  GetWindowTextW(entry, label, int(std::size(label)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, hot ? RGB(0xe5, 0xe9, 0xf0) : RGB(0x9a, 0xa4, 0xb8));
  HGDIOBJ old = SelectObject(dc, menu_font_ ? HGDIOBJ(menu_font_.get()) : GetStockObject(DEFAULT_GUI_FONT));
  DrawTextW(dc, label, -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_HIDEPREFIX);
  SelectObject(dc, old);
  EndPaint(entry, &ps);
}

LRESULT CALLBACK Win32Window::menu_entry_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == WM_NCCREATE)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lp)->lpCreateParams));
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || !self->hwnd_) return DefWindowProcW(hwnd, msg, wp, lp);
  const int index = int(GetWindowLongPtrW(hwnd, GWLP_ID));
  try {
    switch (msg) {
      case WM_NCHITTEST: {
        // The window's top resize band runs over the entries too.
        RECT w{};
        GetWindowRect(self->hwnd(), &w);
        if (GET_Y_LPARAM(lp) < w.top + self->top_resize_band()) return HTTRANSPARENT;
        return HTCLIENT;
      }
      case WM_PAINT: self->paint_menu_entry(hwnd); return 0;
      case WM_MOUSEMOVE:
        if (self->hot_entry_ != index) {
          self->hot_entry_ = index;
          InvalidateRect(hwnd, nullptr, FALSE);
          TRACKMOUSEEVENT leave{sizeof leave, TME_LEAVE, hwnd, 0};
          TrackMouseEvent(&leave);
        }
        return 0;
      case WM_MOUSELEAVE:
        if (self->hot_entry_ == index) self->hot_entry_ = -1;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
      case WM_LBUTTONDOWN: self->open_menu(index); return 0;
      default: break;
    }
  } catch (...) {
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// --- requests -------------------------------------------------------------------------

Result<void> Win32Window::show() {
  ShowWindow(hwnd(), SW_SHOW);
  return ok();
}
Result<void> Win32Window::hide() {
  ShowWindow(hwnd(), SW_HIDE);
  return ok();
}
Result<void> Win32Window::minimize() {
  ShowWindow(hwnd(), SW_MINIMIZE);
  return ok();
}
Result<void> Win32Window::unminimize() {
  if (IsIconic(hwnd())) ShowWindow(hwnd(), SW_RESTORE);
  return ok();
}
Result<void> Win32Window::maximize() {
  ShowWindow(hwnd(), SW_MAXIMIZE);
  return ok();
}
Result<void> Win32Window::unmaximize() {
  if (IsZoomed(hwnd())) ShowWindow(hwnd(), SW_RESTORE);
  return ok();
}
Result<void> Win32Window::toggle_maximize() { return IsZoomed(hwnd()) ? unmaximize() : maximize(); }
Result<void> Win32Window::set_focus() {
  if (!IsWindowVisible(hwnd())) return fail("window is not visible");
  // NOTE: a background process may not take the foreground; a tray click or a second
  // launch's hand-over is the user's own input, which allows it.
  SetForegroundWindow(hwnd());
  SetFocus(hwnd());
  return ok();
}
Result<void> Win32Window::start_dragging() {
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  // The request arrives after the press; if the button is already up, it was a click.
  if (!(GetAsyncKeyState(button) & 0x8000)) return ok();
  POINT p{};
  GetCursorPos(&p);
  ReleaseCapture();
  // Posted, so the system's move loop runs from the message loop, not inside this call.
  PostMessageW(hwnd(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
  return ok();
}
Result<void> Win32Window::set_fullscreen(bool on) {
  if (on == fullscreen_) return ok();
  // Set first: the frame changes below ask calc_size, which reads it.
  fullscreen_ = on;
  if (on) {
    GetWindowPlacement(hwnd(), &before_fullscreen_);
    style_before_fullscreen_ = GetWindowLongW(hwnd(), GWL_STYLE);
    MONITORINFO info{sizeof info};
    GetMonitorInfoW(MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONEAREST), &info);
    SetWindowLongW(hwnd(), GWL_STYLE, style_before_fullscreen_ & ~LONG(WS_CAPTION | WS_THICKFRAME));
    const RECT& m = info.rcMonitor;
    SetWindowPos(hwnd(), HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    SetWindowLongW(hwnd(), GWL_STYLE, style_before_fullscreen_);
    SetWindowPlacement(hwnd(), &before_fullscreen_);
    SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  fit_webview();
  return ok();
}
// In full screen the window keeps the screen: a new size or place is where leaving full
// screen puts it.
Result<void> Win32Window::set_size(PhysicalSize size) {
  const LONG style = fullscreen_ ? style_before_fullscreen_ : GetWindowLongW(hwnd(), GWL_STYLE);
  const RECT in = frame_insets(DWORD(style));
  const RECT r{0, 0, LONG(size.width) + in.left + in.right, LONG(size.height) + in.top + in.bottom};
  if (fullscreen_) {
    RECT& normal = before_fullscreen_.rcNormalPosition;
    normal.right = normal.left + (r.right - r.left);
    normal.bottom = normal.top + (r.bottom - r.top);
    return ok();
  }
  SetWindowPos(hwnd(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return ok();
}
Result<void> Win32Window::set_position(PhysicalPosition pos) {
  if (fullscreen_) {
    // NOTE: a window placement is in work-area coordinates, not the screen's.
    MONITORINFO info{sizeof info};
    GetMonitorInfoW(MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONEAREST), &info);
    RECT& normal = before_fullscreen_.rcNormalPosition;
    OffsetRect(&normal, pos.x - (info.rcWork.left - info.rcMonitor.left) - normal.left,
               pos.y - (info.rcWork.top - info.rcMonitor.top) - normal.top);
    return ok();
  }
  SetWindowPos(hwnd(), nullptr, pos.x, pos.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return ok();
}
Result<void> Win32Window::set_decorations(bool on) {
  // The same styles either way: only who draws the caption changes (calc_size).
  decorated_ = on;
  SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  fit_webview();
  return ok();
}
Result<void> Win32Window::set_badge_count(std::optional<std::int64_t> count) {
  badge_count_ = count;
  // The taskbar has no numeric badge for desktop programs; its overlay icon, drawn with
  // the count, is the badge. A shell without a taskbar (or one that refuses the
  // overlay) shows none, like a Linux desktop without a dock listening.
  const auto label = badge_label(count);
  OwnedIcon icon;
  if (label) {
    icon = render_badge_icon(*label, GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(hwnd())));
    if (!icon) return fail("The badge icon could not be drawn");
  }
  ComPtr<ITaskbarList3> taskbar;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(taskbar.out()))) ||
      FAILED(taskbar->HrInit()))
    return ok();
  const std::wstring description = label ? widen(*label) : std::wstring();
  (void)taskbar->SetOverlayIcon(hwnd(), icon.get(), description.c_str());  // the taskbar keeps a copy
  return ok();
}
void Win32Window::request_close() { PostMessageW(hwnd(), WM_CLOSE, 0, 0); }

// --- queries --------------------------------------------------------------------------

Result<bool> Win32Window::is_maximized() const { return bool(IsZoomed(hwnd())); }
Result<bool> Win32Window::is_minimized() const { return bool(IsIconic(hwnd())); }
Result<bool> Win32Window::is_visible() const { return bool(IsWindowVisible(hwnd())); }
Result<bool> Win32Window::is_focused() const { return GetForegroundWindow() == hwnd(); }
Result<bool> Win32Window::is_fullscreen() const { return fullscreen_; }
Result<bool> Win32Window::is_decorated() const { return decorated_; }
Result<bool> Win32Window::is_resizable() const { return options_.resizable; }
Result<bool> Win32Window::is_always_on_top() const {
  return (GetWindowLongW(hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}
Result<bool> Win32Window::is_enabled() const { return bool(IsWindowEnabled(hwnd())); }
Result<std::string> Win32Window::title() const { return narrow(window_text(hwnd())); }
Result<Theme> Win32Window::theme() const { return options_.theme; }
Result<double> Win32Window::scale_factor() const { return scale_of(dpi()); }
// Inner: the page, below the menu strip.
Result<PhysicalPosition> Win32Window::inner_position() const {
  POINT p{0, strip_height()};
  ClientToScreen(hwnd(), &p);
  return PhysicalPosition{p.x, p.y};
}
Result<PhysicalPosition> Win32Window::outer_position() const {
  RECT r{};
  GetWindowRect(hwnd(), &r);
  return PhysicalPosition{r.left, r.top};
}
Result<PhysicalSize> Win32Window::inner_size() const {
  RECT r{};
  GetClientRect(hwnd(), &r);
  return PhysicalSize{std::uint32_t(r.right - r.left), std::uint32_t(std::max(0L, r.bottom - r.top - strip_height()))};
}
Result<PhysicalSize> Win32Window::outer_size() const {
  RECT r{};
  GetWindowRect(hwnd(), &r);
  return PhysicalSize{std::uint32_t(r.right - r.left), std::uint32_t(r.bottom - r.top)};
}
std::optional<PhysicalSize> Win32Window::min_inner_size() const {
  if (!options_.min_inner_size) return std::nullopt;
  const double scale = scale_of(dpi());
  return PhysicalSize{std::uint32_t(std::lround(options_.min_inner_size->width * scale)),
                      std::uint32_t(std::lround(options_.min_inner_size->height * scale))};
}
Result<std::optional<Monitor>> Win32Window::current_monitor() const {
  return std::optional<Monitor>(monitor_of(MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONEAREST)));
}
Result<std::optional<Monitor>> Win32Window::primary_monitor() const {
  return std::optional<Monitor>(monitor_of(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)));
}
Result<std::vector<Monitor>> Win32Window::available_monitors() const {
  std::vector<Monitor> out;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<Monitor>*>(data)->push_back(monitor_of(m));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}
Result<std::optional<Monitor>> Win32Window::monitor_from_point(double x, double y) const {
  HMONITOR m = MonitorFromPoint(POINT{LONG(x), LONG(y)}, MONITOR_DEFAULTTONULL);
  if (!m) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_of(m));
}
Result<PhysicalPosition> Win32Window::cursor_position() const {
  POINT p{};
  if (!GetCursorPos(&p)) return fail("the pointer position is unknown");
  return PhysicalPosition{p.x, p.y};
}

// --- webview --------------------------------------------------------------------------

Result<void> Win32Window::evaluate_script(std::string_view script) {
  if (!view_ || view_closed_) return fail("the webview is not ready");
  return checked(view_->ExecuteScript(widen(script).c_str(), nullptr), "evaluating a script");
}

std::string Win32Window::url() const {
  if (!view_) return {};
  return read_string([&](LPWSTR* s) { return view_->get_Source(s); });
}

Result<void> Win32Window::reload() {
  if (!view_ || view_closed_) return fail("the webview is not ready");
  return checked(view_->Reload(), "reloading");
}

Result<void> Win32Window::load_url(std::string_view url) {
  if (view_closed_ || recreating_) {
    recreate_url_ = std::string(url);
    return ok();
  }
  // The engine went and could not be made again then: a load is the time to try again.
  if (!view_ && hwnd()) return recreate_webview(std::string(url));
  if (!view_) return fail("the webview is not ready");
  return checked(view_->Navigate(widen(url).c_str()), "loading " + std::string(url));
}

Result<void> Win32Window::download(std::string_view url) {
  // WebView2 saves what a page's download link points to through its own download
  // handling (the user's download folder).
  const std::string script = "(() => { const a = document.createElement('a'); a.href = " + json_string(url) +
                             "; a.download = ''; document.body.appendChild(a); a.click(); a.remove(); })()";
  return evaluate_script(script);
}

void Win32Window::send_channel_message(std::uint32_t channel_id, std::string text) {
  send_channel_message(load_.document(), channel_id, std::move(text));
}

void Win32Window::send_channel_message(std::uint64_t document, std::uint32_t channel_id, std::string text) {
  auto self = weak_from_this();
  app_.post([self, channel_id, document, text = std::move(text)] {
    auto w = self.lock();
    // The messenger of the current document delivers it only if that document named
    // the channel itself.
    if (!w || w->load_.document() != document || !w->options_.ipc_codec) return;
    w->post_json(w->options_.ipc_codec->channel(channel_id, text));
  });
}

Result<void> Win32Window::set_zoom(double factor) {
  if (!controller_) return fail("the webview is not ready");
  zoom_level_ = factor;  // first: the change event that follows is the shell's own
  return checked(controller_->put_ZoomFactor(factor), "zooming");
}

double Win32Window::zoom() const { return zoom_level_; }

bool Win32Window::run_zoom_key(UINT key) {
  // The character the key gives on the user's layout, so "=" and "+" count wherever they
  // are; the keypad's plus and minus are characters of their own.
  char32_t typed = char32_t(MapVirtualKeyW(key, MAPVK_VK_TO_CHAR) & 0x7fffffff);
  if (key == VK_ADD) typed = U'+';
  if (key == VK_SUBTRACT) typed = U'-';
  auto held = [](int vk) { return (GetKeyState(vk) & 0x8000) != 0; };
  return run_zoom_hook(zoom_command_for_key(typed, held(VK_CONTROL), held(VK_MENU), held(VK_LWIN) || held(VK_RWIN)));
}

bool Win32Window::run_zoom_hook(std::optional<ZoomCommand> command) {
  if (!command || !options_.on_zoom) return false;
  try {
    options_.on_zoom(*command);
  } catch (...) {
  }
  return true;
}

Result<void> Win32Window::run_editing_command(std::string_view command) {
  static constexpr std::pair<std::string_view, std::string_view> kCommands[] = {
      {"undo", "undo"}, {"redo", "redo"},   {"cut", "cut"},
      {"copy", "copy"}, {"paste", "paste"}, {"select_all", "selectAll"},
  };
  for (const auto& [name, exec] : kCommands)
    if (name == command) return evaluate_script("document.execCommand('" + std::string(exec) + "')");
  return fail("unknown editing command " + std::string(command));
}

}  // namespace corvella::platform::win32
