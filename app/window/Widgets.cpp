#include "app/window/Widgets.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>

namespace ondrelle {

const QCollator& listCollator() {
    // Made at the first sort, not at start-up: opening the locale's collation costs time that a
    // start with an empty catalogue need not pay.
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

int sortedPosition(const QCollator& collator, int count,
                   const std::function<QString(int)>& itemText, const QString& text) {
    // After the last item that does not sort after the new one, so equal names keep their order.
    int low = 0;
    int high = count;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (collator.compare(itemText(mid), text) <= 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void fitCaption(QWidget* widget) {
    QFont font = widget->font();
    while (widget->sizeHint().width() > widget->width() && font.pointSizeF() > 6) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
        widget->setFont(font);
    }
}

QStringList sortedNames(const QCollator& collator, QStringList names) {
    // Both lists are filled with the same names one after the other (at startup: 30000 names,
    // whose sort was most of the start): the second fill takes the order the first one found.
    // The order is kept only until control returns to the event loop.
    struct LastSort {
        const QCollator* collator = nullptr;
        QStringList names; // holds the names' list, so its address cannot become another list's
        QStringList sorted;
    };
    static LastSort last;
    if (last.collator == &collator && names.constData() == last.names.constData() &&
        names.size() == last.names.size())
        return last.sorted;
    const QStringList given = names;
    std::stable_sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
        return collator.compare(a, b) < 0;
    });
    if (QCoreApplication::instance() != nullptr) {
        if (last.collator == nullptr)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { last = LastSort{}; }, Qt::QueuedConnection);
        last = LastSort{&collator, given, names};
    }
    return names;
}

SortedComboBox::SortedComboBox(QWidget* parent) : QComboBox(parent) {}

void SortedComboBox::addSorted(const QString& text) {
    const QSignalBlocker quiet(this);
    const bool noneSelected = currentIndex() < 0;
    const int at = sortedPosition(
        listCollator(), count(), [this](int i) { return itemText(i); }, text);
    insertItem(at, text);
    if (noneSelected)
        setCurrentIndex(-1);
}

void SortedComboBox::clearItems() {
    const QSignalBlocker quiet(this);
    clear();
}

void SortedComboBox::fillSorted(const QStringList& names) {
    const QSignalBlocker quiet(this);
    clear();
    addItems(sortedNames(listCollator(), names));
    setCurrentIndex(-1);
}

void SortedComboBox::setText(const QString& text) {
    const int at = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0)
        setCurrentIndex(at);
}

void SortedComboBox::showPopup() {
    if (onDropDown)
        onDropDown();
    QComboBox::showPopup();
}

SortedListWidget::SortedListWidget(QWidget* parent) : QListWidget(parent) {}

void SortedListWidget::addSorted(const QString& text) {
    const int at = sortedPosition(
        listCollator(), count(), [this](int i) { return item(i)->text(); }, text);
    insertItem(at, text);
}

void SortedListWidget::fillSorted(const QStringList& names) {
    clear();
    addItems(sortedNames(listCollator(), names));
}

void SortedListWidget::makeCurrent(int row) {
    selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::NoUpdate);
}

UpDown::UpDown(QLineEdit* buddy, int minimum, int maximum, int value, QWidget* parent)
    : QWidget(parent), m_buddy(buddy), m_up(new QToolButton(this)), m_down(new QToolButton(this)),
      m_min(minimum), m_max(maximum), m_value(value) {
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {m_up, m_down}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_up, &QToolButton::clicked, this, &UpDown::stepUp);
    connect(m_down, &QToolButton::clicked, this, &UpDown::stepDown);
    connect(m_buddy, &QLineEdit::textChanged, this, &UpDown::followBuddy);
}

void UpDown::followBuddy(const QString& text) {
    bool isNumber = false;
    const qlonglong shown = text.trimmed().toLongLong(&isNumber);
    if (isNumber)
        m_value = int(std::clamp<qlonglong>(shown, m_min, m_max));
}

void UpDown::setValue(int value) {
    m_value = qBound(m_min, value, m_max);
    m_buddy->setText(QString::number(m_value));
}

void UpDown::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}

bool StepSpinner(UpDown* spinner, int KeyCode) {
    if (KeyCode == VK_UP) {
        if (spinner->value() != spinner->maximum())
            spinner->stepUp();
        return true;
    }
    if (KeyCode == VK_DOWN) {
        if (spinner->value() != spinner->minimum())
            spinner->stepDown();
        return true;
    }
    return false;
}

} // namespace ondrelle
