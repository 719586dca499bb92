// A bare X11 window manager as the desktop tests start it: Xvfb, openbox and trayer, with the
// user's wallpaper set by a root-pixmap setter (feh), or by a setter of the root's background
// alone (an image viewer's "set as background", ImageMagick's `display -window root`,
// `xsetroot -solid`); the screen is read from the X root.

#include "tests/support/desktops/Desktops.h"

#include "platform/monitors/Monitors.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QMap>

namespace testsupport {

namespace {

class OpenboxDesktop final : public Desktop {
public:
    explicit OpenboxDesktop(OpenboxSetter setter) : m_setter(setter) {}

    QString name() const override {
        switch (m_setter) {
        case OpenboxSetter::Feh:
            break;
        case OpenboxSetter::ImageViewer:
            return QStringLiteral("openbox-setroot");
        case OpenboxSetter::ImageMagick:
            return QStringLiteral("openbox-display");
        case OpenboxSetter::XsetrootSolid:
            return QStringLiteral("openbox-xsetroot");
        }
        return QStringLiteral("openbox");
    }

    bool start(ProcessSet& processes, const QString&, QString* error) override {
        m_processes = &processes;
        if (!m_x.start(QSize(1024, 768), error))
            return false;
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), m_x.displayName());
        return processes.start(QStringLiteral("openbox"), QStringLiteral("openbox"), {}, m_env,
                               QStringLiteral("openbox"), error) != nullptr &&
               processes.start(QStringLiteral("trayer"), QStringLiteral("trayer"),
                               {QStringLiteral("--edge"), QStringLiteral("top"),
                                QStringLiteral("--align"), QStringLiteral("right")},
                               m_env, QStringLiteral("trayer"), error) != nullptr;
    }

    QProcessEnvironment clientEnvironment() const override { return m_env; }

    // Xvfb's screen split into two RandR monitors; the server's own output stays with the first.
    bool showTwoMonitors(QList<TestMonitor>* monitors, QString* error) override {
        const QList<QRect> rects{QRect(0, 0, 640, 768), QRect(640, 0, 384, 768)};
        if (!xroot::setMonitors(m_x.displayName(), rects)) {
            *error = QStringLiteral("the X server did not take two monitors");
            return false;
        }
        m_monitors = rects;
        *monitors = {{rects[0], platform::monitorKey(QStringLiteral("screen"), {}, {}, {})},
                     {rects[1], platform::monitorKey(QStringLiteral("TEST-1"), {}, {}, {})}};
        return true;
    }

    // RandR announces a new screen size, not a monitor made by a client: each change of monitors
    // here goes with one of the screen's size, as a real monitor's would.
    bool canUnplug() const override { return true; }
    bool unplugSecondMonitor(QString* error) override {
        const QSize smaller(1024, 760);
        if (!xroot::setMonitors(m_x.displayName(), {QRect(QPoint(0, 0), smaller)}) ||
            !xroot::setScreenSize(m_x.displayName(), smaller)) {
            *error = QStringLiteral("the X server kept its second monitor");
            return false;
        }
        return true;
    }
    bool plugSecondMonitorBack(QString* error) override {
        if (!xroot::setScreenSize(m_x.displayName(), QSize(1024, 768)) ||
            !xroot::setMonitors(m_x.displayName(), m_monitors)) {
            *error = QStringLiteral("the X server did not take its second monitor back");
            return false;
        }
        return true;
    }

