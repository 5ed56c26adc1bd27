// TavrinSystemUpdate: brings the Tavrin controller's firmware up to date.
#include "UpdaterApp.h"

int main(int argc, char** argv) {
    return kve::updater::RunUpdaterApp(argc, argv, kve::updater::Edition::TavrinSystemUpdate());
}
