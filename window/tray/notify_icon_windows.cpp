#include "window/tray/notify_icon_windows.hpp"

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "platform/wide_text.hpp"
#include "window/tray/tray_view.hpp"

namespace quenvar::window::tray {

namespace {

constexpr const wchar_t* WINDOW_CLASS = L"QuenvarTrayWindow";
constexpr UINT ICON_ID = 1;

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<NotifyIconTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (tray) return tray->handle(hwnd, message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A 32-bit icon with its own alpha from RGBA pixels.
HICON make_icon(const tk::Pixels& p) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = p.width;
  header.bV5Height = -p.height;  // top-down, as the pixels are
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
    out[i] = p.rgba[i + 2];
    out[i + 1] = p.rgba[i + 1];
    out[i + 2] = p.rgba[i];
    out[i + 3] = p.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(p.width, p.height, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

// Copies UTF-8 text into a fixed wide field, cut to fit.
template <std::size_t N>
void put(wchar_t (&field)[N], const std::string& text) {
  const std::wstring wide = platform::widen(text);
  const std::size_t n = std::min(wide.size(), N - 1);
  std::wmemcpy(field, wide.data(), n);
  field[n] = L'\0';
}

// Menus read "&" as the mark of an access key: a server's name keeps its own.
std::wstring menu_text(const std::string& label) {
  std::wstring out;
  for (wchar_t c : platform::widen(label)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

}  // namespace

NotifyIconTray::NotifyIconTray(tk::Interp& tk, Handlers handlers)
    : tk_(tk), handlers_(std::move(handlers)), icons_(tk) {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = window_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = WINDOW_CLASS;
  RegisterClassExW(&cls);  // fails harmlessly when a window before this one registered it
  // A hidden top-level window, not a message-only one: those miss TaskbarCreated, which
  // is broadcast.
  hwnd_ = CreateWindowExW(0, WINDOW_CLASS, L"Quenvar tray", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, cls.hInstance,
                          this);
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  const int size = GetSystemMetrics(SM_CXSMICON);
  for (Look look : LOOKS) {
    HICON icon = nullptr;
    const auto& sizes = icons_.pixels(look);
    const tk::Pixels* best = nullptr;
    for (const auto& p : sizes)
      if (!best || std::abs(p.width - size) < std::abs(best->width - size)) best = &p;
    if (best) icon = make_icon(*best);
    icons_by_look_.push_back(icon);
  }
  if (hwnd_) add();
}

NotifyIconTray::~NotifyIconTray() {
  remove();
  if (hwnd_) DestroyWindow(hwnd_);
  for (HICON icon : icons_by_look_)
    if (icon) DestroyIcon(icon);
}

NOTIFYICONDATAW NotifyIconTray::base() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = ICON_ID;
  return data;
}

bool NotifyIconTray::call(DWORD message, NOTIFYICONDATAW& data) {
  last_ok_ = Shell_NotifyIconW(message, &data) != FALSE;
  return last_ok_;
}

bool NotifyIconTray::add() {
  NOTIFYICONDATAW data = base();
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = TRAY_MESSAGE;
  data.hIcon = icons_by_look_[static_cast<std::size_t>(look_of(state_))];
  if (!data.hIcon) data.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  put(data.szTip, tooltip(state_));
  const bool was = added_;
  added_ = call(NIM_ADD, data);
  if (added_) {
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  if (added_ != was && handlers_.visibility_changed) tk_.poster().post_to_ui(handlers_.visibility_changed);
  return added_;
}

bool NotifyIconTray::remove() {
  if (!added_) return false;
  NOTIFYICONDATAW data = base();
  added_ = false;
  return call(NIM_DELETE, data);
}

void NotifyIconTray::show(const ConnectionState& state) {
  state_ = state;
  if (!added_) return;
  NOTIFYICONDATAW data = base();
  data.uFlags = NIF_TIP | NIF_SHOWTIP;
  if (HICON icon = icons_by_look_[static_cast<std::size_t>(look_of(state))]) {
    data.uFlags |= NIF_ICON;
    data.hIcon = icon;
  }
  put(data.szTip, tooltip(state));
  call(NIM_MODIFY, data);
}

void NotifyIconTray::notify(const Notice& notice) {
  if (!added_) return;
  // A balloon replaces the icon's earlier one: they never stack.
  NOTIFYICONDATAW data = base();
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  put(data.szInfoTitle, notice.summary);
  put(data.szInfo, notice.body);
  call(NIM_MODIFY, data);
}

void NotifyIconTray::popup_menu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (const auto& item : tray_menu(state_)) {
    if (item.separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const UINT flags = MF_STRING | (item.enabled && item.has_command ? 0 : MF_GRAYED);
    AppendMenuW(menu, flags, MENU_COMMAND_BASE + item.id, menu_text(item.label).c_str());
  }
  POINT at{};
  GetCursorPos(&at);
  // Without it the menu stays open when the user clicks elsewhere.
  SetForegroundWindow(hwnd_);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, hwnd_, nullptr);
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

LRESULT NotifyIconTray::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto later = [this](Command c) { tk_.poster().post_to_ui([command = handlers_.command, c] { command(c); }); };
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    added_ = false;
    add();
    return 0;
  }
  if (message == TRAY_MESSAGE) {
    switch (LOWORD(lparam)) {
      case NIN_SELECT:
      case NIN_KEYSELECT:
      case WM_LBUTTONUP:
        later(Command::SHOW);
        break;
      case WM_CONTEXTMENU:
      case WM_RBUTTONUP:
        popup_menu();
        break;
      default:
        break;
    }
    return 0;
  }
  if (message == WM_COMMAND) {
    const UINT id = LOWORD(wparam);
    for (const auto& item : tray_menu(state_))
      if (MENU_COMMAND_BASE + item.id == id && item.has_command && item.enabled) later(item.command);
    return 0;
  }
  // hwnd_ is not set yet while CreateWindowExW runs.
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::unique_ptr<Tray> make_tray(tk::Interp& tk, Handlers handlers) {
  return std::make_unique<NotifyIconTray>(tk, std::move(handlers));
}

}  // namespace quenvar::window::tray
