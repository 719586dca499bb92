#include "app/window/frmConfiguration.h"

#include "app/core/Lifecycle.h"
#include "app/core/Settings.h"
#include "app/tray/frmAbout.h"
#include "app/tray/frmFirstRun.h"
#include "app/window/Accessibility.h"
#include "app/window/Widgets.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/drive/Drive.h"
#include "platform/instance/SingleInstance.h"
#include "platform/tray/Tray.h"
#include "platform/wallpaper/Wallpaper.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace ondrelle {

using namespace platform;

namespace {

// A fixed dialog frame of the desktop the window was laid out for: 3-pixel borders, a 19-pixel
// title bar and a 19-pixel menu bar. The client area is the outer size less these.
constexpr int kDialogFrame = 3;
constexpr int kCaption = 19;
constexpr int kMenuBar = 19;
constexpr int kOuterWidth = 7710;
constexpr int kHeightEditorHidden = 4350;
constexpr int kHeightEditorShown = 6855;

constexpr int VK_UP = 38;
constexpr int VK_DOWN = 40;

// A cyclic rate beyond 60 minutes can only come from a hand-edited settings file. Its seconds are
// counted in 16 bits, so the step takes the rate as at most 546 minutes, the largest whose seconds
// fit, and as at least 1 minute, since a rate needs a minute to pass.
constexpr std::int16_t kLongestCyclicRate = 546;

std::int16_t cyclePeriodSeconds(std::int16_t rate) {
    return static_cast<std::int16_t>(std::clamp<std::int16_t>(rate, 1, kLongestCyclicRate) * 60);
}

const QString kBrowseFilter = QStringLiteral(
    "All Picture Formats|*.bmp;*.dib;*.gif;*.jpg;*.wmf;*.emf;*.ico;*.cur|Bitmap(*.bmp;*.dib)|"
    "*.bmp;*.dib|GIF Files (*.gif)|*.gif|JPEG Files (*.jpg)|*.jpg|MetaFiles (*.wmf;*.emf)|"
    "*.wmf;*.emf|Icons (*.ico;*.cur)|*.ico;*.cur|All Files (*.*)|*.*");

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

// The Up and Down keys of a spinner's box: one step, never past the ends.
bool stepSpinner(UpDown* spinner, int KeyCode) {
    if (KeyCode == VK_UP) {
        if (spinner->value() != spinner->maximum())
            spinner->stepUp();
        return true;
    }
    if (KeyCode == VK_DOWN) {
        if (spinner->value() != spinner->minimum())
            spinner->stepDown();
        return true;
    }
    return false;
}

constexpr int px(int twips) {
    return twips / kTwipsPerPixel;
}

QRect twips(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}

int clientWidth() {
    return px(kOuterWidth) - 2 * kDialogFrame;
}

int clientHeight(int outerTwips) {
    return px(outerTwips) - 2 * kDialogFrame - kCaption - kMenuBar;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, QRect where,
                    const QString& tip = QString()) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(where);
    if (!tip.isEmpty())
        b->setToolTip(tip);
    return b;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, QRect where) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(where);
    return l;
}

QLineEdit* box(QWidget* parent, const char* name, const QString& text, QRect where, bool locked) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(where);
    e->setReadOnly(locked);
    if (locked)
        e->setAlignment(Qt::AlignCenter);
    return e;
}

QGroupBox* frame(QWidget* parent, const char* name, const QString& caption, QRect where) {
    auto* f = new QGroupBox(caption, parent);
    f->setObjectName(QLatin1String(name));
    f->setGeometry(where);
    return f;
}

QAction* item(QMenu* menu, const char* name, const QString& caption) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    return a;
}

} // namespace

frmConfiguration::frmConfiguration(QWidget* parent)
    : QMainWindow(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmConfiguration"));
    setWindowTitle(QStringLiteral("Ondrelle Configuration"));
    setWindowIcon(programIcon());
    m_hWnd = platform::windowHandle(this);
    // The layout was measured for an 8-point dialog font; larger default fonts cut captions off.
    QFont dialogFont = font();
    dialogFont.setPointSizeF(8);
    setFont(dialogFont);

    buildControls();
    buildMenus();
    setOuterHeightTwips(6255);
    createControl();
    connectHandlers();
    describeForAssistiveTechnology(*this);

    // First shown centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect where(QPoint(), size());
        where.moveCenter(screen->availableGeometry().center());
        move(where.topLeft());
    }
}

frmConfiguration::~frmConfiguration() {
    setWindowMessageHandler(m_hWnd, nullptr);
}

