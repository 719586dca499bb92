/*
 * Makes metered watches either through a factory a test installed or as the NetworkManager watch,
 * which reads the bus property Metered and reports only real changes of its yes-or-no answer.
 */
#include "platform/network/MeteredWatch.h"

#include "platform/dbus/BusProperty.h"

namespace platform {

namespace {

// A function-local static, so the factory exists on first use whatever the order of static
// initialization.
MeteredWatchFactory& factory() {
    static MeteredWatchFactory installed;
    return installed;
}

} // namespace

std::unique_ptr<MeteredWatch> createMeteredWatch() {
    if (factory())
        return factory()();
    return std::make_unique<NetworkManagerMeteredWatch>();
}

void setMeteredWatchFactory(MeteredWatchFactory installed) {
    factory() = std::move(installed);
}

NetworkManagerMeteredWatch::NetworkManagerMeteredWatch(QObject* parent)
    : MeteredWatch(parent),
      m_metered(new BusProperty(QStringLiteral("org.freedesktop.NetworkManager"),
                                QStringLiteral("/org/freedesktop/NetworkManager"),
                                QStringLiteral("org.freedesktop.NetworkManager"),
                                QStringLiteral("Metered"), this)) {
    // A change from 1 to 3 (yes to guessed yes) keeps the answer the same; m_reported filters such
    // changes, so meteredChanged fires only on a flip.
    connect(m_metered, &BusProperty::changed, this, [this] {
        const bool metered = isMetered();
        if (metered != m_reported) {
            m_reported = metered;
            Q_EMIT meteredChanged(metered);
        }
    });
}

bool NetworkManagerMeteredWatch::isMetered() const {
    // NetworkManager's NMMetered: 0 unknown, 1 yes, 2 no, 3 guessed yes, 4 guessed no.
    const QVariant value = m_metered->value();
    // No value, or a value of another type, counts as not metered.
    if (value.typeId() != QMetaType::UInt)
        return false;
    const uint metered = value.toUInt();
    return metered == 1 || metered == 3;
}

void FakeMeteredWatch::setMetered(bool metered) {
    if (metered == m_metered)
        return;
    m_metered = metered;
    Q_EMIT meteredChanged(metered);
}

} // namespace platform
