#include "control/Ondrelle.h"

#include <stdexcept>

Ondrelle::Ondrelle(QWidget* parent) : QWidget(parent) {}

Ondrelle::~Ondrelle() = default;

void Ondrelle::NavigateNew(const QString&, int16_t, int16_t, int16_t) {
    throw std::runtime_error("not implemented");
}

QString Ondrelle::GetOriginalPaperPath() const {
    return m_state.mOriginalPaperPath;
}

void Ondrelle::AddNewImage(const QString&) {
    throw std::runtime_error("not implemented");
}

void Ondrelle::ForceReload(const QString&) {
    throw std::runtime_error("not implemented");
}

void Ondrelle::OnTimerTick() {}
