#include "control/Ondrelle.h"

#include "control/PictureBox.h"
#include "control/RetrySchedule.h"
#include "platform/asyncread/AsyncRead.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/drive/Drive.h"
#include "platform/network/DownloadPause.h"
#include "platform/network/NetworkState.h"
#include "platform/picture/Picture.h"
#include "platform/profile/IniAccess.h"
#include "platform/profile/Profile.h"
#include "platform/wallpaper/Wallpaper.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// The temporary bitmap is written under one spelling and installed under the other; the drive
// mapping makes both name one file, and the program deletes it under the lower-case one.
const QString kTempBitmapSaved = QStringLiteral("c:\\windows\\temp\\~tmpImg.bmp");
const QString kTempBitmapInstalled = QStringLiteral("c:\\windows\\temp\\~tmpimg.bmp");
const QString kWallpaperBitmap = QStringLiteral("c:\\windows\\Ondrelle.bmp");
const QString kLoadingPicture = QStringLiteral(":/Ondrelle.ocx/loading.gif");

// All reads and cancels of the control go by this one property name.
const QString kProperty = QString();

constexpr int16_t True = -1;
constexpr int16_t False = 0;
constexpr int kTwipsPerPixel = 15;
constexpr int kCatalogueLimit = 30000;

QRect twips(int left, int top, int width, int height) {
    return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
                 height / kTwipsPerPixel);
}