    bool setUsersWallpaper(const QString& picture, QString* error) override {
        if (m_setter == OpenboxSetter::ImageMagick || m_setter == OpenboxSetter::XsetrootSolid) {
            // Both leave the picture in the root's background only, in no pixmap of their own
            // that outlives them; their setting is what the screen shows.
            const bool magick = m_setter == OpenboxSetter::ImageMagick;
            const QString tool = magick ? QStringLiteral("display") : QStringLiteral("xsetroot");
            if (toolPath(tool).isEmpty()) {
                *error = installLine(magick ? QStringLiteral("imagemagick")
                                            : QStringLiteral("x11-xserver-utils"));
                return false;
            }
            const QImage image(picture);
            if (image.isNull()) {
                *error = QStringLiteral("cannot read ") + picture;
                return false;
            }
            const QStringList arguments =
                magick ? QStringList{QStringLiteral("-window"), QStringLiteral("root"), picture}
                       : QStringList{QStringLiteral("-solid"), QColor(image.pixel(0, 0)).name()};
            QString output;
            // display ends with status 1 once it has drawn on the root window: what the screen
            // shows is what tells (the caller waits for it).
            if (!m_processes->run(tool, arguments, m_env, &output, 30000) && !magick) {
                *error = tool + QStringLiteral(" failed: ") + output;
                return false;
            }
            m_shownPicture = picture;
            return true;
        }
        if (m_setter == OpenboxSetter::ImageViewer) {
            // As an image viewer's "set as background": the root's background and _XSETROOT_ID,
            // no _XROOTPMAP_ID. The picture is one colour.
            const QImage image(picture);
            const unsigned long pixmap =
                image.isNull()
                    ? 0
                    : xroot::setSetrootWallpaper(m_x.displayName(), QColor(image.pixel(0, 0)));
            if (pixmap == 0) {
                *error = QStringLiteral("cannot set the root's background to ") + picture;
                return false;
            }
            m_setrootPictures.insert(pixmap, picture);
            return true;
        }
        if (toolPath(QStringLiteral("feh")).isEmpty()) {
            *error = installLine(QStringLiteral("feh"));
            return false;
        }
        QString output;
        if (!m_processes->run(QStringLiteral("feh"),
                              {QStringLiteral("--no-fehbg"), QStringLiteral("--bg-fill"), picture},
                              m_env, &output)) {
            *error = QStringLiteral("feh failed: ") + output;
            return false;
        }
        const auto pixmap = xroot::pixmapProperty(m_x.displayName(), "_XROOTPMAP_ID");
        if (!pixmap) {
            *error = QStringLiteral("feh published no root pixmap");
            return false;
        }
        m_pictures.insert(*pixmap, picture);
        return true;
    }

    // The root's published pixmap stands for the setting: the picture whose pixmap it names.
    QString storedWallpaper() override {
        if (m_setter == OpenboxSetter::ImageMagick || m_setter == OpenboxSetter::XsetrootSolid)
            return m_shownPicture;
        if (m_setter == OpenboxSetter::ImageViewer) {
            const auto pixmap = xroot::pixmapProperty(m_x.displayName(), "_XSETROOT_ID");
            return pixmap ? m_setrootPictures.value(*pixmap) : QStringLiteral("<no _XSETROOT_ID>");
        }
        const auto pixmap = xroot::pixmapProperty(m_x.displayName(), "_XROOTPMAP_ID");
        if (!pixmap)
            return QStringLiteral("<no root pixmap>");
        return m_pictures.value(*pixmap, QStringLiteral("<pixmap %1>").arg(*pixmap));
    }

    QImage grabScreen() override { return xroot::rootWindowImage(m_x.displayName()); }

    QRect trayArea() const override { return QRect(0, 0, 1024, 48); }

    bool click(const QPoint& at, int button, QString* error) override {
        return xClick(*m_processes, m_env, at, button, error);
    }

    bool pressKey(const QString& key, QString* error) override {
        return xPressKey(*m_processes, m_env, key, error);
    }

private:
    XvfbServer m_x;
    QList<QRect> m_monitors;
    ProcessSet* m_processes = nullptr;
    QProcessEnvironment m_env;
    QMap<unsigned long, QString> m_pictures;
    OpenboxSetter m_setter = OpenboxSetter::Feh;
    QString m_shownPicture;
    QMap<unsigned long, QString> m_setrootPictures;
};

} // namespace

std::unique_ptr<Desktop> createOpenboxDesktop(OpenboxSetter setter) {
    return std::make_unique<OpenboxDesktop>(setter);
}

} // namespace testsupport
