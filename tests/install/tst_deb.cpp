// The Debian package: built through CPack from this build, its files in their system places, its
// Depends computed from the libraries, the release's version throughout, and lintian without
// errors and without complaints about the manual page or the AppStream file.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    bool ok;
    QString output;
};

// Waits up to 240000 ms. A timeout, a crash or a nonzero exit code all give ok false, so one flag
// covers every way a tool can fail.
Run run(const QString& program, const QStringList& args) {
    QProcess p;
    // Merging the channels puts a tool's error messages in the same text that a failing check
    // prints.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // The exit status and exit code only mean something after waitForFinished returns true, and
    // short-circuiting skips them after a timeout.
    const bool ok =
        p.waitForFinished(240000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // The output is read only after the wait, so it holds everything buffered. QProcess's error
    // text is added only on failure, so a passing run's output is just the tool's own text, which
    // the Version check trims and compares exactly.
    return {ok, QString::fromLocal8Bit(p.readAll()) + (ok ? QString() : p.errorString())};
}

} // namespace

// initTestCase builds one package into m_out and stores its path in m_deb. Every later test reads
// that file, so each of them depends on initTestCase having passed.
class TestDeb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // All four tools must be on PATH. A missing one fails here with the install hint, not
        // later as an unexplained run failure.
        for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                     "needs: apt-get install -y cmake dpkg-dev file lintian");
        QVERIFY(m_out.isValid());
        // ONDRELLE_BUILD_DIR must name the build tree that holds CPackConfig.cmake. When it is
        // unset, the config path becomes "/CPackConfig.cmake" and cpack fails.
        const QString build = qEnvironmentVariable("ONDRELLE_BUILD_DIR");
        const Run cpack =
            run(QStringLiteral("cpack"),
                {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), m_out.path(),
                 QStringLiteral("--config"), build + QStringLiteral("/CPackConfig.cmake")});
        QVERIFY2(cpack.ok, qPrintable(cpack.output));
        const QStringList debs =
            QDir(m_out.path()).entryList({QStringLiteral("ondrelle_*.deb")}, QDir::Files);
        // Exactly one package is required. None means cpack wrote nothing under that name, and
        // with two the later tests could not know which one to check.
        QCOMPARE(debs.size(), 1);
        m_deb = m_out.filePath(debs.front());
    }

    void filesInTheirSystemPlaces() {
        // dpkg-deb -c prints a tar-style listing, one archive entry per line.
        const Run listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
        QVERIFY2(listing.ok, qPrintable(listing.output));
        QStringList files; // "path" or "path -> target"; directories left out
        for (const QString& line : listing.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Directory lines begin with the permission letter 'd'. Symlink ('l') and regular-file
            // lines are kept.
            if (line.startsWith(QLatin1Char('d')))
                continue;
            // permissions owner size date time path[ -> target]
            files << line.section(QLatin1Char(' '), 5, -1, QString::SectionSkipEmpty)
                         .mid(1); // "./usr/..." -> "/usr/..."
        }
        // Sorting both lists makes the comparison independent of the order of entries in the
        // archive.
        files.sort();
        // The comparison is exact, so an extra packaged file fails as surely as a missing one. The
        // symlink entry keeps its relative target as dpkg-deb prints it.
        QStringList expected{
            QStringLiteral("/etc/chromium/native-messaging-hosts/ondrelle.add_image.json"),
            QStringLiteral("/etc/xdg/autostart/ondrelle.desktop"),
            QStringLiteral("/usr/bin/ondrelle -> ../lib/ondrelle/ondrelle-cli"),
            QStringLiteral("/usr/lib/ondrelle/Ondrelle"),
            QStringLiteral("/usr/lib/ondrelle/Ondrelle.ocx"),
            QStringLiteral("/usr/lib/ondrelle/libondrelle-platform.so"),
            QStringLiteral("/usr/lib/mozilla/native-messaging-hosts/ondrelle.add_image.json"),
            QStringLiteral("/usr/lib/ondrelle/ondrelle-add-image"),
            QStringLiteral("/usr/lib/ondrelle/ondrelle-cli"),
            QStringLiteral("/usr/lib/ondrelle/ondrelle-native-host"),
            QStringLiteral("/usr/lib/ondrelle/ondrelle-picture-decoder"),
            QStringLiteral("/usr/lib/ondrelle/ondrelle-regsvr"),
            QStringLiteral("/usr/lib/ondrelle/ondrelle-sysinfo-key"),
            QStringLiteral("/usr/share/applications/ondrelle-add-image.desktop"),
            QStringLiteral("/usr/share/applications/ondrelle.desktop"),
            QStringLiteral("/usr/share/dbus-1/interfaces/io.github.ondrelle.Ondrelle.xml"),
            QStringLiteral("/usr/share/doc/ondrelle/changelog.gz"),
            QStringLiteral("/usr/share/doc/ondrelle/copyright"),
            QStringLiteral("/usr/share/man/man1/ondrelle.1.gz"),
            QStringLiteral("/usr/share/metainfo/io.github.ondrelle.Ondrelle.metainfo.xml"),
        };
        // Adds eight icon entries. For example, 48 gives
        // "/usr/share/icons/hicolor/48x48/apps/ondrelle.png".
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            expected
                << QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/ondrelle.png").arg(size);
        // Sorted again because the icons were appended after the literal list.
        expected.sort();
        QCOMPARE(files, expected);
    }

    // Depends names the libraries' packages (dpkg-shlibdeps), not the package's own library.
    void dependsComputed() {
        // dpkg-deb -f prints only the value of the named control field.
        const Run depends = run(QStringLiteral("dpkg-deb"),
                                {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")});
        QVERIFY2(depends.ok, qPrintable(depends.output));
        // Versioned entries are matched only up to "(>=", so any minimum version that
        // dpkg-shlibdeps picks passes. libx11-6 and libde265-0 are matched by name alone.
        for (const char* package :
             {"libc6 (>=", "libqt6core6 (>=", "libqt6widgets6 (>=", "libqt6network6 (>=",
              "libx11-6", "libavif15 (>=", "libheif1 (>=", "libjxl0.7 (>=", "libde265-0"})
            QVERIFY2(depends.output.contains(QLatin1String(package)), qPrintable(depends.output));
        // No "ondrelle" may appear anywhere in the field, so the package's own shared library,
        // shipped inside it, must not show up as a dependency.
        QVERIFY2(!depends.output.contains(QLatin1String("ondrelle")), qPrintable(depends.output));
    }

    // The package, its changelog, the manual page and the AppStream file all carry the release
    // set in CMake.
    void oneVersionThroughout() {
        // The macro is expanded at compile time, so the package is checked against the version
        // this test was built with.
        const QString version = QStringLiteral(ONDRELLE_VERSION);
        // The file name carries name, version and architecture. The architecture is fixed to amd64
        // here.
        QVERIFY2(m_deb.endsWith(QStringLiteral("/ondrelle_%1_amd64.deb").arg(version)),
                 qPrintable(m_deb));
        const Run field = run(QStringLiteral("dpkg-deb"),
                              {QStringLiteral("-f"), m_deb, QStringLiteral("Version")});
        // trimmed() drops the trailing newline that dpkg-deb prints after the value.
        QCOMPARE(field.output.trimmed(), version);

        // The extracted tree lives only for this test, because QTemporaryDir removes it when it
        // goes out of scope.
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const Run extract =
            run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, tree.path()});
        QVERIFY2(extract.ok, qPrintable(extract.output));
        // gzip -dc writes the decompressed text to stdout, which run() captures as output.
        const Run changelog =
            run(QStringLiteral("gzip"),
                {QStringLiteral("-dc"),
                 tree.filePath(QStringLiteral("usr/share/doc/ondrelle/changelog.gz"))});
        // A Debian changelog begins with "name (version) ", so this checks the newest entry.
        QVERIFY2(changelog.output.startsWith(QStringLiteral("ondrelle (%1) ").arg(version)),
                 qPrintable(changelog.output));
        const Run manpage =
            run(QStringLiteral("gzip"),
                {QStringLiteral("-dc"),
                 tree.filePath(QStringLiteral("usr/share/man/man1/ondrelle.1.gz"))});
        // The whole .TH header prefix is compared, including the fixed date field. Only the first
        // 200 characters are printed on failure.
        QVERIFY2(
            manpage.output.startsWith(
                QStringLiteral(".TH ONDRELLE 1 \"December 2026\" \"Ondrelle %1\"").arg(version)),
            qPrintable(manpage.output.left(200)));
        QFile metainfo(tree.filePath(
            QStringLiteral("usr/share/metainfo/io.github.ondrelle.Ondrelle.metainfo.xml")));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        // Searches the raw bytes for a release element with this version anywhere in the file, not
        // only in the first release listed.
        QVERIFY(metainfo.readAll().contains(
            QStringLiteral("<release version=\"%1\"").arg(version).toUtf8()));
    }

    // No errors, and nothing about the manual page or the AppStream file at any level.
    void lintianFindsNoErrors() {
        // --fail-on error makes lintian exit nonzero only for errors, so warnings still give ok
        // true. --display-info adds info-level tags to the output so the topic check below also
        // sees them.
        const Run lintian =
            run(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"),
                                            QStringLiteral("--display-info"), m_deb});
        QVERIFY2(lintian.ok, qPrintable(lintian.output));
        // A tag text mentioning any of these topics fails the test, whatever its level.
        for (const char* topic : {"manual-page", "manpage", "appstream"})
            QVERIFY2(!lintian.output.contains(QLatin1String(topic)), qPrintable(lintian.output));
    }

private:
    // Holds the built package. It is removed together with the test object.
    QTemporaryDir m_out;
    // Absolute path of the package, set only by initTestCase.
    QString m_deb;
};

// No display is needed, because every check runs external tools.
QTEST_GUILESS_MAIN(TestDeb)
#include "tst_deb.moc"
