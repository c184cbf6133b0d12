// One frameless Win32 window whose client area is a WebView2 controller, with the
// page-bridge transport, the local origin and the navigation hooks.
#include <windows.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/badge.hpp"
#include "platform/geometry.hpp"
#include "platform/local_origin.hpp"
#include "platform/messenger.hpp"
#include "platform/win32/badge.hpp"
#include "platform/win32/backend.hpp"

extern const unsigned char corvella_messenger_transport_js[];
extern const std::size_t corvella_messenger_transport_js_size;

namespace corvella::platform::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"CorvellaWindow";
constexpr DWORD kWebviewTimeoutMs = 60'000;
// Frameless: no caption and no sizing frame of the system's; the edges resize through
// WM_NCHITTEST on a strip the webview leaves free.
constexpr DWORD kFramelessStyle = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kDecoratedStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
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

bool is_web_url(std::string_view url) { return url.starts_with("http:") || url.starts_with("https:"); }

std::string read_uri(const std::function<HRESULT(LPWSTR*)>& get) {
  CoTaskString s;
  if (FAILED(get(s.out())) || !s.p) return {};
  return narrow(s.p);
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

// Our reference to a new handler, dropped once WebView2 holds its own.
template <class I>
ComPtr<I> own(I* handler) {
  return ComPtr<I>::adopt(handler);
}

Result<void> checked(HRESULT hr, std::string_view what) {
  if (SUCCEEDED(hr)) return {};
  return fail(std::string(what) + " failed (" + hresult_text(hr) + ")");
}

}  // namespace

Win32Window::Win32Window(Win32App& app, WindowOptions options)
    : app_(app), options_(std::move(options)), decorated_(options_.decorations) {}

Win32Window::~Win32Window() {
  if (controller_) controller_->Close();
}

UINT Win32Window::dpi() const {
  const UINT d = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return d ? d : 96;
}

Result<void> Win32Window::build(ICoreWebView2Environment* environment) {
  if (auto made = create_native_window(); !made) return made;
  if (auto made = create_webview(environment); !made) {
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    return made;
  }
  if (options_.visible) {
    ShowWindow(hwnd_, options_.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (options_.focused) (void)set_focus();
  }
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

  const DWORD style = decorated_ ? kDecoratedStyle : kFramelessStyle;
  hwnd_ = CreateWindowExW(kExStyle, kWindowClass, widen(options_.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (!hwnd_) return fail("the window cannot be created (error " + std::to_string(GetLastError()) + ")");
  SetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(background_brush_.get()));

  // Logical size to this monitor's pixels, shrunk to fit its work area (never below the
  // minimum) and centred in it, or put at its top-left corner.
  const double scale = scale_of(dpi());
  auto outer = [&](LogicalSize inner) {
    RECT r{0, 0, LONG(std::lround(inner.width * scale)), LONG(std::lround(inner.height * scale))};
    AdjustWindowRectExForDpi(&r, style, FALSE, kExStyle, dpi());
    return PhysicalSize{std::uint32_t(r.right - r.left), std::uint32_t(r.bottom - r.top)};
  };
  const Monitor monitor = monitor_of(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY));
  const PhysicalRect work = monitor.usable_area();
  PhysicalRect place = place_new_window(work, outer(options_.inner_size),
                                        options_.min_inner_size ? outer(*options_.min_inner_size) : PhysicalSize{});
  if (!options_.center) {
    place.x = work.x;
    place.y = work.y;
  }
  SetWindowPos(hwnd_, nullptr, place.x, place.y, int(place.width), int(place.height), SWP_NOZORDER | SWP_NOACTIVATE);

  if (options_.theme == Theme::Dark) {
    // NOTE: DWMWA_USE_IMMERSIVE_DARK_MODE (20); older systems and Wine ignore it.
    using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    if (HMODULE dwm = LoadLibraryW(L"dwmapi.dll")) {
      if (auto set = reinterpret_cast<SetAttributeFn>(
              reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))) {
        const BOOL on = TRUE;
        set(hwnd_, 20, &on, sizeof on);
      }
    }
  }
  return ok();
}

