/*
 * Keeps one record per monitor key, holding the chosen entry, a reader of its own and the minutes
 * since its last fetch. setChoices reconciles these records with new choices and starts a fetch
 * for each new one. The one-minute timer calls tick, which fetches again for each record whose
 * update frequency has run out. onComplete writes each read picture to the monitor's bitmap,
 * records it in m_shown and hands all of m_shown to the platform through publish. After stop,
 * m_stopped turns setChoices and onComplete into no-ops.
 */
#include "app/core/MonitorPictures.h"

#include "platform/asyncread/AsyncRead.h"
#include "platform/drive/Drive.h"
#include "platform/picture/Picture.h"
#include "platform/wallpaper/Wallpaper.h"

#include <QCryptographicHash>
#include <QTimer>

namespace ondrelle {

struct MonitorPictures::Monitor {
    ResourceEntry entry;
    std::unique_ptr<platform::AsyncReader> reader;
    int minutes = 0; // since the last fetch
};

MonitorPictures::MonitorPictures(QObject* parent) : QObject(parent), m_timer(new QTimer(this)) {
    // One tick per minute, so an UpdateFrequency counts minutes; the timer starts only once
    // setChoices has monitors.
    m_timer->setInterval(60000);
    connect(m_timer, &QTimer::timeout, this, &MonitorPictures::tick);
}

MonitorPictures::~MonitorPictures() = default;

QString MonitorPictures::bitmapPath(const QString& monitorKey) {
    // The key holds anything an EDID does; the name holds only its digest.
    const QByteArray digest =
        QCryptographicHash::hash(monitorKey.toCaseFolded().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return QStringLiteral("c:\\windows\\monitor-%1.bmp").arg(QString::fromLatin1(digest));
}

QHash<QString, ResourceEntry> MonitorPictures::choices() const {
    QHash<QString, ResourceEntry> result;
    for (auto it = m_monitors.begin(); it != m_monitors.end(); ++it)
        result.insert(it.key(), it.value()->entry);
    return result;
}

void MonitorPictures::setChoices(const QHash<QString, ResourceEntry>& choices) {
    if (m_stopped)
        return;
    bool gone = false;
    for (auto it = m_monitors.begin(); it != m_monitors.end();) {
        const auto chosen = choices.constFind(it.key());
        // Only a change of Location or UpdateFrequency costs a monitor its picture and schedule;
        // any other field of the entry is taken over in place. A monitor dropped here but still in
        // `choices` is created again by the second loop, with a new reader and a new fetch.
        if (chosen != choices.cend() && chosen->Location == it.value()->entry.Location &&
            chosen->UpdateFrequency == it.value()->entry.UpdateFrequency) {
            it.value()->entry = *chosen;
            ++it;
            continue;
        }
        // remove comes first so it still runs once gone is true; a single publish after the loop
        // covers every removal.
        gone = m_shown.remove(it.key()) > 0 || gone;
        platform::deleteFileAt(bitmapPath(it.key()));
        it = m_monitors.erase(it);
    }
    if (gone)
        publish();
    for (auto it = choices.begin(); it != choices.end(); ++it) {
        if (m_monitors.contains(it.key()))
            continue;
        auto monitor = std::make_shared<Monitor>();
        monitor->entry = it.value();
        monitor->reader = platform::createAsyncReader();
        const QString key = it.key();
        connect(monitor->reader.get(), &platform::AsyncReader::AsyncReadComplete, this,
                [this, key](const QString&, const platform::AsyncReadResult& result) {
                    onComplete(key, result);
                });
        m_monitors.insert(key, monitor);
        fetch(key, *monitor);
    }
    if (m_monitors.isEmpty())
        m_timer->stop();
    else if (!m_timer->isActive())
        m_timer->start();
}

void MonitorPictures::fetch(const QString& key, Monitor& monitor) {
    // Reset before the read is started, so a read that cannot start reports failed at once and
    // then waits a full interval before the next try.
    monitor.minutes = 0;
    QString error;
    if (!monitor.reader->AsyncRead(monitor.entry.Location, key, platform::BINDF_RESYNCHRONIZE,
                                   &error))
        Q_EMIT failed(key, error);
}

void MonitorPictures::tick() {
    for (auto it = m_monitors.begin(); it != m_monitors.end(); ++it) {
        Monitor& monitor = *it.value();
        // A frequency of 0 or less: fetched once, never refreshed.
        if (monitor.entry.UpdateFrequency <= 0)
            continue;
        // With UpdateFrequency 5, the fifth tick after a fetch fetches again.
        if (++monitor.minutes >= monitor.entry.UpdateFrequency)
            fetch(it.key(), monitor);
    }
}

void MonitorPictures::onComplete(const QString& key, const platform::AsyncReadResult& result) {
    // Results that arrive after stop, or for a monitor removed since its read began, are dropped.
    if (m_stopped || !m_monitors.contains(key))
        return;
    QString error = result.error;
    if (result.ok() && result.picture.isNull())
        error = QStringLiteral("Invalid picture");
    if (error.isEmpty() && !platform::SavePicture(result.picture, bitmapPath(key), &error) &&
        error.isEmpty())
        error = QStringLiteral("Unable to save the picture as %1").arg(bitmapPath(key));
    // On any error m_shown is left as it was, so the platform keeps the monitor's earlier picture.
    if (!error.isEmpty()) {
        Q_EMIT failed(key, error);
        return;
    }
    m_shown.insert(key, bitmapPath(key));
    publish();
    Q_EMIT shown(key);
}

void MonitorPictures::publish() {
    // A bitmap rewritten in place is new content under the same name: handed over again.
    platform::setMonitorPictures(m_shown);
}

void MonitorPictures::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    m_timer->stop();
    for (auto it = m_monitors.begin(); it != m_monitors.end(); ++it) {
        it.value()->reader->CancelAsyncRead(it.key());
        // Disconnecting as well as cancelling keeps any later completion from reaching onComplete.
        QObject::disconnect(it.value()->reader.get(), nullptr, this, nullptr);
    }
    // The platform is told only when it has been given something to show.
    if (!m_shown.isEmpty())
        platform::setMonitorPictures({}, false);
    for (auto it = m_monitors.begin(); it != m_monitors.end(); ++it)
        platform::deleteFileAt(bitmapPath(it.key()));
    m_monitors.clear();
    m_shown.clear();
}

} // namespace ondrelle
