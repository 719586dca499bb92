// The configuration window: its construction, the wiring of its handlers and the control it hosts.

#include "app/window/frmConfiguration.h"

#include "app/core/Settings.h"
#include "app/tray/FormUnits.h"
#include "app/window/Accessibility.h"
#include "app/window/Layout.h"
#include "app/window/Widgets.h"
#include "platform/network/DownloadPause.h"
#include "platform/tray/Tray.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace ondrelle {

using namespace platform;

namespace {

int virtualKey(const QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Down:
        return VK_DOWN;
    default:
        return 0;
    }
}

} // namespace

// Controls and menus are built first because everything after them uses their pointers:
// setOuterHeightTwips, createControl (which embeds into client) and connectHandlers. With
// Body::AtFirstShow, the body waits until setVisible calls buildBody.
frmConfiguration::frmConfiguration(QWidget* parent, Body body)
    : QMainWindow(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmConfiguration"));
    setWindowTitle(QStringLiteral("Ondrelle Configuration"));
    setWindowIcon(programIcon());
    // The handle is kept for the tray calls and the window message handler. The destructor clears
    // that handler on this same handle.
    m_hWnd = platform::windowHandle(this);
    // The layout was measured for an 8-point dialog font; larger default fonts cut captions off.
    QFont dialogFont = font();
    dialogFont.setPointSizeF(8);
    setFont(dialogFont);

    buildControls();
    buildMenus();
    setOuterHeightTwips(kHeightAtCreation);
    // Dialogs opened from the tray centre on the window, also before its body is built.
    centreOnScreen();
    createControl();
    connectHandlers();
    if (body == Body::Now)
        buildBody();
}

// Centres a rectangle of the window's current size on the primary screen's available area.
// Example: a 400×300 window on an available area of 0,0 to 1920×1040 has centre (959,519) and is
// moved to (760,370). With no primary screen the window stays where it is.
void frmConfiguration::centreOnScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect where(QPoint(), size());
        where.moveCenter(screen->availableGeometry().center());
        move(where.topLeft());
    }
}

void frmConfiguration::buildBody() {
    // The flag is set before anything is built, so a call that arrives during the build returns at
    // once. setVisible calls this on every show, and only the first call builds.
    if (m_bodyBuilt)
        return;
    m_bodyBuilt = true;
    buildBodyControls();
    connectBodyHandlers();
    describeForAssistiveTechnology(*this);
    // The body's controls are created after Ondrelle1, so Ondrelle1 is raised again to stay above
    // the frame they add.
    if (Ondrelle1 != nullptr)
        Ondrelle1->raise();

    // First shown centred on the screen at the height it was created with, now that the menu
    // bar's own height is known.
    const int height = m_outerHeight;
    setOuterHeightTwips(kHeightAtCreation);
    centreOnScreen();
    setOuterHeightTwips(height);
}

void frmConfiguration::setVisible(bool visible) {
    // Building before the base call means the controls already exist when showEvent fits their
    // captions and sets txtURLDisp's font.
    if (visible)
        buildBody();
    QMainWindow::setVisible(visible);
}

QString frmConfiguration::cycleRateText() const {
    // Until the body exists, the text lives in m_cycleRateText, which starts as "1".
    return m_bodyBuilt ? txtCyclicRate->text() : m_cycleRateText;
}

void frmConfiguration::setCycleRateText(const QString& text) {
    // Once built, setText fires textChanged, and the handler from connectBodyHandlers updates
    // CycleRate. Before that, the lines below do the same by hand, with the current CycleRate as
    // ToInteger16's second argument.
    if (m_bodyBuilt) {
        txtCyclicRate->setText(text);
        return;
    }
    // As the box's own change would.
    m_cycleRateText = text;
    CycleRate = ToInteger16(text, CycleRate);
}

void frmConfiguration::showLocation(const QString& location) {
    // Kept whether or not the body exists, so the value is there for the box once it is built.
    m_locationShown = location;
    if (m_bodyBuilt)
        txtURLDisp->setPlainText(location);
}

