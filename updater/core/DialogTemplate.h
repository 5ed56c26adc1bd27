#pragma once
// The updater's dialog resources: the controls of the main dialog and of the about box with their
// positions in dialog units. Views lay themselves out from these.
#include <string>
#include <vector>

namespace kve::updater {

enum class ControlKind { StaticText, Icon, PushButton, DefaultPushButton, BlackFrame, ProgressBar };

// Control identifiers of the main dialog and the about box.
inline constexpr int kTitleId = 1014;
inline constexpr int kProductIconId = 1009;
inline constexpr int kAboutButtonId = 1013;
inline constexpr int kFrameId = -1;
inline constexpr int kStatusId = 1006;
inline constexpr int kActionButtonId = 1001;
inline constexpr int kActivityId = 1012;
inline constexpr int kProgressId = 1002;
inline constexpr int kAboutTitleId = -2;  // the about box's unnamed static text
inline constexpr int kAboutVersionId = 1011;

// Icon resources: the dialog's window icon and the product picture.
inline constexpr int kDialogIconResource = 131;
inline constexpr int kProductIconResource = 134;

struct ControlTemplate {
    int id;
    ControlKind kind;
    std::string text;
    int x, y, width, height;  // dialog units
};

struct DialogTemplate {
    int resourceId;
    std::string caption;
    std::string fontFace;
    int pointSize;
    int width, height;  // dialog units
    bool sizingBorder;  // resizable frame instead of the modal frame
    std::vector<ControlTemplate> controls;

    // The control with the identifier; throws std::out_of_range without one.
    const ControlTemplate& Control(int id) const;

    // The main dialog (resource 102); the earlier build's is one unit taller, has a sizing border
    // and its progress bar two units lower.
    static DialogTemplate MainDialog(bool earlierBuild);
    // The about box (resource 129).
    static DialogTemplate AboutBox();
};

}  // namespace kve::updater