// Whole numbers with halves going to the even neighbour, whatever rounding mode is in force.
double roundHalfEven(double value) {
    const double lower = std::floor(value);
    const double fraction = value - lower;
    if (fraction < 0.5)
        return lower;
    if (fraction > 0.5)
        return lower + 1.0;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

// A percentage that does not fit the event's 16-bit argument (more bytes received than 327 times
// those expected) is sent as the nearest value that does.
qint16 toProgressArgument(double percent) {
    if (percent <= std::numeric_limits<qint16>::min())
        return std::numeric_limits<qint16>::min();
    if (percent >= std::numeric_limits<qint16>::max())
        return std::numeric_limits<qint16>::max();
    return static_cast<qint16>(percent);
}

bool hasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// Any address inside this library locates the library's own directory.
void settingsAnchor() {}

// How long the network must stay up before a failed download is tried again: NetworkManager
// reports a connection as up a moment before names resolve through it.
constexpr int kNetworkSettleMs = 2000;

// Whether reading `location` needs the network: a web address on another host. Files and the
// computer's own servers are read whatever the network does.
bool needsNetwork(const QString& location) {
    const QUrl url(location.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return false;
    const QHostAddress address(host);
    return address.isNull() || !address.isLoopback();
}

} // namespace

Ondrelle::Ondrelle(QWidget* parent) : QWidget(parent), m_reader(platform::createAsyncReader()) {
    // The desktop's wallpaper service starts with the control: starting, it brings win.ini's record
    // of the user's own wallpaper up to date, which the first fetch then looks up.
    platform::wallpaperBackend();
    resize(sizeHint());

    Image1 = new PictureBox(PictureBox::Fit::Stretch, this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(twips(120, 120, 2355, 2355));

    Picture1 = new PictureBox(PictureBox::Fit::Natural, this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(twips(240, 240, 675, 495));
    Picture1->hide();

    picLoadingImage = new PictureBox(PictureBox::Fit::Natural, this);
    picLoadingImage->setObjectName(QStringLiteral("picLoadingImage"));
    picLoadingImage->setGeometry(twips(-60, 1140, 7725, 5805));
    picLoadingImage->setPictureFile(kLoadingPicture);
    picLoadingImage->hide();

    connect(m_reader.get(), &platform::AsyncReader::AsyncReadProgress, this,
            &Ondrelle::OnDownloadProgress, Qt::DirectConnection);
    connect(m_reader.get(), &platform::AsyncReader::AsyncReadComplete, this,
            &Ondrelle::OnDownloadComplete, Qt::DirectConnection);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(60000);
    connect(Timer1, &QTimer::timeout, this, &Ondrelle::OnTimerTick);
    Timer1->start();

    connect(&platform::downloadPause(), &platform::DownloadPause::pausedChanged, this,
            [this](bool paused) {
                if (!paused && m_refreshWaiting && !m_state.mURL.isEmpty())
                    StartTimedRefresh();
            });

    m_retryTimer = new QTimer(this);
    m_retryTimer->setObjectName(QStringLiteral("retry"));
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setTimerType(Qt::CoarseTimer);
    connect(m_retryTimer, &QTimer::timeout, this, &Ondrelle::RetryNow);
    m_settleTimer = new QTimer(this);
    m_settleTimer->setObjectName(QStringLiteral("networkSettle"));
    m_settleTimer->setSingleShot(true);
    m_settleTimer->setInterval(kNetworkSettleMs);
    connect(m_settleTimer, &QTimer::timeout, this, &Ondrelle::OnNetworkSettled);
}

qint64 Ondrelle::retryMinuteMs() {
    bool ok = false;
    const qint64 ms = qEnvironmentVariable("ONDRELLE_RETRY_MINUTE_MS").toLongLong(&ok);
    return ok && ms > 0 ? ms : 60000;
}

Ondrelle::~Ondrelle() = default;

void Ondrelle::Detach() {
    Timer1->stop();
    m_retryTimer->stop();
    m_settleTimer->stop();
    if (m_networkWatched)
        QObject::disconnect(&platform::networkState(), nullptr, this, nullptr);
    m_reader->CancelAsyncRead(kProperty);
    QObject::disconnect(m_reader.get(), nullptr, this, nullptr);
    QObject::disconnect(&platform::downloadPause(), nullptr, this, nullptr);
}

QSize Ondrelle::sizeHint() const {
    return QSize(1680 / kTwipsPerPixel, 1260 / kTwipsPerPixel);
}

// ---------------------------------------------------------------------------------------------
// The active resource and its timed refresh

void Ondrelle::NavigateNew(const QString& vURL, int16_t vUpdateFrequeny, int16_t UpdateBackground,
                           int16_t Cyclic) {
    // Another resource starts afresh; the same one keeps what its server asked for.
    if (vURL != m_state.mURL)
        m_notBefore = QDateTime();
    ClearRetry();
    m_state.mURL = vURL;
    m_state.mSecondsElapsed = 0;
    m_state.mUpdateBackground = UpdateBackground;
    m_state.mUpdateFrequency = vUpdateFrequeny;
    m_state.mCyclic = Cyclic;
    m_refreshWaiting = false;
    StartFetch();
}

void Ondrelle::OnTimerTick() {
    State& s = m_state;
    if (s.mURL.isEmpty())
        return;

    // Both values are 16-bit; an overflow ends the tick with what was stored so far.
    int16_t elapsed = 0;
    if (__builtin_add_overflow(s.mSecondsElapsed, int16_t{60}, &elapsed))
        return;
    s.mSecondsElapsed = elapsed;

    int16_t period = 0;
    if (__builtin_mul_overflow(s.mUpdateFrequency, int16_t{60}, &period))
        return;

    if (s.mSecondsElapsed > period)
        s.mSecondsElapsed = 0;
    if (s.mSecondsElapsed != period)
        return;
    StartTimedRefresh();
}

void Ondrelle::StartTimedRefresh() {
    State& s = m_state;
    // The user chose to hold timed downloads back on a metered connection or on battery: the
    // refresh waits, and runs when that ends.
    m_refreshWaiting = platform::downloadPause().paused();
    if (m_refreshWaiting) {
        s.mSecondsElapsed = 0;
        return;
    }
    // The refresh goes out, unless the network is down or the server asked to wait: the retry
    // schedule then starts the read when it can.
    if (MustWaitForNetwork()) {
        WaitForNetwork();
        s.mSecondsElapsed = 0;
        return;
    }
    if (m_notBefore.isValid() && QDateTime::currentDateTimeUtc() < m_notBefore) {
        s.mSecondsElapsed = 0;
        return;
    }
    // A percentage other than 0 or 100 means a read is still running.
    if (s.mProgressPercent != 100 && s.mProgressPercent != 0)
        CancelRead();
    if (!StartRead(s.mURL, platform::BINDF_RESYNCHRONIZE))
        return; // the counter stays at the period, so the next tick resets it
    // This read is the next try of a failed one.
    m_retryTimer->stop();
    m_waitingForNetwork = false;
    s.mSecondsElapsed = 0;
}

// ---------------------------------------------------------------------------------------------
// Fetch and apply

void Ondrelle::StartFetch() {
    State& s = m_state;
    CancelReadUnless([&] {
        if (s.mOriginalRecorded == False) {
            RecordOriginalWallpaper();
            s.mOriginalRecorded = True;
            if (!SaveLoadingPicture())
                return false;
        }
        emit StatusChange(QStringLiteral("Downloading"));
        // Before the network is up (a login) the read waits for it; the desktop meanwhile keeps
        // what it shows rather than the loading picture.
        const bool waitForNetwork = !s.mURL.isEmpty() && MustWaitForNetwork();
        const bool serverAskedToWait =
            m_notBefore.isValid() && QDateTime::currentDateTimeUtc() < m_notBefore;
        const bool held = !s.mURL.isEmpty() && (waitForNetwork || serverAskedToWait);
        if (s.mCyclic == False && !held) {
            platform::SystemParametersInfoA(platform::SPI_SETDESKWALLPAPER, 0, kTempBitmapInstalled,
                                            0);
            m_loadingShown = true;
        }
        if (!s.mURL.isEmpty()) {
            if (s.mProgressPercent != 100 && s.mProgressPercent != 0) {
                CancelRead();
                s.mProgressPercent = 0;
            }
            if (waitForNetwork) {
                WaitForNetwork();
                return true;
            }
            if (serverAskedToWait) {
                m_nextRetry = m_notBefore;
                startRetryTimer(QDateTime::currentDateTimeUtc().msecsTo(m_notBefore) + 1);
                emit downloadStatusChanged();
                return true;
            }
            if (!StartRead(s.mURL, platform::BINDF_RESYNCHRONIZE))
                return false;
        }
        return true;
    });
}

void Ondrelle::ForceReload(const QString& URL) {
    State& s = m_state;
    m_refreshWaiting = false;
    CancelReadUnless([&] {
        if (s.mOriginalRecorded == False) {
            RecordOriginalWallpaper();
            s.mOriginalRecorded = True;
        }
        emit StatusChange(QStringLiteral("Downloading"));
        if (!SaveLoadingPicture())
            return false;
        platform::SystemParametersInfoA(platform::SPI_SETDESKWALLPAPER, 0, kTempBitmapInstalled, 0);
        m_loadingShown = true;
        if (URL.isEmpty())
            return true;
        // The user asked for it: it goes out now, and is the next try of a failed download.
        if (!StartRead(URL, platform::BINDF_GETNEWESTVERSION))
            return false;
        m_retryTimer->stop();
        m_settleTimer->stop();
        m_waitingForNetwork = false;
        return true;
    });
}

bool Ondrelle::SaveLoadingPicture() {
    const bool saved = platform::SavePicture(picLoadingImage->picture(), kTempBitmapSaved);
    // Only a forced reload writes the loading picture again: its pixels are not kept meanwhile.
    picLoadingImage->releaseFilePicture();
    return saved;
}

// Both fetches handle their own failures the same way: whatever step failed, the rest is skipped
// and the pending read is cancelled; the caller hears nothing of it.
void Ondrelle::CancelReadUnless(const std::function<bool()>& steps) {
    bool started = false;
    try {
        started = steps();
    } catch (const std::exception&) {
        started = false;
    }
    if (!started)
        CancelRead();
}

bool Ondrelle::StartRead(const QString& location, int options) {
    m_reading = m_reader->AsyncRead(location, kProperty, options);
    return m_reading;
}

void Ondrelle::CancelRead() {
    m_reader->CancelAsyncRead(kProperty);
    m_reading = false;
}

// ---------------------------------------------------------------------------------------------
// After a failure

void Ondrelle::startRetryTimer(qint64 ms) {
    m_retryTimer->start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
}

int Ondrelle::PeriodMinutes() const {
    return m_state.mUpdateFrequency;
}

bool Ondrelle::MustWaitForNetwork() {
    if (!needsNetwork(m_state.mURL))
        return false;
    if (!m_networkWatched) {
        // The network service is first asked here: a control that reads only files never needs it.
        m_networkWatched = true;
        connect(&platform::networkState(), &platform::NetworkState::changed, this,
                &Ondrelle::OnNetworkChanged);
    }
    if (platform::networkState().online())
        return false;
    // Waiting ends with the period: then the read goes out and fails, or finds a way.
    return !m_networkDeadline.isValid() || QDateTime::currentDateTimeUtc() < m_networkDeadline;
}

void Ondrelle::WaitForNetwork() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!m_waitingForNetwork || !m_networkDeadline.isValid()) {
        m_waitingForNetwork = true;
        m_networkDeadline = now.addMSecs(qint64(std::max(PeriodMinutes(), 1)) * retryMinuteMs());
        qWarning("Ondrelle: the network is down; the picture is downloaded once it is up, at the "
                 "latest at %s",
                 qUtf8Printable(m_networkDeadline.toLocalTime().toString(Qt::ISODate)));
    }
    m_nextRetry = m_networkDeadline;
    startRetryTimer(now.msecsTo(m_networkDeadline));
    ShowLastGoodPicture();
    emit downloadStatusChanged();
}

void Ondrelle::ScheduleRetry(const platform::AsyncReadResult& result) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ++m_failures;
    if (result.retryAfter.isValid())
        m_notBefore =
            std::min(result.retryAfter, now.addMSecs(retryschedule::kLongestServerWaitMs));
    m_lastFailureReason = platform::readFailureName(result.failure == platform::ReadFailure::None
                                                        ? platform::ReadFailure::Other
                                                        : result.failure);
    m_lastFailure = result.error;
    if (m_state.mURL.isEmpty()) {
        m_nextRetry = QDateTime();
    } else {
        m_nextRetry =
            retryschedule::nextTry(now, m_failures, PeriodMinutes(), retryMinuteMs(), m_notBefore);
        startRetryTimer(now.msecsTo(m_nextRetry));
    }
    qWarning("Ondrelle: the download failed (%s): %s; %s", qUtf8Printable(m_lastFailureReason),
             qUtf8Printable(m_lastFailure),
             m_nextRetry.isValid() ? qUtf8Printable(QStringLiteral("next try at ") +
                                                    m_nextRetry.toLocalTime().toString(Qt::ISODate))
                                   : "no next try");
    // The network may have gone: then the next try waits for it to come back.
    if (m_networkWatched && !platform::networkState().online())
        m_settleTimer->stop();
    emit downloadStatusChanged();
}