Result<void> Win32Window::create_webview(ICoreWebView2Environment* environment) {
  environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
  // Shared with the handler: a completion after a timed-out wait must not write to
  // this frame.
  struct Completion {
    bool finished = false;
    HRESULT result = E_PENDING;
    ComPtr<ICoreWebView2Controller> controller;
  };
  auto done = std::make_shared<Completion>();
  auto handler = own(
      Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>::make(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, [done](HRESULT hr, ICoreWebView2Controller* c) {
            done->finished = true;
            done->result = hr;
            if (SUCCEEDED(hr)) done->controller = ComPtr<ICoreWebView2Controller>::retain(c);
            return S_OK;
          }));
  const HRESULT started = environment->CreateCoreWebView2Controller(hwnd_, handler.get());
  if (FAILED(started)) return checked(started, "creating the webview");
  if (!done->finished && !app_.pump_until([&] { return done->finished; }, kWebviewTimeoutMs))
    return fail("the WebView2 runtime did not create the webview in time");
  controller_ = done->controller;
  const HRESULT result = done->result;
  if (FAILED(result) || !controller_) return checked(FAILED(result) ? result : E_FAIL, "creating the webview");
  if (auto got = checked(controller_->get_CoreWebView2(view_.out()), "reaching the webview"); !got) return got;

  if (options_.background)
    if (auto c2 = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      const auto& bg = *options_.background;
      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{bg.a, bg.r, bg.g, bg.b});
    }
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
    settings->put_IsStatusBarEnabled(FALSE);
    if (!options_.user_agent.empty())
      if (auto s2 = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2))
        s2->put_UserAgent(widen(options_.user_agent).c_str());
  }

  // Scripts first, in order: WebView2 applies them to every document created after the
  // call, so all of them are in place before the first navigation.
  std::vector<std::string> scripts;
  if (options_.on_ipc)
    scripts.push_back(
        top_frame_only(messenger_script(messenger_transport(), options_.ipc_max_bytes, options_.ipc_too_large)));
  for (const auto& s : options_.init_scripts) scripts.push_back(top_frame_only(s.source));
  for (const auto& s : scripts) view_->AddScriptToExecuteOnDocumentCreated(widen(s).c_str(), nullptr);

  const std::wstring filter = widen(local_origin_text() + "/*");
  view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  install_handlers();
  fit_webview();
  controller_->put_IsVisible(TRUE);
  return checked(view_->Navigate(widen(options_.url).c_str()), "loading the first page");
}

