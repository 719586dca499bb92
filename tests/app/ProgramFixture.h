#pragma once
// The program's window, created as the program creates it, against a recording stand-in control, a
// fake tray, a recording wallpaper backend and a settings file of the test's own.

#include "app/core/Settings.h"
#include "app/window/frmConfiguration.h"
#include "platform/tray/FakeTray.h"
#include "platform/wallpaper/FakeWallpaperBackend.h"
#include "tests/support/standin/StandInControl.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace testprogram {

inline void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

inline QByteArray readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One NavigateNew call as "url freq UpdateBackground Cyclic", easy to compare in tables.
inline QStringList navigations(const QList<testsupport::StandInControl::Call>& calls) {
    QStringList out;
    for (const auto& call : calls) {
        if (call.method != QLatin1String("NavigateNew"))
            continue;
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(call.args.value(0).toString())
                   .arg(call.args.value(1).toInt())
                   .arg(call.args.value(2).toInt())
                   .arg(call.args.value(3).toInt());
    }
    return out;
}

class Program {
public:
    // Writes `settings` (may be empty: no file) and creates the window; load() runs the start.
    explicit Program(const QByteArray& settings = {}, ondrelle::frmConfiguration::Body body =
                                                          ondrelle::frmConfiguration::Body::Now) {
        if (!settings.isNull())
            writeText(file(), settings);
        ondrelle::setSettingsFileForTesting(file());
        platform::installFakeWallpaperBackend(&wallpaper);
        window = std::make_unique<ondrelle::frmConfiguration>(nullptr, body);
        control = testsupport::standInControl();
        // Modal windows opened during the start (the first-run notice) are noted and closed.
        QObject::connect(&m_modalWatch, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                modalTitles << dialog->windowTitle();
                dialog->accept();
            }
        });
        m_modalWatch.start(10);
    }
    ~Program() {
        window.reset();
        ondrelle::setSettingsFileForTesting(QString());
        platform::setWallpaperBackend(nullptr);
    }

    bool load() { return window->Form_Load(nullptr); }
    QString file() const { return m_dir.filePath(QStringLiteral("Ondrelle.ini")); }
    QByteArray settingsText() const { return readText(file()); }
    QStringList navigateCalls() const { return navigations(control->calls()); }
    QList<platform::FakeTrayService::Call> trayCalls() const { return m_tray.fake.calls; }
    platform::FakeTrayService& tray() { return m_tray.fake; }

    QTemporaryDir m_dir;
    platform::ScopedFakeTray m_tray;
    QList<platform::FakeWallpaperBackend::Call> wallpaper;
    std::unique_ptr<ondrelle::frmConfiguration> window;
    testsupport::StandInControl* control = nullptr;
    QStringList modalTitles;

private:
    QTimer m_modalWatch;
};

} // namespace testprogram