void frmConfiguration::buildControls() {
    client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    Frame2 =
        frame(client, "Frame2", QStringLiteral("Active Resource"), twips(120, 180, 4515, 3375));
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
    lstCycle->setEnabled(false);
    txtCyclicRate =
        box(Frame2, "txtCyclicRate", QStringLiteral("1"), twips(240, 2880, 390, 315), true);
    txtCyclicRate->setEnabled(false);
    updCyclicRate = new UpDown(txtCyclicRate, 1, 60, 1, Frame2);
    updCyclicRate->setObjectName(QStringLiteral("updCyclicRate"));
    updCyclicRate->setGeometry(twips(660, 2880, 195, 315));
    // Disabled with its box until cycling is first switched on or off.
    updCyclicRate->setEnabled(false);
    lblCyclicRate = label(Frame2, "lblCyclicRate", QStringLiteral("Cyclic Rate (Minutes)"),
                          twips(960, 2940, 2055, 255));
    lblCyclicRate->setEnabled(false);

    fraStatus = frame(client, "fraStatus", QStringLiteral("Current Background"),
                      twips(4680, 180, 2895, 3375));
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

    Frame3 =
        frame(client, "Frame3", QStringLiteral("Resource Editor"), twips(120, 3720, 7455, 2415));
    Frame3->hide();
    Label1 = label(Frame3, "Label1", QStringLiteral("Friendly Name:"), twips(480, 420, 1215, 255));
    txtFriendlyName = box(Frame3, "txtFriendlyName", QString(), twips(2580, 300, 4035, 315), false);
    Label2 =
        label(Frame3, "Label2", QStringLiteral("URL / Local Image:"), twips(480, 840, 1515, 255));
    Command1 = button(Frame3, "Command1", QString(), twips(2100, 800, 435, 285),
                      QStringLiteral("Click To Browse Local Images"));
    {
        // Read as the bitmap it is: guessing its format loads and asks every image plug-in.
        QImageReader folder(QStringLiteral(":/ondrelle/folder.bmp"), "BMP");
        folder.setAutoDetectImageFormat(false);
        Command1->setIcon(QIcon(QPixmap::fromImage(folder.read())));
    }
    Command1->setIconSize(QSize(16, 14));
    txtURLLocation = box(Frame3, "txtURLLocation", QString(), twips(2580, 780, 4035, 315), false);
    txtFreq = box(Frame3, "txtFreq", QStringLiteral("5"), twips(480, 1380, 420, 315), true);
    UpDown1 = new UpDown(txtFreq, 1, 60, 5, Frame3);
    UpDown1->setObjectName(QStringLiteral("UpDown1"));
    UpDown1->setGeometry(twips(900, 1380, 195, 315));
    Label3 = label(Frame3, "Label3", QStringLiteral("Update Frequency (Minutes)"),
                   twips(1200, 1440, 2055, 255));
    cmdAdd = button(Frame3, "cmdAdd", QStringLiteral("&Add"), twips(480, 1920, 855, 315),
                    QStringLiteral("Click To Save"));
    cmdCancel = button(Frame3, "cmdCancel", QStringLiteral("&Cancel"), twips(1500, 1920, 855, 315));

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
    Timer1->setInterval(60000);
    Timer1->start();
}

void frmConfiguration::buildMenus() {
    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuNew = item(mnuFile, "mnuNew", QStringLiteral("&New"));
    mnuEdit = item(mnuFile, "mnuEdit", QStringLiteral("&Edit"));
    mnuDelete = item(mnuFile, "mnuDelete", QStringLiteral("&Delete"));
    mnuDone = item(mnuFile, "mnuDone", QStringLiteral("D&one"));
    mnuFile->addSeparator()->setObjectName(QStringLiteral("spc3"));
    mnuExitProgram = item(mnuFile, "mnuExitProgram", QStringLiteral("E&xit Program"));
    mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuAbout = item(mnuHelp, "mnuAbout", QStringLiteral("&About Ondrelle"));

    mnuPopUp = new QMenu(QStringLiteral("PupUp_Menu"), this);
    mnuPopUp->setObjectName(QStringLiteral("mnuPopUp"));
    mnuConfigure = item(mnuPopUp, "mnuConfigure", QStringLiteral("&Configure"));
    mnuForceReload = item(mnuPopUp, "mnuForceReload", QStringLiteral("&Force Reload"));
    mnuPopUp->addSeparator()->setObjectName(QStringLiteral("space"));
    mnuAboutOndrelle = item(mnuPopUp, "mnuAboutOndrelle", QStringLiteral("&About Ondrelle"));
    mnuExit = item(mnuPopUp, "mnuExit", QStringLiteral("&Exit"));
}

