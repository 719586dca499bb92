// ondrelle-sysinfo-key: points the About window's System Info button at this machine's
// system-information program.
//
// Writes HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Shared Tools\MSINFO "PATH" = the absolute path of
// the first of a few known system-information programs found on $PATH. Writes nothing when none is
// installed (the button then tells the user so), and never replaces a PATH value that is already
// there, whatever its type: the user or an earlier run may have chosen another program.
//
// Exit codes: 0 done (written, kept or nothing found), 1 usage, 2 the registry could not be
// written.

#include "platform/registry/Registry.h"

#include <QStandardPaths>
#include <QTextStream>

using namespace platform;

namespace {

const QString kKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString kValue = QStringLiteral("PATH");

// In order of preference: programs that show the machine's hardware and system at a glance.
const QStringList kKnownPrograms = {QStringLiteral("hardinfo"), QStringLiteral("kinfocenter"),
                                    QStringLiteral("xfce4-about"), QStringLiteral("lshw-gtk")};

int report(int code, const QString& message) {
    QTextStream(code == 2 ? stderr : stdout) << message << Qt::endl;
    return code;
}

bool valuePresent() {
    HKEY key = HKEY_NULL;
    bool present = false;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS)
        present = RegQueryValueExA(key, kValue, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return present;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 1) {
        Q_UNUSED(argv);
        return report(1, QStringLiteral("Usage: ondrelle-sysinfo-key\n"
                                        "Registers the first installed system-information program "
                                        "(%1) for the About window.")
                             .arg(kKnownPrograms.join(QStringLiteral(", "))));
    }
    if (valuePresent())
        return report(0, QStringLiteral("System information: PATH already set, kept."));

    QString program;
    for (const QString& name : kKnownPrograms) {
        program = QStandardPaths::findExecutable(name);
        if (!program.isEmpty())
            break;
    }
    if (program.isEmpty())
        return report(0, QStringLiteral("System information: none of %1 is installed; nothing "
                                        "registered.")
                             .arg(kKnownPrograms.join(QStringLiteral(", "))));

    HKEY key = HKEY_NULL;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE, &key, nullptr);
    if (rc == ERROR_SUCCESS)
        rc = regSetString(key, kValue, program);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return report(2, QStringLiteral("System information: the registry could not be written "
                                        "(error %1).")
                             .arg(rc));
    return report(0, QStringLiteral("System information: %1 registered.").arg(program));
}