void frmConfiguration::setStatusLine(const QString& line) {
    // Kept in both cases, so statusLine() answers even before fraStatus exists.
    m_statusLine = line;
    if (m_bodyBuilt)
        fraStatus->setTitle(line);
}

frmConfiguration::~frmConfiguration() {
    // The handler's lambda captures this, so it is removed before the window goes away.
    setWindowMessageHandler(m_hWnd, nullptr);
}

void frmConfiguration::createControl() {
    // If creation fails, Ondrelle1 stays null and no events are bound, and controlCreated() and
    // controlError() report the failure. buildBody checks for null before raising the control.
    Ondrelle1Site.create(QStringLiteral("prjOndrelle.Ondrelle"));
    Ondrelle1 = Ondrelle1Site.widget();
    if (Ondrelle1 == nullptr)
        return;
    Ondrelle1->setObjectName(QStringLiteral("Ondrelle1"));
    Ondrelle1Site.embed(client);
    Ondrelle1->setGeometry(twips(4800, 480, 2595, 2235));
    // Drawn over the frame that surrounds it.
    Ondrelle1->raise();
    // Each event gets its arguments as a vector. An event that arrives without arguments is
    // handled with an empty string or 0 instead of reading past an empty vector.
    Ondrelle1Site.bindEvent(QStringLiteral("StatusChange"), [this](const std::vector<VARIANT>& a) {
        Ondrelle1_StatusChange(a.empty() ? QString() : a[0].toBstr());
    });
    Ondrelle1Site.bindEvent(QStringLiteral("DownloadProgressChange"),
                            [this](const std::vector<VARIANT>& a) {
                                Ondrelle1_DownloadProgressChange(a.empty() ? 0 : a[0].toI2());
                            });
    Ondrelle1Site.bindEvent(QStringLiteral("ErrorMessage"), [this](const std::vector<VARIANT>& a) {
        Ondrelle1_ErrorMessage(a.empty() ? QString() : a[0].toBstr());
    });
    // URLAdded's arguments are ignored.
    Ondrelle1Site.bindEvent(QStringLiteral("URLAdded"),
                            [this](const std::vector<VARIANT>&) { Ondrelle1_URLAdded(); });
}

