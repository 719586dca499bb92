// The drop-down handling with a 30000-entry catalogue (the catalogue read again and the list
// refilled), in process and offscreen against the recording stand-in control, against the bare
// parse-and-fill of the same file: one plain parse, one sort, a combo box and a list filled.

#include "app/core/Settings.h"
#include "app/window/Widgets.h"
#include "app/window/frmConfiguration.h"
#include "bench/program/BareFill.h"
#include "bench/program/ProgramBench.h"
#include "platform/tray/FakeTray.h"
#include "platform/wallpaper/FakeWallpaperBackend.h"
#include "platform/wallpaper/Wallpaper.h"
#include "tests/support/standin/StandInControl.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include <cstdio>

using namespace benchprogram;

namespace {

// With 30000 names the refill is large enough that per-run timer noise is small next to it.
constexpr int kEntries = 30000;
constexpr int kRepetitions = 5;

// Runs the body once and returns wall-clock time in milliseconds from nanoseconds, so fractions
// are kept: 2,500,000 ns gives 2.5.
template <typename F> double milliseconds(F&& body) {
    QElapsedTimer timer;
    timer.start();
    body();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString error;
    if (!testsupport::registerStandInControl(&error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    // The catalogue file lives in this temporary directory, which is removed when main returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ondrelle.ini"));
    {
        const QByteArray text = catalogueText(kEntries);
        QFile file(path);
        // A short write fails like a failed open, so the window never loads a truncated catalogue.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            std::printf("cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    ondrelle::setSettingsFileForTesting(path);
    platform::ScopedFakeTray tray;
    QList<platform::FakeWallpaperBackend::Call> wallpaperCalls;
    platform::installFakeWallpaperBackend(&wallpaperCalls);

    ondrelle::frmConfiguration window;
    // The short-circuit calls Form_Load only when the control was created.
    if (!window.controlCreated() || !window.Form_Load(nullptr)) {
        std::printf("the window did not start: %s\n", qPrintable(window.controlError()));
        return 1;
    }
    // The first load must hold every name, or the timed refills would not be measuring the same
    // amount of work.
    if (window.cmbChoices->count() != kEntries) {
        std::printf("the list holds %d names, not %d\n", window.cmbChoices->count(), kEntries);
        return 1;
    }

    QWidget bare;
    auto* combo = new QComboBox(&bare);
    auto* list = new QListWidget(&bare);
    std::vector<double> ours;
    std::vector<double> floor;
    // Each repetition times the bare fill and then the drop-down, so both share the same
    // conditions.
    for (int i = 0; i < kRepetitions; ++i) {
        floor.push_back(milliseconds([&] { fillSorted(plainCatalogueNames(path), combo, list); }));
        ours.push_back(milliseconds([&] { window.cmbChoices_DropDown(); }));
    }
    // A refill that appended to the list or dropped names fails the run after the timing.
    if (window.cmbChoices->count() != kEntries || combo->count() != kEntries) {
        std::printf("a refill lost names\n");
        return 1;
    }
    const double ourMedian = median(ours);
    const double floorMedian = median(floor);
    std::printf("drop-down with %d entries, median of %d: Ondrelle %.1f ms, bare parse-and-fill "
                "%.1f ms\n",
                kEntries, kRepetitions, ourMedian, floorMedian);
    // The ratio is only printed: 30 ms against 20 ms gives ratio=1.50, and main returns 0 either
    // way.
    std::printf("BENCH program_dropdown ratio=%.2f target=2\n", ourMedian / floorMedian);
    // Undoes the wallpaper backend and settings-file overrides installed above.
    platform::setWallpaperBackend(nullptr);
    ondrelle::setSettingsFileForTesting(QString());
    return 0;
}