void frmConfiguration::createControl() {
    Ondrelle1Site.create(QStringLiteral("prjOndrelle.Ondrelle"));
    Ondrelle1 = Ondrelle1Site.widget();
    if (Ondrelle1 == nullptr)
        return;
    Ondrelle1->setObjectName(QStringLiteral("Ondrelle1"));
    Ondrelle1Site.embed(client);
    Ondrelle1->setGeometry(twips(4800, 480, 2595, 2235));
    // Drawn over the frame that surrounds it.
    Ondrelle1->raise();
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
    Ondrelle1Site.bindEvent(QStringLiteral("URLAdded"),
                            [this](const std::vector<VARIANT>&) { Ondrelle1_URLAdded(); });
}

void frmConfiguration::connectHandlers() {
    connect(cmdNew, &QPushButton::clicked, this, &frmConfiguration::cmdNew_Click);
    connect(cmdEdit, &QPushButton::clicked, this, &frmConfiguration::cmdEdit_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &frmConfiguration::cmdDelete_Click);
    connect(cmdDone, &QPushButton::clicked, this, &frmConfiguration::cmdDone_Click);
    connect(cmdAdd, &QPushButton::clicked, this, &frmConfiguration::cmdAdd_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmConfiguration::cmdCancel_Click);
    connect(Command1, &QPushButton::clicked, this, &frmConfiguration::Command1_Click);
    connect(mnuNew, &QAction::triggered, this, &frmConfiguration::cmdNew_Click);
    connect(mnuEdit, &QAction::triggered, this, &frmConfiguration::cmdEdit_Click);
    connect(mnuDelete, &QAction::triggered, this, &frmConfiguration::cmdDelete_Click);
    connect(mnuDone, &QAction::triggered, this, &frmConfiguration::cmdDone_Click);
    connect(mnuExitProgram, &QAction::triggered, this, &frmConfiguration::mnuExit_Click);
    connect(mnuAbout, &QAction::triggered, this, &frmConfiguration::mnuAbout_Click);
    connect(mnuConfigure, &QAction::triggered, this, &frmConfiguration::mnuConfigure_Click);
    connect(mnuForceReload, &QAction::triggered, this, &frmConfiguration::mnuForceReload_Click);
    connect(mnuAboutOndrelle, &QAction::triggered, this, &frmConfiguration::mnuAbout_Click);
    connect(mnuExit, &QAction::triggered, this, &frmConfiguration::mnuExit_Click);

    connect(cmbChoices, &QComboBox::currentIndexChanged, this, &frmConfiguration::cmbChoices_Click);
    cmbChoices->onDropDown = [this] { cmbChoices_DropDown(); };
    connect(chkCycle, &QCheckBox::stateChanged, this, &frmConfiguration::chkCycle_Click);
    connect(txtCyclicRate, &QLineEdit::textChanged, this,
            [this](const QString& text) { CycleRate = ToInteger16(text, CycleRate); });
    connect(Timer1, &QTimer::timeout, this, &frmConfiguration::Timer1_Timer);
    // Mouse presses on the cycling controls mark the cycle settings as touched.
    chkCycle->installEventFilter(this);
    lstCycle->viewport()->installEventFilter(this);
    // The Up and Down keys in the locked spinner boxes step their spinners.
    txtFreq->installEventFilter(this);
    txtCyclicRate->installEventFilter(this);

    setWindowMessageHandler(m_hWnd, [this](std::uint32_t uMsg, std::uint32_t lParam) {
        if (uMsg == WM_MOUSEMOVE)
            Form_MouseMove(0, 0, static_cast<float>(lParam & 0xFFFF) * kTwipsPerPixel, 0);
    });

    m_status = std::make_unique<StatusDisplay>(StatusTargets{
        [this](const QString& line) { fraStatus->setTitle(line); },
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
}

bool frmConfiguration::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        (watched == chkCycle || watched == lstCycle->viewport()))
        CycleTouched = True;
    if (event->type() == QEvent::KeyPress && (watched == txtFreq || watched == txtCyclicRate)) {
        const int KeyCode = virtualKey(static_cast<QKeyEvent*>(event));
        if (KeyCode != 0) {
            return watched == txtFreq ? txtFreq_KeyDown(KeyCode) : txtCyclicRate_KeyDown(KeyCode);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmConfiguration::setOuterHeightTwips(int twipsHeight) {
    m_outerHeight = twipsHeight;
    const int menu = menuBar()->sizeHint().height();
    client->setFixedSize(clientWidth(), clientHeight(twipsHeight));
    setFixedSize(clientWidth(), menu + clientHeight(twipsHeight));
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
        for (QWidget* captioned :
             {static_cast<QWidget*>(chkCycle), static_cast<QWidget*>(lblCyclicRate),
              static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2),
              static_cast<QWidget*>(Label3)})
            fitCaption(captioned);
    }
    QMainWindow::showEvent(event);
}

void frmConfiguration::DoEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void frmConfiguration::showWindow() {
    show();
    raise();
    activateWindow();
}

// ---- calls on the control ----

void frmConfiguration::NavigateNew(const QString& vURL, std::int16_t vUpdateFrequeny,
                                   std::int16_t UpdateBackground, std::int16_t Cyclic) {
    Ondrelle1Site.invoke(QStringLiteral("NavigateNew"),
                         {VARIANT::fromBstr(vURL), VARIANT::fromI2(vUpdateFrequeny),
                          VARIANT::fromBool(UpdateBackground), VARIANT::fromBool(Cyclic)});
}

QString frmConfiguration::GetOriginalPaperPath() {
    VARIANT result;
    if (FAILED(Ondrelle1Site.invoke(QStringLiteral("GetOriginalPaperPath"), {}, &result)))
        return QString();
    return result.toBstr();
}

// ---- startup ----

bool frmConfiguration::Form_Load(SingleInstance* instance) {
    CycleTouched = False;
    if (instance != nullptr && !instance->acquire())
        return false;
    CycleRate = ToInteger16(txtCyclicRate->text(), 1);
    NavigateOnSelect = True;
    OriginalWallpaper = GetOriginalPaperPath();
    Catalogue.clear();
    setOuterHeightTwips(kHeightEditorHidden);
    tray.Place(m_hWnd, imgIcon1Picture);
    trayService().setHostMenu(m_hWnd, 1, mnuPopUp);
    hide();

    const StartupSettings settings = ReadStartupSettings(SettingsFile());
    // A hand-edited rate that is not a number is ignored; one beyond 16 bits is clamped, and the
    // box shows the rate that is used.
    if (const std::optional<std::int16_t> rate = ParseInteger16(settings.Interval)) {
        txtCyclicRate->setText(QString::number(*rate));
        CycleRate = *rate;
    }
    Catalogue = settings.catalogue;
    m_entriesInFile = int(Catalogue.size());
    const QString firstRunValue = settings.FirstRun;
    LastUsedName = settings.LastUsed;
    std::int16_t activeIndex = LastUsedName.isEmpty() ? 1 : 0;
    if (settings.CyclicModeValue == QLatin1String("False") || settings.CyclicModeValue.isEmpty()) {
        CycleMode = False;
    } else if (CyclingStoredOn(settings.CyclicModeValue)) {
        CycleMode = True;
        chkCycle->setChecked(true);
        chkCycle_Click();
    }
    QStringList names;
    names.reserve(Catalogue.size());
    for (int n = 1; n <= Catalogue.size(); ++n) {
        const ResourceEntry& entry = Catalogue.at(n - 1);
        names.append(entry.FriendlyName);
        if (entry.FriendlyName == LastUsedName)
            activeIndex = static_cast<std::int16_t>(n);
    }
    // Both lists start empty here, so filling them at once adds the same names in the same order.
    cmbChoices->fillSorted(names);
    lstCycle->fillSorted(names);
    if (!settings.ListSelections.isEmpty()) {
        const QStringList pieces = qsParser(settings.ListSelections, QStringLiteral(","));
        // Moving the current item through every name on the way would leave it where the final
        // step puts it anyway.
        for (const QString& piece : pieces) {
            for (int k = 0; k < lstCycle->count(); ++k) {
                if (lstCycle->item(k)->text() == piece)
                    lstCycle->item(k)->setSelected(true);
            }
        }
        if (lstCycle->count() > 0)
            lstCycle->makeCurrent(0);
    }

    if (activeIndex == 0 || activeIndex > Catalogue.size()) {
        // Without a tray host the icon cannot be reached; the window is the way in.
        if (!trayService().available())
            showWindow();
        return true;
    }
    const ResourceEntry active = Catalogue.at(activeIndex - 1);
    if (CycleMode == True) {
        StartCycling();
        NavigateOnSelect = False;
    } else {
        cmbChoices->setText(active.FriendlyName);
        NavigateNew(active.Location, active.UpdateFrequency, True, True);
    }
    cmbChoices->setText(active.FriendlyName);
    if (firstRunValue.isEmpty()) {
        showWindow();
        frmFirstRun notice(this);
        notice.exec();
    } else if (!trayService().available()) {
        showWindow();
    }
    return true;
}

void frmConfiguration::StartCycling() {
    std::int16_t m = 0;
    CycleList.clear();
    for (int k = 0; k < lstCycle->count(); ++k) {
        if (!lstCycle->item(k)->isSelected())
            continue;
        ++m;
        lstCycle->makeCurrent(k);
        CycleList.append(lstCycle->item(k)->text());
        CycleCount = m;
    }
    if (m == 0)
        return;
    ++CyclePos;
    if (CyclePos > CycleList.size())
        CyclePos = 1;
    if (CycleCount == 0 || !chkCycle->isChecked())
        return;
    const int n = FirstEntryNamed(Catalogue, CycleList.at(CyclePos - 1));
    if (n == 0)
        return;
    const ResourceEntry entry = Catalogue.at(n - 1);
    txtURLDisp->setPlainText(entry.Location);
    NavigateNew(entry.Location, 60, True, True);
    CycleElapsed = 0;
}

// ---- catalogue ----

QStringList frmConfiguration::catalogueNames() const {
    QStringList names;
    names.reserve(Catalogue.size());
    for (const ResourceEntry& entry : Catalogue)
        names.append(entry.FriendlyName);
    return names;
}

void frmConfiguration::LoadCatalogue() {
    const CatalogueRead read = ReadCatalogue(SettingsFile());
    Catalogue = read.entries;
    m_entriesInFile = int(Catalogue.size());
    if (read.firstNameEmpty)
        return;
    cmbChoices->fillSorted(catalogueNames());
}

void frmConfiguration::LoadCatalogueAndActivateLast() {
    LoadCatalogue();
    if (Catalogue.isEmpty())
        return;
    const ResourceEntry last = Catalogue.last();
    NavigateNew(last.Location, last.UpdateFrequency, True, True);
    cmbChoices->setText(last.FriendlyName);
}

QString frmConfiguration::BuildSelectionString() {
    QStringList selected;
    for (int k = 0; k < lstCycle->count(); ++k) {
        if (!lstCycle->item(k)->isSelected())
            continue;
        lstCycle->makeCurrent(k);
        selected.append(lstCycle->item(k)->text());
    }
    return ondrelle::BuildSelectionString(selected);
}

void frmConfiguration::TakeAppendedEntries() {
    const ondrelle::Catalogue appended = AppendedEntries(SettingsFile(), m_entriesInFile);
    for (const ResourceEntry& entry : appended) {
        Catalogue.append(entry);
        cmbChoices->addSorted(entry.FriendlyName);
        lstCycle->addSorted(entry.FriendlyName);
    }
}

void frmConfiguration::SaveCatalogue() {
    // The old file stays in place until the new one replaces it whole, so a handler that runs in
    // these pauses, or a crash, never finds the settings missing.
    if (FileExists(SettingsFile()))
        DoEvents();
    DoEvents();
    TakeAppendedEntries();
    const QString selection = BuildSelectionString();
    RecreateSettingsFile(Catalogue, {CycleMode == True, txtCyclicRate->text(), selection},
                         SettingsFile());
    m_entriesInFile = int(Catalogue.size());
}

void frmConfiguration::cmdDone_Click() {
    if (CycleTouched == False && chkCycle->isChecked()) {
        hide();
        return;
    }
    hide();
    const QString selection = BuildSelectionString();
    DoEvents();
    WriteDoneSettings(Catalogue, {CycleMode == True, txtCyclicRate->text(), selection},
                      SettingsFile());
    m_entriesInFile = std::max(m_entriesInFile, int(Catalogue.size()));
    CycleList.clear();
    for (int k = 0; k < lstCycle->count(); ++k) {
        if (!lstCycle->item(k)->isSelected())
            continue;
        lstCycle->makeCurrent(k);
        CycleList.append(lstCycle->item(k)->text());
    }
    CycleCount = static_cast<std::int16_t>(CycleList.size());
    if (CycleCount != 0 && chkCycle->isChecked()) {
        for (const ResourceEntry& entry : std::as_const(Catalogue)) {
            const int at = int(CycleList.indexOf(entry.FriendlyName));
            if (at < 0)
                continue;
            NavigateNew(entry.Location, 60, True, True);
            txtURLDisp->setPlainText(entry.Location);
            CyclePos = static_cast<std::int16_t>(at + 1);
            break;
        }
    }
    CycleElapsed = 0;
    CycleTouched = False;
}

// ---- selection ----

void frmConfiguration::cmbChoices_Click() {
    if (NavigateOnSelect == False)
        return;
    // An empty list, or one still showing names of an emptied catalogue, has nothing to activate.
    const int n = FirstEntryNamed(Catalogue, cmbChoices->currentText());
    if (n == 0)
        return;
    const ResourceEntry entry = Catalogue.at(n - 1);
    NavigateNew(entry.Location, entry.UpdateFrequency, True, False);
    txtURLDisp->setPlainText(entry.Location);
}

void frmConfiguration::cmbChoices_DropDown() {
    const int remembered = cmbChoices->currentIndex();
    NavigateOnSelect = False;
    LoadCatalogue();
    // A position beyond the refilled list (entries vanished from the file) selects nothing.
    cmbChoices->setCurrentIndex(remembered < cmbChoices->count() ? remembered : -1);
    NavigateOnSelect = True;
}

// ---- cycling ----

// Cycling owns the cycle list and rate while it is on, and locks the editing buttons and the list.
void frmConfiguration::setCycleControls(bool cycling) {
    for (QWidget* w : {static_cast<QWidget*>(lstCycle), static_cast<QWidget*>(txtCyclicRate),
                       static_cast<QWidget*>(updCyclicRate), static_cast<QWidget*>(lblCyclicRate)})
        w->setEnabled(cycling);
    for (QWidget* w : {static_cast<QWidget*>(cmdNew), static_cast<QWidget*>(cmdEdit),
                       static_cast<QWidget*>(cmdDelete), static_cast<QWidget*>(cmbChoices)})
        w->setEnabled(!cycling);
    CycleMode = cycling ? True : False;
}

void frmConfiguration::EnterCycleMode() {
    setCycleControls(true);
}

void frmConfiguration::LeaveCycleMode() {
    setCycleControls(false);
}

// Switching on shows no image by itself and neither direction writes the settings file.
void frmConfiguration::chkCycle_Click() {
    if (chkCycle->isChecked()) {
        EnterCycleMode();
        CycleRate = ToInteger16(txtCyclicRate->text(), CycleRate);
        RefillCycleList();
        return;
    }
    LeaveCycleMode();
    // The entry the resource list shows becomes active again, loading picture and all; the list
    // stays guarded afterwards until the user opens it.
    NavigateOnSelect = True;
    cmbChoices_Click();
    NavigateOnSelect = False;
}

bool frmConfiguration::txtCyclicRate_KeyDown(int KeyCode) {
    return stepSpinner(updCyclicRate, KeyCode);
}

// One tick of the window's minute timer. A step that falls due while the window is shown, while
// nothing is selected or while the check box is off is skipped, not made up.
void frmConfiguration::Timer1_Timer() {
    const std::int16_t period = cyclePeriodSeconds(CycleRate);
    std::int16_t elapsed = 0;
    // A sum beyond 16 bits has passed any period, as a greater one would.
    if (__builtin_add_overflow(CycleElapsed, std::int16_t(60), &elapsed) || elapsed > period)
        elapsed = 0;
    CycleElapsed = elapsed;
    if (CycleElapsed != period || isVisible())
        return;
    CycleList.clear();
    for (int k = 0; k < lstCycle->count(); ++k) {
        if (!lstCycle->item(k)->isSelected())
            continue;
        lstCycle->makeCurrent(k);
        CycleList.append(lstCycle->item(k)->text());
    }
    CycleCount = static_cast<std::int16_t>(CycleList.size());
    if (CycleCount == 0 || !chkCycle->isChecked())
        return;
    ++CyclePos;
    if (CyclePos > CycleCount || CyclePos < 1)
        CyclePos = 1;
    // The list is refilled from the catalogue after every edit, so a name without an entry means
    // the file changed behind the program: that step shows nothing and the next name follows.
    if (const int n = FirstEntryNamed(Catalogue, CycleList.at(CyclePos - 1)); n != 0) {
        const ResourceEntry entry = Catalogue.at(n - 1);
        txtURLDisp->setPlainText(entry.Location);
        NavigateNew(entry.Location, 10, True, True);
    }
    CycleElapsed = 0;
}

// ---- resource editor ----

void frmConfiguration::ShowResourceEditor() {
    setOuterHeightTwips(kHeightEditorShown);
    Frame3->show();
    cmdNew->setEnabled(false);
    cmdEdit->setEnabled(false);
    cmdDelete->setEnabled(false);
    cmbChoices->setEnabled(false);
}

void frmConfiguration::HideResourceEditor() {
    setOuterHeightTwips(kHeightEditorHidden);
    Frame3->hide();
    cmdNew->setEnabled(true);
    cmdEdit->setEnabled(true);
    cmdDelete->setEnabled(true);
    cmbChoices->setEnabled(true);
}

// The caption of cmdAdd is the editor's only record of its mode: "Update" after Edit, anything
// else adds.
void frmConfiguration::cmdNew_Click() {
    chkCycle->setEnabled(false);
    txtFriendlyName->clear();
    txtURLLocation->clear();
    cmdAdd->setText(QStringLiteral("Add"));
    ShowResourceEditor();
}

void frmConfiguration::cmdEdit_Click() {
    // With no entry of the list's name (an empty list, or names left from an emptied catalogue)
    // there is nothing to edit: nothing happens, and the editor stays as it was.
    const int n = FirstEntryNamed(Catalogue, cmbChoices->currentText());
    if (n == 0)
        return;
    chkCycle->setEnabled(false);
    cmdAdd->setText(QStringLiteral("Update"));
    EditIndex = static_cast<std::int16_t>(n);
    const ResourceEntry& entry = Catalogue.at(n - 1);
    txtFriendlyName->setText(entry.FriendlyName);
    txtURLLocation->setText(entry.Location);
    txtFreq->setText(QString::number(entry.UpdateFrequency));
    ShowResourceEditor();
}

bool frmConfiguration::EditorInputAccepted() {
    struct Check {
        QLineEdit* box;
        QString missing;
        QString lines;
    };
    const Check checks[] = {
        {txtFriendlyName, QStringLiteral("You Must Enter a Friendly Name"),
         QStringLiteral("The Friendly Name Must Fit on One Line")},
        {txtURLLocation, QStringLiteral("You Must Enter a URL or a Local File"),
         QStringLiteral("The URL or Local File Must Fit on One Line")},
    };
    for (const Check& check : checks) {
        const StoredText stored = check.box->text().isEmpty() ? StoredText::ReadsBackEmpty
                                                              : CheckStoredText(check.box->text());
        if (stored == StoredText::Keeps)
            continue;
        platform::dialogs().MsgBox(stored == StoredText::BreaksLines ? check.lines : check.missing,
                                   platform::vbOKOnly, QStringLiteral("Error"));
        HideResourceEditor();
        return false;
    }
    return true;
}

void frmConfiguration::cmdAdd_Click() {
    chkCycle->setEnabled(true);
    if (!EditorInputAccepted())
        return;
    ResourceEntry typed;
    typed.FriendlyName = txtFriendlyName->text();
    typed.Location = txtURLLocation->text();
    typed.UpdateFrequency = ToInteger16(txtFreq->text(), kDefaultUpdateFrequency);
    if (cmdAdd->text() == QLatin1String("Update")) {
        // The entry being edited can have been deleted meanwhile (File, Delete works while the
        // editor is open): the typed entry is then added rather than lost or written elsewhere.
        if (EditIndex >= 1 && EditIndex <= Catalogue.size())
            Catalogue[EditIndex - 1] = typed;
        else
            Catalogue.append(typed);
        cmdAdd->setText(QStringLiteral("Add"));
    } else {
        Catalogue.append(typed);
    }
    cmbChoices->fillSorted(catalogueNames());
    cmbChoices->setText(txtFriendlyName->text());
    if (const int n = FirstEntryNamed(Catalogue, cmbChoices->currentText()); n != 0) {
        const ResourceEntry entry = Catalogue.at(n - 1);
        NavigateNew(entry.Location, entry.UpdateFrequency, True, True);
    }
    HideResourceEditor();
    SaveCatalogue();
    RefillCycleList();
    cmbChoices->update();
}

void frmConfiguration::cmdCancel_Click() {
    chkCycle->setEnabled(true);
    HideResourceEditor();
}

void frmConfiguration::cmdDelete_Click() {
    chkCycle->setEnabled(false);
    const int answer =
        platform::dialogs().MsgBox(QStringLiteral("Are You Sure You Want to Delete This Item?"),
                                   platform::vbYesNo, QStringLiteral("Confirm Delete..."));
    const QString name = cmbChoices->currentText();
    const int selected = cmbChoices->currentIndex();
    if (answer != platform::vbNo && selected >= 0) {
        {
            // Qt would select a neighbour of the removed item and run the selection handling.
            const QSignalBlocker quiet(cmbChoices);
            cmbChoices->removeItem(selected);
            cmbChoices->setCurrentIndex(-1);
        }
        ondrelle::Catalogue kept;
        std::int16_t editedAt = -1;
        for (int n = 1; n <= Catalogue.size(); ++n) {
            if (Catalogue.at(n - 1).FriendlyName == name)
                continue;
            kept.append(Catalogue.at(n - 1));
            if (n == EditIndex)
                editedAt = static_cast<std::int16_t>(kept.size());
        }
        Catalogue = kept;
        // An entry open in the editor keeps its place; one that went is added again on Update.
        EditIndex = editedAt;
        SaveCatalogue();
        // The list's second item becomes selected. With fewer than two items left nothing is
        // selected, so nothing new becomes active.
        if (cmbChoices->count() >= 2)
            cmbChoices->setCurrentIndex(1);
        RefillCycleList();
    }
    chkCycle->setEnabled(true);
}

void frmConfiguration::Command1_Click() {
    const QString chosen = platform::dialogs().GetOpenFileName(QString(), kBrowseFilter);
    if (!chosen.isEmpty())
        txtURLLocation->setText(chosen);
}

bool frmConfiguration::txtFreq_KeyDown(int KeyCode) {
    return stepSpinner(UpDown1, KeyCode);
}

// The cycle list holds the catalogue's names with the selection stored in the settings file, not
// the one it showed before.
void frmConfiguration::RefillCycleList() {
    lstCycle->fillSorted(catalogueNames());
    const QString selection = ReadIniValue(QStringLiteral("CycleChoices"),
                                           QStringLiteral("ListSelections"), SettingsFile());
    lstCycle->setVisible(false);
    if (!selection.isEmpty()) {
        for (const QString& piece : qsParser(selection, QStringLiteral(","))) {
            for (int k = 0; k < lstCycle->count(); ++k) {
                if (lstCycle->item(k)->text() == piece)
                    lstCycle->item(k)->setSelected(true);
            }
        }
        if (lstCycle->count() > 0)
            lstCycle->makeCurrent(0);
    }
    lstCycle->setVisible(true);
}

// ---- tray ----

void frmConfiguration::Form_MouseMove(int Button, int Shift, float X, float Y) {
    (void)Button;
    (void)Shift;
    (void)Y;
    trayNotifications.Form_MouseMove(
        X, kTwipsPerPixel, [this] { showWindow(); }, [this] { mnuPopUp->exec(QCursor::pos()); });
}

void frmConfiguration::mnuConfigure_Click() {
    showWindow();
}

void frmConfiguration::mnuForceReload_Click() {
    cmbChoices_Click();
}

void frmConfiguration::mnuAbout_Click() {
    frmAbout about(this);
    about.setWindowIcon(windowIcon());
    about.exec();
}

void frmConfiguration::mnuExit_Click() {
    Form_Unload();
}

// ---- status display ----

void frmConfiguration::Ondrelle1_StatusChange(const QString& EventName) {
    m_status->StatusChange(EventName);
}

void frmConfiguration::Ondrelle1_DownloadProgressChange(std::int16_t ProgressPercent) {
    m_status->DownloadProgressChange(ProgressPercent);
}

void frmConfiguration::Ondrelle1_ErrorMessage(const QString& Message) {
    m_status->ErrorMessage(Message);
}

void frmConfiguration::Ondrelle1_URLAdded() {
    LoadCatalogueAndActivateLast();
}

// ---- shutdown ----

void frmConfiguration::closeEvent(QCloseEvent* event) {
    // A close request is never cancelled: it unloads the window and ends the program.
    event->accept();
    Form_Unload();
}

void frmConfiguration::Form_Unload() {
    if (m_unloaded)
        return;
    m_unloaded = true;
    tray.Remove(m_hWnd);
    WriteExitSettings(cmbChoices->currentText(), SettingsFile());
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, OriginalWallpaper, 0);
    const QString temporary = QStringLiteral("c:\\windows\\temp\\~tmpimg.bmp");
    if (FileExists(temporary))
        deleteFileAt(temporary);
    hide();
    Ondrelle1Site.close();
    Ondrelle1 = nullptr;
    Q_EMIT unloadedProgram();
}

} // namespace ondrelle
