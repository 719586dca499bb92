// The configuration window's controls and menus, placed as the window was drawn, in twips.

#include "app/window/frmConfiguration.h"

#include "app/tray/FormUnits.h"
#include "app/window/Layout.h"
#include "app/window/Widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

// Resources of a static library are registered by name from the global namespace.
static void initWindowPictures() {
    Q_INIT_RESOURCE(WindowPictures);
}

namespace ondrelle {

using namespace platform;

namespace {

// A fixed dialog frame of the desktop the window was laid out for: 3-pixel borders, a 19-pixel
// title bar and a 19-pixel menu bar. The client area is the outer size less these.
constexpr int kDialogFrame = 3;
// The caption and the menu bar are taken off the outer height only, while the border is taken off
// both sides of each dimension.
constexpr int kCaption = 19;
constexpr int kMenuBar = 19;
constexpr int kOuterWidth = 7710;

// The converted outer width loses two 3-pixel borders, 6 pixels; this width is the same whether or
// not the editor is shown.
int clientWidth() {
    return px(kOuterWidth) - 2 * kDialogFrame;
}

// Takes 6 pixels of borders, 19 of title bar and 19 of laid-out menu bar, 44 pixels in all, off
// the converted outer height; setOuterHeightTwips adds the real menu bar back.
int clientHeight(int outerTwips) {
    return px(outerTwips) - 2 * kDialogFrame - kCaption - kMenuBar;
}

// Names a new control and puts it where the window was drawn with it.
template <typename Control> Control* placed(Control* control, const char* name, QRect where) {
    // Returns the control it was given, so each helper creates, names and places a control in one
    // expression.
    control->setObjectName(QLatin1String(name));
    control->setGeometry(where);
    return control;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, QRect where,
                    const QString& tip = QString()) {
    auto* b = placed(new QPushButton(caption, parent), name, where);
    // The tip is set only when one is given, so buttons such as Done and Cancel have none.
    if (!tip.isEmpty())
        b->setToolTip(tip);
    return b;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, QRect where) {
    return placed(new QLabel(caption, parent), name, where);
}

QLineEdit* box(QWidget* parent, const char* name, const QString& text, QRect where, bool locked) {
    auto* e = placed(new QLineEdit(text, parent), name, where);
    e->setReadOnly(locked);
    // A locked box is read-only and centred; the two boxes given a spinner below are the locked
    // ones.
    if (locked)
        e->setAlignment(Qt::AlignCenter);
    return e;
}

QGroupBox* frame(QWidget* parent, const char* name, const QString& caption, QRect where) {
    return placed(new QGroupBox(caption, parent), name, where);
}

QAction* item(QMenu* menu, const char* name, const QString& caption) {
    // An action has no geometry, so unlike the controls it is only named.
    QAction* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    return a;
}

} // namespace

// Builds what the window needs before its body: the Active Resource frame with its buttons, choice
// list, check box and cycle list, the untitled status frame, the three lamp pictures and the
// minute timer. The frame titles, the rate box and the editor are left to buildBodyControls, which
// must run later.
void frmConfiguration::buildControls() {
    client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    // The frames get their titles with the body: a title is measured as it is set.
    Frame2 = frame(client, "Frame2", QString(), twips(120, 180, 4515, 3375));
    cmdNew = button(Frame2, "cmdNew", QStringLiteral("&New"), twips(240, 360, 990, 315),
                    QStringLiteral("Manually Add a URL or Local Image"));
    cmdEdit = button(Frame2, "cmdEdit", QStringLiteral("&Edit"), twips(1260, 360, 990, 315),
                     QStringLiteral("Edit Selected Resource"));
    cmdDelete = button(Frame2, "cmdDelete", QStringLiteral("&Delete"), twips(2280, 360, 990, 315),
                       QStringLiteral("Delete Selected Resource"));
    cmdDone = button(Frame2, "cmdDone", QStringLiteral("D&one"), twips(3300, 360, 990, 315));
    cmbChoices = new SortedComboBox(Frame2);
    cmbChoices->setObjectName(QStringLiteral("cmbChoices"));
    cmbChoices->setGeometry(twips(240, 840, 4085, 315));
    chkCycle = new QCheckBox(QStringLiteral("Cycle Images"), Frame2);
    chkCycle->setObjectName(QStringLiteral("chkCycle"));
    chkCycle->setGeometry(twips(240, 1260, 1335, 255));
    chkCycle->setToolTip(QStringLiteral("Check This Option To Turn On Image Cycling"));
    lstCycle = new SortedListWidget(Frame2);
    lstCycle->setObjectName(QStringLiteral("lstCycle"));
    lstCycle->setGeometry(twips(240, 1560, 4095, 1230));
    lstCycle->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstCycle->setToolTip(QStringLiteral("Use CTRL And  SHIFT to Select Images"));
    // The list starts disabled; setCycleControls enables it once cycling is switched on.
    lstCycle->setEnabled(false);

    fraStatus = frame(client, "fraStatus", QString(), twips(4680, 180, 2895, 3375));

    // The pictures are kept as members as well as shown, and each lamp label shows a 32 by 32
    // pixmap and starts hidden.
    imgIcon1Picture = loadTrayPicture(Lamp::Green);
    imgIcon2Picture = loadTrayPicture(Lamp::Red);
    imgIcon3Picture = loadTrayPicture(Lamp::Amber);
    const auto image = [this](const char* name, const TrayPicture& picture, QRect where) {
        auto* l = label(client, name, QString(), where);
        l->setPixmap(picture.icon.pixmap(32, 32));
        l->hide();
        return l;
    };
    imgIcon1 = image("imgIcon1", imgIcon1Picture, twips(6060, 3900, 480, 480));
    imgIcon2 = image("imgIcon2", imgIcon2Picture, twips(7140, 840, 480, 480));
    imgIcon3 = image("imgIcon3", imgIcon3Picture, twips(7140, 1560, 480, 480));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // 60000 ms is one minute, matching the 60 seconds the cycling step adds on each tick; the
    // timer runs from the moment the window is built.
    Timer1->setInterval(60000);
    Timer1->start();
}

// Finishes what buildControls left undone: the frame titles, the rate box with its spinner, the
// status text and the resource editor. Values given while these controls did not exist were kept
// in m_cycleRateText, m_cycleControlsEnabled, m_statusLine and m_locationShown, and they are
// applied here.
void frmConfiguration::buildBodyControls() {
    Frame2->setTitle(QStringLiteral("Active Resource"));
    txtCyclicRate =
        box(Frame2, "txtCyclicRate", QStringLiteral("1"), twips(240, 2880, 390, 315), true);
    updCyclicRate = new UpDown(txtCyclicRate, 1, 60, 1, Frame2);
    updCyclicRate->setObjectName(QStringLiteral("updCyclicRate"));
    updCyclicRate->setGeometry(twips(660, 2880, 195, 315));
    // The spinner follows what the box was given while it did not exist.
    txtCyclicRate->setText(m_cycleRateText);
    lblCyclicRate = label(Frame2, "lblCyclicRate", QStringLiteral("Cyclic Rate (Minutes)"),
                          twips(960, 2940, 2055, 255));
    // Disabled with the list until cycling is first switched on or off.
    for (QWidget* w : {static_cast<QWidget*>(txtCyclicRate), static_cast<QWidget*>(updCyclicRate),
                       static_cast<QWidget*>(lblCyclicRate)})
        w->setEnabled(m_cycleControlsEnabled);

    // The title is the line stored while the frame had none; an empty stored line leaves the frame
    // untitled.
    fraStatus->setTitle(m_statusLine);
    txtURLDisp = new QPlainTextEdit(fraStatus);
    txtURLDisp->setObjectName(QStringLiteral("txtURLDisp"));
    txtURLDisp->setGeometry(twips(300, 2640, 2295, 495));
    txtURLDisp->setFrameShape(QFrame::NoFrame);
    txtURLDisp->setReadOnly(true);
    txtURLDisp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtURLDisp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    {
        QPalette palette = txtURLDisp->palette();
        // The classic active-border colour.
        palette.setColor(QPalette::Base, QColor(192, 192, 192));
        txtURLDisp->setPalette(palette);
    }
    // Only a non-empty stored location is written, so otherwise the box starts blank.
    if (!m_locationShown.isEmpty())
        txtURLDisp->setPlainText(m_locationShown);

    Frame3 =
        frame(client, "Frame3", QStringLiteral("Resource Editor"), twips(120, 3720, 7455, 2415));
    // Stacked where it was drawn: under the pictures that follow it.
    Frame3->stackUnder(imgIcon1);
    // The editor starts hidden; it is shown by making the window taller, at kHeightEditorShown.
    Frame3->hide();
    Label1 = label(Frame3, "Label1", QStringLiteral("Friendly Name:"), twips(480, 420, 1215, 255));
    txtFriendlyName = box(Frame3, "txtFriendlyName", QString(), twips(2580, 300, 4035, 315), false);
    Label2 =
        label(Frame3, "Label2", QStringLiteral("URL / Local Image:"), twips(480, 840, 1515, 255));
    Command1 = button(Frame3, "Command1", QString(), twips(2100, 800, 435, 285),
                      QStringLiteral("Click To Browse Local Images"));
    {
        // Read as the bitmap it is: guessing its format loads and asks every image plug-in.
        initWindowPictures();
        QImageReader folder(QStringLiteral(":/ondrelle/window/folder.bmp"), "BMP");
        folder.setAutoDetectImageFormat(false);
        Command1->setIcon(QIcon(QPixmap::fromImage(folder.read())));
    }
    Command1->setIconSize(QSize(16, 14));
    txtURLLocation = box(Frame3, "txtURLLocation", QString(), twips(2580, 780, 4035, 315), false);
    txtFreq = box(Frame3, "txtFreq", QStringLiteral("5"), twips(480, 1380, 420, 315), true);
    // The frequency box starts at 5, and its spinner takes the same 1 to 60 bounds as the rate
    // spinner.
    UpDown1 = new UpDown(txtFreq, 1, 60, 5, Frame3);
    UpDown1->setObjectName(QStringLiteral("UpDown1"));
    UpDown1->setGeometry(twips(900, 1380, 195, 315));
    Label3 = label(Frame3, "Label3", QStringLiteral("Update Frequency (Minutes)"),
                   twips(1200, 1440, 2055, 255));
    cmdAdd = button(Frame3, "cmdAdd", QStringLiteral("&Add"), twips(480, 1920, 855, 315),
                    QStringLiteral("Click To Save"));
    cmdCancel = button(Frame3, "cmdCancel", QStringLiteral("&Cancel"), twips(1500, 1920, 855, 315));
}

// Builds the File and Help menus of the menu bar and a separate pop-up menu that is parented to
// the window but never added to the bar. The two pause items are checkable so that they show a
// tick, and the separators are named like every item.
void frmConfiguration::buildMenus() {
    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuNew = item(mnuFile, "mnuNew", QStringLiteral("&New"));
    mnuEdit = item(mnuFile, "mnuEdit", QStringLiteral("&Edit"));
    mnuDelete = item(mnuFile, "mnuDelete", QStringLiteral("&Delete"));
    mnuDone = item(mnuFile, "mnuDone", QStringLiteral("D&one"));
    mnuMonitors = item(mnuFile, "mnuMonitors", QStringLiteral("&Monitors…"));
    mnuFile->addSeparator()->setObjectName(QStringLiteral("spc3"));
    mnuExitProgram = item(mnuFile, "mnuExitProgram", QStringLiteral("E&xit Program"));
    mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuAbout = item(mnuHelp, "mnuAbout", QStringLiteral("&About Ondrelle"));

    // This menu is not in the menu bar, so its title is not shown there.
    mnuPopUp = new QMenu(QStringLiteral("PupUp_Menu"), this);
    mnuPopUp->setObjectName(QStringLiteral("mnuPopUp"));
    mnuConfigure = item(mnuPopUp, "mnuConfigure", QStringLiteral("&Configure"));
    mnuForceReload = item(mnuPopUp, "mnuForceReload", QStringLiteral("&Force Reload"));
    mnuMonitorsTray = item(mnuPopUp, "mnuMonitorsTray", QStringLiteral("&Monitors…"));
    mnuPopUp->addSeparator()->setObjectName(QStringLiteral("space"));
    mnuPauseMetered =
        item(mnuPopUp, "mnuPauseMetered", QStringLiteral("Pause on &Metered Networks"));
    mnuPauseMetered->setCheckable(true);
    mnuPauseBattery = item(mnuPopUp, "mnuPauseBattery", QStringLiteral("Pause on &Battery"));
    mnuPauseBattery->setCheckable(true);
    mnuPopUp->addSeparator()->setObjectName(QStringLiteral("spcPause"));
    mnuAboutOndrelle = item(mnuPopUp, "mnuAboutOndrelle", QStringLiteral("&About Ondrelle"));
    mnuExit = item(mnuPopUp, "mnuExit", QStringLiteral("&Exit"));
}

void frmConfiguration::setOuterHeightTwips(int twipsHeight) {
    // The height is stored first, so the window keeps the requested height in m_outerHeight even
    // while the body is not built.
    m_outerHeight = twipsHeight;
    // The menu bar is measured in the font it is drawn with; until the body is built, the
    // window takes the height it was laid out with, which nothing sees while it is hidden.
    const int menu = m_bodyBuilt ? menuBar()->sizeHint().height() : kMenuBar;
    // Both sizes are fixed, so the user cannot resize the window and the client never takes the
    // window's own size.
    client->setFixedSize(clientWidth(), clientHeight(twipsHeight));
    // The window adds the menu height back on top of the client. Example: with the body built and
    // a menu hint of 24 pixels, the window is 5 pixels taller than with kMenuBar's 19.
    setFixedSize(clientWidth(), menu + clientHeight(twipsHeight));
}

} // namespace ondrelle
