// TavrinSystemUpdate: brings the Tavrin controller's firmware up to date.
#include <windows.h>

#include "PadflashApp.h"

namespace {
kve::updater::CpadflashApp theApp(kve::updater::Edition::TavrinSystemUpdate());
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return kve::dialogkit::App::Current()->Main(); }
