#pragma once
// Where one running program per user and display session keeps its lock and its socket (see
// SingleInstance.h for the rules). Shared by the running program and by the launches that talk to
// it, which need nothing but QtCore.

#include <QString>

namespace platform {

struct InstancePaths {
    // Both empty when there is no folder of the user's own.
    QString lockPath;
    QString socketPath;
};

// The lock and the socket of the instance `name` of this user and display session; the folders
// they go in are made when missing.
InstancePaths instancePaths(const QString& name);

// The display session this process belongs to, as part of a file name: the Wayland display when
// there is one, else the X display, "nodisplay" without either.
QString displaySession();

} // namespace platform
