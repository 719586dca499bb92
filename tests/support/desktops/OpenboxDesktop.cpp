// A bare X11 window manager as the desktop tests start it: Xvfb, openbox and trayer, with the
// user's wallpaper set by a root-pixmap setter (feh); the screen is read from the X root.

#include "tests/support/desktops/Desktops.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QMap>

namespace testsupport {

namespace {

class OpenboxDesktop final : public Desktop {
public:
    explicit OpenboxDesktop(bool setroot) : m_setroot(setroot) {}

    QString name() const override {
        return m_setroot ? QStringLiteral("openbox-setroot") : QStringLiteral("openbox");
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

    bool setUsersWallpaper(const QString& picture, QString* error) override {
        if (m_setroot) {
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
        if (m_setroot) {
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
    ProcessSet* m_processes = nullptr;
    QProcessEnvironment m_env;
    QMap<unsigned long, QString> m_pictures;
    bool m_setroot = false;
    QMap<unsigned long, QString> m_setrootPictures;
};

} // namespace

std::unique_ptr<Desktop> createOpenboxDesktop(bool setroot) {
    return std::make_unique<OpenboxDesktop>(setroot);
}

} // namespace testsupport
