#pragma once
// A control of a dialog, bound to its window by the dialog's data exchange.
#include <windows.h>

#include <string>

namespace kve::dialogkit {

class Control {
public:
    HWND Handle() const { return window; }
    bool Bound() const { return window != nullptr; }
    void Attach(HWND handle) { window = handle; }
    void Detach() { window = nullptr; }

    void SetText(const std::string& utf8) const;
    std::string Text() const;
    void Enable(bool enabled) const;
    void SetFont(HFONT font, bool redraw) const;
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

private:
    HWND window = nullptr;
};

// The common controls' progress bar.
class ProgressControl : public Control {
public:
    void SetRange(int low, int high) const;
    void SetStep(int step) const;
    void SetPos(int position) const;
    int Pos() const;
};

}  // namespace kve::dialogkit
