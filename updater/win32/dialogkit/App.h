#pragma once
// The application object: one per program, created before the program's entry runs. The entry
// calls Main, which runs InitInstance; a dialog program shows its dialog there and reports that
// no message loop follows.
#include <windows.h>

namespace kve::dialogkit {

class App {
public:
    App();
    virtual ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The program's application object, or null before it is constructed.
    static App* Current();

    // Runs InitInstance, then the program's message loop unless InitInstance returned false;
    // returns the exit code.
    int Main();

protected:
    virtual bool InitInstance() = 0;
    virtual int ExitInstance() { return exitCode; }

    int exitCode = 0;
};

}  // namespace kve::dialogkit
