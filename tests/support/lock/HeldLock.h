#pragma once
// The settings writers' lock held by another process (ondrelle-test-hold-lock, beside the test
// executables) for as long as this object lives, or until release().

#include <QProcess>
#include <QString>

namespace testsupport {

class HeldLock {
public:
    HeldLock() = default;
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // Takes the lock for `settingsFile`; false with `error` set when the other process could not.
    bool take(const QString& settingsFile, QString* error);
    void release();

private:
    QProcess m_holder;
};

} // namespace testsupport
