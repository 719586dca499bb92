// The resource editor end to end: the real program on Xvfb with trayer, driven with xdotool as a
// user would: open the window from the tray icon, add an entry by typing its name and the path of
// a local picture, see the picture on the root and the entry in the settings file, then delete it
// after the confirmation.

#include "tests/support/program/ProgramRun.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QHash>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

const QSize kScreen(640, 480);
const QColor kPicture(40, 170, 90);
const QColor kUsersOwn(20, 60, 200);
constexpr int kWait = 20000;
const QString kTitle = QStringLiteral("Ondrelle Configuration");

// The window's client area is its outer height in pixels less a 3-pixel frame, a 19-pixel title
// bar and a 19-pixel menu bar (4350 and 6855 twips, 15 twips a pixel); the menu bar above it is
// what the toolkit makes it.
constexpr int kClientEditorHidden = 290 - 44;
constexpr int kClientEditorShown = 457 - 44;

QRect geometry(const QString& display, unsigned long window) {
    QString output;
    if (!xdotool(display,
                 {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                  QString::number(window)},
                 &output))
        return {};
    QHash<QString, int> values;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        values.insert(line.section(QLatin1Char('='), 0, 0),
                      line.section(QLatin1Char('='), 1).toInt());
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

bool near(QRgb pixel, const QColor& colour) {
    return xroot::sameColour(pixel, colour, 30);
}

} // namespace

class TestE2eEditor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(m_x.start(kScreen, &error), qPrintable(error));
        QVERIFY2(m_trayer.start(m_x.displayName(), &error), qPrintable(error));
        QVERIFY(xroot::setForeignWallpaper(m_x.displayName(), kUsersOwn) != 0);
    }

    void addAndDeleteThroughTheWindow() {
        const QString display = m_x.displayName();
        QTemporaryDir pictures;
        QVERIFY(pictures.isValid());
        const QString picture = pictures.filePath(QStringLiteral("sea.jpg"));
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(kPicture);
        QVERIFY(image.save(picture, "JPEG", 95));

        ProgramRun program;
        QString error;
        QVERIFY2(program.prepare(&error), qPrintable(error));
        program.writeSettings("[FirstRun]\nValue=No\n");
        QVERIFY(program.start(display));

        // A double-click on the docked icon opens the window.
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(dockedIcon(display, &icon) != 0, kWait);
        QVERIFY(xdotool(display,
                        {QStringLiteral("mousemove"), QString::number(icon.center().x()),
                         QString::number(icon.center().y()), QStringLiteral("click"),
                         QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                         QStringLiteral("80"), QStringLiteral("1")}));
        unsigned long window = 0;
        QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(display, kTitle)) != 0, kWait);
        QVERIFY(xdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                  QString::number(window)}));

        // Clicks at a point of the client area, given in twips as the layout gives it.
        const auto click = [&](int clientHeight, int xTwips, int yTwips) {
            const QRect outer = geometry(display, window);
            const QPoint at(outer.x() + xTwips / 15,
                            outer.y() + outer.height() - clientHeight + yTwips / 15);
            return xdotool(display,
                           {QStringLiteral("mousemove"), QString::number(at.x()),
                            QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
        };
        const auto type = [&](const QString& text) {
            return xdotool(display, {QStringLiteral("type"), QStringLiteral("--delay"),
                                     QStringLiteral("20"), text});
        };

        // New (in "Active Resource" at 120, 180), then the two boxes of "Resource Editor" (at
        // 120, 3720), then Add.
        QVERIFY(click(kClientEditorHidden, 120 + 240 + 495, 180 + 360 + 157));
        QTRY_VERIFY_WITH_TIMEOUT(geometry(display, window).height() > 400, kWait);
        QVERIFY(click(kClientEditorShown, 120 + 2580 + 2000, 3720 + 300 + 157));
        QVERIFY(type(QStringLiteral("Sea View")));
        QVERIFY(click(kClientEditorShown, 120 + 2580 + 2000, 3720 + 780 + 157));
        QVERIFY(type(picture));
        QVERIFY(click(kClientEditorShown, 120 + 480 + 427, 3720 + 1920 + 157));

        const QByteArray stored = "[RES1]\nFNAME=Sea View\nURL=" + picture.toUtf8() + "\nUF=5\n";
        QTRY_VERIFY2_WITH_TIMEOUT(program.settings().startsWith(stored),
                                  program.settings().constData(), kWait);
        // The wallpaper pixmap, and the root where the window does not cover it.
        QTRY_VERIFY_WITH_TIMEOUT(
            !xroot::rootPixmapImage(display).isNull() &&
                near(xroot::rootPixmapImage(display).pixel(320, 240), kPicture),
            kWait);
        QTRY_VERIFY_WITH_TIMEOUT(near(xroot::rootWindowImage(display).pixel(630, 470), kPicture),
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(geometry(display, window).height() < 400, kWait);

        // Delete, confirmed with the default button (Yes).
        QVERIFY(click(kClientEditorHidden, 120 + 2280 + 495, 180 + 360 + 157));
        unsigned long confirm = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            (confirm = findWindow(display, QStringLiteral("Confirm Delete..."))) != 0, kWait);
        QVERIFY(xdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                  QString::number(confirm)}));
        QVERIFY(xdotool(display, {QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(!program.settings().contains("Sea View"), kWait);
        QVERIFY(!program.settings().contains("[RES1]"));
        QVERIFY2(program.running(), qPrintable(program.output()));
    }

private:
    XvfbServer m_x;
    TrayerHost m_trayer;
};

QTEST_MAIN(TestE2eEditor)
#include "tst_e2e_editor.moc"
