// The floor program of the program's figures: a bare Qt Widgets program that only shows a tray
// icon with the green lamp. Given a catalogue file, it first parses it once and fills a sorted
// combo box and list with the names, as a bare parse-and-fill program would.
//
//     floor-tray [catalogue.ini]

#include "bench/program/BareFill.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QListWidget>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QSystemTrayIcon icon(QIcon(QStringLiteral(":/floor/tray-green.ico")));
    icon.show();

    // Kept hidden, as the program keeps its window.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* combo = new QComboBox(&window);
    auto* list = new QListWidget(&window);
    layout->addWidget(combo);
    layout->addWidget(list);
    if (argc > 1)
        benchprogram::fillSorted(benchprogram::plainCatalogueNames(QString::fromLocal8Bit(argv[1])),
                                 combo, list);
    return QApplication::exec();
}
