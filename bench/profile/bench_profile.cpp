// Catalogue read and catalogue save through the settings procedures, and a key added to each of
// many sections, each against the plain file operation that bounds it: one straightforward parse,
// one straightforward write.

#include "platform/drive/Drive.h"
#include "platform/profile/IniAccess.h"
#include "platform/profile/Profile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

constexpr int kEntries = 30000;

void anchor() {}

// Rebuilt for every access, as the program does.
QString settingsFile() {
    return settingsFilePath(reinterpret_cast<const void*>(&anchor));
}
constexpr int kRepetitions = 5;

struct Entry {
    QString name;
    QString url;
    QString frequency;
};

std::vector<Entry> catalogue() {
    std::vector<Entry> entries;
    entries.reserve(kEntries);
    for (int i = 1; i <= kEntries; ++i) {
        entries.push_back(
            Entry{QStringLiteral("Picture number %1").arg(i),
                  QStringLiteral("http://127.0.0.1:8080/images/cam%1/current.jpg").arg(i),
                  QString::number(5 + i % 60)});
    }
    return entries;
}

QByteArray fileContent(const std::vector<Entry>& entries) {
    QByteArray out;
    for (size_t i = 0; i < entries.size(); ++i) {
        out += "[RES" + QByteArray::number(qulonglong(i + 1)) + "]\n";
        out += "FNAME=" + entries[i].name.toUtf8() + '\n';
        out += "URL=" + entries[i].url.toUtf8() + '\n';
        out += "UF=" + entries[i].frequency.toUtf8() + '\n';
    }
    out += "[CyclicMode]\nValue=False\nInterval=1\n[CycleChoices]\nListSelections=\n";
    out += "[LastUsed]\nLastUsed=Picture number 1\n[FirstRun]\nValue=No\n";
    return out;
}

void writePlain(const QString& path, const QByteArray& content, bool sync) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    file.flush();
    if (sync)
        ::fsync(file.handle());
}

// Replaces the file by a new inode with the same bytes, so the next read parses it afresh.
void renew(const QString& path, const QByteArray& content) {
    writePlain(path + QStringLiteral(".new"), content, false);
    QFile::remove(path);
    QFile::rename(path + QStringLiteral(".new"), path);
}

// The straightforward parse: every line into a map of sections of keys.
QHash<QString, QHash<QString, QString>> plainParse(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const QByteArray bytes = file.readAll();
    QHash<QString, QHash<QString, QString>> sections;
    QHash<QString, QString>* current = nullptr;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArray line = bytes.mid(start, end - start).trimmed();
        start = end + 1;
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            current = &sections[QString::fromUtf8(line.mid(1, close - 1)).trimmed()];
        } else if (current != nullptr) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                current->insert(QString::fromUtf8(line.left(eq)).trimmed(),
                                QString::fromUtf8(line.mid(eq + 1)).trimmed());
        }
    }
    return sections;
}

// What the program does at startup: every catalogue entry, then the three cycling and run keys,
// as one run of reads.
qsizetype catalogueRead() {
    const ProfileReadBatch oneVersionOfTheFile;
    qsizetype total = 0;
    for (int i = 1; i <= kEntries; ++i) {
        const QString section = QStringLiteral("RES") + QString::number(i);
        total += ReadIniValue(section, QStringLiteral("FNAME"), settingsFile()).size();
        total += ReadIniValue(section, QStringLiteral("URL"), settingsFile()).size();
        total += ReadIniValue(section, QStringLiteral("UF"), settingsFile()).size();
    }
    total += ReadIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Interval"), settingsFile())
                 .size();
    total +=
        ReadIniValue(QStringLiteral("FirstRun"), QStringLiteral("Value"), settingsFile()).size();
    total +=
        ReadIniValue(QStringLiteral("LastUsed"), QStringLiteral("LastUsed"), settingsFile()).size();
    return total;
}

