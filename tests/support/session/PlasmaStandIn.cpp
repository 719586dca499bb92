// ondrelle-plasma-stand-in RECORD_DIR
//
// Owns org.kde.plasmashell on the session bus and answers org.kde.PlasmaShell.evaluateScript at
// /PlasmaShell. Every script is kept as RECORD_DIR/script-<n>.js (n from 1). A script that prints
// gets the contents of RECORD_DIR/reply as its output, the way the shell returns what a script
// printed; other scripts get "". The stand-in quits after two minutes in case nobody stops it.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <cstdio>

class PlasmaShell : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")
public:
    explicit PlasmaShell(QString dir) : m_dir(std::move(dir)) {}

public Q_SLOTS:
    QString evaluateScript(const QString& script) {
        ++m_count;
        QFile out(m_dir + QStringLiteral("/script-%1.js").arg(m_count));
        if (out.open(QIODevice::WriteOnly))
            out.write(script.toUtf8());
        out.close();
        if (!script.contains(QLatin1String("print(")))
            return {};
        QFile reply(m_dir + QStringLiteral("/reply"));
        if (!reply.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(reply.readAll());
    }

private:
    QString m_dir;
    int m_count = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ondrelle-plasma-stand-in RECORD_DIR\n");
        return 2;
    }
    PlasmaShell shell(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/PlasmaShell"), &shell,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.kde.plasmashell"))) {
        std::fprintf(stderr, "stand-in: cannot own org.kde.plasmashell\n");
        return 1;
    }
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    return app.exec();
}

#include "PlasmaStandIn.moc"
