/*
 * Builds the two dialog templates by value from the text constants, and finds controls in them by
 * identifier.
 */
#include "DialogTemplate.h"

#include <stdexcept>

#include "UpdaterTexts.h"

namespace kve::updater {

const ControlTemplate& DialogTemplate::Control(int id) const {
    // A linear search; if two controls share an identifier, the first one listed wins.
    for (const ControlTemplate& control : controls)
        if (control.id == id) return control;
    throw std::out_of_range("no control " + std::to_string(id));
}

DialogTemplate DialogTemplate::MainDialog(bool earlierBuild) {
    // The aggregate order is resource, caption, font face, point size, width, height, sizing
    // border, then controls.
    DialogTemplate dialog{102, texts::kCaption, "Microsoft Sans Serif", 8, 275, earlierBuild ? 160 : 159,
                          earlierBuild, {}};
    // The controls are listed in creation order. The action button ends at 118, inside the frame,
    // which ends at 123.
    dialog.controls = {
        {kTitleId, ControlKind::StaticText, texts::kTitle, 38, 10, 191, 17},
        {kProductIconId, ControlKind::Icon, "", 9, 7, 21, 20},
        {kAboutButtonId, ControlKind::PushButton, texts::kAboutButton, 250, 11, 16, 14},
        {kFrameId, ControlKind::BlackFrame, "", 7, 34, 261, 89},
        {kStatusId, ControlKind::StaticText, texts::kInitialStatus, 13, 39, 240, 61},
        {kActionButtonId, ControlKind::DefaultPushButton, texts::kInitialButton, 13, 104, 54, 14},
        {kActivityId, ControlKind::StaticText, "", 7, 132, 261, 8},
        {kProgressId, ControlKind::ProgressBar, "", 7, earlierBuild ? 143 : 141, 261, 11},
    };
    return dialog;
}

DialogTemplate DialogTemplate::AboutBox() {
    // A fixed 151 by 44 box. Its version label holds only the placeholder, which AboutDialog
    // replaces.
    DialogTemplate dialog{129, texts::kCaption, "MS Shell Dlg", 8, 151, 44, false, {}};
    dialog.controls = {
        {kAboutTitleId, ControlKind::StaticText, texts::kTitle, 7, 8, 116, 11},
        {kAboutVersionId, ControlKind::StaticText, texts::kAboutVersionPlaceholder, 7, 19, 116, 11},
    };
    return dialog;
}

}  // namespace kve::updater
