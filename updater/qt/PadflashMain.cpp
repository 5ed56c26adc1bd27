// padflash: the earlier build of the controller updater.
#include "UpdaterApp.h"

int main(int argc, char** argv) {
    return kve::updater::RunUpdaterApp(argc, argv, kve::updater::Edition::Padflash());
}
