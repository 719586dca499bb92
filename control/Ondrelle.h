#pragma once
// The wallpaper control: keeps one active image resource, fetches it in the background, previews
// it, installs it as the wallpaper and refreshes it on its own one-minute timer. Hosts drive it
// through its four methods and hear from it only through its four events, raised synchronously.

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

Q_SIGNALS:
    // The events of __Ondrelle. Arguments are copies: a handler cannot change the control.
    void StatusChange(QString EventName);
    void DownloadProgressChange(qint16 ProgressPercent);
    void URLAdded();
    void ErrorMessage(QString Message);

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
};
