#pragma once
// The real notification area, over QSystemTrayIcon: one Qt tray icon per (hWnd, uID) that the
// calls have added. Qt picks the kind of host once per process (the desktop's StatusNotifierItem
// host over D-Bus when a watcher with a registered host answers, otherwise the XEmbed tray of an
// X11 session); this service maps what each kind reports to the window messages of the shell.

#include "platform/tray/Tray.h"
#include "platform/tray/TrayIconTable.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <map>
#include <memory>
#include <optional>

namespace platform {

class SystemTrayService : public QObject, public TrayService {
    Q_OBJECT
public:
    SystemTrayService();
    ~SystemTrayService() override;

    // The process's one real tray (created on first use; needs a QApplication).
    static SystemTrayService& instance();

    bool notifyIcon(std::uint32_t dwMessage, const NOTIFYICONDATAA& data) override;
    bool available() const override;
    void setHostMenu(HWND hWnd, std::uint32_t uID, QMenu* menu) override;

    // The Qt icon that shows (hWnd, uID) once the calls of this event-loop turn are applied;
    // nullptr when none does.
    QSystemTrayIcon* qtIcon(HWND hWnd, std::uint32_t uID) const;
    // Brings the Qt icons in line with the calls now instead of at the end of the turn.
    void flush();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Shown {
        std::unique_ptr<QSystemTrayIcon> icon;
        HICON hIcon = 0;
        QString tip;
    };
    void scheduleFlush();
    void teardown();
    void deliver(const TrayIconTable::Key& key, std::uint32_t mouseMessage);
    void onActivated(const TrayIconTable::Key& key, QSystemTrayIcon::ActivationReason reason);
    std::optional<TrayIconTable::Key> keyOfTrayWidget(QWidget* widget) const;
    bool isHostMenuOnWayland(QObject* object) const;
    static void keepMenuFloating(QMenu* menu);

    TrayIconTable m_table;
    std::map<TrayIconTable::Key, Shown> m_shown;
    std::map<TrayIconTable::Key, QPointer<QMenu>> m_hostMenus;
    bool m_flushQueued = false;
};

} // namespace platform
