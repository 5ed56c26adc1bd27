// The dialog's states as a model, and the dialog-unit layout the views use.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/DialogBaseUnits.h"
#include "core/DialogModel.h"
#include "core/DialogTemplate.h"
#include "core/Edition.h"

namespace {

using namespace kve::updater;

// One row per state function: the texts, button and role expected after the function runs on a
// model whose status and activity were both set to "before".
struct StateCase {
    const char* name;
    std::function<void(DialogModel&)> show;
    // Null means the function must leave the status at "before". The activity, button, enabled
    // flag and role are compared in every row.
    const char* status;  // null: unchanged
    const char* activity;
    const char* button;
    bool enabled;
    int role;
};

TEST(UpdaterDialogModel, StateFunctionsSetTheirTextsAndTheActionButton) {
    const char* const kBefore = "before";
    const StateCase cases[] = {
        {"waiting", [](DialogModel& m) { m.ShowWaiting(); },
         "Please turn on the Tavrin controller and connect it to your computer using the USB cable.",
         "", "Start Update", false, 0},
        {"installing", [](DialogModel& m) { m.ShowInstalling(); },
         "Update installing. Do not disconnect or turn off the controller.", kBefore, "Start Update",
         false, 0},
        {"complete", [](DialogModel& m) { m.ShowComplete(); },
         "Tavrin controller update complete.\n\nPlease turn off and turn on your controller once "
         "to\nfinish the update.",
         kBefore, "Close", true, 1},
        {"no update", [](DialogModel& m) { m.ShowNoUpdate(); }, nullptr, "No update necessary.",
         "Close", true, 1},
        {"error", [](DialogModel& m) { m.ShowError("50% gone %s"); },
         "An error occurred:\n\n50% gone %s", kBefore, "Close", true, 1},
        {"role close", [](DialogModel& m) { m.SetButtonRole(1, false); }, nullptr, kBefore, "Close",
         false, 1},
        {"role start", [](DialogModel& m) { m.SetButtonRole(0, true); }, nullptr, kBefore,
         "Start Update", true, 0},
    };
    for (const StateCase& c : cases) {
        DialogModel model;
        // A fresh model's status and button text, checked on each row's own model before any
        // change.
        EXPECT_EQ(model.State().status, " Status Uknown");
        EXPECT_EQ(model.State().buttonText, "Update");
        // Both texts are set first, so a row that keeps one is told apart from a row that sets it
        // to the same value.
        model.SetStatus(kBefore);
        model.SetActivity(kBefore);
        c.show(model);
        const DialogState state = model.State();
        EXPECT_EQ(state.status, c.status ? c.status : kBefore) << c.name;
        EXPECT_EQ(state.activity, c.activity) << c.name;
        EXPECT_EQ(state.buttonText, c.button) << c.name;
        EXPECT_EQ(state.buttonEnabled, c.enabled) << c.name;
        EXPECT_EQ(state.buttonRole, c.role) << c.name;
    }
}

TEST(UpdaterDialogModel, ObserverHearsEveryChangeInOrderAndCanBeDetachedWhileOthersChange) {
    DialogModel model;
    std::vector<uint64_t> revisions;
    model.SetObserver([&](const DialogState& state) { revisions.push_back(state.revision); });
    // Two threads change different fields at once. Every one of the 400 changes must reach the
    // observer exactly once, with revisions numbered 1 to 400 in delivery order.
    std::thread a([&] { for (int i = 0; i < 200; ++i) model.SetProgress(i % 101); });
    std::thread b([&] { for (int i = 0; i < 200; ++i) model.SetActivity(std::to_string(i)); });
    a.join();
    b.join();
    // After the detach, ShowWaiting still raises the revision to 401 but is not recorded, which
    // the size check confirms.
    model.SetObserver(nullptr);
    model.ShowWaiting();
    ASSERT_EQ(revisions.size(), 400u);
    for (size_t i = 0; i < revisions.size(); ++i) EXPECT_EQ(revisions[i], i + 1);
    EXPECT_EQ(model.State().revision, 401u);
}

TEST(UpdaterDialogLayout, DialogUnitsBecomePixelsFromTheFont) {
    // 8-point fonts of 6 and 7 pixels average width.
    EXPECT_EQ(DialogBaseUnits::FromFont(312, 13).X(), 6);
    EXPECT_EQ(DialogBaseUnits::FromFont(350, 13).X(), 7);  // 13.46 / 2 rounds to 7

    const DialogBaseUnits units(6, 13);
    const ControlTemplate& button = Edition::TavrinSystemUpdate().dialog.Control(kActionButtonId);
    // Edges: 13*6/4 = 19.5 -> 20, 104*13/8 = 169, 67*6/4 = 100.5 -> 101, 118*13/8 = 191.75 -> 192.
    EXPECT_EQ(units.ToPixels(button.x, button.y, button.width, button.height),
              (PixelRect{20, 169, 81, 23}));
    // -1.5 rounds away from zero to -2, and a zero divisor gives 0 instead of failing.
    EXPECT_EQ(DialogBaseUnits::MulDiv(-3, 1, 2), -2);
    EXPECT_EQ(DialogBaseUnits::MulDiv(1, 1, 0), 0);
    // Twelve points at dpi / 72 pixels per point: 12 * 96 / 72 = 16 and 12 * 120 / 72 = 20.
    EXPECT_EQ(DialogBaseUnits::TitleFontPixels(96), 16);
    EXPECT_EQ(DialogBaseUnits::TitleFontPixels(120), 20);
}

TEST(UpdaterDialogLayout, TheEarlierBuildsDialogDiffersOnlyInSizeFrameAndProgressBar) {
    const DialogTemplate current = Edition::TavrinSystemUpdate().dialog;
    const DialogTemplate earlier = Edition::Padflash().dialog;
    EXPECT_EQ(current.height, 159);
    EXPECT_EQ(earlier.height, 160);
    EXPECT_FALSE(current.sizingBorder);
    EXPECT_TRUE(earlier.sizingBorder);
    EXPECT_EQ(current.Control(kProgressId).y, 141);
    EXPECT_EQ(earlier.Control(kProgressId).y, 143);
    ASSERT_EQ(current.controls.size(), earlier.controls.size());
    for (size_t i = 0; i < current.controls.size(); ++i) {
        // The progress bar is skipped because its y differs, which is checked above; every other
        // control must match in y and text.
        if (current.controls[i].id == kProgressId) continue;
        EXPECT_EQ(current.controls[i].y, earlier.controls[i].y);
        EXPECT_EQ(current.controls[i].text, earlier.controls[i].text);
    }
    // An unknown control id throws instead of returning a default.
    EXPECT_THROW(current.Control(4242), std::out_of_range);
}

}  // namespace
