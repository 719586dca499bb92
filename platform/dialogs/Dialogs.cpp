#include "platform/dialogs/Dialogs.h"

#include "platform/dialogs/DialogFilter.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace platform {

namespace {

// The real modal dialogs, parented to the active window so that they stay above it.
class QtDialogs : public Dialogs {
public:
    int MsgBox(const QString& prompt, int buttons, const QString& title) override {
        QMessageBox box(QApplication::activeWindow());
        box.setIcon(QMessageBox::NoIcon);
        box.setWindowTitle(title);
        box.setText(prompt);
        box.setTextFormat(Qt::PlainText);
        if (buttons == vbYesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
        } else {
            box.setStandardButtons(QMessageBox::Ok);
        }
        const int answer = box.exec();
        if (buttons == vbYesNo)
            return answer == QMessageBox::Yes ? vbYes : vbNo;
        return vbOK;
    }

    QString InputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override {
        QInputDialog dialog(QApplication::activeWindow());
        dialog.setInputMode(QInputDialog::TextInput);
        dialog.setWindowTitle(title);
        dialog.setLabelText(prompt);
        dialog.setTextValue(defaultText);
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        return dialog.textValue();
    }

    QString GetOpenFileName(const QString& title, const QString& filter) override {
        return QFileDialog::getOpenFileName(QApplication::activeWindow(), title, QString(),
                                            qtFileFilter(filter));
    }
};

Dialogs*& installed() {
    static Dialogs* replacement = nullptr;
    return replacement;
}

} // namespace

Dialogs& dialogs() {
    if (installed() != nullptr)
        return *installed();
    static QtDialogs real;
    return real;
}

void setDialogs(Dialogs* replacement) {
    installed() = replacement;
}

} // namespace platform
