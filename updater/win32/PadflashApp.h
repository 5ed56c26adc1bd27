#pragma once
// The updater program's application object: initialises the common controls, creates the dialog
// with its model, the update sequence and the device library, and runs it modally. No message loop
// follows the dialog.
#include "core/Edition.h"
#include "dialogkit/App.h"

namespace kve::updater {

class CpadflashApp : public dialogkit::App {
public:
    explicit CpadflashApp(const Edition& edition_) : edition(edition_) {}

protected:
    bool InitInstance() override;

private:
    const Edition& edition;
};

}  // namespace kve::updater
