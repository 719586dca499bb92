#pragma once
// The processes that this one started and has not reaped yet (a decoder process among them), as
// /proc tells them: a child that ended but was not waited for is still there.

#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace testpictures {

struct Child {
    qint64 pid = 0;
    qint64 cpuTicks = 0; // user and system time, in clock ticks
};

inline QList<Child> unreapedChildren() {
    QList<Child> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // After the name (which may hold spaces and brackets): state, parent, ... utime (the
        // 14th field), stime.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13 || fields.at(1).toLongLong() != qint64(::getpid()))
            continue;
        children.append({pid, fields.at(11).toLongLong() + fields.at(12).toLongLong()});
    }
    return children;
}

} // namespace testpictures