void Ondrelle::ClearRetry() {
    m_retryTimer->stop();
    m_settleTimer->stop();
    const bool changed = m_nextRetry.isValid() || !m_lastFailureReason.isEmpty();
    m_failures = 0;
    m_waitingForNetwork = false;
    m_networkDeadline = QDateTime();
    m_lastNetworkTry = QDateTime();
    m_nextRetry = QDateTime();
    m_lastFailureReason.clear();
    m_lastFailure.clear();
    if (changed)
        emit downloadStatusChanged();
}

void Ondrelle::RetryNow() {
    // One request at a time: a read under way decides for itself.
    if (m_reading || m_state.mURL.isEmpty())
        return;
    // A try nobody asked for waits out the user's pause like a timed refresh, and goes out with
    // the refresh that the pause's end starts.
    if (platform::downloadPause().paused()) {
        m_refreshWaiting = true;
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_notBefore.isValid() && now < m_notBefore) {
        m_nextRetry = m_notBefore;
        startRetryTimer(now.msecsTo(m_notBefore) + 1);
        emit downloadStatusChanged();
        return;
    }
    if (MustWaitForNetwork()) {
        WaitForNetwork();
        return;
    }
    m_retryTimer->stop();
    m_settleTimer->stop();
    m_waitingForNetwork = false;
    m_nextRetry = QDateTime();
    emit downloadStatusChanged();
    if (!StartRead(m_state.mURL, platform::BINDF_RESYNCHRONIZE)) {
        platform::AsyncReadResult failed;
        failed.error = QStringLiteral("The download could not be started");
        failed.failure = platform::ReadFailure::Other;
        ScheduleRetry(failed);
    }
}

