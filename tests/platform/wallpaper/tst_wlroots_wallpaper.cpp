// The wlroots backend with a stand-in swaybg on PATH that notes how it was started and runs until
// it is stopped.

#include "platform/wallpaper/SwayWallpaperBackend.h"
#include "platform/wallpaper/WlrootsWallpaperBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

namespace {

struct Started {
    QString pid;
    QString arguments;
};

bool running(const QString& pid) {
    return QFileInfo::exists(QStringLiteral("/proc/") + pid);
}

} // namespace

class TestWlrootsWallpaper : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString log() const { return m_dir.filePath(QStringLiteral("started")); }
    QList<Started> started() const {
        QList<Started> all;
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly))
            return all;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const qsizetype blank = line.indexOf(' ');
            if (blank > 0)
                all.append(
                    {QString::fromUtf8(line.left(blank)), QString::fromUtf8(line.mid(blank + 1))});
        }
        return all;
    }
    QString picture(const QString& name) const {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("BM");
        return path;
    }

private Q_SLOTS:
    // sway reads a background's path as a word of its commands, with its variables, and then as
    // a shell word: every path and output name goes out in a form that comes back unchanged (the
    // real sway reads them back in tst_desktop_sway-commands), and what no form brings back is
    // refused.
    void swayCommandQuotesForSway_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("command");
        QTest::newRow("picture")
            << "*"
            << "/home/u/.local/share/ondrelle/shown/shown-3.bmp"
            << "fill"
            << ""
            << "output * bg \"'/home/u/.local/share/ondrelle/shown/shown-3.bmp'\" fill";
        QTest::newRow("colour") << "*"
                                << "#203040"
                                << "solid_color"
                                << ""
                                << "output * bg #203040 solid_color";
        QTest::newRow("blanks, letters beyond ASCII")
            << "*"
            << "/home/u/Imágenes/playa  del año.jpg"
            << "fit"
            << ""
            << "output * bg \"'/home/u/Imágenes/playa'\\ \\ 'del'\\ 'año.jpg'\" fit";
        QTest::newRow("quotes") << "*"
                                << "/tmp/it's \"here\".png"
                                << "fill"
                                << ""
                                << "output * bg \"'/tmp/it'\\''s'\\ \\\"'here'\\\"'.png'\" fill";
        QTest::newRow("backslashes") << "*"
                                     << "/tmp/a\\b\\"
                                     << "fill"
                                     << ""
                                     << "output * bg \"'/tmp/a\\b\\'\" fill";
        QTest::newRow("what a shell or sway expands")
            << "*"
            << "/tmp/$(touch x)`id`$HOME*.png"
            << "fill"
            << ""
            << "output * bg \"'/tmp/'\\$'(touch'\\ 'x)`id`'\\$'HOME*.png'\" fill";
        QTest::newRow("next commands") << "*"
                                       << "/tmp/a.png;exec x,kill"
                                       << "fill"
                                       << ""
                                       << "output * bg \"'/tmp/a.png;exec'\\ 'x,kill'\" fill";
        QTest::newRow("tab") << "*"
                             << "/tmp/a\tb.png"
                             << "tile"
                             << ""
                             << "output * bg \"'/tmp/a\tb.png'\" tile";
        QTest::newRow("output by identifier")
            << "Some Make Model Serial"
            << "/tmp/a.png"
            << "center"
            << "#102030"
            << "output \"Some Make Model Serial\" bg \"'/tmp/a.png'\" center #102030";
        QTest::newRow("output with a double quote")
            << "Make \"Model\" 1"
            << "#203040"
            << "solid_color"
            << ""
            << "output 'Make \"Model\" 1' bg #203040 solid_color";
        QTest::newRow("output with both quotes") << "Make's \"Model\""
                                                 << "#203040"
                                                 << "solid_color"
                                                 << ""
                                                 << "";
        QTest::newRow("output with a dollar") << "Make $x"
                                              << "#203040"
                                              << "solid_color"
                                              << ""
                                              << "";
        QTest::newRow("line break") << "*"
                                    << "/tmp/a\nb.png"
                                    << "fill"
                                    << ""
                                    << "";
        QTest::newRow("relative") << "*"
                                  << "a.png"
                                  << "fill"
                                  << ""
                                  << "";
        QTest::newRow("not a colour") << "*"
                                      << "red; exec x"
                                      << "solid_color"
                                      << ""
                                      << "";
        QTest::newRow("mode") << "*"
                              << "/tmp/a.png"
                              << "fill; exec x"
                              << ""
                              << "";
        QTest::newRow("fallback") << "*"
                                  << "/tmp/a.png"
                                  << "fill"
                                  << "#1020; exec x"
                                  << "";
    }
    void swayCommandQuotesForSway() {
        QFETCH(QString, output);
        QFETCH(QString, picture);
        QFETCH(QString, mode);
        QFETCH(QString, fallback);
        QFETCH(QString, command);
        QCOMPARE(swayBackgroundCommand(output, picture, mode, fallback), command);
    }

    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QDir().mkpath(m_dir.filePath(QStringLiteral("bin")));
        const QString swaybg = m_dir.filePath(QStringLiteral("bin/swaybg"));
        QFile script(swaybg);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "echo \"$$ $*\" >> \"$SWAYBG_LOG\"\n"
                     "[ -n \"$SWAYBG_FAILS\" ] && exit 1\n"
                     "exec sleep 120\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner));
        qputenv("SWAYBG_LOG", QFile::encodeName(log()));
        qputenv("PATH",
                QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
    }

    void init() { QFile::remove(log()); }

    // A swaybg that ends at once has shown nothing: that is a failure, not a success.
    void swaybgEndingAtOnceFails() {
        qputenv("SWAYBG_FAILS", "1");
        const auto restore = qScopeGuard([] { qunsetenv("SWAYBG_FAILS"); });
        auto backend = createWlrootsWallpaperBackend();
        QVERIFY(!backend->setWallpaper(picture(QStringLiteral("unshown.bmp")), 0));
        QCOMPARE(started().size(), 1);
    }

    void newPictureReplacesTheOldWithoutAGap() {
        auto backend = createWlrootsWallpaperBackend();
        QCOMPARE(backend->name(), QStringLiteral("wlroots"));
        const QString first = picture(QStringLiteral("first picture.bmp"));
        QVERIFY(backend->setWallpaper(first, 0));
        QTRY_COMPARE(started().size(), 1);
        QCOMPARE(started().at(0).arguments, QStringLiteral("-m fill -i ") + first);

        const QString second = picture(QStringLiteral("second.bmp"));
        QVERIFY(backend->setWallpaper(second, 0));
        QTRY_COMPARE(started().size(), 2);
        // The new one is up before the old one goes; then only the new one is left.
        QVERIFY(running(started().at(0).pid));
        QCOMPARE(started().at(1).arguments, QStringLiteral("-m fill -i ") + second);
        QTRY_VERIFY(!running(started().at(0).pid));
        QVERIFY(running(started().at(1).pid));

        // The user's own background again: ours ends.
        QVERIFY(backend->setWallpaper(QString(), 0));
        QVERIFY(!running(started().at(1).pid));
    }

    void endingTheBackendEndsItsSwaybg() {
        {
            auto backend = createWlrootsWallpaperBackend();
            QVERIFY(backend->setWallpaper(picture(QStringLiteral("a.bmp")), 0));
            QTRY_COMPARE(started().size(), 1);
        }
        QVERIFY(!running(started().at(0).pid));
    }

    void missingPictureOrSwaybgChangesNothing() {
        auto backend = createWlrootsWallpaperBackend();
        QVERIFY(!backend->setWallpaper(m_dir.filePath(QStringLiteral("absent.bmp")), 0));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", "/nonexistent");
        const bool shown = backend->setWallpaper(picture(QStringLiteral("b.bmp")), 0);
        qputenv("PATH", path);
        QVERIFY(!shown);
        QCOMPARE(started().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWlrootsWallpaper)
#include "tst_wlroots_wallpaper.moc"
