#include "platform/profile/Profile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

class TestProfile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingFileReadsDefaultAndFirstWriteCreatesIt() {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("\\Ondrelle.ini");
        QCOMPARE(GetPrivateProfileStringA("RES1", "FNAME", "", 255, file), QString());
        QVERIFY(WritePrivateProfileStringA("RES1", "FNAME", "Harbour", file));
        QVERIFY(WritePrivateProfileStringA("res1", "URL", "http://a/b.jpg", file));
        QVERIFY(WritePrivateProfileStringA("RES1", "fname", "Port", file));
        QCOMPARE(GetPrivateProfileStringA("Res1", "FName", "", 255, file), QStringLiteral("Port"));
        QFile f(dir.path() + QStringLiteral("/Ondrelle.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[RES1]\nFNAME=Port\nURL=http://a/b.jpg\n"));
    }
};

QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
