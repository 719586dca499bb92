#pragma once
// Whether the connection in use is metered (a phone's hotspot, a mobile plan): what the network
// service says of it. The real watch asks NetworkManager on the system bus; the fake one is set by
// tests.

#include <QObject>

#include <functional>
#include <memory>

namespace platform {

class BusProperty;

class MeteredWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MeteredWatch() override = default;

    // False when nothing tells: no network service, or one that does not know.
    virtual bool isMetered() const = 0;

Q_SIGNALS:
    void meteredChanged(bool metered);
};

// A new watch: the real one unless a test installed a factory.
std::unique_ptr<MeteredWatch> createMeteredWatch();

using MeteredWatchFactory = std::function<std::unique_ptr<MeteredWatch>()>;
// Installs a factory for tests; an empty one restores the real watch.
void setMeteredWatchFactory(MeteredWatchFactory factory);

// NetworkManager's Metered property of the connection in use: yes, or guessed yes. Read from
// NetworkManager itself: Qt 6.4.2's network information, asked the same, answered "not metered"
// at start while NetworkManager said "metered", until the property next changed.
class NetworkManagerMeteredWatch final : public MeteredWatch {
    Q_OBJECT
public:
    explicit NetworkManagerMeteredWatch(QObject* parent = nullptr);
    bool isMetered() const override;

private:
    BusProperty* m_metered = nullptr;
    bool m_reported = false;
};

class FakeMeteredWatch final : public MeteredWatch {
    Q_OBJECT
public:
    using MeteredWatch::MeteredWatch;
    bool isMetered() const override { return m_metered; }
    void setMetered(bool metered);

private:
    bool m_metered = false;
};

} // namespace platform
