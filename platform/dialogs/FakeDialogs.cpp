#include "platform/dialogs/FakeDialogs.h"

namespace platform {

int FakeDialogs::MsgBox(const QString& prompt, int buttons, const QString& title) {
    calls.append({Kind::MsgBox, prompt, title, buttons, QString()});
    if (!msgBoxAnswers.isEmpty())
        return msgBoxAnswers.dequeue();
    return buttons == vbYesNo ? vbNo : vbOK;
}

QString FakeDialogs::InputBox(const QString& prompt, const QString& title,
                              const QString& defaultText) {
    calls.append({Kind::InputBox, prompt, title, 0, defaultText});
    return inputAnswers.isEmpty() ? QString() : inputAnswers.dequeue();
}

QString FakeDialogs::GetOpenFileName(const QString& title, const QString& filter) {
    calls.append({Kind::GetOpenFileName, filter, title, 0, QString()});
    return fileAnswers.isEmpty() ? QString() : fileAnswers.dequeue();
}

} // namespace platform
