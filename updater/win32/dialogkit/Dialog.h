#pragma once
// Modal dialogs from dialog resources, with a message map and data exchange: the small part of a
// dialog framework that the updater needs.
//
// A dialog names the messages and commands it handles in its message map; everything else goes to
// the system's dialog procedure. Its data exchange binds control objects to the controls of the
// resource when the dialog initialises.
#include <windows.h>

#include <optional>
#include <span>

#include "Control.h"

namespace kve::dialogkit {

class Dialog;

// One entry of a message map: a window message, or the command of one control (WM_COMMAND with
// that identifier). A message handler returns the message's result, or nothing to leave the
// message to the system's default handling.
struct MessageEntry {
    using MessageHandler = std::optional<LRESULT> (Dialog::*)(WPARAM, LPARAM);
    using CommandHandler = void (Dialog::*)();

    UINT message;
    int commandId;
    MessageHandler onMessage;
    CommandHandler onCommand;
};

template <typename Derived>
MessageEntry OnMessage(UINT message, std::optional<LRESULT> (Derived::*handler)(WPARAM, LPARAM)) {
    return {message, 0, static_cast<MessageEntry::MessageHandler>(handler), nullptr};
}

template <typename Derived>
MessageEntry OnCommand(int id, void (Derived::*handler)()) {
    return {WM_COMMAND, id, nullptr, static_cast<MessageEntry::CommandHandler>(handler)};
}

// Binds controls to control objects, in the order the dialog asks for them.
class DataExchange {
public:
    explicit DataExchange(HWND dialog_) : dialog(dialog_) {}
    // Attaches `control` to the dialog's control `id`; a missing control fails the exchange.
    void BindControl(int id, Control& control);
    bool Failed() const { return failed; }

private:
    HWND dialog;
    bool failed = false;
};

class Dialog {
public:
    explicit Dialog(int resourceId, Dialog* parent = nullptr);
    virtual ~Dialog() = default;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Shows the dialog and runs its message loop until EndDialog; returns EndDialog's result, or
    // -1 when the dialog could not be created or its data exchange failed.
    INT_PTR DoModal();
    // The dialog's window while it is open, otherwise null.
    HWND Handle() const { return window; }
    void EndDialog(INT_PTR result);
    // An unbound handle to one of the dialog's controls.
    Control Item(int id) const;

protected:
    // Runs the data exchange. Returns TRUE to let the system give the focus to the first control.
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(DataExchange&) {}
    virtual std::span<const MessageEntry> MessageMap() const { return {}; }
    // IDOK and IDCANCEL (Enter, Escape, the window's close command) when the map has no entry:
    // both end the dialog with their identifier.
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    int resourceId;
    Dialog* parent;
    HWND window = nullptr;
};

// The module whose resources the dialogs come from (the program).
HINSTANCE ResourceModule();

// A visible top-level window of the thread that has a control with the identifier, or null: how
// a helper thread finds a dialog (or a message box: its text has the identifier 0xFFFF).
HWND FindVisibleDialog(DWORD thread, int controlId);

}  // namespace kve::dialogkit
