#pragma once
// Whether the connection in use is metered (a phone's hotspot, a mobile plan): what the network
// service says of it. The real watch asks NetworkManager through Qt's network information; the fake
// one is set by tests.

#include <QObject>

#include <functional>
#include <memory>

class QNetworkInformation;

namespace platform {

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

// NetworkManager's Metered property (yes, or guessed yes) as Qt's network information reports it.
class NetworkMeteredWatch final : public MeteredWatch {
    Q_OBJECT
public:
    explicit NetworkMeteredWatch(QObject* parent = nullptr);
    bool isMetered() const override;

private:
    QNetworkInformation* m_information = nullptr;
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
