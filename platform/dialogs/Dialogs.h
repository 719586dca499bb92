#pragma once
// Modal dialogs: message box, input box and file-open dialog, behind one service so that tests can
// script the answers.

#include <QString>

namespace platform {

// Buttons and answers of MsgBox.
constexpr int vbOKOnly = 0;
constexpr int vbYesNo = 4;
constexpr int vbOK = 1;
constexpr int vbYes = 6;
constexpr int vbNo = 7;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual int MsgBox(const QString& prompt, int buttons, const QString& title) = 0;
    // The typed text, or "" when the user cancels.
    virtual QString InputBox(const QString& prompt, const QString& title,
                             const QString& defaultText) = 0;
    // `filter` is in "description|pattern|description|pattern" form; "" when cancelled.
    virtual QString GetOpenFileName(const QString& title, const QString& filter) = 0;
};

// The service in use: the real Qt dialogs unless a test installed another one.
Dialogs& dialogs();
// Installs `replacement` (not owned); nullptr restores the real dialogs.
void setDialogs(Dialogs* replacement);

} // namespace platform
