#pragma once
// One property of a service on the system bus, followed as the service announces its changes
// (org.freedesktop.DBus.Properties.PropertiesChanged, with the value or as invalidated), and read
// again whenever the service comes to the bus. While the service is away the value is invalid.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class QDBusPendingCallWatcher;

namespace platform {

class BusProperty : public QObject {
    Q_OBJECT
public:
    BusProperty(QString service, QString path, QString interface, QString property,
                QObject* parent = nullptr);

    QVariant value() const { return m_value; }

Q_SIGNALS:
    void changed(const QVariant& value);

private Q_SLOTS:
    void onPropertiesChanged(const QString& interfaceName, const QVariantMap& changedProperties,
                             const QStringList& invalidated);

private:
    void read();
    void set(const QVariant& value);

    const QString m_service;
    const QString m_path;
    const QString m_interface;
    const QString m_property;
    QDBusPendingCallWatcher* m_read = nullptr;
    QVariant m_value;
};

} // namespace platform
