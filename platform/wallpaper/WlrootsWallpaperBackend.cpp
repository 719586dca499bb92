#include "platform/wallpaper/WlrootsWallpaperBackend.h"

#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <vector>

#include <sys/prctl.h>

namespace platform {

namespace {

constexpr int kStartLimitMs = 3000;
// How long a new swaybg is given to draw before the one under it goes; the old picture stays
// visible until then, so the change never shows the bare background in between.
constexpr int kDrawGraceMs = 1000;
constexpr int kStopLimitMs = 1000;
// A swaybg that cannot show the picture (no compositor, a file it cannot read) ends at once; one
// still running after this long is taken to be drawing.
constexpr int kEarlyExitMs = 300;

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kStopLimitMs)) {
        process.kill();
        process.waitForFinished(kStopLimitMs);
    }
}

class WlrootsBackend final : public WallpaperBackend {
public:
    ~WlrootsBackend() override {
        for (auto& process : m_processes)
            stop(*process);
    }

    QString name() const override { return QStringLiteral("wlroots"); }

    bool setWallpaper(const QString& nativePath, unsigned) override {
        if (nativePath.isEmpty()) {
            for (auto& process : m_processes)
                stop(*process);
            m_processes.clear();
            return true;
        }
        const QString swaybg = QStandardPaths::findExecutable(QStringLiteral("swaybg"));
        if (swaybg.isEmpty() || !QFileInfo(nativePath).isFile())
            return false;

        auto process = std::make_unique<QProcess>();
        process->setProgram(swaybg);
        process->setArguments(
            {QStringLiteral("-m"), QStringLiteral("fill"), QStringLiteral("-i"), nativePath});
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        // Our picture must not outlive us: should the program die without its restore call,
        // the user's own background shows again.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process->start();
        if (!process->waitForStarted(kStartLimitMs)) {
            stop(*process);
            return false;
        }
        if (process->waitForFinished(kEarlyExitMs))
            return false; // the picture under it, if any, stays

        QProcess* fresh = process.get();
        m_processes.push_back(std::move(process));
        QTimer::singleShot(kDrawGraceMs, &m_context, [this, fresh] { retireBelow(fresh); });
        return true;
    }

private:
    // Once `fresh` has had its time to draw, the ones started before it go; if it has already
    // ended (a picture swaybg could not show), the picture under it stays.
    void retireBelow(QProcess* fresh) {
        const auto it = std::find_if(m_processes.begin(), m_processes.end(),
                                     [fresh](const auto& p) { return p.get() == fresh; });
        if (it == m_processes.end() || fresh->state() != QProcess::Running)
            return;
        for (auto older = m_processes.begin(); older != it; ++older)
            stop(**older);
        m_processes.erase(m_processes.begin(), it);
    }

    std::vector<std::unique_ptr<QProcess>> m_processes; // oldest first
    QObject m_context;                                  // ends pending retirements with the backend
};

} // namespace

std::unique_ptr<WallpaperBackend> createWlrootsWallpaperBackend() {
    return std::make_unique<WlrootsBackend>();
}

} // namespace platform
