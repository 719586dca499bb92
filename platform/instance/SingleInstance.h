#pragma once
// One running program per user and display session: a lock file and a local socket in
// $XDG_RUNTIME_DIR. The socket lets a later launch ask the running one to show its window.

#include <QObject>
#include <QString>

#include <memory>

namespace platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` tells programs apart; the user and the display session are added to it.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when no other instance holds the lock: this one now holds it until destroyed. Two
    // launches at the same moment: exactly one gets true.
    bool acquire();

    // From a second launch: asks the running instance to show its window. False when it could not
    // be reached within a short time.
    bool askRunningInstanceToShow();

    // Where the running instance listens; empty when there is no folder of the user's own.
    QString socketPath() const;

Q_SIGNALS:
    // A later launch asked this (running) instance to show its window.
    void showRequested();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
