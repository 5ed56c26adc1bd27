/*
 * Implements the updater's main dialog. The model's observer posts UM_REFRESH, and Refresh copies
 * the model's state into the controls, touching only the fields that changed since the last
 * display. Library start-up and update work run through BackgroundTasks. The destructor detaches
 * the observer and waits for those tasks before the referenced updater and model may go away. OnOK
 * and OnCancel keep the dialog open while the updater reports an update running; when minimised,
 * the dialog paints its own icon.
 */
#include "PadflashDlg.h"

#include "Resource.h"
#include "core/UpdaterTexts.h"
#include "dialogkit/WideText.h"

namespace kve::updater {

CpadflashDlg::CpadflashDlg(ControllerUpdater& updater_, DialogModel& model_)
    : Dialog(IDD_PADFLASH_DIALOG),
      updater(updater_),
      model(model_),
      icon(LoadIconW(dialogkit::ResourceModule(), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

// Detaching the observer first stops new posts. Wait then lets running tasks finish while updater
// and model are still valid, and only after that is the font freed.
CpadflashDlg::~CpadflashDlg() {
    model.SetObserver(nullptr);
    tasks.Wait();
    if (titleFont != nullptr) DeleteObject(titleFont);
}

std::span<const dialogkit::MessageEntry> CpadflashDlg::MessageMap() const {
    using dialogkit::OnCommand;
    using dialogkit::OnMessage;
    static const dialogkit::MessageEntry entries[] = {
        OnMessage(WM_PAINT, &CpadflashDlg::OnPaint),
        OnMessage(WM_QUERYDRAGICON, &CpadflashDlg::OnQueryDragIcon),
        OnCommand(IDC_UPDATE_BUTTON, &CpadflashDlg::OnUpdateButton),
        OnCommand(IDC_ABOUT_BUTTON, &CpadflashDlg::OnAboutButton),
        OnMessage(UM_STARTUP, &CpadflashDlg::OnStartup),
        OnMessage(UM_REFRESH, &CpadflashDlg::OnRefresh),
        OnMessage(WM_DESTROY, &CpadflashDlg::OnDestroy),
    };
    return entries;
}

void CpadflashDlg::DoDataExchange(dialogkit::DataExchange& exchange) {
    exchange.BindControl(IDC_PROGRESS, progress);
    exchange.BindControl(IDC_STATUS, statusText);
    exchange.BindControl(IDC_ACTIVITY, activityLine);
}

BOOL CpadflashDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    HWND dialogWindow = Handle();
    // A missing progress control means the data exchange failed and the base has already ended the
    // dialog with -1. In that case no observer or start-up is set up.
    if (dialogWindow == nullptr || !progress.Bound()) return TRUE;

    // Model changes arrive from any thread; one posted message at a time brings the view up to date.
    model.SetObserver([this, dialogWindow](const DialogState&) {
        // refreshPosted merges bursts of changes: only the change that flips it from false posts a
        // message. Refresh clears it before reading the model, so a change made during Refresh
        // posts again.
        if (!refreshPosted.exchange(true)) PostMessageW(dialogWindow, UM_REFRESH, 0, 0);
    });

    // The earlier build starts the library and looks for the controller first, before the font
    // and the icons; the later one shows the waiting state and starts the library once on screen.
    const bool startsAfterShow = updater.GetEdition().startsAfterShow;
    if (!startsAfterShow) updater.InitDialog();

    // The title font: 12 points at the dialog's vertical resolution, bold, the default face.
    LOGFONTW title{};
    HDC screen = GetDC(dialogWindow);
    // A negative height asks for character height in pixels. For example, at 96 dpi MulDiv(12, 96,
    // 72) gives 16.
    title.lfHeight = -MulDiv(12, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(dialogWindow, screen);
    title.lfWeight = FW_BOLD;
    titleFont = CreateFontIndirectW(&title);
    Item(IDC_TITLE).SetFont(titleFont, true);

    SendMessageW(dialogWindow, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(dialogWindow, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

    // In the later build, InitDialog sets the model's waiting state and Refresh shows it at once.
    // The posted UM_STARTUP is handled by the modal loop after initialisation returns, and it runs
    // Startup on a background task.
    if (startsAfterShow) updater.InitDialog();
    Refresh();
    if (startsAfterShow) PostMessageW(dialogWindow, UM_STARTUP, 0, 0);
    return TRUE;
}

void CpadflashDlg::Refresh() {
    // The flag is cleared before the state is taken, so a model change that arrives meanwhile
    // posts a new refresh instead of being lost.
    refreshPosted.store(false);
    const DialogState state = model.State();
    dialogkit::Control button = Item(IDC_UPDATE_BUTTON);
    // shown is empty on the first call, so every control is set once. After that, only fields that
    // differ from the last displayed state are sent to the controls.
    if (!shown || shown->status != state.status) statusText.SetText(state.status);
    if (!shown || shown->activity != state.activity) activityLine.SetText(state.activity);
    if (!shown || shown->buttonText != state.buttonText) button.SetText(state.buttonText);
    if (!shown || shown->buttonEnabled != state.buttonEnabled) button.Enable(state.buttonEnabled);
    if (!shown || shown->progress != state.progress) progress.SetPos(state.progress);
    shown = state;
}

std::optional<LRESULT> CpadflashDlg::OnRefresh(WPARAM, LPARAM) {
    Refresh();
    return 0;
}

std::optional<LRESULT> CpadflashDlg::OnStartup(WPARAM, LPARAM) {
    tasks.Run([this] { updater.Startup(); });
    return 0;
}

// The observer is detached so no refresh is posted to a window that is going away. Returning
// nullopt leaves WM_DESTROY to the default handling.
std::optional<LRESULT> CpadflashDlg::OnDestroy(WPARAM, LPARAM) {
    model.SetObserver(nullptr);
    return std::nullopt;
}

void CpadflashDlg::OnUpdateButton() {
    // The range 0–100 and step 1 are set on every press, before the updater can start work that
    // reports progress.
    progress.SetRange(0, 100);
    progress.SetStep(1);
    // The updater receives a launcher that runs its task on this dialog's BackgroundTasks, so the
    // destructor's Wait covers update work too.
    const ButtonOutcome outcome = updater.OnUpdateButton(
        [this](std::function<void()> task) { tasks.Run(std::move(task)); });
    if (outcome == ButtonOutcome::CloseDialog) {
        EndDialog(0);
    } else if (outcome == ButtonOutcome::NoController) {
        MessageBoxW(Handle(), dialogkit::Widen(texts::kNoControllerMessage).c_str(),
                    dialogkit::Widen(texts::kNoControllerCaption).c_str(), MB_OK | MB_ICONERROR);
    }
}

void CpadflashDlg::OnAboutButton() {
    CAboutDlg about(this);
    about.DoModal();
}

void CpadflashDlg::OnOK() {
    HWND focus = GetFocus();
    if (focus != nullptr && GetDlgCtrlID(focus) == IDOK && !updater.UpdateRunning()) EndDialog(IDOK);
}

void CpadflashDlg::OnCancel() {
    if (!updater.UpdateRunning()) EndDialog(IDCANCEL);
}

std::optional<LRESULT> CpadflashDlg::OnPaint(WPARAM, LPARAM) {
    HWND dialogWindow = Handle();
    // Only the minimised window is painted here; otherwise the system paints the dialog as usual.
    if (!IsIconic(dialogWindow)) return std::nullopt;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(dialogWindow, &paint);
    SendMessageW(dialogWindow, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(dialogWindow, &client);
    // Centres the icon in the client area, with +1 rounding an odd remainder up. For example, a
    // width of 33 and an icon of 32 give x = 1.
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, icon);
    EndPaint(dialogWindow, &paint);
    return 0;
}

std::optional<LRESULT> CpadflashDlg::OnQueryDragIcon(WPARAM, LPARAM) {
    // Dispatch returns this message's result directly rather than through DWLP_MSGRESULT, so the
    // icon handle reaches the system.
    return reinterpret_cast<LRESULT>(icon);
}

CAboutDlg::CAboutDlg(dialogkit::Dialog* parent_) : Dialog(IDD_ABOUTBOX, parent_) {}

BOOL CAboutDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    // The version line of the resource is a placeholder; the box shows the package version.
    Item(IDC_PACKAGE_VERSION).SetText(texts::kAboutVersion);
    return TRUE;
}

}  // namespace kve::updater
