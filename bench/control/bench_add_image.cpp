// Adding the last image that a catalogue takes, to one of 29999 entries (90000 profile reads, then
// three writes), against one plain parse of the same file. Prints "BENCH add_image ratio=<x>
// target=2".

#include "control/Ondrelle.h"
#include "platform/dialogs/FakeDialogs.h"
#include "platform/drive/Drive.h"
#include "platform/profile/IniAccess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The catalogue's limit is 30000 entries: the added one is the last.
constexpr int kEntries = 29999;
constexpr int kRuns = 7;

QString settingsFile() {
    return platform::applicationDirectory(&Ondrelle::staticMetaObject) +
           QStringLiteral("/Ondrelle.ini");
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) < 0)
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray catalogue() {
    QByteArray content;
    for (int n = 1; n <= kEntries; ++n)
        content += "[RES" + QByteArray::number(n) + "]\r\nFNAME=Image " + QByteArray::number(n) +
                   "\r\nURL=http://127.0.0.1/pictures/" + QByteArray::number(n) +
                   ".jpg\r\nUF=5\r\n";
    return content;
}

// What any reader of the file has to do at least once: read it and index every value.
qsizetype plainParse(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const QString text = QString::fromUtf8(file.readAll());
    QHash<QString, QHash<QString, QString>> sections;
    QHash<QString, QString>* current = nullptr;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            current = &sections[line.mid(1, line.size() - 2).trimmed().toString().toLower()];
        } else if (current != nullptr) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0)
                current->insert(line.left(eq).trimmed().toString().toLower(),
                                line.mid(eq + 1).trimmed().toString());
        }
    }
    return sections.size();
}

// The best of several runs: on a shared machine, other work only ever adds time.
double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString path = settingsFile();
    const QString backup = path + QStringLiteral(".bench-backup");
    const bool hadSettings = QFile::exists(path);
    if (hadSettings && !QFile::rename(path, backup))
        qFatal("cannot set %s aside", qPrintable(path));

    const QByteArray content = catalogue();
    platform::ScopedFakeDialogs dialogs;
    Ondrelle control;

    std::vector<double> parses;
    std::vector<double> adds;
    for (int run = 0; run < kRuns; ++run) {
        writeFile(path, content);
        QElapsedTimer timer;
        timer.start();
        if (plainParse(path) != kEntries)
            qFatal("plain parse found the wrong number of sections");
        parses.push_back(timer.nsecsElapsed() / 1e6);

        writeFile(path, content);
        dialogs.fake.inputAnswers.enqueue(QStringLiteral("Added"));
        timer.restart();
        control.AddNewImage(QStringLiteral("http://127.0.0.1/pictures/added.jpg"));
        adds.push_back(timer.nsecsElapsed() / 1e6);
        if (platform::ReadIniValue(QStringLiteral("RES30000"), QStringLiteral("FNAME"), path) !=
            QLatin1String("Added"))
            qFatal("the entry did not reach RES30000");
    }

    // Where the time goes: the profile service's first read of the file, then its 90000 reads.
    writeFile(path, content);
    QElapsedTimer timer;
    timer.start();
    platform::ReadIniValue(QStringLiteral("RES1"), QStringLiteral("FNAME"), path);
    const double firstRead = timer.nsecsElapsed() / 1e6;
    timer.restart();
    for (int n = 1; n <= kEntries; ++n) {
        const QString section = QStringLiteral("RES%1").arg(n);
        for (const char* key : {"FNAME", "URL", "UF"})
            platform::ReadIniValue(section, QLatin1String(key), path);
    }
    const double reads = timer.nsecsElapsed() / 1e6;

    QFile::remove(path);
    if (hadSettings)
        QFile::rename(backup, path);

    const double parse = best(parses);
    const double add = best(adds);
    std::printf("add_image: %.1f ms for 90000 reads and 3 writes; plain parse %.1f ms\n", add,
                parse);
    std::printf("profile service alone: first read %.1f ms, then 90000 reads %.1f ms\n", firstRead,
                reads);
    std::printf("BENCH add_image ratio=%.2f target=2\n", add / parse);
    return 0;
}
