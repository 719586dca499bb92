#pragma once
// The bare parse-and-fill that the program's catalogue figures are measured against: one plain
// pass over the settings file collecting the FNAME of each RESn section, the names sorted once in
// the user's order without regard to case, and a combo box and a list filled with them in one go.

#include <QByteArray>
#include <QCollator>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QStringList>

#include <algorithm>

namespace benchprogram {

// The FNAME values of the RESn sections, in file order.
inline QStringList plainCatalogueNames(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringList names;
    bool inEntry = false;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArray line = bytes.mid(start, end - start).trimmed();
        start = end + 1;
        if (line.startsWith('['))
            inEntry = line.startsWith("[RES");
        else if (inEntry && line.startsWith("FNAME="))
            names.append(QString::fromUtf8(line.mid(6)));
    }
    return names;
}

inline void fillSorted(QStringList names, QComboBox* combo, QListWidget* list) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
        return collator.compare(a, b) < 0;
    });
    if (combo != nullptr) {
        combo->clear();
        combo->addItems(names);
    }
    if (list != nullptr) {
        list->clear();
        list->addItems(names);
    }
}

// A catalogue of `entries` entries as the program keeps it, with a remembered name that matches
// none (so the start activates nothing and the figure is the catalogue's alone) and the first-run
// notice already seen.
inline QByteArray catalogueText(int entries) {
    QByteArray out;
    out.reserve(entries * 96);
    for (int i = 1; i <= entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Names whose order is not the file order, so sorting has work to do.
        const QByteArray name = QByteArray::number((i * 7919) % 30011);
        out += "[RES" + n + "]\nFNAME=Camera " + name + " view " + n +
               "\nURL=http://127.0.0.1:9/cam" + n + ".jpg\nUF=" + QByteArray::number(5 + i % 60) +
               '\n';
    }
    out += "[CyclicMode]\nValue=False\nInterval=1\n[CycleChoices]\nListSelections=\n";
    out += "[LastUsed]\nLastUsed=No such entry\n[FirstRun]\nValue=No\n";
    return out;
}

} // namespace benchprogram