void Ondrelle::OnNetworkChanged() {
    if (m_failures == 0 && !m_waitingForNetwork)
        return;
    if (platform::networkState().online())
        m_settleTimer->start();
    else
        m_settleTimer->stop();
}

// The network came back and stayed: the next try goes out at once. A network that comes and goes
// again and again (a weak radio link) gets one such try a minute, not one per return.
void Ondrelle::OnNetworkSettled() {
    if ((m_failures == 0 && !m_waitingForNetwork) || !platform::networkState().online())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_lastNetworkTry.isValid()) {
        const QDateTime allowed = m_lastNetworkTry.addMSecs(retryMinuteMs());
        if (now < allowed) {
            if (!m_nextRetry.isValid() || allowed < m_nextRetry) {
                m_nextRetry = allowed;
                startRetryTimer(now.msecsTo(allowed) + 1);
                emit downloadStatusChanged();
            }
            return;
        }
    }
    if (m_reading)
        return;
    m_lastNetworkTry = now;
    RetryNow();
}

void Ondrelle::ShowLastGoodPicture() {
    if (!m_loadingShown)
        return;
    m_loadingShown = false;
    // The last picture downloaded, or else the user's own wallpaper.
    const bool haveLast = QFileInfo(platform::nativePath(kWallpaperBitmap)).isFile();
    platform::SystemParametersInfoA(platform::SPI_SETDESKWALLPAPER, 0,
                                    haveLast ? kWallpaperBitmap : QString(), 0);
}

