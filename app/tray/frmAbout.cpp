#include "app/tray/frmAbout.h"

#include "app/tray/AppInfo.h"
#include "app/tray/FormUnits.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/drive/Drive.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>

#include <vector>

namespace ondrelle {

namespace {

// Read access together with the rights to set values, create subkeys and create links.
constexpr platform::REGSAM kKeyAccess = 0x2003F;
constexpr platform::DWORD kValueBufferSize = 1024;

const QString kSysInfoKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString kSysInfoValue = QStringLiteral("PATH");
const QString kSysInfoLocKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString kSysInfoLocValue = QStringLiteral("MSINFO");
const QString kSysInfoProgram = QStringLiteral("\\MSINFO32.EXE");

QLabel* makeLabel(QWidget* parent, const char* name, const QRect& place, const QColor& colour,
                  const QString& designText) {
    auto* label = new QLabel(designText, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(place);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QRect& place,
                        const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    return button;
}

// Whether `text` wrapped at word boundaries fits `box` in `font`.
bool fits(const QFont& font, const QString& text, const QSize& box) {
    const QRect needed =
        QFontMetrics(font).boundingRect(QRect(QPoint(0, 0), QSize(box.width(), 1 << 20)),
                                        Qt::TextWordWrap | Qt::AlignHCenter, text);
    return needed.width() <= box.width() && needed.height() <= box.height();
}

// Fonts differ between machines: a text that would not fit its label in the intended size (the
// title's narrow script replaced by a wider face, a long unbreakable address) is set smaller until
// it does, rather than cut off.
void fitText(QLabel* label, QFont font) {
    while (font.pointSizeF() > 6 && !fits(font, label->text(), label->size()))
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
}

QFont titleFont() {
    QFont font(QStringLiteral("Mistral"));
    font.setStyleHint(QFont::Cursive);
    font.setPointSizeF(57.75);
    return font;
}

// A directory search with normal attributes: a plain file, hidden ones not counted. Names inside
// drive C match as the drive matches them.
bool normalFileExists(const QString& path) {
    const QFileInfo info(platform::nativePath(path));
    return info.isFile() && !info.isHidden();
}

} // namespace

frmAbout::frmAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Ondrelle"));
    setFixedSize(twips(0, 0, 4755, 6105).size());
    setSizeGripEnabled(false);

    lblTitle =
        makeLabel(this, "lblTitle", twips(180, 180, 4425, 1440), QColor(0, 0, 192), QString());
    lblTitle->setAlignment(Qt::AlignCenter);
    lblVersion = makeLabel(this, "lblVersion", twips(180, 1620, 4425, 225), QColor(0, 0, 128),
                           QStringLiteral("Version"));
    lblDescription = makeLabel(this, "lblDescription", twips(180, 1920, 4425, 1590), Qt::black,
                               QStringLiteral("App Description"));
    lblWarning = makeLabel(
        this, "lblWarning", twips(180, 4020, 4410, 1065), Qt::black,
        QStringLiteral("Warning: this program is provided as it is, without any warranty. The "
                       "images it shows belong to their owners; use them as their owners allow."));

    cmdOk = makeButton(this, "cmdOk", twips(1140, 5580, 1215, 375), QStringLiteral("&OK"));
    cmdOk->setDefault(true);
    cmdSysInfo = makeButton(this, "cmdSysInfo", twips(2460, 5580, 1215, 375),
                            QStringLiteral("&System Info"));
    connect(cmdOk, &QPushButton::clicked, this, &frmAbout::cmdOk_Click);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);

    Form_Load();
}

void frmAbout::Form_Load() {
    const QString title = QString::fromLatin1(App::Title);
    setWindowTitle(QStringLiteral("About ") + title);
    lblVersion->setText(
        QStringLiteral("Version %1.%2.%3").arg(App::Major).arg(App::Minor).arg(App::Revision));
    lblTitle->setText(title);
    lblDescription->setText(AboutDescription());
    fitText(lblTitle, titleFont());
    for (QLabel* label : {lblVersion, lblDescription, lblWarning})
        fitText(label, font());
}

void frmAbout::cmdOk_Click() {
    accept();
}

void frmAbout::cmdSysInfo_Click() {
    StartSysInfo();
}

void frmAbout::keyPressEvent(QKeyEvent* event) {
    // The window has no cancel button, so Escape has nothing to press.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmAbout::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // An etched separator between the description and the notice: a white line two pixels wide
    // over a grey one.
    QPainter painter(this);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(twipsPoint(-240, 3660), twipsPoint(5160, 3660));
    painter.setPen(QPen(QColor(128, 128, 128), 1));
    painter.drawLine(twipsPoint(-60, 3720), twipsPoint(5220, 3720));
}

QString AboutDescription() {
    return QStringLiteral("Ondrelle is a Windows Wallpaper changer for dynamic Web images.  ") +
           QStringLiteral("With Right-Click support added to Microsoft Internet Explorer, adding "
                          "ever changing content to your ") +
           QStringLiteral("Windows background is easy.  Once only there for looks, your wallpaper "
                          "can now be a used ") +
           QStringLiteral("as a dynamic tool for any frequently changing Web-Based image.  ") +
           QStringLiteral("Comments, suggestions and problem reports are welcome by e-mail to ") +
           QString::fromLatin1(App::ContactAddress) + QLatin1Char('.');
}

bool GetKeyValue(platform::HKEY KeyRoot, const QString& KeyName, const QString& SubKeyRef,
                 QString& KeyVal) {
    using namespace platform;
    HKEY hKey = HKEY_NULL;
    const auto failed = [&] {
        KeyVal.clear();
        RegCloseKey(hKey);
        return false;
    };
    if (RegOpenKeyExA(KeyRoot, KeyName, 0, kKeyAccess, &hKey) != ERROR_SUCCESS)
        return failed();

    std::vector<std::uint8_t> tmpVal(kValueBufferSize, 0);
    DWORD KeyValSize = kValueBufferSize;
    DWORD KeyValType = REG_NONE;
    if (RegQueryValueExA(hKey, SubKeyRef, &KeyValType, &tmpVal, &KeyValSize) != ERROR_SUCCESS)
        return failed();
    tmpVal.resize(KeyValSize);
    if (!tmpVal.empty() && tmpVal.back() == 0)
        tmpVal.pop_back();
    // Only strings are paths; any other type leaves nothing the window could start.
    if (KeyValType != REG_SZ)
        return failed();
    KeyVal =
        QString::fromUtf8(reinterpret_cast<const char*>(tmpVal.data()), qsizetype(tmpVal.size()));
    RegCloseKey(hKey);
    return true;
}

void StartSysInfo() {
    using namespace platform;
    QString SysInfoPath;
    const auto unavailable = [] {
        dialogs().MsgBox(QStringLiteral("System Information Is Unavailable At This Time"), vbOKOnly,
                         QString::fromLatin1(App::Title));
    };
    if (!GetKeyValue(HKEY_LOCAL_MACHINE, kSysInfoKey, kSysInfoValue, SysInfoPath)) {
        if (!GetKeyValue(HKEY_LOCAL_MACHINE, kSysInfoLocKey, kSysInfoLocValue, SysInfoPath))
            return unavailable();
        if (!normalFileExists(SysInfoPath + kSysInfoProgram))
            return unavailable();
        SysInfoPath += kSysInfoProgram;
    }
    // The value names a program, not a command line: it is started directly, never through a
    // shell, and is not waited for.
    if (SysInfoPath.isEmpty() || !QProcess::startDetached(nativePath(SysInfoPath), QStringList()))
        unavailable();
}

} // namespace ondrelle
