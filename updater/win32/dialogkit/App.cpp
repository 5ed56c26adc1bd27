/*
 * Keeps the program's single application object in a global set by its constructor. Main runs
 * InitInstance, and enters the message loop only when InitInstance returns true.
 */
#include "App.h"

namespace kve::dialogkit {

namespace {
App* g_app = nullptr;
}

App::App() { g_app = this; }

App::~App() {
    if (g_app == this) g_app = nullptr;
}

App* App::Current() { return g_app; }

int App::Main() {
    if (!InitInstance()) return ExitInstance();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return ExitInstance();
}

}  // namespace kve::dialogkit