void Win32Window::install_handlers() {
  EventRegistrationToken token{};
  auto self = this;  // the window lives for the process; the handlers die with the view

  view_->add_NavigationStarting(own(
      Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>::
          make(IID_ICoreWebView2NavigationStartingEventHandler,
               [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                 const std::string url = read_uri([&](LPWSTR* s) { return args->get_Uri(s); });
                 BOOL redirected = FALSE;
                 args->get_IsRedirected(&redirected);
                 if (!self->decide_top_navigation(url, redirected)) args->put_Cancel(TRUE);
                 return S_OK;
               })).get(),
      &token);
  view_->add_FrameNavigationStarting(own(
      Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>::
          make(IID_ICoreWebView2NavigationStartingEventHandler,
               [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                 // A frame shows what it loads; only an address no frame can show (mail,
                 // telephone...) that the policy hands out leaves the window.
                 const std::string url = read_uri([&](LPWSTR* s) { return args->get_Uri(s); });
                 if (!self->options_.on_navigation || is_web_url(url)) return S_OK;
                 bool stays = false;
                 try {
                   stays = self->options_.navigation_stays ? self->options_.navigation_stays(url)
                                                           : self->options_.on_navigation(url);
                   if (!stays) (void)self->options_.on_navigation(url);
                 } catch (...) {
                 }
                 if (!stays) args->put_Cancel(TRUE);
                 return S_OK;
               })).get(),
      &token);
  view_->add_NewWindowRequested(own(
      Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>::
          make(IID_ICoreWebView2NewWindowRequestedEventHandler,
               [self](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                 // Never a second window: the hook decides where the URL goes.
                 args->put_Handled(TRUE);
                 const std::string url = read_uri([&](LPWSTR* s) { return args->get_Uri(s); });
                 if (self->options_.on_new_window && !url.empty()) {
                   try {
                     self->options_.on_new_window(url);
                   } catch (...) {
                   }
                 }
                 return S_OK;
               })).get(),
      &token);
  view_->add_ContentLoading(own(
      Handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>::make(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [self](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            // A new document took the top frame: answers for the old one are dropped.
            ++self->document_;
            return S_OK;
          })).get(),
      &token);
  view_->add_NavigationCompleted(own(
      Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>::
          make(IID_ICoreWebView2NavigationCompletedEventHandler,
               [self](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
                 BOOL success = TRUE;
                 args->get_IsSuccess(&success);
                 COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                 args->get_WebErrorStatus(&status);
                 // Cancelled loads are the shell's own doing (handed out) or replaced.
                 if (success || status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED ||
                     !self->options_.on_load_failed)
                   return S_OK;
                 LoadFailure failure;
                 failure.url = read_uri([&](LPWSTR* s) { return sender->get_Source(s); });
                 failure.reason = "network error " + std::to_string(int(status));
                 std::optional<std::string> instead;
                 try {
                   instead = self->options_.on_load_failed(failure);
                 } catch (...) {
                 }
                 if (instead) sender->Navigate(widen(*instead).c_str());
                 return S_OK;
               })).get(),
      &token);
  if (options_.on_ipc)
    view_->add_WebMessageReceived(own(
        Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                ICoreWebView2WebMessageReceivedEventArgs*>::make(IID_ICoreWebView2WebMessageReceivedEventHandler,
                                                                 [self](ICoreWebView2*,
                                                                        ICoreWebView2WebMessageReceivedEventArgs* args) {
                                                                   self->on_web_message(args);
                                                                   return S_OK;
                                                                 })).get(),
        &token);
  view_->add_WebResourceRequested(own(
      Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2WebResourceRequestedEventArgs*>::make(IID_ICoreWebView2WebResourceRequestedEventHandler,
                                                                 [self](ICoreWebView2*,
                                                                        ICoreWebView2WebResourceRequestedEventArgs* a) {
                                                                   self->on_resource_request(a);
                                                                   return S_OK;
                                                                 })).get(),
      &token);
  controller_->add_AcceleratorKeyPressed(own(
      Handler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
              ICoreWebView2AcceleratorKeyPressedEventArgs*>::make(IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
                                                                  [self](ICoreWebView2Controller*,
                                                                         ICoreWebView2AcceleratorKeyPressedEventArgs* a) {
                                                                    COREWEBVIEW2_KEY_EVENT_KIND kind{};
                                                                    a->get_KeyEventKind(&kind);
                                                                    UINT key = 0;
                                                                    a->get_VirtualKey(&key);
                                                                    // The menu's shortcuts work while the page has
                                                                    // the keyboard.
                                                                    if (kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
                                                                        self->app_.run_accelerator(key))
                                                                      a->put_Handled(TRUE);
                                                                    return S_OK;
                                                                  })).get(),
      &token);
}

