// The page's own dialogs (alert, confirm, prompt, and the question before leaving a page
// that asks for it), shown by the shell as the system's boxes instead of WebView2's. The
// page's main thread waits until the user answers; the window knows when that is, so the
// page watch does not take a page waiting on its user for a hung one.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/backend.hpp"

namespace corvella::platform::win32 {
namespace {

// A page about to be left asks only whether; WebView2 gives no text for it.
constexpr wchar_t kLeavePage[] = L"Leave this page? Changes you made may not be saved.";

constexpr WORD kPromptMessage = 100;
constexpr WORD kPromptText = 101;

// A dialog template built in memory: the prompt's box (a message, a line of text, OK and
// Cancel), in dialog units, its texts set when it opens.
class DialogTemplate {
 public:
  DialogTemplate(short cx, short cy, WORD items) {
    add_dword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    add_dword(0);  // extended style
    words_.push_back(items);
    for (short v : {short(0), short(0), cx, cy}) words_.push_back(WORD(v));
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the system's dialog class
    words_.push_back(0);  // the title, set when it opens
    words_.push_back(9);  // point size, then the typeface
    add_string(L"Segoe UI");
  }
  // `kind` is the system class's atom: 0x80 button, 0x81 edit, 0x82 static.
  void add(DWORD style, short x, short y, short cx, short cy, WORD id, WORD kind, const wchar_t* text = L"") {
    if (words_.size() % 2) words_.push_back(0);  // items start on a DWORD
    add_dword(style | WS_CHILD | WS_VISIBLE);
    add_dword(0);
    for (short v : {x, y, cx, cy}) words_.push_back(WORD(v));
    words_.push_back(id);
    words_.push_back(0xFFFF);
    words_.push_back(kind);
    add_string(text);
    words_.push_back(0);  // no creation data
  }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void add_dword(DWORD v) {
    words_.push_back(LOWORD(v));
    words_.push_back(HIWORD(v));
  }
  void add_string(const wchar_t* s) {
    for (; *s; ++s) words_.push_back(WORD(*s));
    words_.push_back(0);
  }
  std::vector<WORD> words_;  // the allocation is DWORD-aligned, as the template must be
};

struct Prompt {
  std::wstring title, message, text;
};

INT_PTR CALLBACK prompt_proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  auto* prompt = reinterpret_cast<Prompt*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      prompt = reinterpret_cast<Prompt*>(lp);
      SetWindowLongPtrW(dialog, DWLP_USER, LONG_PTR(prompt));
      SetWindowTextW(dialog, prompt->title.c_str());
      SetDlgItemTextW(dialog, kPromptMessage, prompt->message.c_str());
      SetDlgItemTextW(dialog, kPromptText, prompt->text.c_str());
      SendDlgItemMessageW(dialog, kPromptText, EM_SETSEL, 0, -1);
      SetFocus(GetDlgItem(dialog, kPromptText));
      return FALSE;  // the focus is set
    case WM_COMMAND:
      if (!prompt || (LOWORD(wp) != IDOK && LOWORD(wp) != IDCANCEL)) break;
      if (LOWORD(wp) == IDOK) {
        try {
          prompt->text = window_text(GetDlgItem(dialog, kPromptText));
        } catch (...) {
          EndDialog(dialog, IDCANCEL);  // nothing may unwind through the dialog's procedure
          return TRUE;
        }
      }
      EndDialog(dialog, LOWORD(wp));
      return TRUE;
    default: break;
  }
  return FALSE;
}

struct Answer {
  bool accepted = false;
  std::wstring text;  // a prompt's
};

Answer ask_user(HWND owner, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring title, std::wstring message,
                std::wstring default_text) {
  switch (kind) {
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
      MessageBoxW(owner, message.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
      return {true, {}};
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
      return {MessageBoxW(owner, message.c_str(), title.c_str(), MB_OKCANCEL | MB_ICONQUESTION) == IDOK, {}};
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD:
      return {MessageBoxW(owner, kLeavePage, title.c_str(), MB_OKCANCEL | MB_ICONWARNING) == IDOK, {}};
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT: {
      DialogTemplate box(260, 92, 4);
      box.add(SS_LEFT | SS_NOPREFIX, 8, 7, 244, 40, kPromptMessage, 0x82);
      box.add(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 50, 244, 14, kPromptText, 0x81);
      box.add(BS_DEFPUSHBUTTON | WS_TABSTOP, 146, 72, 50, 14, IDOK, 0x80, L"OK");
      box.add(BS_PUSHBUTTON | WS_TABSTOP, 202, 72, 50, 14, IDCANCEL, 0x80, L"Cancel");
      Prompt prompt{std::move(title), std::move(message), std::move(default_text)};
      const INT_PTR result =
          DialogBoxIndirectParamW(GetModuleHandleW(nullptr), box.get(), owner, &prompt_proc, LPARAM(&prompt));
      if (result != IDOK) return {};
      return {true, std::move(prompt.text)};
    }
  }
  return {};
}

}  // namespace

void Win32Window::on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  ComPtr<ICoreWebView2Deferral> deferral;
  // Without an answer WebView2 takes the dialog as dismissed.
  if (!args || FAILED(args->get_Kind(&kind)) || FAILED(args->GetDeferral(deferral.out())) || !deferral) return;
  if (watch_) {
    watch_->dialog_opened(PageWatch::Clock::now());
    arm_watch();
  }
  std::wstring message = read_wide_string([&](LPWSTR* s) { return args->get_Message(s); });
  std::wstring default_text = read_wide_string([&](LPWSTR* s) { return args->get_DefaultText(s); });
  // NOTE: the box runs its own loop: it is shown from the window's, not inside the event.
  app_.post([weak = weak_from_this(), args = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>::retain(args), deferral,
             kind, message = std::move(message), default_text = std::move(default_text)]() mutable {
    auto w = weak.lock();
    if (!w || !w->hwnd_) {
      deferral->Complete();
      return;
    }
    const Answer answer =
        ask_user(w->hwnd(), kind, window_text(w->hwnd()), std::move(message), std::move(default_text));
    if (answer.accepted) {
      if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT) args->put_ResultText(answer.text.c_str());
      args->Accept();
    }
    deferral->Complete();
    if (!w->watch_) return;
    w->watch_->dialog_closed(PageWatch::Clock::now());
    w->arm_watch();
  });
}

}  // namespace corvella::platform::win32
