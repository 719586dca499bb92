#pragma once
// The wallpaper control: keeps one active image resource, fetches it in the background, previews
// it, installs it as the wallpaper and refreshes it on its own one-minute timer. Hosts drive it
// through its four methods and hear from it only through its four events, raised synchronously.

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class PictureBox;
class QLabel;
class QTimer;

namespace platform {
class AsyncReader;
struct AsyncReadResult;
} // namespace platform

class Ondrelle : public QWidget {
    Q_OBJECT
    // What became of the downloads, for hosts that report it (read by name: a host needs nothing
    // of the control library to read them). Not part of the control's automation interface.
    Q_PROPERTY(QString lastFailureReason READ lastFailureReason NOTIFY downloadStatusChanged)
    Q_PROPERTY(QString lastFailure READ lastFailure NOTIFY downloadStatusChanged)
    Q_PROPERTY(QDateTime nextRetry READ nextRetry NOTIFY downloadStatusChanged)
public:
    // The control's state record, in its order. Everything starts at zero, empty or False.
    struct State {
        int16_t mSecondsElapsed = 0;
        int16_t mUpdateFrequency = 0;
        QString mURL;
        int16_t mUpdateBackground = 0;
        int16_t mOriginalRecorded = 0;
        QString mOriginalPaperPath;
        double mProgressPercent = 0.0;
        int16_t mCyclic = 0;
        int32_t mBytes[2] = {0, 0};
    };

    explicit Ondrelle(QWidget* parent = nullptr);
    ~Ondrelle() override;

    // The methods of _Ondrelle. AddNewImage lets its failures reach the caller as exceptions; the
    // others handle their own. An entry that could not be written (the settings file kept locked
    // by another writer, a file that cannot be written, a full catalogue) is such a failure, with
    // the reason as its text: the host tells the user, since the control shows nothing for it.
    void NavigateNew(const QString& vURL, int16_t vUpdateFrequeny, int16_t UpdateBackground,
                     int16_t Cyclic);
    QString GetOriginalPaperPath() const;
    void AddNewImage(const QString& URL);
    void ForceReload(const QString& URL);

    // AddNewImage telling what became of the entry instead of throwing. Refused: the user gave
    // no name, or a name or location the file cannot hold, and was told "Image Not Added.".
    // NotWritten: nothing was written, for `reason`.
    enum class AddImageOutcome { Written, Refused, NotWritten };
    AddImageOutcome TryAddNewImage(const QString& URL, QString* reason);

    const State& state() const { return m_state; }

    // The host has let go of the control: the timer stops, the pending read is cancelled and
    // nothing it would still report reaches the control, although the widget itself is deleted
    // only later.
    void Detach();

    // Timer1's tick; public so that hosts' tests can drive the schedule without waiting minutes.
    void OnTimerTick();

    // Why the last download failed: "refused", "not found", "timed out", "not a picture", "too
    // large" or "failed"; empty when the last one succeeded or none ended yet. lastFailure() is
    // the description the error event carried.
    QString lastFailureReason() const { return m_lastFailureReason; }
    QString lastFailure() const { return m_lastFailure; }
    // When the failed download is tried again (UTC); invalid when no try is planned.
    QDateTime nextRetry() const { return m_nextRetry; }

    // The length of a minute of the retry schedule, in ms. The environment variable
    // ONDRELLE_RETRY_MINUTE_MS sets it for tests of whole programs, which cannot wait minutes.
    static qint64 retryMinuteMs();

Q_SIGNALS:
    // The events of __Ondrelle. Arguments are copies: a handler cannot change the control.
    void StatusChange(QString EventName);
    void DownloadProgressChange(qint16 ProgressPercent);
    void URLAdded();
    void ErrorMessage(QString Message);

    // The failure, its reason or the next try changed (not an event of the automation interface).
    void downloadStatusChanged();

private:
    // Fetch and apply.
    void StartFetch();
    // The refresh that falls due on the timer, or that waited for the user's pause to end.
    void StartTimedRefresh();
    void CancelReadUnless(const std::function<bool()>& steps);
    // Writes the loading picture as the temporary bitmap; false when that failed.
    bool SaveLoadingPicture();
    void OnDownloadProgress(const QString& propertyName, qint32 bytesReceived,
                            qint32 bytesExpected);
    void OnDownloadComplete(const QString& propertyName, const platform::AsyncReadResult& result);
    bool ApplyPicture(const platform::AsyncReadResult& result, QString* error);

    // Reads of the active resource; `reading` tells whether one is under way.
    bool StartRead(const QString& location, int options);
    void CancelRead();

    // After failures: trying again, waiting for the network, putting the last picture back.
    bool MustWaitForNetwork();
    void WaitForNetwork();
    void ScheduleRetry(const platform::AsyncReadResult& result);
    void ClearRetry();
    void RetryNow();
    void OnNetworkChanged();
    void OnNetworkSettled();
    void ShowLastGoodPicture();
    int PeriodMinutes() const;
    void startRetryTimer(qint64 ms); // clamped to what a timer takes

    // The wallpaper in force before the control first changes the desktop.
    void RecordOriginalWallpaper();
    static QString GetWindowsDir();
    static QString ReadWinIniValue(const QString& FileName, const QString& Section,
                                   const QString& Key);
    static QString GetCurrentWallpaperPath();

    // The settings file below the control library's own directory, rebuilt for every access.
    static QString SettingsPath();

    QSize sizeHint() const override;

    State m_state;
    std::unique_ptr<platform::AsyncReader> m_reader;
    // A timed refresh fell due while downloads were paused.
    bool m_refreshWaiting = false;

    // The control's face.
    PictureBox* Image1 = nullptr;
    PictureBox* Picture1 = nullptr;
    PictureBox* picLoadingImage = nullptr;
    QTimer* Timer1 = nullptr;

    // The retry state. At most one read is under way (m_reading); m_failures counts the failures
    // in a row; m_notBefore is a server's Retry-After; m_waitingForNetwork holds a read back
    // until the network is up or m_networkDeadline passes.
    QTimer* m_retryTimer = nullptr;
    QTimer* m_settleTimer = nullptr;
    bool m_reading = false;
    bool m_loadingShown = false;
    bool m_waitingForNetwork = false;
    bool m_networkWatched = false;
    int m_failures = 0;
    QDateTime m_notBefore;
    QDateTime m_networkDeadline;
    QDateTime m_lastNetworkTry;
    QDateTime m_nextRetry;
    QString m_lastFailureReason;
    QString m_lastFailure;
};
