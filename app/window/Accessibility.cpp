#include "app/window/Accessibility.h"

#include "app/window/Widgets.h"
#include "app/window/frmConfiguration.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace ondrelle {

namespace {

// The property that gives a widget the accessible role its class would not (the wallpaper
// control's face is a plain widget to the toolkit, a picture to the user).
constexpr const char* kRoleProperty = "ondrelleAccessibleRole";

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr)
        return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
}

void name(QWidget* widget, const QString& accessibleName, const QString& description = {}) {
    widget->setAccessibleName(accessibleName);
    if (!description.isEmpty())
        widget->setAccessibleDescription(description);
}

// A locked box with its spinner: the box is what the keyboard reaches, and its Up and Down keys
// step the spinner, whose two arrows take no focus.
void nameSpinner(QLabel* label, QLineEdit* box, UpDown* spinner, const QString& what) {
    label->setBuddy(box);
    name(box, what, QStringLiteral("The Up and Down keys change the number."));
    name(spinner, what);
    name(spinner->upButton(), QStringLiteral("Increase"));
    name(spinner->downButton(), QStringLiteral("Decrease"));
}

// Takes the keyboard focus into the resource editor when it opens (New and Edit disable the
// button that was pressed, which would leave the focus on whatever follows it) and back to the
// catalogue's buttons when it closes.
class EditorFocus : public QObject {
public:
    // The widgets are kept by pointer, not reached through the window: the editor's frame still
    // sends events while the window is destroyed, when the window is no longer a whole object.
    explicit EditorFocus(frmConfiguration& window)
        : QObject(&window), m_editor(window.Frame3),
          m_firstBox(window.txtFriendlyName), m_afterEditor{window.cmdNew, window.cmbChoices,
                                                            window.cmdDone} {
        m_editor->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_editor || m_editor.isNull() || m_firstBox.isNull())
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::Show) {
            if (!m_editor->isAncestorOf(QApplication::focusWidget()))
                m_firstBox->setFocus(Qt::OtherFocusReason);
        } else if (event->type() == QEvent::Hide &&
                   m_editor->isAncestorOf(QApplication::focusWidget())) {
            // The buttons are enabled again only after the editor is hidden: the focus moves
            // once the handler that closed it has finished.
            QTimer::singleShot(0, this, [this] {
                if (m_editor.isNull() || m_editor->isVisible())
                    return;
                for (const QPointer<QWidget>& next : m_afterEditor) {
                    if (!next.isNull() && next->isEnabled()) {
                        next->setFocus(Qt::OtherFocusReason);
                        break;
                    }
                }
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_editor;
    QPointer<QWidget> m_firstBox;
    // Where the focus goes when the editor closes: the first of these that is enabled.
    QPointer<QWidget> m_afterEditor[3];
};

} // namespace

void describeForAssistiveTechnology(frmConfiguration& w) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    // Controls without a caption, or whose caption says the wrong thing to a listener (a box in
    // a frame would be read by the frame's title). On Linux the toolkit names a drop-down list by
    // the entry it shows and leaves what it is to its label: the list has no label on screen, so
    // it gets one that is never shown.
    auto* cmbChoicesLabel = new QLabel(QStringLiteral("Active resource"), w.Frame2);
    cmbChoicesLabel->setObjectName(QStringLiteral("cmbChoicesLabel"));
    cmbChoicesLabel->hide();
    cmbChoicesLabel->setBuddy(w.cmbChoices);
    name(w.cmbChoices, QStringLiteral("Active resource"),
         QStringLiteral("The picture shown as the wallpaper"));
    name(w.lstCycle, QStringLiteral("Images to cycle"));
    nameSpinner(w.lblCyclicRate, w.txtCyclicRate, w.updCyclicRate,
                QStringLiteral("Cyclic rate (minutes)"));
    name(w.txtURLDisp, QStringLiteral("Location of the current background"));
    if (w.Ondrelle1 != nullptr) {
        w.Ondrelle1->setProperty(kRoleProperty, int(QAccessible::Graphic));
        name(w.Ondrelle1, QStringLiteral("Current background"),
             QStringLiteral("A preview of the picture shown as the wallpaper"));
    }

    w.Label1->setBuddy(w.txtFriendlyName);
    name(w.txtFriendlyName, QStringLiteral("Friendly name"));
    w.Label2->setBuddy(w.txtURLLocation);
    name(w.txtURLLocation, QStringLiteral("URL or local image"));
    name(w.Command1, QStringLiteral("Browse local images"));
    nameSpinner(w.Label3, w.txtFreq, w.UpDown1, QStringLiteral("Update frequency (minutes)"));

    name(w.imgIcon1, QStringLiteral("Green lamp"));
    name(w.imgIcon2, QStringLiteral("Red lamp"));
    name(w.imgIcon3, QStringLiteral("Amber lamp"));

    // Tab follows the layout: the catalogue's panel top to bottom, the current background's
    // panel, then the resource editor below both.
    const QList<QWidget*> order{w.cmdNew,     w.cmdEdit,         w.cmdDelete, w.cmdDone,
                                w.cmbChoices, w.chkCycle,        w.lstCycle,  w.txtCyclicRate,
                                w.txtURLDisp, w.txtFriendlyName, w.Command1,  w.txtURLLocation,
                                w.txtFreq,    w.cmdAdd,          w.cmdCancel};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    new EditorFocus(w);
}

} // namespace ondrelle
