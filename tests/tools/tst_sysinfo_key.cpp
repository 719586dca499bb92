/*
 * Checks the ondrelle-sysinfo-key tool against the registry. Each row empties HKEY_LOCAL_MACHINE,
 * places stub executables in a temporary directory, and may seed an existing PATH value under
 * kKey. It then runs the tool with that directory as its only PATH and compares what the key holds
 * afterwards. pathValue reads the result back in the same "<type>:<text>" form the rows are
 * written in, so each expectation is one string.
 */
#include "platform/registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

namespace {

const QString kKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");

// What HKEY_LOCAL_MACHINE holds at the tool's key: "absent" when the key itself is missing,
// "no value" when the key has no PATH, otherwise "<type>:<text>".
QString pathValue() {
    HKEY key = HKEY_NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return QStringLiteral("absent");
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    DWORD size = 4096;
    const LONG rc = RegQueryValueExA(key, QStringLiteral("PATH"), &type, &data, &size);
    // The key is closed before the result is checked, so every return path releases it.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return QStringLiteral("no value");
    if (type == REG_DWORD)
        return QStringLiteral("dword:%1").arg(data.at(0));
    // size counts one byte more than the text, and that last byte is left out of the string.
    return QStringLiteral("sz:") +
           QString::fromUtf8(reinterpret_cast<const char*>(data.data()), qsizetype(size) - 1);
}

} // namespace

class TestSysInfoKey : public QObject {
    Q_OBJECT
private slots:
    // `installed`: executables on the tool's PATH; `before`: the value already there ("" none,
    // "sz:x" a string, "dword:1"); `after`: what the key holds afterwards, with <bin> standing
    // for the PATH directory.
    void registers_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Neither name leads the tool to write, so the key itself must stay missing, not merely
        // lack a value.
        QTest::newRow("none installed: nothing written")
            << QStringList{QStringLiteral("sysinfo"), QStringLiteral("gnome-control-center")}
            << QString() << QStringLiteral("absent");
        QTest::newRow("one installed") << QStringList{QStringLiteral("xfce4-about")} << QString()
                                       << QStringLiteral("sz:<bin>/xfce4-about");
        // The order that wins is the tool's own: hardinfo is listed last here yet is the expected
        // value.
        QTest::newRow("the first of the list wins")
            << QStringList{QStringLiteral("xfce4-about"), QStringLiteral("kinfocenter"),
                           QStringLiteral("hardinfo")}
            << QString() << QStringLiteral("sz:<bin>/hardinfo");
        QTest::newRow("a string already there is kept")
            << QStringList{QStringLiteral("hardinfo")} << QStringLiteral("sz:/opt/own/info")
            << QStringLiteral("sz:/opt/own/info");
        // A DWORD under PATH is left untouched rather than replaced with a string.
        QTest::newRow("a value of another type is kept")
            << QStringList{QStringLiteral("hardinfo")} << QStringLiteral("dword:1")
            << QStringLiteral("dword:1");
    }
    void registers() {
        QFETCH(QStringList, installed);
        QFETCH(QString, before);
        QFETCH(QString, after);
        // Deleting the hive file gives each row an empty HKEY_LOCAL_MACHINE, so keys written by an
        // earlier row cannot leak in.
        QFile::remove(regHiveFile(HKEY_LOCAL_MACHINE));
        QTemporaryDir bin;
        for (const QString& name : installed) {
            QFile program(bin.filePath(name));
            QVERIFY(program.open(QIODevice::WriteOnly));
            program.write("#!/bin/sh\n");
            // Owner execute permission is what makes each stub count as an installed program.
            program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner);
        }
        if (!before.isEmpty()) {
            HKEY key = HKEY_NULL;
            QCOMPARE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE, &key, nullptr),
                     ERROR_SUCCESS);
            // The prefix length picks the text: "dword:1".mid(6) is "1", stored as 1, and
            // "sz:/opt/own/info".mid(3) is "/opt/own/info".
            if (before.startsWith(QStringLiteral("dword:")))
                regSetDword(key, QStringLiteral("PATH"), before.mid(6).toUInt());
            else
                regSetString(key, QStringLiteral("PATH"), before.mid(3));
            RegCloseKey(key);
        }

        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // PATH holds only the temporary directory, so the tool finds exactly the row's stubs and
        // none of the machine's programs.
        env.insert(QStringLiteral("PATH"), bin.path());
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(
            qEnvironmentVariable("ONDRELLE_BIN_DIR") + QStringLiteral("/ondrelle-sysinfo-key"), {});
        QVERIFY(tool.waitForFinished(30000));
        // The merged output becomes the failure message when the tool exits abnormally or with a
        // non-zero code.
        QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
                 tool.readAll().constData());
        // For example "sz:<bin>/hardinfo" becomes "sz:/tmp/abc/hardinfo" when bin.path() is
        // "/tmp/abc".
        QCOMPARE(pathValue(), QString(after).replace(QStringLiteral("<bin>"), bin.path()));
    }
};

QTEST_GUILESS_MAIN(TestSysInfoKey)
#include "tst_sysinfo_key.moc"
