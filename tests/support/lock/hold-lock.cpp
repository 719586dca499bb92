// ondrelle-test-hold-lock <settings file>: takes the lock that writers of the settings file take,
// through the profile service itself, says "locked" on stdout and holds the lock until its stdin
// ends. Exit 1 with "not locked" when the lock could not be had.

#include "platform/profile/Profile.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fputs("usage: ondrelle-test-hold-lock <settings file>\n", stderr);
        return 2;
    }
    const platform::ProfileFileLock lock(args.at(1));
    std::puts(lock.locked() ? "locked" : "not locked");
    std::fflush(stdout);
    if (!lock.locked())
        return 1;
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
