#include "platform/network/MeteredWatch.h"

#include <QNetworkInformation>

namespace platform {

namespace {

MeteredWatchFactory& factory() {
    static MeteredWatchFactory installed;
    return installed;
}

} // namespace

std::unique_ptr<MeteredWatch> createMeteredWatch() {
    if (factory())
        return factory()();
    return std::make_unique<NetworkMeteredWatch>();
}

void setMeteredWatchFactory(MeteredWatchFactory installed) {
    factory() = std::move(installed);
}

NetworkMeteredWatch::NetworkMeteredWatch(QObject* parent) : MeteredWatch(parent) {
    // The process has one network information, whoever loads it first. NetworkManager's backend
    // is the one that reads the Metered property; another that knows it will do as well.
    if (QNetworkInformation::instance() == nullptr &&
        !QNetworkInformation::loadBackendByName(u"networkmanager"))
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Metered);
    QNetworkInformation* information = QNetworkInformation::instance();
    if (information == nullptr || !information->supports(QNetworkInformation::Feature::Metered))
        return;
    m_information = information;
    connect(information, &QNetworkInformation::isMeteredChanged, this,
            &MeteredWatch::meteredChanged);
}

bool NetworkMeteredWatch::isMetered() const {
    return m_information != nullptr && m_information->isMetered();
}

void FakeMeteredWatch::setMetered(bool metered) {
    if (metered == m_metered)
        return;
    m_metered = metered;
    Q_EMIT meteredChanged(metered);
}

} // namespace platform