void Ondrelle::OnDownloadProgress(const QString& propertyName, qint32 bytesReceived,
                                  qint32 bytesExpected) {
    if (propertyName != kProperty)
        return;
    State& s = m_state;
    s.mBytes[0] = bytesExpected;
    s.mBytes[1] = bytesReceived;
    if (s.mBytes[0] != 0)
        s.mProgressPercent = roundHalfEven(static_cast<double>(s.mBytes[1]) /
                                           static_cast<double>(s.mBytes[0]) * 100.0);
    emit DownloadProgressChange(toProgressArgument(s.mProgressPercent));
}

void Ondrelle::OnDownloadComplete(const QString& propertyName,
                                  const platform::AsyncReadResult& result) {
    if (propertyName != kProperty)
        return;
    m_reading = false;
    // This runs from the event loop: an exception (memory running out while a 4K picture is
    // saved) must end as the control's failure event, not cross into the loop.
    QString error;
    bool applied = false;
    try {
        applied = ApplyPicture(result, &error);
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("Unknown failure");
    }
    if (!applied) {
        if (error.isEmpty())
            error = QStringLiteral("Unknown failure");
        platform::AsyncReadResult failure;
        failure.error = error;
        failure.retryAfter = result.retryAfter;
        failure.failure = !result.ok()              ? result.failure
                          : result.picture.isNull() ? platform::ReadFailure::NotAPicture
                                                    : platform::ReadFailure::Other;
        ShowLastGoodPicture();
        ScheduleRetry(failure);
        emit ErrorMessage(error);
        return;
    }
    ClearRetry();
    emit StatusChange(QStringLiteral("DownloadComplete"));
}

