/*
 * Connects resource dialogs to C++ objects. DoModal passes the object as the creation parameter,
 * Procedure stores it in DWLP_USER on WM_INITDIALOG and reads it back for later messages, and
 * Dispatch looks each message up in the derived class's map. Results travel through
 * DWLP_MSGRESULT, except for messages whose result the procedure must return itself. IDOK and
 * IDCANCEL commands with no map entry go to OnOK and OnCancel.
 */
#include "Dialog.h"

namespace kve::dialogkit {

namespace {

// Messages whose result a dialog procedure returns itself instead of through DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
        case WM_INITDIALOG:
            return true;
        default:
            return false;
    }
}

}  // namespace

HINSTANCE ResourceModule() { return GetModuleHandleW(nullptr); }

void DataExchange::BindControl(int id, Control& control) {
    HWND item = GetDlgItem(dialog, id);
    // A missing control only marks the exchange as failed. Later bindings still run, and the
    // caller checks Failed once at the end.
    if (item == nullptr) {
        failed = true;
        return;
    }
    control.Attach(item);
}

Dialog::Dialog(int resourceId_, Dialog* parent_) : resourceId(resourceId_), parent(parent_) {}

INT_PTR Dialog::DoModal() {
    return DialogBoxParamW(ResourceModule(), MAKEINTRESOURCEW(resourceId),
                           parent != nullptr ? parent->Handle() : nullptr, Procedure,
                           reinterpret_cast<LPARAM>(this));
}

void Dialog::EndDialog(INT_PTR result) {
    if (window != nullptr) ::EndDialog(window, result);
}

Control Dialog::Item(int id) const {
    Control control;
    control.Attach(GetDlgItem(window, id));
    return control;
}

BOOL Dialog::OnInitDialog() {
    DataExchange exchange(window);
    DoDataExchange(exchange);
    // Ending the dialog during WM_INITDIALOG makes DoModal return -1 once initialisation finishes.
    if (exchange.Failed()) EndDialog(-1);
    return TRUE;
}

INT_PTR CALLBACK Dialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Dialog* dialog = nullptr;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<Dialog*>(lParam);
        dialog->window = window;
        SetWindowLongPtrW(window, DWLP_USER, lParam);
    } else {
        dialog = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    // Messages sent while the dialog is created, before WM_INITDIALOG, get the default handling.
    if (dialog == nullptr) return FALSE;
    const INT_PTR result = dialog->Dispatch(message, wParam, lParam);
    // After WM_NCDESTROY the window no longer exists, so the link is cleared. From then on Handle
    // returns null and EndDialog does nothing.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        dialog->window = nullptr;
    }
    return result;
}

INT_PTR Dialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog();
    for (const MessageEntry& entry : MessageMap()) {
        if (entry.message != message) continue;
        if (message == WM_COMMAND) {
            // Commands match on the control identifier alone; the notification code is not
            // compared.
            if (entry.commandId != LOWORD(wParam)) continue;
            (this->*entry.onCommand)();
            return TRUE;
        }
        const std::optional<LRESULT> result = (this->*entry.onMessage)(wParam, lParam);
        // Returning FALSE from a dialog procedure tells the system to apply its default handling.
        if (!result) return FALSE;
        if (ReturnsResultDirectly(message)) return static_cast<INT_PTR>(*result);
        SetWindowLongPtrW(window, DWLP_MSGRESULT, *result);
        return TRUE;
    }
    // Notification codes above 1 come from controls; those are left to the default handling rather
    // than treated as OK or Cancel.
    if (message == WM_COMMAND && HIWORD(wParam) <= 1) {  // a button, a menu or an accelerator
        if (LOWORD(wParam) == IDOK) {
            OnOK();
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            OnCancel();
            return TRUE;
        }
    }
    return FALSE;
}

namespace {

struct DialogSearch {
    int id;
    HWND found;
};

// Returning FALSE stops the enumeration, so the first match in EnumThreadWindows order wins.
BOOL CALLBACK MatchVisibleDialog(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<DialogSearch*>(context);
    if (IsWindowVisible(window) && GetDlgItem(window, search->id) != nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND FindVisibleDialog(DWORD thread, int controlId) {
    DialogSearch search{controlId, nullptr};
    EnumThreadWindows(thread, MatchVisibleDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace kve::dialogkit
