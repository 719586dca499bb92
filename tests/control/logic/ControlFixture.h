/*
 * Shared fixture for the control's logic tests. setUp first calls tearDown and resets drive C,
 * then creates the control and connects its four signals as "status", "progress", "error" and
 * "urladded" entries. Hub calls become "read" and "cancel" entries and wallpaper changes
 * "wallpaper" entries, all in the same journal. take() empties the journal, so each test can check
 * one step's sequence at a time.
 */
#pragma once
// One control with fake reads and a wallpaper backend that writes into the same journal as the
// control's events, so that tests can compare whole sequences of what the control did.

#include "control/Ondrelle.h"
#include "control/PictureBox.h"
#include "platform/drive/Drive.h"
#include "platform/wallpaper/Wallpaper.h"
#include "tests/support/fakes/FakeAsyncReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <memory>

namespace controltest {

// DOS-style paths the control uses, mapped to the host filesystem through platform::nativePath.
inline const QString kTempBitmap = QStringLiteral("c:\\windows\\temp\\~tmpImg.bmp");
inline const QString kWallpaperBitmap = QStringLiteral("c:\\windows\\Ondrelle.bmp");
inline const QString kWinIni = QStringLiteral("c:\\windows\\win.ini");

// Names the control's two bitmaps by role, so that expected journals stay readable.
inline QString wallpaperLabel(const QString& nativePath) {
    const QFileInfo info(nativePath);
    const QString name = info.fileName().toLower();
    if (name == QLatin1String("~tmpimg.bmp") &&
        info.absolutePath() ==
            QFileInfo(platform::nativePath(QStringLiteral("c:\\windows\\temp"))).absoluteFilePath())
        return QStringLiteral("tmp");
    if (nativePath == platform::nativePath(kWallpaperBitmap))
        return QStringLiteral("bmp");
    return nativePath;
}

class JournalWallpaper : public platform::WallpaperBackend {
public:
    explicit JournalWallpaper(QStringList* journal) : m_journal(journal) {}
    QString name() const override { return QStringLiteral("journal"); }
    // Records the change and always reports success; flags appear only when non-zero.
    bool setWallpaper(const QString& nativePath, unsigned flags) override {
        QString entry = QStringLiteral("wallpaper ") + wallpaperLabel(nativePath);
        if (flags != 0)
            entry += QStringLiteral(" flags=%1").arg(flags);
        m_journal->append(entry);
        return true;
    }

private:
    QStringList* m_journal;
};

class ControlFixture {
public:
    QStringList journal;
    fakes::AsyncReadHub hub;
    std::unique_ptr<Ondrelle> control;

    // A fresh control over a clean drive C.
    void setUp() {
        // tearDown first, so calling setUp twice in a row leaves no old control or stale hub
        // state.
        tearDown();
        resetDrive();
        // A read entry carries location and options, plus " name=" when a property name is set.
        hub.onCall = [this](const fakes::AsyncReadHub::Call& call) {
            QString entry = call.kind == fakes::AsyncReadHub::Call::Read
                                ? QStringLiteral("read %1 %2").arg(call.location).arg(call.options)
                                : QStringLiteral("cancel");
            if (!call.propertyName.isEmpty())
                entry += QStringLiteral(" name=") + call.propertyName;
            journal.append(entry);
        };
        fakes::installFakeAsyncReaders(&hub);
        platform::setWallpaperBackend(std::make_unique<JournalWallpaper>(&journal));
        control = std::make_unique<Ondrelle>();
        QObject::connect(control.get(), &Ondrelle::StatusChange, [this](const QString& name) {
            journal.append(QStringLiteral("status ") + name);
        });
        QObject::connect(control.get(), &Ondrelle::DownloadProgressChange, [this](qint16 p) {
            journal.append(QStringLiteral("progress %1").arg(p));
        });
        QObject::connect(control.get(), &Ondrelle::ErrorMessage, [this](const QString& message) {
            journal.append(QStringLiteral("error ") + message);
        });
        QObject::connect(control.get(), &Ondrelle::URLAdded,
                         [this] { journal.append(QStringLiteral("urladded")); });
    }

    void tearDown() {
        // The control goes first, while the fakes are still installed, so what it does on
        // destruction reaches them.
        control.reset();
        fakes::installFakeAsyncReaders(nullptr);
        platform::setWallpaperBackend(nullptr);
        journal.clear();
        hub.calls.clear();
        hub.failStartsWith.clear();
        hub.onCall = nullptr;
        hub.latest = nullptr;
    }

    // Requires a read to have started; hub.latest is null otherwise.
    fakes::FakeAsyncReader& reader() { return *hub.latest; }
    const Ondrelle::State& state() const { return control->state(); }
    PictureBox* element(const char* name) const {
        // Null when the control has no PictureBox child of that name.
        return control->findChild<PictureBox*>(QLatin1String(name));
    }

    // Takes what the journal holds so far, leaving it empty.
    QStringList take() {
        QStringList taken = journal;
        journal.clear();
        return taken;
    }

    static QString native(const QString& dosPath) { return platform::nativePath(dosPath); }

    static void writeFile(const QString& dosPath, const QByteArray& content) {
        QFile file(native(dosPath));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(file.fileName()));
        file.write(content);
    }

    // Removes what earlier cases left in drive C and restores its folders.
    static void resetDrive() {
        QDir(platform::driveRoot()).removeRecursively();
        // This second call recreates the root after its removal; its return value is not needed.
        platform::driveRoot();
    }
};

inline QImage testPicture(QColor colour = Qt::darkCyan) {
    // A fixed 40 by 30 picture of one colour, so decoded results are easy to compare.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

} // namespace controltest
