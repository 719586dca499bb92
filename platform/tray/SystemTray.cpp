#include "platform/tray/SystemTray.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

namespace platform {

namespace {

SystemTrayService* g_instance = nullptr;

void destroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}

// The widget that Qt docks into an XEmbed tray for each icon.
bool isXEmbedTrayWidget(const QObject* object) {
    return object->isWidgetType() &&
           qstrcmp(object->metaObject()->className(), "QSystemTrayIconSys") == 0;
}

// Tray icons are widgets: without a QApplication the calls are kept but nothing is shown.
bool hasWidgets() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

bool SystemTrayService::isHostMenuOnWayland(QObject* object) const {
    if (!object->isWidgetType() || QGuiApplication::platformName() != QLatin1String("wayland"))
        return false;
    for (const auto& [key, menu] : m_hostMenus) {
        if (menu == object)
            return true;
    }
    return false;
}

void SystemTrayService::keepMenuFloating(QMenu* menu) {
    // A Wayland client places a pop-up only next to a window of its own that has had input; the
    // program's menu, asked for by a tray that shows no menu itself, has none, and becomes a
    // window of its own. Of a fixed size, tiling compositors float it instead of spreading it
    // over the screen.
    menu->setFixedSize(menu->sizeHint());
}

SystemTrayService::SystemTrayService() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
        // Icons go before the application does: a tray icon outliving QApplication cannot be
        // taken down cleanly. A removal asked for just before quitting is still carried out.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &SystemTrayService::teardown);
    }
}

SystemTrayService::~SystemTrayService() {
    teardown();
}

SystemTrayService& SystemTrayService::instance() {
    if (g_instance == nullptr) {
        g_instance = new SystemTrayService();
        qAddPostRoutine(destroyInstance);
    }
    return *g_instance;
}

bool SystemTrayService::notifyIcon(std::uint32_t dwMessage, const NOTIFYICONDATAA& data) {
    if (!m_table.apply(dwMessage, data))
        return false;
    scheduleFlush();
    return true;
}

bool SystemTrayService::available() const {
    return hasWidgets() && QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayService::setHostMenu(HWND hWnd, std::uint32_t uID, QMenu* menu) {
    const TrayIconTable::Key key{hWnd, uID};
    m_hostMenus[key] = menu;
    // On the D-Bus tray Qt exports the menu for hosts that show only a menu they were handed;
    // hosts that ask for ContextMenu instead get the program's own pop-up (517), and such a host
    // does not show the exported menu as well. On an XEmbed tray Qt would pop this menu by
    // itself on the right-button press; the event filter below takes every button event of the
    // docked widget before Qt sees it, so there only the program's own pop-up ever shows.
    const auto shown = m_shown.find(key);
    if (shown != m_shown.end())
        shown->second.icon->setContextMenu(menu);
}

QSystemTrayIcon* SystemTrayService::qtIcon(HWND hWnd, std::uint32_t uID) const {
    const auto shown = m_shown.find(TrayIconTable::Key{hWnd, uID});
    return shown == m_shown.end() ? nullptr : shown->second.icon.get();
}

void SystemTrayService::scheduleFlush() {
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    // The program changes a picture by NIM_DELETE followed at once by NIM_ADD. Applying the calls
    // at the end of the turn turns that pair into an update of the same Qt icon, so the tray
    // neither flickers nor sees the item leave and come back. It also keeps the Qt icon alive
    // while one of its own notifications is being handled.
    QMetaObject::invokeMethod(this, &SystemTrayService::flush, Qt::QueuedConnection);
}

void SystemTrayService::flush() {
    m_flushQueued = false;
    if (!hasWidgets())
        return;
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (m_table.find(it->first.first, it->first.second) == nullptr) {
            it->second.icon->hide();
            it = m_shown.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [key, entry] : m_table.entries()) {
        Shown& shown = m_shown[key];
        const bool created = !shown.icon;
        if (created) {
            shown.icon = std::make_unique<QSystemTrayIcon>();
            connect(shown.icon.get(), &QSystemTrayIcon::activated, this,
                    [this, key = key](QSystemTrayIcon::ActivationReason reason) {
                        onActivated(key, reason);
                    });
            const auto menu = m_hostMenus.find(key);
            if (menu != m_hostMenus.end() && menu->second)
                shown.icon->setContextMenu(menu->second);
        }
        if (created || shown.hIcon != entry.hIcon) {
            shown.hIcon = entry.hIcon;
            shown.icon->setIcon(iconFromHandle(entry.hIcon));
        }
        if (created || shown.tip != entry.tip) {
            shown.tip = entry.tip;
            shown.icon->setToolTip(entry.tip);
        }
        // Qt refuses to show an icon without a picture; it shows once a picture is given.
        if (!shown.icon->isVisible() && !shown.icon->icon().isNull())
            shown.icon->show();
    }
}

void SystemTrayService::teardown() {
    flush();
    m_shown.clear();
}

void SystemTrayService::deliver(const TrayIconTable::Key& key, std::uint32_t mouseMessage) {
    // What the calls say now decides: a notification for an icon the program already removed (its
    // Qt icon goes at the end of the turn) or that was added without NIF_MESSAGE goes nowhere.
    const TrayIconEntry* entry = m_table.find(key.first, key.second);
    if (entry == nullptr || !entry->hasMessage)
        return;
    sendWindowMessage(entry->hWnd, entry->uCallbackMessage, mouseMessage & 0xFFFFu);
}

void SystemTrayService::onActivated(const TrayIconTable::Key& key,
                                    QSystemTrayIcon::ActivationReason reason) {
    // Only the D-Bus tray gets here: on an XEmbed tray the event filter takes the button events
    // from which Qt would emit activated(). A StatusNotifierItem host has no double-click and no
    // button releases; it calls Activate (the primary action, Qt's Trigger), SecondaryActivate
    // (usually the middle button, Qt's MiddleClick) and ContextMenu (Qt's Context). The primary
    // action stands for the double-click that opens the window, the context-menu request for the
    // release of the right button.
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        deliver(key, WM_LBUTTONDBLCLK);
        break;
    case QSystemTrayIcon::Context:
        deliver(key, WM_RBUTTONUP);
        break;
    case QSystemTrayIcon::MiddleClick:
        deliver(key, WM_MBUTTONUP);
        break;
    case QSystemTrayIcon::Unknown:
        break;
    }
}