bool Ondrelle::ApplyPicture(const platform::AsyncReadResult& result, QString* error) {
    if (!result.ok()) {
        *error = result.error;
        return false;
    }
    if (result.picture.isNull()) {
        *error = QStringLiteral("Invalid picture");
        return false;
    }
    Picture1->setPicture(result.picture);
    Image1->setPicture(Picture1->picture());
    Image1->repaint();
    // The full-size picture is only needed for the bitmap; the preview keeps its own reduced copy.
    const auto release = qScopeGuard([this] { Picture1->setPicture(QImage()); });

    if (m_state.mUpdateBackground == True) {
        if (!platform::SavePicture(Picture1->picture(), kWallpaperBitmap, error)) {
            if (error->isEmpty())
                *error = QStringLiteral("Unable to save the picture as %1").arg(kWallpaperBitmap);
            return false;
        }
        platform::SystemParametersInfoA(platform::SPI_SETDESKWALLPAPER, 0, kWallpaperBitmap, 0);
        m_loadingShown = false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The wallpaper configured before the control's first change

QString Ondrelle::GetOriginalPaperPath() const {
    return m_state.mOriginalPaperPath;
}

void Ondrelle::RecordOriginalWallpaper() {
    const QString v = GetCurrentWallpaperPath();
    if (v != QLatin1String("(None)"))
        m_state.mOriginalPaperPath = v;
}

QString Ondrelle::GetWindowsDir() {
    // As through a 255-character buffer of spaces: a directory that fits is copied and its length
    // returned; one that does not leaves the buffer alone and returns the size it would need.
    constexpr int kBufferSize = 255;
    QString buffer(kBufferSize, QLatin1Char(' '));
    const QString directory = platform::GetWindowsDirectoryA();
    qsizetype count = directory.size();
    if (count < kBufferSize)
        buffer.replace(0, count, directory);
    else
        count += 1;
    if (count > std::numeric_limits<int16_t>::max())
        throw std::overflow_error("Overflow");
    return buffer.left(static_cast<int16_t>(count));
}

QString Ondrelle::ReadWinIniValue(const QString& FileName, const QString& Section,
                                  const QString& Key) {
    // A 128-character buffer: at most 127 characters before its terminator.
    constexpr int kBufferSize = 128;
    const QString value =
        platform::GetPrivateProfileStringA(Section, Key, QString(), kBufferSize, FileName)
            .left(kBufferSize - 1);
    const qsizetype end = value.indexOf(QChar(0));
    return end < 0 ? value : value.left(end);
}

QString Ondrelle::GetCurrentWallpaperPath() {
    const QString d = GetWindowsDir();
    return ReadWinIniValue(d + QStringLiteral("\\win.ini"), QStringLiteral("Desktop"),
                           QStringLiteral("wallpaper"));
}

// ---------------------------------------------------------------------------------------------
// The add-image entry point

QString Ondrelle::SettingsPath() {
    return platform::settingsFilePath(reinterpret_cast<const void*>(&settingsAnchor));
}

void Ondrelle::AddNewImage(const QString& URL) {
    QString reason;
    if (TryAddNewImage(URL, &reason) == AddImageOutcome::NotWritten)
        throw std::runtime_error(reason.toStdString());
}

Ondrelle::AddImageOutcome Ondrelle::TryAddNewImage(const QString& URL, QString* reason) {
    const QString prompt = QStringLiteral("Please Type a Friendly Name For This Image.\r\n(") +
                           URL + QStringLiteral(")");
    const QString friendlyName =
        platform::dialogs().InputBox(prompt, QStringLiteral("Ondrelle - Add Image"), QString());

    const auto refuse = [] {
        platform::dialogs().MsgBox(QStringLiteral("Image Not Added."), platform::vbOKOnly,
                                   QStringLiteral("Ondrelle Error"));
        return AddImageOutcome::Refused;
    };
    const auto notWritten = [reason](const QString& why) {
        if (reason != nullptr)
            *reason = why;
        return AddImageOutcome::NotWritten;
    };
    // A line break in a name or location would end up as lines of its own in the settings file,
    // where it could forge sections and keys; such an entry is refused like an empty one.
    if (friendlyName.isEmpty() || URL.isEmpty() || hasLineBreak(friendlyName) || hasLineBreak(URL))
        return refuse();

    // Held from the search to the write, so that the program cannot replace the file in between
    // with one whose free section is another. Without it the write could not be made either.
    const platform::ProfileFileLock noOtherWriter(SettingsPath());
    if (!noOtherWriter.locked())
        return notWritten(
            QStringLiteral("Another Program Kept the Settings File %1 Locked. Try Again Later.")
                .arg(platform::nativePath(SettingsPath())));

    // The first section with any of its three keys empty takes the entry.
    int n = 1;
    const platform::ProfileReadBatch oneVersionOfTheFile;
    for (; n <= kCatalogueLimit; ++n) {
        const QString section = QStringLiteral("RES%1").arg(n);
        const bool noName =
            platform::ReadIniValue(section, QStringLiteral("FNAME"), SettingsPath()).isEmpty();
        const bool noLocation =
            platform::ReadIniValue(section, QStringLiteral("URL"), SettingsPath()).isEmpty();
        const bool noFrequency =
            platform::ReadIniValue(section, QStringLiteral("UF"), SettingsPath()).isEmpty();
        if (noName || noLocation || noFrequency)
            break;
    }
    // Readers stop at the catalogue's last section, so an entry after it would never be read,
    // and the next add would write over it: the program's editor refuses it in the same words.
    if (n > kCatalogueLimit)
        return notWritten(QStringLiteral("The Catalogue Is Full: It Holds %1 Images. Delete One "
                                         "Before Adding Another.")
                              .arg(kCatalogueLimit));

    // The three values replace the file once, together, so that no reader ever meets the entry
    // half written; and all three are checked first, since a value the file cannot hold (a NUL,
    // a character that a Windows-1252 file lacks) would leave the others without it. Any file
    // that can be written at all holds the frequency: when even that is refused, the file is at
    // fault (unreadable, not a regular file), not what the user typed.
    const QString section = QStringLiteral("RES%1").arg(n);
    const QString frequency = QStringLiteral("5");
    const QString cannotWrite = QStringLiteral("The Settings File %1 Could Not Be Written. Check "
                                               "That the File and Its Folder Can Be Written.")
                                    .arg(platform::nativePath(SettingsPath()));
    if (!platform::IniValueWritable(section, QStringLiteral("UF"), frequency, SettingsPath()))
        return notWritten(cannotWrite);
    if (!platform::IniValueWritable(section, QStringLiteral("FNAME"), friendlyName,
                                    SettingsPath()) ||
        !platform::IniValueWritable(section, QStringLiteral("URL"), URL, SettingsPath()))
        return refuse();
    platform::ProfileWriteBatch batch;
    bool written =
        platform::WriteIniValue(section, QStringLiteral("FNAME"), friendlyName, SettingsPath());
    written =
        platform::WriteIniValue(section, QStringLiteral("URL"), URL, SettingsPath()) && written;
    written = platform::WriteIniValue(section, QStringLiteral("UF"), frequency, SettingsPath()) &&
              written;
    if (!written) {
        batch.discard();
    } else if (batch.commit()) {
        return AddImageOutcome::Written;
    }
    return notWritten(cannotWrite);
}
