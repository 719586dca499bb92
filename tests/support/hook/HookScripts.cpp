/*
 * Writes owner-executable sh scripts, reads files whole (empty when unreadable) and checks pids
 * through /proc.
 */
#include "tests/support/hook/HookScripts.h"

#include <QFile>

namespace testsupport {

bool writeScript(const QString& path, const QByteArray& body) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n" + body);
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool processAlive(const QByteArray& pid) {
    if (pid.trimmed().isEmpty())
        return false;
    const QByteArray stat = readBytes(QStringLiteral("/proc/%1/stat").arg(pid.trimmed()));
    // The state letter sits two bytes past the last ')', since the command name in parentheses may
    // itself hold ')'; a zombie ('Z') counts as dead.
    const qsizetype after = stat.lastIndexOf(')');
    return after > 0 && stat.size() > after + 2 && stat.at(after + 2) != 'Z';
}

} // namespace testsupport
