// A stand-in for WebView2Loader.dll, built against the same SDK headers, for running the
// Windows shell under Wine (which has no WebView2 runtime). Its environment, controller
// and webview record what the shell asks of them in a log, and raise the webview's
// events when the test driver asks, through a command file:
//   CORVELLA_FAKE_WEBVIEW2=<folder>   log: <folder>/log, commands: <folder>/commands,
//                                     scripts: <folder>/script-<n>.js
// Commands are lines of tab-separated fields ("\n" in a field is a newline):
//   navigate <url> [user|redirect]   NavigationStarting; unless cancelled, the load commits
//   fail <url> <status>              a top-level load of <url> that commits and then fails:
//                                    NavigationCompleted with that COREWEBVIEW2_WEB_ERROR_STATUS
//   frame <url>                      FrameNavigationStarting
//   newwindow <url>                  NewWindowRequested
//   message <source> <text>          WebMessageReceived with that Source and string
//   key <virtual-key> <ctrl 0|1>     AcceleratorKeyPressed (key down)
//   zoomchanged <factor>             the engine's own zoom (Ctrl+wheel): ZoomFactorChanged
//   resource <url>                   WebResourceRequested
//   permission <kind> <uri>          PermissionRequested (a COREWEBVIEW2_PERMISSION_KIND)
//   fullscreen <0|1>                 ContainsFullScreenElementChanged
//   download <suggested path>        DownloadStarting with that result path
//   contextmenu <page|image|text> <editable 0|1> <link url|-> <misspelled 0|1>
//                                    ContextMenuRequested with the engine's menu for that
//                                    target; logs "contextmenu handled=<0|1> <label>|<label>..."
//                                    (the menu after the shell's handlers, "-" a separator)
//   contextchoose <label>            chooses that entry of the last menu: logs
//                                    "contextchoose <label> custom=<0|1>"
//   geometry                         logs the host window's place, size and state
//   menubar                          logs each menu-strip entry's label and screen rectangle
//   hittest <x> <y>                  logs the host window's WM_NCHITTEST answer at that point
//   trayremove                       as when Explorer ends: this process's notification icons
//                                    are gone
//   taskbarcreated                   as when Explorer is back: TaskbarCreated is broadcast
//   processfailed <kind> [<reason>]  ProcessFailed with that COREWEBVIEW2_PROCESS_FAILED_KIND (and
//                                    _REASON). The main frame's process ending first shows
//                                    WebView2's error page; the browser process ending first
//                                    closes the webview and its controller, which then refuse
//                                    every request ("closed <request>" in the log)
//   refuseenvironment                the next environment the shell asks for fails (E_FAIL)
//   dialog <kind> <message> <default>
//                                    ScriptDialogOpening (a COREWEBVIEW2_SCRIPT_DIALOG_KIND):
//                                    the page's main thread waits for the answer, holding
//                                    scripts as when it hangs; once answered, logs "dialog done
//                                    kind=<k> accepted=<0|1> text=<result text>"
//   dialogbox <ok|cancel> [<text>]   the shell's own box on screen: logs "dialogbox
//                                    <title>|<each child's text>..." and, with a text, types it
//                                    into its edit field, then presses OK or Cancel
//   hang                             the page's main thread is stuck: scripts asked of it
//                                    ("execute <script> held") complete only when the shell
//                                    navigates the view away, then with E_ABORT
// Besides, the runtime's version is asked ("version windows shown=<n>"; none when the
// folder holds a file "no-runtime"), an environment's creation logs "windows shown=<n>" (the shell's windows on
// screen then) and a controller's "parent visible=<0|1> window=<x,y,w,h>" (its host then).
#include <windows.h>

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/win32_text.hpp"
#include "webview2_stubs.hpp"

namespace {

using corvella::support::narrow;
using corvella::support::widen;

// Exports the loader entry points the shell calls and answers them with objects that log what is
// asked of them. An environment or controller request just stores its completion handler; a 100 ms
// timer on the requesting thread delivers it later, then reads new lines from the command file.
// run_command passes a line to the current webview or controller, which builds an arguments
// object, raises the event to the registered handlers and logs what they left in it. Com counts
// references and live objects, so DllMain can log how many were not released. The state is shared
// through unlocked globals, so the code relies on running on the shell's UI thread.
LPWSTR co_string(const std::string& s) {
  const std::wstring w = widen(s);
  // COM's rule for returned strings: the callee allocates with the task allocator and the caller
  // frees with CoTaskMemFree. The extra character is the terminator, so "GET" takes 4 wide
  // characters, 8 bytes.
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (p) {
    std::copy(w.begin(), w.end(), p);
    p[w.size()] = L'\0';
  }
  // Null when the allocation failed; the string getters below turn that into E_OUTOFMEMORY.
  return p;
}

// Read from the environment at each call; without the variable the files land in the current
// directory.
std::string folder() {
  const char* f = std::getenv("CORVELLA_FAKE_WEBVIEW2");
  return f ? f : ".";
}

// Keeps a log entry on one line whatever text the page or shell supplied: a line feed becomes a
// backslash and an n. Other characters, the backslash included, pass unchanged.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Opens, appends and closes for each entry, so a line has been handed to the system when the call
// returns and another process can read it while the shell still runs.
void log_line(const std::string& line) {
  std::ofstream out(folder() + "/log", std::ios::app | std::ios::binary);
  out << escape(line) << "\n";
}

// Objects of this DLL still alive: none may be when the shell unloads it.
std::atomic<int> g_live{0};

// Reference counting and QueryInterface for the fake objects. Stubbed supplies the interface's
// remaining methods, so a derived class overrides those it cares about, and cast() when it must
// answer for more than IUnknown.
template <class Stubbed>
class Com : public Stubbed {
 public:
  // Paired with the decrement in the destructor; the difference is the "live=" number in the log's
  // last line.
  Com() { ++g_live; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object, refs_ included, is gone after the delete.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(this) : cast(riid);
    // An unknown interface leaves a null in the caller's pointer, as COM requires, and takes no
    // reference.
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 protected:
  // Returns the pointer already converted to the interface asked for, or null. Without an override
  // an object answers to IUnknown alone, which is enough for arguments that the handlers use
  // through the type they are given.
  virtual void* cast(REFIID) { return nullptr; }
  // Virtual, so that the delete in Release runs the derived destructor, where members such as held
  // handlers are let go.
  virtual ~Com() { --g_live; }

 private:
  // Starts at 1: whoever calls new owns that first reference and must release it or hand it on.
  std::atomic<ULONG> refs_{1};
};

// The handlers of one event, in registration order; a removed one leaves a gap so the
// others keep their tokens. Removals are logged: "remove <event> <token>".
template <class H>
struct Handlers {
  // The event's name as it appears in the "add" and "remove" log lines.
  const char* name;
  std::vector<H*> list;
  explicit Handlers(const char* event) : name(event) {}
  // Releases the handlers that were not removed; the gaps left by removed ones are null and are
  // skipped.
  ~Handlers() {
    for (auto* h : list)
      if (h) h->Release();
  }
  // The token is the handler's position counted from 1: the third one added gets 3, even if the
  // first was removed before. Zero is thus no valid token, which lets remove refuse an
  // uninitialised one.
  HRESULT add(H* h, EventRegistrationToken* token) {
    if (!h) return E_INVALIDARG;
    h->AddRef();
    list.push_back(h);
    if (token) token->value = std::int64_t(list.size());
    log_line(std::string("add ") + name + " " + std::to_string(list.size()));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    const auto i = std::size_t(token.value);
    // Refuses zero, a position past the end and a slot already emptied. A negative token becomes a
    // huge unsigned number and fails the second test.
    if (i == 0 || i > list.size() || !list[i - 1]) return E_INVALIDARG;
    // The slot is cleared before the reference goes, so a second remove with the same token is
    // refused.
    std::exchange(list[i - 1], nullptr)->Release();
    log_line(std::string("remove ") + name + " " + std::to_string(i));
    return S_OK;
  }
  template <class... A>
  void raise(A... a) {
    // Walks a copy because a handler may register another one, and the growing vector would
    // invalidate the loop. A handler added this way first hears the next event.
    for (auto* h : std::vector<H*>(list))
      if (h) h->Invoke(a...);
  }
};

// The setters below log their value and store nothing, so the log is where a test sees how the
// shell configured the webview.
class Settings final : public Com<StubICoreWebView2Settings6<ICoreWebView2Settings6>> {
 public:
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR ua) override {
    log_line("settings.user_agent " + narrow(ua));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override { return set("status_bar", on); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override { return set("dev_tools", on); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) override {
    return set("browser_accelerator_keys", on);
  }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL on) override { return set("swipe_navigation", on); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL on) override {
    return set("default_script_dialogs", on);
  }

 protected:
  void* cast(REFIID riid) override {
    // The numbered interfaces derive from one another in a single chain, so one pointer to the
    // newest serves all the older ones. Webview and Environment rely on the same thing.
    for (const IID* iid : {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                           &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6})
      if (IsEqualIID(riid, *iid)) return static_cast<ICoreWebView2Settings6*>(this);
    return nullptr;
  }

 private:
  // Shared by the switches; writes for example "settings.dev_tools 0".
  static HRESULT set(const char* name, BOOL on) {
    log_line(std::string("settings.") + name + " " + (on ? "1" : "0"));
    return S_OK;
  }
};

// Carries the question to the handlers and their decision back: state_ stays at the default unless
// a handler calls put_State, and Webview::permission logs it afterwards.
class PermissionArgs final
    : public Com<StubICoreWebView2PermissionRequestedEventArgs<ICoreWebView2PermissionRequestedEventArgs>> {
 public:
  PermissionArgs(int kind, std::string uri) : kind_(kind), uri_(std::move(uri)) {}
  // The assignment sits inside the condition: the caller gets the string, and a null one is
  // reported as out of memory. The other string getters follow the same form.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* s) override { return (*s = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* k) override {
    // The comma expression stores the result first and then yields S_OK; the one-line getters and
    // setters below use it too.
    return *k = COREWEBVIEW2_PERMISSION_KIND(kind_), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = TRUE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* s) override { return *s = state_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE s) override { return state_ = s, S_OK; }
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

