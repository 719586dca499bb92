#pragma once
// The few widgets the configuration window needs beyond Qt's own: lists that keep their items in
// the user's alphabetical order without regard to case, a drop-down list that reports its opening
// before it opens, and an up-down spinner attached to a locked text box.

#include <QCollator>
#include <QComboBox>
#include <QListWidget>
#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

namespace ondrelle {

// The position at which `text` joins `count` items (read through `itemText`) kept in order.
int sortedPosition(const QCollator& collator, int count,
                   const std::function<QString(int)>& itemText, const QString& text);
const QCollator& listCollator();

// Shrinks `widget`'s font, a quarter point at a time, until its caption fits the width the layout
// gives it: the layout was measured for a narrower dialog font than desktops have today.
void fitCaption(QWidget* widget);

// A drop-down list whose items stay sorted. Adding or clearing items never selects one by itself
// (Qt would select the first item added to an empty list, which would run the selection handling).
class SortedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit SortedComboBox(QWidget* parent = nullptr);
    void addSorted(const QString& text);
    void clearItems();
    // Replaces the items by `names`, sorted once: a whole catalogue fills in one step rather
    // than one insertion (and one shift of the items after it) per name. Nothing is selected.
    void fillSorted(const QStringList& names);
    // Selects the first item whose text equals `text` exactly; nothing when none does.
    void setText(const QString& text);

    // Runs when the user opens the list, before it is shown.
    std::function<void()> onDropDown;

    void showPopup() override;
};

// A list whose items stay sorted; the current item moves without touching the selection.
class SortedListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit SortedListWidget(QWidget* parent = nullptr);
    void addSorted(const QString& text);
    // Replaces the items by `names`, sorted once.
    void fillSorted(const QStringList& names);
    void makeCurrent(int row);
};

// An up-down spinner attached to a box: each step writes the spinner's value into the box.
// The spinner's value follows the number the box shows, also when the program writes the box
// itself (Edit puts an entry's frequency there): a step always starts from the number the user
// sees, never from a value the spinner kept from earlier. A number outside the range is taken as
// the nearest end of the range, so a step from it lands inside the range.
class UpDown : public QWidget {
    Q_OBJECT
public:
    UpDown(QLineEdit* buddy, int minimum, int maximum, int value, QWidget* parent = nullptr);
    int value() const { return m_value; }
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    // Sets the value (clamped, no wrap-around) and writes it into the box.
    void setValue(int value);
    void stepUp() { setValue(m_value + 1); }
    void stepDown() { setValue(m_value - 1); }
    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void followBuddy(const QString& text);

    QLineEdit* m_buddy;
    QToolButton* m_up;
    QToolButton* m_down;
    int m_min;
    int m_max;
    int m_value;
};

// Virtual key codes of the Up and Down keys, as the spinner boxes' key handlers take them.
constexpr int VK_UP = 38;
constexpr int VK_DOWN = 40;

// The Up and Down keys of a spinner's box: one step, never past the ends. True when the key was
// one of the two.
bool StepSpinner(UpDown* spinner, int KeyCode);

} // namespace ondrelle
