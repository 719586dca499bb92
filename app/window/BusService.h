#pragma once
// The program on the session bus: io.github.ondrelle.Ondrelle at /io/github/ondrelle/Ondrelle,
// the verbs of the command line as methods, the status as properties (announced through
// PropertiesChanged) and a signal for each new picture. Without a session bus, or with the name
// taken, the program goes on without it and says so in one line of its log.

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace ondrelle {

class RemoteCommands;

inline constexpr char kBusService[] = "io.github.ondrelle.Ondrelle";
inline constexpr char kBusPath[] = "/io/github/ondrelle/Ondrelle";
inline constexpr char kBusInterface[] = "io.github.ondrelle.Ondrelle";

class BusService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.ondrelle.Ondrelle")
    Q_PROPERTY(QString State READ state)
    Q_PROPERTY(QString Name READ name)
    Q_PROPERTY(QString Location READ location)
    Q_PROPERTY(QString Error READ error)
    Q_PROPERTY(QString Fetched READ fetched)
    Q_PROPERTY(QString PicturePath READ picturePath)
public:
    explicit BusService(RemoteCommands* commands);

    // Takes the name on the session bus; false (and one line in the log) when it could not.
    bool publish();

    QString state() const;
    QString name() const;
    QString location() const;
    QString error() const;
    QString fetched() const;
    QString picturePath() const;

public Q_SLOTS:
    Q_SCRIPTABLE void Reload();
    Q_SCRIPTABLE void Next();
    Q_SCRIPTABLE void Activate(const QString& name);
    Q_SCRIPTABLE void Add(const QString& location, const QString& name, int minutes);
    Q_SCRIPTABLE QVariantMap Status();
    Q_SCRIPTABLE void Quit();

Q_SIGNALS:
    Q_SCRIPTABLE void PictureShown(const QString& path, const QString& name);

private:
    void announceProperties();

    RemoteCommands* m_commands;
    QVariantMap m_announced;
};

} // namespace ondrelle