 private:
  int kind_;
  std::string uri_;
};

// path_ begins as the suggested path and is replaced when a handler calls put_ResultFilePath, so
// the path logged later is the one the shell settled on.
class DownloadArgs final
    : public Com<StubICoreWebView2DownloadStartingEventArgs<ICoreWebView2DownloadStartingEventArgs>> {
 public:
  explicit DownloadArgs(std::string path) : path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* s) override {
    return (*s = co_string(path_)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR p) override { return path_ = narrow(p), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
  std::string path_;
  BOOL cancel_ = FALSE, handled_ = FALSE;
};

// Serves top-level and frame navigations alike. cancel_ is public because Webview reads the
// handlers' verdict from it after raising the event.
class NavigationArgs final
    : public Com<StubICoreWebView2NavigationStartingEventArgs<ICoreWebView2NavigationStartingEventArgs>> {
 public:
  NavigationArgs(std::string url, bool user, bool redirect) : url_(std::move(url)), user_(user), redirect_(redirect) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(url_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = user_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return *v = redirect_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel_ = v, S_OK; }
  // The same id for each navigation here and in the later events of a load, so ids match within a
  // load but do not tell two loads apart.
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = 1, S_OK; }
  BOOL cancel_ = FALSE;

 private:
  std::string url_;
  BOOL user_, redirect_;
};

class CompletedArgs final
    : public Com<StubICoreWebView2NavigationCompletedEventArgs<ICoreWebView2NavigationCompletedEventArgs>> {
 public:
  explicit CompletedArgs(COREWEBVIEW2_WEB_ERROR_STATUS status) : status_(status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
    // The status "unknown" doubles as "no error": load passes it for a load that finished, and any
    // other status makes the navigation a failed one.
    return *v = status_ == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* s) override { return *s = status_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = 1, S_OK; }

 private:
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

class ContentArgs final : public Com<StubICoreWebView2ContentLoadingEventArgs<ICoreWebView2ContentLoadingEventArgs>> {
 public:
  explicit ContentArgs(bool error_page) : error_page_(error_page) {}
  // False for a load that commits; true when process_failed shows the error page in place of the
  // page.
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override { return *v = error_page_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = 1, S_OK; }

 private:
  BOOL error_page_;
};

class FailedArgs final : public Com<StubICoreWebView2ProcessFailedEventArgs2<ICoreWebView2ProcessFailedEventArgs2>> {
 public:
  FailedArgs(int kind, int reason) : kind_(kind), reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* k) override {
    return *k = COREWEBVIEW2_PROCESS_FAILED_KIND(kind_), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* r) override {
    return *r = COREWEBVIEW2_PROCESS_FAILED_REASON(reason_), S_OK;
  }
  // A fixed exit code; it does not depend on the kind or reason of the command.
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* c) override { return *c = 1, S_OK; }

 protected:
  // The event hands over the older interface, which has no reason; a handler reaches get_Reason by
  // asking for the second one here.
  void* cast(REFIID riid) override {
    if (IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs) ||
        IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs2))
      return static_cast<ICoreWebView2ProcessFailedEventArgs2*>(this);
    return nullptr;
  }

 private:
  int kind_, reason_;
};

