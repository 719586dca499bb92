// The AppStream file that software centres read: valid for appstreamcli without the network, its
// launchable the desktop entry that the installation writes, its screenshots the pictures that
// `make screenshots` makes, and its newest release the version of this build.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString kMetainfo = QStringLiteral("io.github.ondrelle.Ondrelle.metainfo.xml");

QString metainfoPath() {
    return qEnvironmentVariable("ONDRELLE_BUILD_DIR") + QStringLiteral("/dist/") + kMetainfo;
}

QString sourceDir() {
    return qEnvironmentVariable("ONDRELLE_SOURCE_DIR");
}

// Every match of the first group of `pattern` in `text`.
QStringList captures(const QString& text, const QString& pattern) {
    QStringList found;
    auto it = QRegularExpression(pattern).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(1);
    return found;
}

} // namespace

class TestMetainfo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QFile file(metainfoPath());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(metainfoPath()));
        m_text = QString::fromUtf8(file.readAll());
    }

    void validWithoutTheNetwork() {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("appstreamcli")).isEmpty(),
                 "needs: apt-get install -y appstream");
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("appstreamcli"),
                       {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfoPath()});
        QVERIFY(validate.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(validate.readAll());
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0,
                 qPrintable(output));
    }

    void namesWhatTheInstallationHas() {
        // The component id names the file, and stays as it is.
        QCOMPARE(captures(m_text, QStringLiteral("<id>([^<]+)</id>")),
                 QStringList{QStringLiteral("io.github.ondrelle.Ondrelle")});
        const QStringList launchables = captures(
            m_text, QStringLiteral("<launchable type=\"desktop-id\">([^<]+)</launchable>"));
        QCOMPARE(launchables.size(), 1);
        QVERIFY2(QFile::exists(sourceDir() + QStringLiteral("/dist/") + launchables.front() +
                               QStringLiteral(".in")),
                 qPrintable(launchables.front()));
        const QStringList images = captures(m_text, QStringLiteral("<image>([^<]+)</image>"));
        QVERIFY(!images.isEmpty());
        for (const QString& image : images)
            QVERIFY2(QFile::exists(sourceDir() + QStringLiteral("/docs/") +
                                   image.section(QLatin1Char('/'), -1)),
                     qPrintable(image));
        QVERIFY(m_text.contains(QStringLiteral("<content_rating type=\"oars-1.1\"")));
        QCOMPARE(captures(m_text, QStringLiteral("<release version=\"([^\"]+)\"")).value(0),
                 QStringLiteral(ONDRELLE_VERSION));
    }

private:
    QString m_text;
};

QTEST_GUILESS_MAIN(TestMetainfo)
#include "tst_metainfo.moc"