std::optional<TrayIconTable::Key> SystemTrayService::keyOfTrayWidget(QWidget* widget) const {
    // Qt places the docked widget of an icon where QSystemTrayIcon::geometry() says; the tip
    // tells icons apart that are not docked yet and so share one place.
    const QRect place(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    std::optional<TrayIconTable::Key> match;
    for (const auto& [key, shown] : m_shown) {
        if (!shown.icon->isVisible() || shown.icon->geometry() != place)
            continue;
        if (shown.icon->toolTip() == widget->toolTip())
            return key;
        if (!match)
            match = key;
    }
    return match;
}

bool SystemTrayService::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show && isHostMenuOnWayland(watched))
        keepMenuFloating(static_cast<QMenu*>(watched));
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove)
        return false;
    if (!isXEmbedTrayWidget(watched))
        return false;
    // XEmbed tray: the host passes the pointer's X events straight to the docked window. Qt
    // itself reports only presses (Trigger, Context, MiddleClick) and the left double-click
    // through activated(), and pops the icon's context menu on the right press. The shell reports
    // every press, release and double-click, and the program acts on the right release (517) and
    // the left double-click (515). So the button events are taken here, before Qt's own handling,
    // and become the shell's messages. For a double-click Qt gives the widget press, release,
    // double-click, release: the shell's own order (the second press is not delivered).
    const auto key = keyOfTrayWidget(static_cast<QWidget*>(watched));
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseMove) {
        if (key)
            deliver(*key, WM_MOUSEMOVE);
        return false;
    }
    std::uint32_t down = 0;
    switch (mouse->button()) {
    case Qt::LeftButton:
        down = WM_LBUTTONDOWN;
        break;
    case Qt::RightButton:
        down = WM_RBUTTONDOWN;
        break;
    case Qt::MiddleButton:
        down = WM_MBUTTONDOWN;
        break;
    default:
        return true;
    }
    if (key) {
        // Each button's messages follow one another: down, up, double-click.
        const std::uint32_t message = type == QEvent::MouseButtonPress     ? down
                                      : type == QEvent::MouseButtonRelease ? down + 1
                                                                           : down + 2;
        deliver(*key, message);
    }
    return true;
}

} // namespace platform
