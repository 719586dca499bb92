#pragma once
// Shared pieces of the end-to-end benchmarks: a photograph-like 4K picture, waiting for the
// control's outcome, medians and resident memory.

#include "bench/e2e/PhotoLike.h"
#include "control/Ondrelle.h"

#include <QBuffer>
#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace e2ebench {

inline QByteArray jpegBytes(const QImage& picture, int quality = 90) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", quality);
    return bytes;
}

enum class Outcome { Complete, Error, TimedOut };

// Runs `start` and waits for the control's "DownloadComplete" or ErrorMessage.
template <typename Start>
Outcome runUntilOutcome(Ondrelle& control, Start start, int timeoutMs = 60000) {
    QEventLoop loop;
    Outcome outcome = Outcome::TimedOut;
    const auto onStatus =
        QObject::connect(&control, &Ondrelle::StatusChange, &loop, [&](const QString& event) {
            if (event == QLatin1String("DownloadComplete")) {
                outcome = Outcome::Complete;
                loop.quit();
            }
        });
    const auto onError = QObject::connect(&control, &Ondrelle::ErrorMessage, &loop, [&] {
        outcome = Outcome::Error;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    start();
    if (outcome == Outcome::TimedOut)
        loop.exec();
    QObject::disconnect(onStatus);
    QObject::disconnect(onError);
    return outcome;
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A field of this process's /proc status in MB (VmRSS: resident now, VmHWM: its peak).
inline double statusMegabytes(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// VmRSS of this process in MB.
inline double residentMegabytes() {
    return statusMegabytes("VmRSS");
}

// The peak resident memory of this process in MB since the last resetPeakResident().
inline double peakResidentMegabytes() {
    return statusMegabytes("VmHWM");
}

// Starts the peak resident memory over from what is resident now.
inline bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace e2ebench