// What saving the catalogue does: the file started over and every value written, in one batch
// that replaces the file once.
void catalogueSave(const std::vector<Entry>& entries) {
    ProfileWriteBatch batch;
    ClearPrivateProfileFile(settingsFile());
    for (size_t i = 0; i < entries.size(); ++i) {
        const QString section = QStringLiteral("RES") + QString::number(qulonglong(i + 1));
        WriteIniValue(section, QStringLiteral("FNAME"), entries[i].name, settingsFile());
        WriteIniValue(section, QStringLiteral("URL"), entries[i].url, settingsFile());
        WriteIniValue(section, QStringLiteral("UF"), entries[i].frequency, settingsFile());
    }
    WriteIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Value"), QStringLiteral("False"),
                  settingsFile());
    WriteIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Interval"), QStringLiteral("1"),
                  settingsFile());
    WriteIniValue(QStringLiteral("CycleChoices"), QStringLiteral("ListSelections"), QString(),
                  settingsFile());
}

// A file of many sections with one key each, before and after a writer added a second key to
// every section.
constexpr int kSections = 20000;

QByteArray sectionsContent(bool added) {
    QByteArray out;
    for (int i = 0; i < kSections; ++i) {
        out += "[Section" + QByteArray::number(i) + "]\nName=Section number " +
               QByteArray::number(i) + '\n';
        if (added)
            out += "Added=" + QByteArray::number(i) + '\n';
    }
    return out;
}

// One new key in each section, in the file's order, in one batch: every section but the last
// grows where it is not the last run of the file's lines.
void addKeyToEach() {
    ProfileWriteBatch batch;
    for (int i = 0; i < kSections; ++i) {
        if (!WritePrivateProfileStringA(QStringLiteral("Section") + QString::number(i),
                                        QStringLiteral("Added"), QString::number(i),
                                        settingsFile()))
            qFatal("a key was not added");
    }
    if (!batch.commit())
        qFatal("the file was not replaced");
}

template <typename F> double seconds(F&& body) {
    QElapsedTimer timer;
    timer.start();
    body();
    return double(timer.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* name, double ours, double plain, double target) {
    std::printf("%s: ours %.4f s, plain %.4f s (median of %d)\n", name, ours, plain, kRepetitions);
    std::printf("BENCH %s ratio=%.2f target=%.1f\n", name, ours / plain, target);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The catalogue lives where the program keeps it: beside the binary.
    const QString path = nativePath(settingsFile());
    const auto removeAtExit = qScopeGuard([&] { QFile::remove(path); });
    const std::vector<Entry> entries = catalogue();
    const QByteArray content = fileContent(entries);
    writePlain(path, content, true);

    std::vector<double> ours;
    std::vector<double> plain;
    qsizetype checkOurs = 0;
    qsizetype checkPlain = 0;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        renew(path, content);
        plain.push_back(seconds([&] { checkPlain += plainParse(path).size(); }));
        renew(path, content);
        ours.push_back(seconds([&] { checkOurs += catalogueRead(); }));
    }
    if (checkOurs == 0 || checkPlain == 0)
        qFatal("nothing was read");
    report("profile_catalogue_read", median(ours), median(plain), 2.0);

    ours.clear();
    plain.clear();
    for (int rep = 0; rep < kRepetitions; ++rep) {
        plain.push_back(seconds([&] { writePlain(path, fileContent(entries), true); }));
        ours.push_back(seconds([&] { catalogueSave(entries); }));
    }
    QFile saved(path);
    if (!saved.open(QIODevice::ReadOnly) ||
        !saved.readAll().startsWith(content.left(content.indexOf("[LastUsed]"))))
        qFatal("the saved catalogue differs from the catalogue");
    report("profile_catalogue_save", median(ours), median(plain), 2.0);

    ours.clear();
    plain.clear();
    const QByteArray before = sectionsContent(false);
    const QByteArray after = sectionsContent(true);
    for (int rep = 0; rep < kRepetitions; ++rep) {
        plain.push_back(seconds([&] { writePlain(path, sectionsContent(true), true); }));
        renew(path, before);
        ours.push_back(seconds([&] { addKeyToEach(); }));
    }
    QFile grown(path);
    if (!grown.open(QIODevice::ReadOnly) || grown.readAll() != after)
        qFatal("the file with a key added to each section differs from the expected one");
    report("profile_add_key_to_each", median(ours), median(plain), 2.0);
    return 0;
}