bool Win32Window::decide_top_navigation(const std::string& url, bool redirected) {
  if (!options_.on_navigation) return true;
  bool stays = false;
  try {
    stays = options_.on_navigation(url);
  } catch (...) {
    stays = false;
  }
  // A server may send the top document only to other web pages: a redirect to the
  // shell's own origin is a web address too, but a file or any other kind is refused.
  if (stays && redirected && !is_web_url(url)) {
    if (options_.on_load_failed) {
      LoadFailure failure{LoadFailure::Kind::RefusedRedirect, url, "redirect refused"};
      try {
        if (auto instead = options_.on_load_failed(failure)) {
          const std::wstring target = widen(*instead);
          app_.post([self = weak_from_this(), target] {
            if (auto w = self.lock(); w && w->view_) w->view_->Navigate(target.c_str());
          });
        }
      } catch (...) {
      }
    }
    return false;
  }
  return stays;
}

void Win32Window::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The sender is the document WebView2 names, never the view's current address.
  const std::string source = read_uri([&](LPWSTR* s) { return args->get_Source(s); });
  std::string body;
  {
    CoTaskString s;
    if (SUCCEEDED(args->TryGetWebMessageAsString(s.out())) && s.p) body = narrow(s.p);
  }
  // "<sequence>\n<call>" from the messenger; anything else is read as it is.
  std::string seq = "null";
  if (const auto nl = body.find('\n'); nl != std::string::npos && nl > 0 && nl <= 15 &&
                                       std::all_of(body.begin(), body.begin() + long(nl), [](char c) {
                                         return c >= '0' && c <= '9';
                                       })) {
    seq = body.substr(0, nl);
    body.erase(0, nl + 1);
  }
  IpcMessage message;
  message.text = source + "\n" + body;
  message.window_label = options_.label;
  message.webview_label = options_.label;
  const std::uint64_t document = document_;
  auto weak = weak_from_this();
  Win32App* app = &app_;
  auto answer = [weak, document, seq](const std::string& text) {
    auto w = weak.lock();
    if (!w || text.empty() || w->document_ != document) return;
    w->post_json("{\"reply\":" + json_string(text) + ",\"seq\":" + seq + "}");
  };
  IpcReplySink sink = [app, answer](std::string text) {
    if (app->on_loop_thread())
      answer(text);
    else
      app->post([answer, text = std::move(text)] { answer(text); });
  };
  try {
    options_.on_ipc(std::move(message), std::move(sink));
  } catch (...) {
    answer("{\"id\":null,\"err\":\"internal error\"}");
  }
}

void Win32Window::post_json(const std::string& json) {
  if (view_) view_->PostWebMessageAsJson(widen(json).c_str());
}

void Win32Window::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.out())) || !request) return;
  const std::string uri = read_uri([&](LPWSTR* s) { return request->get_Uri(s); });
  const std::string origin = local_origin_text();
  // The filter's wildcard also matches a longer host ("…localhost.example/"); only the
  // origin itself is served.
  if (!uri.starts_with(origin + "/")) return;
  const std::string path = uri.substr(origin.size());
  std::optional<Asset> asset;
  try {
    if (app_.options().assets) asset = app_.options().assets(path);
  } catch (...) {
    asset.reset();
  }
  std::string not_found;
  if (!asset) not_found = "Not found: " + path + "\n";
  const BYTE* data = asset ? asset->bytes.data() : reinterpret_cast<const BYTE*>(not_found.data());
  const UINT size = UINT(asset ? asset->bytes.size() : not_found.size());
  ComPtr<IStream> stream = ComPtr<IStream>::adopt(SHCreateMemStream(data, size));
  const std::wstring headers = L"Content-Type: " + widen(asset ? asset->mime_type : "text/plain; charset=utf-8");
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment_->CreateWebResourceResponse(stream.get(), asset ? 200 : 404,
                                                         asset ? L"OK" : L"Not Found", headers.c_str(),
                                                         response.out())))
    args->put_Response(response.get());
}

void Win32Window::emit(WindowEvent& event) { app_.dispatch_window_event(*this, event); }

int Win32Window::resize_border() const {
  if (decorated_ || fullscreen_ || IsZoomed(hwnd_) || !options_.resizable) return 0;
  return GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi()) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi());
}