// A script dialog's question; the answer is logged when the shell completes the deferral
// it took (or, without one, as soon as its handlers return), and `done` runs then.
class DialogArgs final
    : public Com<StubICoreWebView2ScriptDialogOpeningEventArgs<ICoreWebView2ScriptDialogOpeningEventArgs>> {
 public:
  // `done` runs once the dialog is answered; Webview::dialog uses it to let the page's thread go.
  DialogArgs(int kind, std::string message, std::string default_text, std::function<void()> done)
      : kind_(kind), message_(std::move(message)), default_(std::move(default_text)), done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* s) override {
    return (*s = co_string("https://app.example/")) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* k) override {
    return *k = COREWEBVIEW2_SCRIPT_DIALOG_KIND(kind_), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* s) override {
    return (*s = co_string(message_)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* s) override {
    return (*s = co_string(default_)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* s) override {
    return (*s = co_string(result_)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR s) override { return result_ = narrow(s), S_OK; }
  HRESULT STDMETHODCALLTYPE Accept() override { return accepted_ = true, S_OK; }
  // Defined after Deferral, since it creates one and needs the complete class.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override;
  void answered() {
    // Lets the first answer through and ignores the others, so completing a deferral twice neither
    // logs twice nor runs done_ again.
    if (std::exchange(answered_, true)) return;
    log_line("dialog done kind=" + std::to_string(kind_) + " accepted=" + (accepted_ ? "1" : "0") + " text=" + result_);
    if (done_) done_();
  }
  // Tells Webview::dialog, once the handlers have returned, whether the answer comes now or later.
  bool deferred_ = false;

 protected:
  void* cast(REFIID riid) override {
    return IsEqualIID(riid, IID_ICoreWebView2ScriptDialogOpeningEventArgs)
               ? static_cast<ICoreWebView2ScriptDialogOpeningEventArgs*>(this)
               : nullptr;
  }

 private:
  int kind_;
  std::string message_, default_, result_;
  std::function<void()> done_;
  bool accepted_ = false, answered_ = false;
};

// Holds a reference on the arguments, so they outlive the event: dialog() drops its own reference
// when the handlers return, while the shell may still have its box open. Complete then reports
// through these arguments.
class Deferral final : public Com<StubICoreWebView2Deferral<ICoreWebView2Deferral>> {
 public:
  explicit Deferral(DialogArgs* args) : args_(args) { args_->AddRef(); }
  ~Deferral() override { args_->Release(); }
  HRESULT STDMETHODCALLTYPE Complete() override { return args_->answered(), S_OK; }

 protected:
  void* cast(REFIID riid) override {
    return IsEqualIID(riid, IID_ICoreWebView2Deferral) ? static_cast<ICoreWebView2Deferral*>(this) : nullptr;
  }

 private:
  DialogArgs* args_;
};

HRESULT DialogArgs::GetDeferral(ICoreWebView2Deferral** out) {
  // Set before the object exists, as a mark that the shell will answer later. The new deferral's
  // first reference belongs to the caller.
  deferred_ = true;
  *out = new Deferral(this);
  return S_OK;
}

// What a closed webview or controller answers to every request.
const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Notes the shell's decisions for the log. The window given to put_NewWindow is not kept; just the
// fact that one was given is.
class NewWindowArgs final
    : public Com<StubICoreWebView2NewWindowRequestedEventArgs<ICoreWebView2NewWindowRequestedEventArgs>> {
 public:
  explicit NewWindowArgs(std::string url) : url_(std::move(url)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(url_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return new_window_ = true, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = TRUE, S_OK; }
  BOOL handled_ = FALSE;
  bool new_window_ = false;

 private:
  std::string url_;
};

// The source is whatever the command says, so a test can send a message in the name of any origin
// and see whether the shell accepts it.
class MessageArgs final
    : public Com<StubICoreWebView2WebMessageReceivedEventArgs<ICoreWebView2WebMessageReceivedEventArgs>> {
 public:
  MessageArgs(std::string source, std::string text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* s) override { return (*s = co_string(source_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* s) override {
    return (*s = co_string(text_)) ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::string source_, text_;
};

// Reports a key going down, with no key-up counterpart. The modifiers are not part of it:
// Controller::key puts them in the thread's keyboard state.
class KeyArgs final
    : public Com<StubICoreWebView2AcceleratorKeyPressedEventArgs<ICoreWebView2AcceleratorKeyPressedEventArgs>> {
 public:
  explicit KeyArgs(UINT key) : key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* k) override {
    return *k = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* k) override { return *k = key_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
  BOOL handled_ = FALSE;

 private:
  UINT key_;
};

// The shell's answer to a resource request, kept whole so that Webview::resource can log its
// status, size and headers and write out its body.
class Response final : public Com<StubICoreWebView2WebResourceResponse<ICoreWebView2WebResourceResponse>> {
 public:
  Response(IStream* content, int status, std::string headers) : status_(status), headers_(std::move(headers)) {
    // A response without content is allowed and leaves the body empty.
    if (!content) return;
    // Reads to the stream's end in pieces of up to 4096 bytes. With a full-reading stream, 10000
    // bytes arrive as 4096, 4096 and 1808, and the following read of 0 ends the loop.
    char buf[4096];
    ULONG n = 0;
    while (SUCCEEDED(content->Read(buf, sizeof buf, &n)) && n > 0) body_.append(buf, n);
  }
  int status_;
  std::string headers_, body_;
};

class Request final : public Com<StubICoreWebView2WebResourceRequest<ICoreWebView2WebResourceRequest>> {
 public:
  explicit Request(std::string url) : url_(std::move(url)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* s) override { return (*s = co_string(url_)) ? S_OK : E_OUTOFMEMORY; }
  // Requests made by the "resource" command are GET; the command has no field for another method.
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* s) override { return (*s = co_string("GET")) ? S_OK : E_OUTOFMEMORY; }

 private:
  std::string url_;
};

class ResourceArgs final
    : public Com<StubICoreWebView2WebResourceRequestedEventArgs<ICoreWebView2WebResourceRequestedEventArgs>> {
 public:
  // Takes over the new request's first reference, which the destructor gives back.
  explicit ResourceArgs(std::string url) : request_(new Request(std::move(url))) {}
  ~ResourceArgs() override {
    request_->Release();
    if (response_) response_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** r) override {
    // The caller receives its own reference, so it may keep the request after the event's
    // arguments are gone.
    request_->AddRef();
    return *r = request_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    // The new response is referenced before the old one is released: if both are the same object,
    // the other order could destroy it in between. A null clears the answer.
    if (r) r->AddRef();
    if (response_) response_->Release();
    response_ = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
    return *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, S_OK;
  }
  Request* request_;
  ICoreWebView2WebResourceResponse* response_ = nullptr;
};

// The engine's items, named as WebView2 names them, with a label of their own.
class MenuItem final : public Com<StubICoreWebView2ContextMenuItem<ICoreWebView2ContextMenuItem>> {
 public:
  MenuItem(std::string name, std::string label, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind)
      : name_(std::move(name)), label_(std::move(label)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* s) override { return (*s = co_string(name_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* s) override { return (*s = co_string(label_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* k) override { return *k = kind_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* v) override { return *v = TRUE, S_OK; }
  // Meant for the entries the shell adds: it registers here for the user's choice, and choose()
  // raises the event.
  HRESULT STDMETHODCALLTYPE add_CustomItemSelected(ICoreWebView2CustomItemSelectedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return selected_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_CustomItemSelected(EventRegistrationToken t) override { return selected_.remove(t); }
  // What the log shows and what "contextchoose" compares with; a separator reads "-" whatever its
  // label.
  std::string text() const { return kind_ == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR ? "-" : label_; }
  // CreateContextMenuItem gives this name to the items it makes, while the built-in entries carry
  // other names.
  bool custom() const { return name_ == "custom"; }
  // Raised with null arguments, so a handler learns which item was chosen from the sender alone.
  void choose() { selected_.raise(static_cast<ICoreWebView2ContextMenuItem*>(this), static_cast<IUnknown*>(nullptr)); }

 private:
  std::string name_, label_;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind_;
  Handlers<ICoreWebView2CustomItemSelectedEventHandler> selected_{"CustomItemSelected"};
};

// An ordered list that owns one reference per item. The shell edits it in place during
// ContextMenuRequested, and the result is what the log prints and what "contextchoose" searches.
class MenuItems final : public Com<StubICoreWebView2ContextMenuItemCollection<ICoreWebView2ContextMenuItemCollection>> {
 public:
  ~MenuItems() override {
    for (auto* i : items_) i->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* n) override { return *n = UINT32(items_.size()), S_OK; }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem** out) override {
    if (i >= items_.size()) return E_INVALIDARG;
    // The reference is for the caller; the list keeps its own.
    items_[i]->AddRef();
    return *out = items_[i], S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 i) override {
    if (i >= items_.size()) return E_INVALIDARG;
    items_[i]->Release();
    // Later items move down by one, so a caller removing items in a loop must not advance its
    // index after a removal, or must go backwards.
    items_.erase(items_.begin() + i);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem* item) override {
    // An index equal to the count appends: with 3 items, 3 is accepted and 4 is refused.
    if (i > items_.size() || !item) return E_INVALIDARG;
    item->AddRef();
    // The cast relies on the item having been created by this DLL, through CreateContextMenuItem
    // or add(). It is what lets the webview call text() and choose() on it.
    items_.insert(items_.begin() + i, static_cast<MenuItem*>(item));
    return S_OK;
  }
  void add(const char* name, const char* label,
           COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND) {
    // The new item's first reference becomes the list's, so no AddRef is needed here, unlike in
    // InsertValueAtIndex.
    items_.push_back(new MenuItem(name, label, kind));
  }
  std::vector<MenuItem*> items_;
};

class MenuTarget final : public Com<StubICoreWebView2ContextMenuTarget<ICoreWebView2ContextMenuTarget>> {
 public:
  MenuTarget(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND kind, bool editable, std::string link)
      : kind_(kind), editable_(editable), link_(std::move(link)) {}
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* k) override { return *k = kind_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* v) override { return *v = editable_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsRequestedForMainFrame(BOOL* v) override { return *v = TRUE, S_OK; }
  // Follows from the link text: an empty one means the target has no link.
  HRESULT STDMETHODCALLTYPE get_HasLinkUri(BOOL* v) override { return *v = !link_.empty(), S_OK; }
  HRESULT STDMETHODCALLTYPE get_LinkUri(LPWSTR* s) override { return (*s = co_string(link_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* v) override {
    // There is no separate selection field, so an editable target of another kind reports no
    // selection.
    return *v = kind_ == COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT, S_OK;
  }

 private:
  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND kind_;
  BOOL editable_;
  std::string link_;
};

class MenuArgs final
    : public Com<StubICoreWebView2ContextMenuRequestedEventArgs<ICoreWebView2ContextMenuRequestedEventArgs>> {
 public:
  // Takes over the target's reference but merely borrows the items, which the webview holds for
  // longer than the event.
  MenuArgs(MenuItems* items, MenuTarget* target) : items_(items), target_(target) {}
  ~MenuArgs() override { target_->Release(); }
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
    items_->AddRef();
    return *out = items_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** out) override {
    target_->AddRef();
    return *out = target_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
  BOOL handled_ = FALSE;

 private:
  MenuItems* items_;  // the Webview's, kept for contextchoose
  MenuTarget* target_;
};

class Webview;
// The webview that commands act on. It holds no reference: the controller's constructor sets it
// and the webview's destructor clears it, after which commands get "no-webview".
Webview* g_view = nullptr;
RECT g_bounds{};  // the page's place in the host window's client area
// Set when the DLL is attached; the driver's window class is registered under it.
HINSTANCE g_module = nullptr;
// The host window of the latest controller request, used by geometry, menubar and hittest. It is
// kept when the controller goes, so those commands still work between two controllers.
HWND g_parent = nullptr;

// The page as the shell sees it. Requests from the shell are logged and answered at once, unless
// the view is closed or hung; the plain methods further down are the test driver's side and raise
// the events.
class Webview final : public Com<StubICoreWebView2_11<ICoreWebView2_11>> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** s) override {
    settings_->AddRef();
    return *s = settings_, S_OK;
  }
  // Empty until a load has committed; a cancelled navigation leaves the earlier address in place.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    return (*uri = co_string(source_)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Logs the refused request and returns kClosed, so a test can see that the shell still used a
    // view that had gone.
    if (closed_) return log_line("closed navigate " + narrow(uri)), kClosed;
    log_line("navigate " + narrow(uri));
    // Comes before the load, so held scripts fail with E_ABORT before the shell hears of the new
    // navigation, and a hung page is usable again.
    unhang(E_ABORT);
    // The load runs inside this call: its events have reached the shell's handlers by the time
    // Navigate returns.
    load(narrow(uri), false, false);
    return S_OK;
  }
  // Logged without raising navigation events or releasing a hang.
  HRESULT STDMETHODCALLTYPE Reload() override { return log_line("reload"), S_OK; }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (closed_) return log_line("closed script"), kClosed;
    const std::string text = narrow(script);
    // Numbered across webviews, so a recreated one's scripts do not overwrite the files.
    static int scripts = 0;
    // The number names the file, appears in the log and is the id given to the shell: the first
    // script becomes script-1.js with id "1", which "unscript 1" refers to later.
    const int n = ++scripts;
    std::ofstream(folder() + "/script-" + std::to_string(n) + ".js", std::ios::binary) << text;
    log_line("script " + std::to_string(n) + " " + std::to_string(text.size()));
    // Completed inside the call rather than from the message loop, so the shell's handler has to
    // cope with running before this method returns.
    if (handler) handler->Invoke(S_OK, widen(std::to_string(n)).c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    if (closed_) return log_line("closed unscript"), kClosed;
    return log_line("unscript " + narrow(id)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return failed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override { return failed_.remove(t); }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (closed_) return log_line("closed execute " + narrow(script)), kClosed;
    // A hung page takes the script but does not answer: the handler is referenced and waits in
    // held_ until unhang. A script without a handler has nobody to answer, so it is logged in the
    // ordinary way.
    if (hung_ && handler) {
      handler->AddRef();
      held_.push_back(handler);
      return log_line("execute " + narrow(script) + " held"), S_OK;
    }
    log_line("execute " + narrow(script));
    // The result is JSON text, so a script without a value gives the word null and not a null
    // pointer.
    if (handler) handler->Invoke(S_OK, L"null");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (closed_) return log_line("closed post " + narrow(json)), kClosed;
    return log_line("post " + narrow(json)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    return log_line("post-string " + narrow(text)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT c) override {
    return log_line("filter " + narrow(uri) + " " + std::to_string(int(c))), S_OK;
  }
  // The add_ and remove_ methods of the view pass straight to the Handlers of their event, which
  // issue the tokens and log the registration.
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken* t) override {
    return frame_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* t) override {
    return content_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return completed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return message_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return resource_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return permission_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) override {
    return permission_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* h, EventRegistrationToken* t) override {
    return full_screen_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken t) override {
    return full_screen_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* v) override { return *v = full_screen_on_, S_OK; }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override {
    return download_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken t) override { return download_.remove(t); }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return navigation_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken t) override {
    return frame_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override { return content_.remove(t); }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return completed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return new_window_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override { return message_.remove(t); }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return resource_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return context_menu_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return dialogs_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken t) override { return dialogs_.remove(t); }
  // The page's main thread waits on the dialog as on a hang, until it is answered.
  void dialog(int kind, const std::string& message, const std::string& default_text) {
    // Set before the event is raised, so scripts the shell asks for while it handles the dialog
    // are held as well.
    hung_ = true;
    auto* args = new DialogArgs(kind, message, default_text, [this] {
      // The shell may answer after this view has been destroyed or replaced. The pointer is
      // compared with the current view before it is used, and a late answer then releases nothing.
      if (g_view == this) unhang(S_OK);
    });
    dialogs_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ScriptDialogOpeningEventArgs*>(args));
    // No deferral means the handlers have already decided, so the answer is taken now, and that
    // also ends the hang.
    if (!args->deferred_) args->answered();
    // Drops this method's reference; with a deferral open the arguments live on through the one it
    // holds.
    args->Release();
  }
  HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken t) override {
    return context_menu_.remove(t);
  }
  ~Webview() override {
    // Scripts still held are let go without being completed: their handlers are released but not
    // invoked.
    for (auto* h : held_) h->Release();
    if (menu_) menu_->Release();
    settings_->Release();
    // A newer webview may already be the current one, and must not be cleared by the old one's
    // end.
    if (g_view == this) g_view = nullptr;
    log_line("release webview");
  }

  // A load that commits unless cancelled, and then finishes unless `finishes` is false.
  void load(const std::string& url, bool user, bool redirect, bool finishes = true) {
    auto* args = new NavigationArgs(url, user, redirect);
    navigation_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    // Copied out first, because the Release below may destroy the arguments.
    const bool cancelled = args->cancel_;
    args->Release();
    log_line("navigation " + url + " cancel=" + (cancelled ? "1" : "0"));
    if (cancelled) return;
    // The address changes here, at the commit, before ContentLoading, so a handler of that event
    // reads the new one.
    source_ = url;
    // Tells whether this load is still the latest. If it is number 5 and a ContentLoading handler
    // navigates, the inner load becomes 6 and completes by itself; back here 5 differs from 6 and
    // no second completion is raised.
    const int serial = ++loads_;
    content_loading(false);
    // Unless the shell started another load meanwhile.
    if (finishes && serial == loads_) {
      auto* done = new CompletedArgs(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
      completed_.raise(static_cast<ICoreWebView2*>(this),
                       static_cast<ICoreWebView2NavigationCompletedEventArgs*>(done));
      done->Release();
    }
  }
  // Also called by process_failed with true, where content appears without any navigation before
  // it.
  void content_loading(bool error_page) {
    auto* args = new ContentArgs(error_page);
    content_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ContentLoadingEventArgs*>(args));
    args->Release();
  }
  void process_failed(int kind, int reason);
  void hang() { hung_ = true, log_line("hang"); }
  // The stuck thread is let go: what it was asked completes with `result`.
  void unhang(HRESULT result) {
    // The flag is cleared and the list taken before any handler runs. A handler that asks for
    // another script then gets an immediate answer instead of extending the list being walked.
    hung_ = false;
    for (auto* h : std::exchange(held_, {})) {
      // There is no result text, with S_OK as well as with E_ABORT, so a handler must accept a
      // null string.
      h->Invoke(result, nullptr);
      h->Release();
    }
  }
  // Set by Controller::Close or by the end of the browser process and not reset: the shell needs a
  // new controller to go on.
  bool closed_ = false;
  bool hung_ = false;
  // Holds a reference on each handler until unhang or the destructor releases it.
  std::vector<ICoreWebView2ExecuteScriptCompletedHandler*> held_;
  void fail(const std::string& url, int status) {
    // The last argument keeps load from raising the successful completion; the failing one is
    // raised below instead.
    load(url, false, false, false);
    // After a cancelled load, or when a handler has gone on to another address, there is nothing
    // left here to fail.
    if (source_ != url) return;
    auto* args = new CompletedArgs(COREWEBVIEW2_WEB_ERROR_STATUS(status));
    completed_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args));
    args->Release();
    log_line("failed " + url + " status=" + std::to_string(status));
  }
  // Asks the shell about the frame's address and logs the answer. The page's own address and load
  // number stay as they are, and no content or completion event follows.
  void frame(const std::string& url) {
    auto* args = new NavigationArgs(url, false, false);
    frame_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    log_line("frame " + url + " cancel=" + (args->cancel_ ? "1" : "0"));
    args->Release();
  }
  void open_window(const std::string& url) {
    auto* args = new NewWindowArgs(url);
    new_window_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
    // "handled" and "window" are logged apart, because a shell may refuse the window, supply its
    // own, or do neither.
    log_line("newwindow " + url + " handled=" + (args->handled_ ? "1" : "0") +
             " window=" + (args->new_window_ ? "1" : "0"));
    args->Release();
  }
  void message(const std::string& source, const std::string& text) {
    auto* args = new MessageArgs(source, text);
    message_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
    args->Release();
    // Written after the handlers have run, so whatever the message made the shell log comes before
    // this line.
    log_line("message-delivered " + source);
  }
  void permission(int kind, const std::string& uri) {
    auto* args = new PermissionArgs(kind, uri);
    permission_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args));
    // The handlers' verdict as a number; a request nobody decided shows the default state.
    log_line("permission " + std::to_string(kind) + " " + uri + " state=" + std::to_string(int(args->state_)));
    args->Release();
  }
  void full_screen(bool on) {
    // Stored before the event, which carries no value: the handler has to read
    // get_ContainsFullScreenElement to learn the new state.
    full_screen_on_ = on;
    full_screen_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
    log_line(std::string("fullscreen ") + (on ? "1" : "0"));
  }
  void download(const std::string& suggested) {
    auto* args = new DownloadArgs(suggested);
    download_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
    // The path is logged as well as the suggestion, so a test sees whether the shell moved the
    // download elsewhere.
    log_line("download " + suggested + " handled=" + (args->handled_ ? "1" : "0") +
             " cancel=" + (args->cancel_ ? "1" : "0") + " path=" + args->path_);
    args->Release();
  }
  // The engine's own menu for the target, roughly as Edge builds it, browser entries and all.
  void context_menu(const std::string& kind, bool editable, const std::string& link, bool misspelled) {
    // Anything but "image" or "text" counts as a page, so an unrecognised word gives the page
    // menu.
    const auto target_kind = kind == "image"  ? COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_IMAGE
                             : kind == "text" ? COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT
                                              : COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
    // Just the latest menu is kept; after this, "contextchoose" can no longer reach entries of the
    // one before.
    if (menu_) menu_->Release();
    menu_ = new MenuItems();
    const auto separator = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
    // The suggestions and the dictionary entry share one name, so the shell cannot tell them apart
    // by name alone.
    if (misspelled) {
      menu_->add("spellCheck", "receive");
      menu_->add("spellCheck", "relieve");
      menu_->add("spellCheck", "Add to dictionary");
      menu_->add("separator", "", separator);
    }
    if (!link.empty()) {
      menu_->add("openLinkInNewWindow", "Open link in new window");
      menu_->add("saveLinkAs", "Save link as");
      menu_->add("copyLinkLocation", "Copy link");
      menu_->add("separator", "", separator);
    }
    if (target_kind == COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_IMAGE) {
      menu_->add("openImageInNewWindow", "Open image in new window");
      menu_->add("saveImageAs", "Save image as");
      menu_->add("copyImage", "Copy image");
      menu_->add("copyImageLocation", "Copy image link");
      menu_->add("separator", "", separator);
    }
    if (editable) {
      menu_->add("undo", "Undo");
      menu_->add("cut", "Cut");
    }
    // Copy needs an editable field or selected text, while cut and paste need the field. A plain
    // page therefore offers none of the three.
    if (editable || target_kind == COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT) menu_->add("copy", "Copy");
    if (editable) menu_->add("paste", "Paste");
    if (editable || target_kind == COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE) menu_->add("selectAll", "Select all");
    // The browser's own entries appear on a bare page alone. With no link, not editable and
    // nothing misspelled, the menu reads "Select all|Back|Forward|Refresh|Save
    // as|Print|-|Inspect"; with a link these five are left out.
    if (link.empty() && !editable && target_kind == COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE) {
      menu_->add("back", "Back");
      menu_->add("forward", "Forward");
      menu_->add("reload", "Refresh");
      menu_->add("saveAs", "Save as");
      menu_->add("print", "Print");
    }
    menu_->add("separator", "", separator);
    menu_->add("inspectElement", "Inspect");
    // The target belongs to the arguments and goes with them. The menu remains the webview's, so
    // it outlives the event for a later choice.
    auto* args = new MenuArgs(menu_, new MenuTarget(target_kind, editable, link));
    context_menu_.raise(static_cast<ICoreWebView2*>(this),
                        static_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args));
    // Built after the handlers have run, so it shows the entries the shell removed or inserted.
    std::string shown;
    for (auto* item : menu_->items_) shown += (shown.empty() ? "" : "|") + item->text();
    log_line(std::string("contextmenu handled=") + (args->handled_ ? "1 " : "0 ") + shown);
    args->Release();
  }
  void context_choose(const std::string& label) {
    // The list is copied, since choosing an entry runs shell code that may change the menu.
    // Without a menu the loop has nothing to walk and the last line logs "none".
    for (auto* item : menu_ ? menu_->items_ : std::vector<MenuItem*>{}) {
      if (item->text() != label) continue;
      // Keeps the item alive while its own handlers run, even if the menu is replaced meanwhile.
      item->AddRef();
      item->choose();
      log_line("contextchoose " + label + " custom=" + (item->custom() ? "1" : "0"));
      item->Release();
      // Stops at the first entry with that text; a second one with the same label cannot be
      // chosen.
      return;
    }
    log_line("contextchoose " + label + " none");
  }
  void resource(const std::string& url) {
    auto* args = new ResourceArgs(url);
    resource_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
    // The cast relies on the response coming from this DLL's CreateWebResourceResponse. Null means
    // no handler supplied one.
    if (auto* r = static_cast<Response*>(args->response_)) {
      // One file for the latest body, overwritten by each answered request; a test has to read it
      // before asking for the next resource.
      std::ofstream(folder() + "/response", std::ios::binary) << r->body_;
      log_line("resource " + url + " status=" + std::to_string(r->status_) +
               " bytes=" + std::to_string(r->body_.size()) + " headers=" + r->headers_);
    } else {
      log_line("resource " + url + " unanswered");
    }
    args->Release();
  }

 protected:
  void* cast(REFIID riid) override {
    for (const IID* iid : {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                           &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
                           &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11})
      if (IsEqualIID(riid, *iid)) return static_cast<ICoreWebView2_11*>(this);
    return nullptr;
  }

 private:
  // Made with the view and released in its destructor; get_Settings hands out further references
  // to this same object.
  Settings* settings_ = new Settings();
  BOOL full_screen_on_ = FALSE;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_{"PermissionRequested"};
  Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_{"ContainsFullScreenElementChanged"};
  Handlers<ICoreWebView2DownloadStartingEventHandler> download_{"DownloadStarting"};
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_{"ContextMenuRequested"};
  Handlers<ICoreWebView2ScriptDialogOpeningEventHandler> dialogs_{"ScriptDialogOpening"};
  MenuItems* menu_ = nullptr;  // the last context menu, as the shell left it
  std::string source_;
  // Counts committed loads; load compares it with its own number to notice that a later one has
  // overtaken it.
  int loads_ = 0;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failed_{"ProcessFailed"};
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_{"NavigationStarting"},
      frame_{"FrameNavigationStarting"};
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_{"ContentLoading"};
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_{"NavigationCompleted"};
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_{"NewWindowRequested"};
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_{"WebMessageReceived"};
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_{"WebResourceRequested"};
};

// Stands between the host window and the webview: it owns the view and takes the bounds, zoom and
// keyboard side of the shell's calls.
class Controller final : public Com<StubICoreWebView2Controller2<ICoreWebView2Controller2>> {
 public:
  // view_ takes over the webview's first reference, and the same object becomes the target of
  // commands at once, before the shell has been handed the controller.
  Controller() : view_(new Webview()) { g_view = view_; }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
    view_->AddRef();
    return *v = view_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    if (view_->closed_) return log_line("closed bounds"), kClosed;
    // Kept for the geometry command, which turns it into a screen position.
    g_bounds = r;
    log_line("bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
             std::to_string(r.bottom));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override { return log_line(v ? "visible 1" : "visible 0"), S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Marks the view closed but releases nothing: the objects go when the shell drops its
    // references, and the log tells the two moments apart.
    view_->closed_ = true;
    return log_line("close"), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    log_line("background " + std::to_string(c.R) + " " + std::to_string(c.G) + " " + std::to_string(c.B) + " " +
             std::to_string(c.A));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                                      EventRegistrationToken* t) override {
    return keys_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken t) override { return keys_.remove(t); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override {
    char text[32];
    std::snprintf(text, sizeof text, "%g", factor);
    log_line(std::string("zoom ") + text);
    // The request is logged even if the factor is unchanged; set_zoom decides whether an event
    // follows.
    set_zoom(factor);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override { return *factor = zoom_, S_OK; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* h,
                                                  EventRegistrationToken* t) override {
    return zoom_changed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken t) override {
    return zoom_changed_.remove(t);
  }
  // As the engine does: the event follows every change, the shell's own included.
  void set_zoom(double factor) {
    // Ends the echo between engine and shell: going from 1 to 1.25 raises the event, and a handler
    // that answers by setting 1.25 again raises no other.
    if (factor == zoom_) return;
    // Stored before the event, whose arguments are null, so the handler reads the new factor
    // through get_ZoomFactor.
    zoom_ = factor;
    zoom_changed_.raise(static_cast<ICoreWebView2Controller*>(this), static_cast<IUnknown*>(nullptr));
  }
  // Defined below, because it refers to g_controller, which is declared after the class.
  ~Controller() override;
  void key(UINT vk, bool ctrl) {
    // The shell reads the modifiers from the thread's keyboard state, as with a real key.
    BYTE state[256] = {}, saved[256] = {};
    // The state is taken whole and put back after the handlers, so a pretended Ctrl does not leak
    // into later input of this thread.
    GetKeyboardState(saved);
    std::copy(std::begin(saved), std::end(saved), state);
    // The high bit marks a key as down. Just Ctrl is set or cleared; Shift and Alt keep whatever
    // state the thread has.
    state[VK_CONTROL] = ctrl ? 0x80 : 0;
    SetKeyboardState(state);
    auto* args = new KeyArgs(vk);
    keys_.raise(static_cast<ICoreWebView2Controller*>(this),
                static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args));
    SetKeyboardState(saved);
    log_line("key " + std::to_string(vk) + " handled=" + (args->handled_ ? "1" : "0"));
    args->Release();
  }

 protected:
  void* cast(REFIID riid) override {
    if (IsEqualIID(riid, IID_ICoreWebView2Controller) || IsEqualIID(riid, IID_ICoreWebView2Controller2))
      return static_cast<ICoreWebView2Controller2*>(this);
    return nullptr;
  }

 private:
  Webview* view_;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_{"AcceleratorKeyPressed"};
  Handlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_changed_{"ZoomFactorChanged"};
  double zoom_ = 1;
};

// Holds no reference, like g_view. Until the driver delivers the controller, its first reference
// belongs to the fake.
Controller* g_controller = nullptr;

Controller::~Controller() {
  // The webview survives this if the shell still holds a reference to it, and then remains the
  // target of commands.
  view_->Release();
  if (g_controller == this) g_controller = nullptr;
  log_line("release controller");
}

// The hidden window whose timer delivers completions and reads commands; null while no environment
// is alive and none has been asked for.
HWND g_driver = nullptr;

void Webview::process_failed(int kind, int reason) {
  // Set before the event is raised, so what the shell asks of the view from within its handler is
  // already refused.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) closed_ = true;
  // The error page comes before the failure is reported, so the shell sees content loading first
  // and must not take it for a recovered page.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) content_loading(true);
  AddRef();  // the shell may let this webview go while it handles the event
  auto* args = new FailedArgs(kind, reason);
  failed_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
  args->Release();
  log_line("processfailed " + std::to_string(kind) + " " + std::to_string(reason));
  // Last of all, as it may destroy the view; no member may be used after it.
  Release();
}

class Environment final : public Com<StubICoreWebView2Environment9<ICoreWebView2Environment9>> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    log_line("controller");
    // Where the window was, and whether it was on screen, when the engine was asked for.
    RECT r{};
    // Screen coordinates, logged as position and size: a window from 100,50 to 1124,750 reads
    // "100,50,1024,700".
    GetWindowRect(parent, &r);
    log_line("parent visible=" + std::to_string(IsWindowVisible(parent) ? 1 : 0) + " window=" + std::to_string(r.left) +
             "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) + "," +
             std::to_string(r.bottom - r.top));
    g_parent = parent;
    // The controller exists from here on, but the shell receives it when the driver's timer next
    // runs. Commands can already find it and its webview.
    g_controller = new Controller();
    // The handler must outlive this call, so a reference is held until it has been invoked, or
    // until the environment is destroyed first.
    handler->AddRef();
    pending_controller_ = handler;
    return S_OK;
  }
  // The content is read at once and the headers are kept as text; the reason phrase is dropped.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    *out = new Response(content, status, narrow(headers));
    return S_OK;
  }
  // The icon stream is ignored, and the name "custom" is what marks the item as the shell's own in
  // the log.
  HRESULT STDMETHODCALLTYPE CreateContextMenuItem(LPCWSTR label, IStream*, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind,
                                                  ICoreWebView2ContextMenuItem** out) override {
    *out = new MenuItem("custom", narrow(label), kind);
    return S_OK;
  }
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* pending_controller_ = nullptr;
  ~Environment() override;

 protected:
  void* cast(REFIID riid) override {
    for (const IID* iid :
         {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
          &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6,
          &IID_ICoreWebView2Environment7, &IID_ICoreWebView2Environment8, &IID_ICoreWebView2Environment9})
      if (IsEqualIID(riid, *iid)) return static_cast<ICoreWebView2Environment9*>(this);
    return nullptr;
  }
};

