#pragma once
// Dialogs that tests script: each call takes the next queued answer and is recorded, so no test
// waits on a modal window.

#include "platform/dialogs/Dialogs.h"

#include <QList>
#include <QQueue>

namespace platform {

class FakeDialogs : public Dialogs {
public:
    enum class Kind { MsgBox, InputBox, GetOpenFileName };
    struct Call {
        Kind kind;
        QString prompt; // the file dialog's filter for GetOpenFileName
        QString title;
        int buttons = 0;     // MsgBox only
        QString defaultText; // InputBox only
    };

    // With its queue empty, InputBox and GetOpenFileName answer as if cancelled (""), and MsgBox
    // answers OK, or No to a Yes/No question.
    QQueue<QString> inputAnswers;
    QQueue<QString> fileAnswers;
    QQueue<int> msgBoxAnswers;

    QList<Call> calls;

    int MsgBox(const QString& prompt, int buttons, const QString& title) override;
    QString InputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override;
    QString GetOpenFileName(const QString& title, const QString& filter) override;
};

// Installs a fake for the lifetime of this object and restores the real dialogs afterwards.
class ScopedFakeDialogs {
public:
    ScopedFakeDialogs() { setDialogs(&fake); }
    ~ScopedFakeDialogs() { setDialogs(nullptr); }
    ScopedFakeDialogs(const ScopedFakeDialogs&) = delete;
    ScopedFakeDialogs& operator=(const ScopedFakeDialogs&) = delete;

    FakeDialogs fake;
};

} // namespace platform