void Win32Window::fit_webview() {
  if (!controller_) return;
  RECT r{};
  GetClientRect(hwnd_, &r);
  const int b = resize_border();
  r.left += b;
  r.right = std::max(r.left, r.right - b);
  r.bottom = std::max(r.top, r.bottom - b);
  // The top edge keeps its strip only when the menu bar is not there.
  if (!GetMenu(hwnd_)) r.top += b;
  controller_->put_Bounds(r);
}

LRESULT Win32Window::hit_test(LPARAM lp) {
  const LRESULT inside = DefWindowProcW(hwnd_, WM_NCHITTEST, 0, lp);
  const int b = resize_border();
  if (inside != HTCLIENT || b == 0) return inside;
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  RECT r{};
  GetWindowRect(hwnd_, &r);
  const bool left = p.x < r.left + b, right = p.x >= r.right - b;
  const bool top = p.y < r.top + b && !GetMenu(hwnd_), bottom = p.y >= r.bottom - b;
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

LRESULT Win32Window::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages come while CreateWindowExW still runs, before it has returned the handle.
  if (!hwnd_) hwnd_ = hwnd;
  switch (msg) {
    case WM_CLOSE: {
      CloseRequest request;
      WindowEvent event{WindowEvent::Kind::CloseRequested, &request};
      emit(event);
      // The handlers decided what closing means; the window is only hidden or kept.
      if (!request.cancelled) ShowWindow(hwnd_, SW_HIDE);
      return 0;
    }
    case WM_NCHITTEST: return hit_test(lp);
    case WM_GETMINMAXINFO: {
      if (options_.min_inner_size) {
        const double scale = scale_of(dpi());
        RECT r{0, 0, LONG(std::lround(options_.min_inner_size->width * scale)),
               LONG(std::lround(options_.min_inner_size->height * scale))};
        AdjustWindowRectExForDpi(&r, DWORD(GetWindowLongW(hwnd_, GWL_STYLE)), GetMenu(hwnd_) != nullptr, kExStyle,
                                 dpi());
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize = {r.right - r.left, r.bottom - r.top};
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
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      RECT r{};
      GetWindowRect(hwnd_, &r);
      WindowEvent moved{WindowEvent::Kind::Moved};
      moved.position = {r.left, r.top};
      emit(moved);
      return 0;
    }
    case WM_ACTIVATE: {
      WindowEvent ev{LOWORD(wp) == WA_INACTIVE ? WindowEvent::Kind::Unfocused : WindowEvent::Kind::Focused};
      emit(ev);
      break;
    }
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      WindowEvent ev{WindowEvent::Kind::ScaleFactorChanged};
      emit(ev);
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(wp) == 0 || HIWORD(wp) == 1) {  // a menu entry or an accelerator
        app_.run_menu_command(LOWORD(wp));
        return 0;
      }
      break;
    default: break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void Win32Window::attach_menu(HMENU menu) {
  if (!menu) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  SetMenu(hwnd_, menu);
  // The client area keeps its size: the window grows by the menu bar.
  if (!IsZoomed(hwnd_) && !fullscreen_) {
    RECT r = client;
    AdjustWindowRectExForDpi(&r, DWORD(GetWindowLongW(hwnd_, GWL_STYLE)), TRUE, kExStyle, dpi());
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  fit_webview();
}

// --- requests -------------------------------------------------------------------------

Result<void> Win32Window::show() {
  ShowWindow(hwnd_, SW_SHOW);
  return ok();
}
Result<void> Win32Window::hide() {
  ShowWindow(hwnd_, SW_HIDE);
  return ok();
}
Result<void> Win32Window::minimize() {
  ShowWindow(hwnd_, SW_MINIMIZE);
  return ok();
}
Result<void> Win32Window::unminimize() {
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return ok();
}
Result<void> Win32Window::maximize() {
  ShowWindow(hwnd_, SW_MAXIMIZE);
  return ok();
}
Result<void> Win32Window::unmaximize() {
  if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return ok();
}
Result<void> Win32Window::toggle_maximize() { return IsZoomed(hwnd_) ? unmaximize() : maximize(); }
Result<void> Win32Window::set_focus() {
  if (!IsWindowVisible(hwnd_)) return fail("window is not visible");
  // NOTE: a background process may not take the foreground; a tray click or a second
  // launch's hand-over is the user's own input, which allows it.
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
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
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
  return ok();
}
Result<void> Win32Window::set_fullscreen(bool on) {
  if (on == fullscreen_) return ok();
  if (on) {
    GetWindowPlacement(hwnd_, &before_fullscreen_);
    style_before_fullscreen_ = GetWindowLongW(hwnd_, GWL_STYLE);
    MONITORINFO info{sizeof info};
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info);
    SetWindowLongW(hwnd_, GWL_STYLE, style_before_fullscreen_ & ~LONG(WS_CAPTION | WS_THICKFRAME));
    const RECT& m = info.rcMonitor;
    SetWindowPos(hwnd_, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    SetWindowLongW(hwnd_, GWL_STYLE, style_before_fullscreen_);
    SetWindowPlacement(hwnd_, &before_fullscreen_);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  fullscreen_ = on;
  fit_webview();
  return ok();
}
// In full screen the window keeps the screen: a new size or place is where leaving full
// screen puts it.
Result<void> Win32Window::set_size(PhysicalSize size) {
  RECT r{0, 0, LONG(size.width), LONG(size.height)};
  const LONG style = fullscreen_ ? style_before_fullscreen_ : GetWindowLongW(hwnd_, GWL_STYLE);
  AdjustWindowRectExForDpi(&r, DWORD(style), GetMenu(hwnd_) != nullptr, kExStyle, dpi());
  if (fullscreen_) {
    RECT& normal = before_fullscreen_.rcNormalPosition;
    normal.right = normal.left + (r.right - r.left);
    normal.bottom = normal.top + (r.bottom - r.top);
    return ok();
  }
  SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return ok();
}
Result<void> Win32Window::set_position(PhysicalPosition pos) {
  if (fullscreen_) {
    // NOTE: a window placement is in work-area coordinates, not the screen's.
    MONITORINFO info{sizeof info};
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info);
    RECT& normal = before_fullscreen_.rcNormalPosition;
    OffsetRect(&normal, pos.x - (info.rcWork.left - info.rcMonitor.left) - normal.left,
               pos.y - (info.rcWork.top - info.rcMonitor.top) - normal.top);
    return ok();
  }
  SetWindowPos(hwnd_, nullptr, pos.x, pos.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return ok();
}
Result<void> Win32Window::set_decorations(bool on) {
  decorated_ = on;
  const LONG keep = GetWindowLongW(hwnd_, GWL_STYLE) & LONG(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
  SetWindowLongW(hwnd_, GWL_STYLE, LONG(on ? kDecoratedStyle : kFramelessStyle) | keep);
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  fit_webview();
  return ok();
}
Result<void> Win32Window::set_badge_count(std::optional<std::int64_t> count) {
  // The taskbar has no numeric badge for desktop programs; its overlay icon, drawn with
  // the count, is the badge. A shell without a taskbar (or one that refuses the
  // overlay) shows none, like a Linux desktop without a dock listening.
  const auto label = badge_label(count);
  OwnedIcon icon;
  if (label) {
    icon = render_badge_icon(*label, GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(hwnd_)));
    if (!icon) return fail("The badge icon could not be drawn");
  }
  ComPtr<ITaskbarList3> taskbar;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(taskbar.out()))) ||
      FAILED(taskbar->HrInit()))
    return ok();
  const std::wstring description = label ? widen(*label) : std::wstring();
  (void)taskbar->SetOverlayIcon(hwnd_, icon.get(), description.c_str());  // the taskbar keeps a copy
  return ok();
}
void Win32Window::request_close() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

// --- queries --------------------------------------------------------------------------

Result<bool> Win32Window::is_maximized() const { return bool(IsZoomed(hwnd_)); }
Result<bool> Win32Window::is_minimized() const { return bool(IsIconic(hwnd_)); }
Result<bool> Win32Window::is_visible() const { return bool(IsWindowVisible(hwnd_)); }
Result<bool> Win32Window::is_focused() const { return GetForegroundWindow() == hwnd_; }
Result<bool> Win32Window::is_fullscreen() const { return fullscreen_; }
Result<bool> Win32Window::is_decorated() const { return decorated_; }
Result<bool> Win32Window::is_resizable() const { return options_.resizable; }
Result<bool> Win32Window::is_always_on_top() const {
  return (GetWindowLongW(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}
Result<bool> Win32Window::is_enabled() const { return bool(IsWindowEnabled(hwnd_)); }
Result<std::string> Win32Window::title() const {
  std::wstring text(std::size_t(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  text.resize(std::size_t(GetWindowTextW(hwnd_, text.data(), int(text.size()))));
  return narrow(text);
}
Result<Theme> Win32Window::theme() const { return options_.theme; }
Result<double> Win32Window::scale_factor() const { return scale_of(dpi()); }
Result<PhysicalPosition> Win32Window::inner_position() const {
  POINT p{0, 0};
  ClientToScreen(hwnd_, &p);
  return PhysicalPosition{p.x, p.y};
}
Result<PhysicalPosition> Win32Window::outer_position() const {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return PhysicalPosition{r.left, r.top};
}
Result<PhysicalSize> Win32Window::inner_size() const {
  RECT r{};
  GetClientRect(hwnd_, &r);
  return PhysicalSize{std::uint32_t(r.right - r.left), std::uint32_t(r.bottom - r.top)};
}
Result<PhysicalSize> Win32Window::outer_size() const {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return PhysicalSize{std::uint32_t(r.right - r.left), std::uint32_t(r.bottom - r.top)};
}
std::optional<PhysicalSize> Win32Window::min_inner_size() const {
  if (!options_.min_inner_size) return std::nullopt;
  const double scale = scale_of(dpi());
  return PhysicalSize{std::uint32_t(std::lround(options_.min_inner_size->width * scale)),
                      std::uint32_t(std::lround(options_.min_inner_size->height * scale))};
}
Result<std::optional<Monitor>> Win32Window::current_monitor() const {
  return std::optional<Monitor>(monitor_of(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST)));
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
  if (!view_) return fail("the webview is not ready");
  return checked(view_->ExecuteScript(widen(script).c_str(), nullptr), "evaluating a script");
}

std::string Win32Window::url() const {
  if (!view_) return {};
  return read_uri([&](LPWSTR* s) { return view_->get_Source(s); });
}

Result<void> Win32Window::reload() {
  if (!view_) return fail("the webview is not ready");
  return checked(view_->Reload(), "reloading");
}

Result<void> Win32Window::load_url(std::string_view url) {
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
  auto self = weak_from_this();
  const std::uint64_t document = document_;
  app_.post([self, channel_id, document, text = std::move(text)] {
    auto w = self.lock();
    // The messenger of the current document delivers it only if that document named
    // the channel itself.
    if (!w || w->document_ != document) return;
    w->post_json("{\"channel\":" + std::to_string(channel_id) + ",\"text\":" + json_string(text) + "}");
  });
}

Result<void> Win32Window::run_editing_command(std::string_view command) {
  static constexpr std::pair<std::string_view, std::string_view> kCommands[] = {
      {"undo", "undo"}, {"redo", "redo"}, {"cut", "cut"}, {"copy", "copy"}, {"paste", "paste"},
      {"select_all", "selectAll"},
  };
  for (const auto& [name, exec] : kCommands)
    if (name == command) return evaluate_script("document.execCommand('" + std::string(exec) + "')");
  return fail("unknown editing command " + std::string(command));
}

}  // namespace corvella::platform::win32