// The environment made last, without a reference of its own. The timer delivers this one and looks
// here for a waiting controller request.
Environment* g_environment = nullptr;

int g_environments = 0;  // alive

Environment::~Environment() {
  // A request that was not delivered is dropped without being invoked.
  if (pending_controller_) pending_controller_->Release();
  if (g_environment == this) g_environment = nullptr;
  // The driver's window and timer run code of this DLL: they go with the last environment.
  if (--g_environments == 0 && g_driver) DestroyWindow(std::exchange(g_driver, nullptr));
  log_line("release environment");
}
// Waits for the driver's timer, and holds a reference until the handler has been called with an
// environment or with E_FAIL.
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* g_pending_environment = nullptr;
bool g_refuse_environment = false;  // the next one, and the pending one once refused
// The byte position of the first command not yet run. It outlives the environments, so a recreated
// one does not repeat old commands.
std::streamoff g_command_offset = 0;

// Cuts a line at its tabs and turns a backslash followed by n into a line feed; any other
// backslash stays as written, so most Windows paths need no care. Empty fields are kept: "dialog",
// tab, "1", tab, tab, "x" gives four, the third empty.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      fields.push_back(field);
      field.clear();
    } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
      field += '\n';
      ++i;
    } else {
      field += line[i];
    }
  }
  // Added whatever the line holds, so the result has at least one field and run_command may read
  // the first unchecked.
  fields.push_back(field);
  return fields;
}