void frmConfiguration::connectHandlers() {
    // The buttons and the File menu reach the same handlers for New, Edit, Delete and Done. Each
    // pair of Exit, About and Monitors items also shares one handler.
    connect(cmdNew, &QPushButton::clicked, this, &frmConfiguration::cmdNew_Click);
    connect(cmdEdit, &QPushButton::clicked, this, &frmConfiguration::cmdEdit_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &frmConfiguration::cmdDelete_Click);
    connect(cmdDone, &QPushButton::clicked, this, &frmConfiguration::cmdDone_Click);
    connect(mnuNew, &QAction::triggered, this, &frmConfiguration::cmdNew_Click);
    connect(mnuEdit, &QAction::triggered, this, &frmConfiguration::cmdEdit_Click);
    connect(mnuDelete, &QAction::triggered, this, &frmConfiguration::cmdDelete_Click);
    connect(mnuDone, &QAction::triggered, this, &frmConfiguration::cmdDone_Click);
    connect(mnuExitProgram, &QAction::triggered, this, &frmConfiguration::mnuExit_Click);
    connect(mnuAbout, &QAction::triggered, this, &frmConfiguration::mnuAbout_Click);
    connect(mnuConfigure, &QAction::triggered, this, &frmConfiguration::mnuConfigure_Click);
    connect(mnuForceReload, &QAction::triggered, this, &frmConfiguration::mnuForceReload_Click);
    connect(mnuMonitors, &QAction::triggered, this, &frmConfiguration::mnuMonitors_Click);
    connect(mnuMonitorsTray, &QAction::triggered, this, &frmConfiguration::mnuMonitors_Click);
    connect(mnuAboutOndrelle, &QAction::triggered, this, &frmConfiguration::mnuAbout_Click);
    connect(mnuExit, &QAction::triggered, this, &frmConfiguration::mnuExit_Click);
    connect(mnuPauseMetered, &QAction::triggered, this, &frmConfiguration::mnuPauseMetered_Click);
    connect(mnuPauseBattery, &QAction::triggered, this, &frmConfiguration::mnuPauseBattery_Click);
    // Runs a cycling step held back in m_cycleStepWaiting, but only when the pause ends, a step is
    // waiting and the window has not been unloaded. The flag is cleared even while the window is
    // shown, so that held step is dropped, not kept for later.
    connect(&downloadPause(), &DownloadPause::pausedChanged, this, [this](bool paused) {
        if (paused || !m_cycleStepWaiting || m_unloaded)
            return;
        m_cycleStepWaiting = false;
        // As at its time: no step while the window is shown.
        if (!isVisible())
            CycleStep();
    });

    connect(cmbChoices, &QComboBox::currentIndexChanged, this, &frmConfiguration::cmbChoices_Click);
    // The drop-down handler is reached through the combo box's own callback member, not a Qt
    // signal.
    cmbChoices->onDropDown = [this] { cmbChoices_DropDown(); };
    connect(chkCycle, &QCheckBox::stateChanged, this, &frmConfiguration::chkCycle_Click);
    connect(Timer1, &QTimer::timeout, this, &frmConfiguration::Timer1_Timer);
    // Mouse presses on the cycling controls mark the cycle settings as touched.
    chkCycle->installEventFilter(this);
    // The list's viewport gets the filter because a scroll area's mouse presses are delivered to
    // its viewport, not to the list itself.
    lstCycle->viewport()->installEventFilter(this);

    // Only WM_MOUSEMOVE is handled. The low 16 bits of lParam are scaled by kTwipsPerPixel to give
    // X in twips, as Form_MouseMove takes it, and the other arguments are 0.
    setWindowMessageHandler(m_hWnd, [this](std::uint32_t uMsg, std::uint32_t lParam) {
        if (uMsg == WM_MOUSEMOVE)
            Form_MouseMove(0, 0, static_cast<float>(lParam & 0xFFFF) * kTwipsPerPixel, 0);
    });

    // The status display works through callbacks instead of the window: the status line (through
    // setStatusLine, so it works before the body exists), the current choice's text, the control's
    // visibility and three tray-icon swaps. The last callback tells whether the third icon is
    // showing by comparing icon handles.
    m_status = std::make_unique<StatusDisplay>(StatusTargets{
        [this](const QString& line) { setStatusLine(line); },
        [this] { return cmbChoices->currentText(); },
        [this](bool visible) { Ondrelle1Site.setVisible(visible); },
        [this] {
            const QString tip = QStringLiteral("Ondrelle");
            tray.ReplaceTrayIcon(m_hWnd, imgIcon1Picture, &tip);
        },
        [this] {
            const QString tip = QStringLiteral("Loading Image");
            tray.ReplaceTrayIcon(m_hWnd, imgIcon2Picture, &tip);
        },
        [this] { tray.ReplaceTrayIcon(m_hWnd, imgIcon3Picture); },
        [this] { return tray.TrayIconData.hIcon == imgIcon3Picture.handle; },
    });
    // Read at each picture, so that `ondrelle --hook` reaches the running program too.
    m_hook = new PictureHook([] { return ReadHookCommand(SettingsFile()); }, this);
}

void frmConfiguration::connectBodyHandlers() {
    // Called only from buildBody, because these controls do not exist before it.
    connect(cmdAdd, &QPushButton::clicked, this, &frmConfiguration::cmdAdd_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmConfiguration::cmdCancel_Click);
    connect(Command1, &QPushButton::clicked, this, &frmConfiguration::Command1_Click);
    // Each edit reparses the rate, with the current CycleRate passed as the second argument.
    connect(txtCyclicRate, &QLineEdit::textChanged, this,
            [this](const QString& text) { CycleRate = ToInteger16(text, CycleRate); });
    // The Up and Down keys in the locked spinner boxes step their spinners.
    txtFreq->installEventFilter(this);
    txtCyclicRate->installEventFilter(this);
}

