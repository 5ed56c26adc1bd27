// padflash: the earlier build of TavrinSystemUpdate.
#include <windows.h>

#include "PadflashApp.h"

namespace {
kve::updater::CpadflashApp theApp(kve::updater::Edition::Padflash());
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return kve::dialogkit::App::Current()->Main(); }