// The shell's menu strip: its entries, child windows of the host window, in order.
std::vector<HWND> menu_entries() {
  std::vector<HWND> out;
  // Without a host window the loop does not start and the list is empty. The walk follows the
  // stacking order of the children, which need not be the order on screen.
  for (HWND child = g_parent ? GetWindow(g_parent, GW_CHILD) : nullptr; child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t cls[64] = {};
    GetClassNameW(child, cls, int(std::size(cls)));
    if (std::wstring(cls) == L"CorvellaMenuEntry") out.push_back(child);
  }
  // Sorts by child-window id, which is taken as the order of the entries.
  std::sort(out.begin(), out.end(),
            [](HWND a, HWND b) { return GetWindowLongPtrW(a, GWLP_ID) < GetWindowLongPtrW(b, GWLP_ID); });
  return out;
}

void geometry() {
  if (!g_parent) return log_line("geometry none");
  RECT window{}, client{};
  GetWindowRect(g_parent, &window);
  GetClientRect(g_parent, &client);
  // A client rectangle starts at 0,0, so its right and bottom are the size; the position comes
  // from mapping this point to the screen. The page's place is that plus g_bounds: an origin of
  // 100,130 and a top of 30 give 100,160.
  POINT origin{0, 0};
  ClientToScreen(g_parent, &origin);
  // WS_CAPTION consists of two bits, one shared with plain borders, so the caption test below
  // compares the whole mask instead of looking for any bit.
  const LONG style = GetWindowLongW(g_parent, GWL_STYLE);
  std::ostringstream s;
  s << "geometry window=" << window.left << "," << window.top << "," << (window.right - window.left) << ","
    << (window.bottom - window.top) << " client=" << origin.x << "," << origin.y << "," << client.right << ","
    << client.bottom << " visible=" << (IsWindowVisible(g_parent) ? 1 : 0) << " iconic=" << (IsIconic(g_parent) ? 1 : 0)
    << " caption=" << ((style & WS_CAPTION) == WS_CAPTION ? 1 : 0) << " menu=" << menu_entries().size() << " style=0x"
    << std::hex << style << std::dec << " page=" << (origin.x + g_bounds.left) << "," << (origin.y + g_bounds.top)
    << "," << (g_bounds.right - g_bounds.left) << "," << (g_bounds.bottom - g_bounds.top)
    << " foreground=" << (GetForegroundWindow() == g_parent ? 1 : 0) << " zoomed=" << (IsZoomed(g_parent) ? 1 : 0);
  log_line(s.str());
}