// A mouse press only marks the settings as touched and is still delivered. An Up or Down key press
// goes to its box's KeyDown handler, whose result decides whether the event is consumed. Every
// other event goes on to the base filter.
bool frmConfiguration::eventFilter(QObject* watched, QEvent* event) {
    // Qt hands presses on a disabled widget to its filters too; a disabled control takes none.
    if (event->type() == QEvent::MouseButtonPress &&
        (watched == chkCycle || watched == lstCycle->viewport()) &&
        static_cast<QWidget*>(watched)->isEnabled())
        CycleTouched = True;
    if (event->type() == QEvent::KeyPress && (watched == txtFreq || watched == txtCyclicRate)) {
        const int KeyCode = virtualKey(static_cast<QKeyEvent*>(event));
        if (KeyCode != 0) {
            return watched == txtFreq ? txtFreq_KeyDown(KeyCode) : txtCyclicRate_KeyDown(KeyCode);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmConfiguration::showEvent(QShowEvent* event) {
    // Measuring captions loads the fonts, which a start that stays in the tray need not wait for.
    if (!m_captionsFitted) {
        m_captionsFitted = true;
        // No system here has the terminal font: finding its stand-in searches every font.
        QFont terminal(QStringLiteral("Terminal"));
        terminal.setPointSize(6);
        terminal.setBold(true);
        terminal.setStyleHint(QFont::TypeWriter);
        txtURLDisp->setFont(terminal);
        // The five captioned controls are fitted only after txtURLDisp's font is set, in this one
        // pass.
        for (QWidget* captioned :
             {static_cast<QWidget*>(chkCycle), static_cast<QWidget*>(lblCyclicRate),
              static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2),
              static_cast<QWidget*>(Label3)})
            fitCaption(captioned);
    }
    QMainWindow::showEvent(event);
}

void frmConfiguration::DoEvents() {
    // Handles the pending events once and returns, so other handlers can run in the middle of the
    // caller.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void frmConfiguration::showWindow() {
    // Raising and activating after show bring the window in front and give it the focus.
    show();
    raise();
    activateWindow();
}

// ---- calls on the control ----

void frmConfiguration::NavigateNew(const QString& vURL, std::int16_t vUpdateFrequeny,
                                   std::int16_t UpdateBackground, std::int16_t Cyclic) {
    // Told first: the control's events for this location come inside the call.
    Q_EMIT navigated(vURL);
    // The arguments are boxed in the order the control's method takes them. The two int16 flags
    // are passed as booleans.
    Ondrelle1Site.invoke(QStringLiteral("NavigateNew"),
                         {VARIANT::fromBstr(vURL), VARIANT::fromI2(vUpdateFrequeny),
                          VARIANT::fromBool(UpdateBackground), VARIANT::fromBool(Cyclic)});
}

void frmConfiguration::NavigateNew(const ResourceEntry& entry, std::int16_t vUpdateFrequeny,
                                   std::int16_t UpdateBackground, std::int16_t Cyclic) {
    // Only the entry form records a name. A call with a plain location leaves the previous entry's
    // name in m_navigatedName.
    m_navigatedName = entry.FriendlyName;
    NavigateNew(entry.Location, vUpdateFrequeny, UpdateBackground, Cyclic);
}

QString frmConfiguration::GetOriginalPaperPath() {
    VARIANT result;
    // A failed call yields an empty path.
    if (FAILED(Ondrelle1Site.invoke(QStringLiteral("GetOriginalPaperPath"), {}, &result)))
        return QString();
    return result.toBstr();
}

} // namespace ondrelle
