/*
 * Thin wrappers that send window messages to the bound control and convert texts between UTF-8 and
 * UTF-16.
 */
#include "Control.h"

#include <commctrl.h>

#include "WideText.h"

namespace kve::dialogkit {

void Control::SetText(const std::string& utf8) const { SetWindowTextW(window, Widen(utf8).c_str()); }

std::string Control::Text() const {
    // The buffer has room for the terminator. Resizing to GetWindowTextW's count drops the
    // terminator, and leaves an empty string if the call returns 0.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return Narrow(text);
}

void Control::Enable(bool enabled) const { EnableWindow(window, enabled ? TRUE : FALSE); }

void Control::SetFont(HFONT font, bool redraw) const {
    Send(WM_SETFONT, reinterpret_cast<WPARAM>(font), MAKELPARAM(redraw ? TRUE : FALSE, 0));
}

LRESULT Control::Send(UINT message, WPARAM wParam, LPARAM lParam) const {
    return SendMessageW(window, message, wParam, lParam);
}

void ProgressControl::SetRange(int low, int high) const {
    // MAKELPARAM packs each bound into 16 bits, so this message can only express ranges from 0 to
    // 65535.
    Send(PBM_SETRANGE, 0, MAKELPARAM(low, high));
}

void ProgressControl::SetStep(int step) const { Send(PBM_SETSTEP, static_cast<WPARAM>(step)); }

void ProgressControl::SetPos(int position) const { Send(PBM_SETPOS, static_cast<WPARAM>(position)); }

int ProgressControl::Pos() const { return static_cast<int>(Send(PBM_GETPOS)); }

}  // namespace kve::dialogkit