void menubar() {
  const auto entries = menu_entries();
  if (entries.empty()) return log_line("menubar none");
  std::ostringstream s;
  s << "menubar";
  for (HWND entry : entries) {
    wchar_t label[64] = {};
    GetWindowTextW(entry, label, int(std::size(label)));
    RECT r{};
    GetWindowRect(entry, &r);
    std::string text = narrow(label);
    // Removes the mark of the access key, so "&File" is logged as "File" and a test can name the
    // entry by what the user reads.
    std::erase(text, '&');
    s << " " << text << "=" << r.left << "," << r.top << "," << (r.right - r.left) << "," << (r.bottom - r.top);
  }
  log_line(s.str());
}

// The shell's own dialog box on screen (the system's dialog class, in this thread): its
// title and its children's texts; then the user's answer.
void dialog_box(bool ok, const std::string& text, bool type) {
  // Stays null if the enumeration finds no visible dialog in this thread.
  HWND box = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM out) -> BOOL {
        wchar_t cls[16] = {};
        GetClassNameW(hwnd, cls, int(std::size(cls)));
        // "#32770" is the window class of the system's dialogs. TRUE goes on to the next window;
        // FALSE, after a match, ends the search with the first one found.
        if (std::wstring_view(cls) != L"#32770" || !IsWindowVisible(hwnd)) return TRUE;
        *reinterpret_cast<HWND*>(out) = hwnd;
        return FALSE;
      },
      LPARAM(&box));
  if (!box) return log_line("dialogbox none");
  auto text_of = [](HWND hwnd) {
    // The reported length leaves out the terminator, so the buffer has one character more and is
    // then cut to what was copied: "OK" needs 3 and ends up as 2.
    std::wstring t(std::size_t(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    t.resize(std::size_t(GetWindowTextW(hwnd, t.data(), int(t.size()))));
    return narrow(t);
  };
  std::string line = "dialogbox " + text_of(box);
  HWND edit = nullptr;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(child, cls, int(std::size(cls)));
    // With several edit fields the last one walked receives the text.
    if (std::wstring_view(cls) == L"Edit") edit = child;
    const std::string t = text_of(child);
    if (!t.empty()) line += "|" + t;
  }
  // Logged before anything is typed, so the line shows the box as the shell opened it, with the
  // default text in its field.
  log_line(line);
  // An empty text still counts as typed and clears the field; leaving the field out of the command
  // keeps the default.
  if (type && edit) SetWindowTextW(edit, widen(text).c_str());
  // Posted rather than sent, so this command returns to the timer before the dialog's own loop
  // handles the button.
  PostMessageW(box, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
}

// Explorer's end as the shell sees it: the icons it had added are gone with the taskbar.
void tray_remove() {
  // Passed through the enumeration's single parameter: the process to look for and the number of
  // icons removed.
  struct Found {
    DWORD pid = GetCurrentProcessId();
    int removed = 0;
  } found;
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* f = reinterpret_cast<Found*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid != f->pid) return TRUE;
        // An icon is known by its window and id, and there is no call to list them, so the ids 0
        // to 15 are tried on each window. The call fails for those that do not exist, and just the
        // successes are counted.
        for (UINT id = 0; id < 16; ++id) {
          NOTIFYICONDATAW icon{};
          icon.cbSize = sizeof icon;
          icon.hWnd = hwnd;
          icon.uID = id;
          if (Shell_NotifyIconW(NIM_DELETE, &icon)) ++f->removed;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  log_line("trayremove removed=" + std::to_string(found.removed));
}

// A new taskbar says so to every top-level window.
void taskbar_created() {
  // Registering the same name gives the same message number in all programs of the session. The
  // post returns at once; the shell reacts when its loop next runs.
  PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  log_line("taskbarcreated");
}

// What the host window answers to WM_NCHITTEST at a screen point, as the system asks it.
void hit_test(int x, int y) {
  // The point is packed as two 16-bit halves, so -5 travels as 0xFFFB and has to be read back as
  // signed. Without a host window the log shows -100.
  const LRESULT code = g_parent ? SendMessageW(g_parent, WM_NCHITTEST, 0, MAKELPARAM(x, y)) : -100;
  log_line("hittest " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(code));
}

// Runs one command line. The verbs before the g_view test concern windows or the environment and
// work without a webview; the rest need one.
void run_command(const std::string& line) {
  const auto f = split(line);
  const std::string& verb = f[0];
  // A missing field reads as empty, which the number conversions by atoi below turn into 0.
  auto arg = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  if (verb == "geometry") return geometry();
  if (verb == "menubar") return menubar();
  if (verb == "hittest") return hit_test(std::atoi(arg(1).c_str()), std::atoi(arg(2).c_str()));
  if (verb == "trayremove") return tray_remove();
  // The count of fields, not the text, decides whether to type, so an empty text can be told from
  // none.
  if (verb == "dialogbox") return dialog_box(arg(1) == "ok", arg(2), f.size() > 2);
  // Takes effect on the next environment request, or on one still waiting for its completion; the
  // driver clears it as it refuses.
  if (verb == "refuseenvironment") return g_refuse_environment = true, log_line("refuseenvironment");
  if (verb == "taskbarcreated") return taskbar_created();
  if (!g_view) return log_line("no-webview " + verb);
  if (verb == "navigate") return g_view->load(arg(1), arg(2) == "user", arg(2) == "redirect");
  if (verb == "fail") return g_view->fail(arg(1), std::atoi(arg(2).c_str()));
  if (verb == "frame") return g_view->frame(arg(1));
  if (verb == "newwindow") return g_view->open_window(arg(1));
  if (verb == "message") return g_view->message(arg(1), arg(2));
  if (verb == "resource") return g_view->resource(arg(1));
  if (verb == "permission") return g_view->permission(std::atoi(arg(1).c_str()), arg(2));
  if (verb == "fullscreen") return g_view->full_screen(arg(1) == "1");
  if (verb == "download") return g_view->download(arg(1));
  // A link written as "-" means none, which keeps the later field in its place.
  if (verb == "contextmenu")
    return g_view->context_menu(arg(1), arg(2) == "1", arg(3) == "-" ? std::string() : arg(3), arg(4) == "1");
  if (verb == "contextchoose") return g_view->context_choose(arg(1));
  // Changes the factor as the user's own zooming would, so the log has "engine-zoom" and not the
  // "zoom" line of a shell request. Without a controller the verb ends as an unknown command.
  if (verb == "zoomchanged" && g_controller) {
    log_line("engine-zoom " + arg(1));
    return g_controller->set_zoom(std::atof(arg(1).c_str()));
  }
  if (verb == "key" && g_controller) return g_controller->key(UINT(std::stoul(arg(1))), arg(2) == "1");
  if (verb == "hang") return g_view->hang();
  if (verb == "dialog") return g_view->dialog(std::atoi(arg(1).c_str()), arg(2), arg(3));
  if (verb == "processfailed") return g_view->process_failed(std::atoi(arg(1).c_str()), std::atoi(arg(2).c_str()));
  log_line("unknown-command " + verb);
}

// Reads the lines added since the last call and runs them in order; without the file there is
// nothing to do yet.
void poll_commands() {
  std::ifstream in(folder() + "/commands", std::ios::binary);
  if (!in) return;
  in.seekg(g_command_offset);
  std::string line;
  while (std::getline(in, line)) {
    // Reaching the end inside a line means its newline has not arrived. The offset is left before
    // it, so the next tick reads the line again from its start.
    if (in.eof()) break;  // a line still being written
    // Moved on before the command runs: a command can open a dialog with a message loop of its
    // own, and a tick within it must not run the same line again.
    g_command_offset = in.tellg();
    // Accepts command files with Windows line ends as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) run_command(line);
  }
}

LRESULT CALLBACK driver_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER) {
    // Completions are delivered later, from the message loop, as WebView2 does.
    // The shell keeps what it wants of each: the fake's own reference goes.
    if (g_pending_environment && std::exchange(g_refuse_environment, false)) {
      // Taken out of the global before the call, so a request the handler makes in its turn is
      // stored afresh and not lost.
      auto* h = std::exchange(g_pending_environment, nullptr);
      h->Invoke(E_FAIL, nullptr);
      h->Release();
    } else if (g_pending_environment) {
      auto* h = std::exchange(g_pending_environment, nullptr);
      // The shell may ask for its controller from within this call; that request is then served
      // further down in the same tick.
      h->Invoke(S_OK, g_environment);
      h->Release();
      // If the shell kept no reference, the environment ends here and its destructor clears
      // g_environment, which is why the next step tests it again.
      g_environment->Release();
    }
    if (g_environment && g_environment->pending_controller_) {
      auto* h = std::exchange(g_environment->pending_controller_, nullptr);
      // The controller was created along with the request; from here the shell can use it, and
      // after the release below its own references alone keep it alive.
      h->Invoke(S_OK, g_controller);
      h->Release();
      g_controller->Release();
    }
    // Commands come after the completions, so a line read in this tick acts on a controller the
    // shell has already received.
    poll_commands();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

// The shell's windows on screen in this process.
int shown_windows() {
  // Counts windows of the shell's class in the calling thread, so a window made by another thread
  // is not included. Other classes, dialogs among them, are passed over.
  int shown = 0;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM count) {
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, int(std::size(cls)));
        if (std::wstring(cls) == L"CorvellaWindow" && IsWindowVisible(w)) ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&shown));
  return shown;
}

