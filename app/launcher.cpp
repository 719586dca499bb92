// ondrelle-cli, the command that bin/ondrelle names: answers the command line (--help, --version,
// the verbs for the running program) with QtCore alone, so that a script's `ondrelle --status`
// does not wait for the toolkit's libraries to load, and hands every other start to the program
// beside it, Ondrelle, with the same arguments.

#include "app/core/CommandLine.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <unistd.h>

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // This file, not the link that named it: the program lies beside it.
    const QString directory =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    if (const std::optional<int> status = ondrelle::AnswerBeforeStart(arguments, directory))
        return *status;
    const QByteArray program = (directory + QStringLiteral("/Ondrelle")).toLocal8Bit();
    ::execv(program.constData(), argv);
    std::fprintf(stderr, "ondrelle: cannot start %s: %s\n", program.constData(),
                 std::strerror(errno));
    return 1;
}
