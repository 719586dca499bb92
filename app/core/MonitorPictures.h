#pragma once
// The pictures of the monitors that show a catalogue entry of their own instead of the active
// resource. Each such monitor has a reader of its own, as the control has for the active
// resource: its entry is fetched, written as a bitmap of its own in the emulated Windows
// directory, and refreshed every UF minutes with a conditional request. The platform shows each
// bitmap on its monitor, and shows them again from the bitmaps when the monitors change, without
// fetching anything. The control and the active resource are not touched.

#include "app/core/Catalogue.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class QTimer;

namespace platform {
class AsyncReader;
struct AsyncReadResult;
} // namespace platform

namespace ondrelle {

class MonitorPictures : public QObject {
    Q_OBJECT
public:
    explicit MonitorPictures(QObject* parent = nullptr);
    ~MonitorPictures() override;

    // Monitor key to the entry it shows. A monitor whose entry is unchanged keeps its picture
    // and schedule; one no longer named goes back to the active resource.
    void setChoices(const QHash<QString, ResourceEntry>& choices);
    QHash<QString, ResourceEntry> choices() const;

    // The program ends: reads are cancelled, nothing more is shown, the bitmaps are removed. The
    // caller puts the user's wallpaper back.
    void stop();

    // The bitmap of `monitorKey` in DOS form, "c:\windows\monitor-….bmp".
    static QString bitmapPath(const QString& monitorKey);

    // The one-minute tick; public so that tests can drive the schedule.
    void tick();

Q_SIGNALS:
    // A monitor's entry could not be shown; its monitor keeps what it showed.
    void failed(const QString& monitorKey, const QString& message);
    // A monitor's picture was written and handed to the desktop.
    void shown(const QString& monitorKey);

private:
    struct Monitor;
    void fetch(const QString& key, Monitor& monitor);
    void onComplete(const QString& key, const platform::AsyncReadResult& result);
    void publish();

    QHash<QString, std::shared_ptr<Monitor>> m_monitors;
    QHash<QString, QString> m_shown; // monitor key -> bitmap
    QTimer* m_timer = nullptr;
    bool m_stopped = false;
};

} // namespace ondrelle