// The installed runtime's version; none when the test's folder holds a file "no-runtime".
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR,
                                                                                                     LPWSTR* version) {
  if (!version) return E_POINTER;
  log_line("version windows shown=" + std::to_string(shown_windows()));
  // Any file or folder of that name counts; its content is not read. The check is made at each
  // call, so a test can add or remove the file while the shell runs.
  if (GetFileAttributesW(widen(folder() + "\\no-runtime").c_str()) != INVALID_FILE_ATTRIBUTES) {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = co_string("120.0.2210.55");
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Without a handler there would be no way to deliver the environment, so nothing is logged or
  // created.
  if (!handler) return E_POINTER;
  log_line("environment browser=" + narrow(browser_folder) + " user_data=" + narrow(user_data_folder));
  log_line("windows shown=" + std::to_string(shown_windows()));
  // Commands are read by a timer of this thread (the shell's UI thread).
  if (!g_driver) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &driver_proc;
    wc.hInstance = g_module;
    wc.lpszClassName = L"FakeWebView2Driver";
    RegisterClassW(&wc);
    // A message-only window: it is not shown, and neither broadcasts nor the enumeration of
    // top-level windows reach it.
    g_driver = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // The ticks arrive through this thread's message loop, so nothing is completed and no command
    // is read unless the shell pumps messages.
    SetTimer(g_driver, 1, 100, nullptr);
  }
  // Commands written before the first environment are not this run's; an environment made
  // again goes on where the last one stopped.
  static bool first = true;
  // Opened at its end, the file tells its size: with 120 bytes already there, reading starts at
  // 120. A missing file gives 0, so one created later is read from its beginning.
  if (std::exchange(first, false)) {
    std::ifstream existing(folder() + "/commands", std::ios::binary | std::ios::ate);
    g_command_offset = existing ? std::streamoff(existing.tellg()) : 0;
  }
  // The call itself succeeds; the failure reaches the handler from the timer. No environment is
  // created or counted.
  if (g_refuse_environment) {
    log_line("environment refused");
    handler->AddRef();
    g_pending_environment = handler;
    return S_OK;
  }
  // Counted here and uncounted in the destructor; when the count returns to 0 the driver's window
  // is destroyed, and the next request makes a new one.
  ++g_environments;
  // The first reference is the fake's own and is given up by the driver after the delivery.
  g_environment = new Environment();
  handler->AddRef();
  g_pending_environment = handler;
  return S_OK;
}

// "unload live=<n>" when the shell frees the DLL (FreeLibrary), "exit live=<n>" when the
// process ends with it loaded: <n> objects of the DLL were never released.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) g_module = module;
  if (reason == DLL_PROCESS_DETACH) {
    // At detach, a null `reserved` means the DLL is being freed while the process goes on;
    // otherwise the process is ending and the window needs no care.
    if (!reserved && g_driver) {
      // NOTE: a window whose procedure is about to be unmapped; better a leak than a fault.
      SetWindowLongPtrW(g_driver, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
      // Stops further ticks; the window itself stays, now with the system's default procedure.
      KillTimer(g_driver, 1);
    }
    // The log's closing line. A number above 0 points to references that the shell, or the fake on
    // its behalf, still held.
    log_line(std::string(reserved ? "exit" : "unload") + " live=" + std::to_string(g_live.load()));
  }
  return TRUE;
}
