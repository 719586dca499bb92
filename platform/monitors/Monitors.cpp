/*
 * Keeps one process-wide monitor source, chosen on the first monitorService() call as sway, X11 or
 * Qt screens according to the environment, unless a test has installed its own. Sources report
 * MonitorInfo lists, which sortMonitors orders and whose keys monitorKey builds. parseEdid turns
 * raw EDID bytes into a make, model and serial.
 */
#include "platform/monitors/Monitors.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace platform {

namespace {

// A function-local static, so the service is made on first use rather than at load time, and it
// lives until exit or until it is replaced.
std::unique_ptr<MonitorService>& current() {
    static std::unique_ptr<MonitorService> service;
    return service;
}

// Under Wayland with SWAYSOCK set, sway is tried first; a null from its factory, as from the X11
// one, falls through to Qt's screens, which always serve.
std::unique_ptr<MonitorService> chooseMonitorService() {
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (wayland && !qEnvironmentVariableIsEmpty("SWAYSOCK")) {
        if (auto sway = createSwayMonitorService(qEnvironmentVariable("SWAYSOCK")))
            return sway;
    }
    // On X11 RandR is asked directly: the program may run without a window system of its own
    // (offscreen), and the wallpaper goes to the display all the same.
    if (!wayland && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        if (auto x11 = createX11MonitorService())
            return x11;
    }
    return createScreenMonitorService();
}

// Trims the text and turns control characters and '=' into '_', e.g. " A=B\t" becomes "A_B".
QString keyPart(const QString& text) {
    QString part = text.trimmed();
    for (QChar& c : part) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('='))
            c = QLatin1Char('_');
    }
    return part;
}

// What a display descriptor of an EDID holds: printable ASCII up to a line feed.
QString descriptorText(const QByteArray& edid, int at) {
    QString text;
    // Descriptor text lies in bytes 5 to 17 of the 18-byte block; a line feed or NUL ends it
    // early, and any other non-printable byte discards all of it.
    for (int i = at + 5; i < at + 18; ++i) {
        const char c = edid.at(i);
        if (c == '\n' || c == '\0')
            break;
        if (c < 0x20 || c > 0x7e)
            return QString();
        text += QLatin1Char(c);
    }
    return text.trimmed();
}

// Qt's screens: what the Wayland compositor publishes for each output.
class ScreenMonitorService final : public MonitorService {
public:
    ScreenMonitorService() {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (app == nullptr)
            return;
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            watch(screen);
            Q_EMIT monitorsChanged();
        });
        connect(app, &QGuiApplication::screenRemoved, this, &MonitorService::monitorsChanged);
        connect(app, &QGuiApplication::primaryScreenChanged, this,
                &MonitorService::monitorsChanged);
        for (QScreen* screen : QGuiApplication::screens())
            watch(screen);
    }

    QList<MonitorInfo> monitors() override {
        QList<MonitorInfo> result;
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
            return result;
        const QScreen* primary = QGuiApplication::primaryScreen();
        for (const QScreen* screen : QGuiApplication::screens()) {
            MonitorInfo m;
            m.connector = screen->name();
            m.make = screen->manufacturer();
            m.model = screen->model();
            m.serial = screen->serialNumber();
            m.key = monitorKey(m.connector, m.make, m.model, m.serial);
            m.geometry = screen->geometry();
            // Geometry is in device-independent pixels; scaling by the ratio gives device pixels,
            // so 1920x1080 at 1.5 gives 2880x1620.
            m.pixelSize = (QSizeF(m.geometry.size()) * screen->devicePixelRatio()).toSize();
            m.primary = screen == primary;
            result.append(m);
        }
        sortMonitors(result);
        return result;
    }

private:
    void watch(QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &MonitorService::monitorsChanged);
        connect(screen, &QScreen::orientationChanged, this, &MonitorService::monitorsChanged);
    }
};

} // namespace

QString MonitorInfo::displayName() const {
    const QString maker = QStringList{make, model}.join(QLatin1Char(' ')).trimmed();
    return maker.isEmpty() ? connector : QStringLiteral("%1 (%2)").arg(connector, maker);
}

QString monitorKey(const QString& connector, const QString& make, const QString& model,
                   const QString& serial) {
    QString key =
        QStringList{keyPart(connector), keyPart(make), keyPart(model), keyPart(serial)}.join(
            QLatin1Char('/'));
    if (key.startsWith(QLatin1Char('[')) || key.startsWith(QLatin1Char(';')))
        key[0] = QLatin1Char('_');
    return key;
}

EdidIdentity parseEdid(const QByteArray& edid) {
    static const QByteArray header("\x00\xff\xff\xff\xff\xff\xff\x00", 8);
    EdidIdentity id;
    if (edid.size() < 128 || !edid.startsWith(header))
        return id;
    const auto byte = [&edid](int i) { return quint8(edid.at(i)); };
    // Three 5-bit letters packed big-endian, with 1 standing for 'A': bytes 0x04 0x43 give 1, 2, 3
    // and so "ABC". A letter outside 1..26 leaves make empty.
    const quint16 maker = quint16(byte(8) << 8 | byte(9));
    for (const int shift : {10, 5, 0}) {
        const int letter = (maker >> shift) & 0x1f;
        if (letter < 1 || letter > 26) {
            id.make.clear();
            break;
        }
        id.make += QLatin1Char(char('A' + letter - 1));
    }
    const quint16 product = quint16(byte(10) | byte(11) << 8);
    const quint32 number = quint32(byte(12)) | quint32(byte(13)) << 8 | quint32(byte(14)) << 16 |
                           quint32(byte(15)) << 24;
    // The four 18-byte blocks; one whose first three bytes are zero is a descriptor, tagged 0xfc
    // for the name and 0xff for the serial.
    for (const int at : {54, 72, 90, 108}) {
        if (byte(at) != 0 || byte(at + 1) != 0 || byte(at + 2) != 0)
            continue; // a timing, not a descriptor
        if (byte(at + 3) == 0xfc)
            id.model = descriptorText(edid, at);
        else if (byte(at + 3) == 0xff)
            id.serial = descriptorText(edid, at);
    }
    // These fallbacks apply when no descriptor gave the value: the little-endian product code as
    // four hex digits and the serial number in decimal, where zero counts as absent.
    if (id.model.isEmpty() && product != 0)
        id.model = QStringLiteral("0x%1").arg(product, 4, 16, QLatin1Char('0'));
    if (id.serial.isEmpty() && number != 0)
        id.serial = QString::number(number);
    return id;
}

void sortMonitors(QList<MonitorInfo>& monitors) {
    // Primary first, then left to right, then top to bottom; stable_sort keeps the incoming order
    // of monitors at the same position.
    std::stable_sort(monitors.begin(), monitors.end(),
                     [](const MonitorInfo& a, const MonitorInfo& b) {
                         if (a.primary != b.primary)
                             return a.primary;
                         if (a.geometry.x() != b.geometry.x())
                             return a.geometry.x() < b.geometry.x();
                         return a.geometry.y() < b.geometry.y();
                     });
}

MonitorService& monitorService() {
    // A service installed earlier by setMonitorService is kept instead of choosing one.
    if (!current())
        current() = chooseMonitorService();
    return *current();
}

void setMonitorService(std::unique_ptr<MonitorService> service) {
    current() = std::move(service);
}

std::unique_ptr<MonitorService> createScreenMonitorService() {
    return std::make_unique<ScreenMonitorService>();
}

} // namespace platform
