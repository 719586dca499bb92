// Monitors known by what they are: EDID identities, keys the settings file can hold, and the
// monitors of a real X server as RandR lists them, followed through a change of layout.

#include "platform/monitors/Monitors.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QSignalSpy>
#include <QTest>

using namespace platform;
using namespace testsupport;

namespace {

// An EDID base block: manufacturer `make` (three letters), product code, numeric serial, and
// display descriptors (tag, text) in the four descriptor slots.
QByteArray edid(const QByteArray& make, quint16 product, quint32 serial,
                const QList<QPair<quint8, QByteArray>>& descriptors = {}) {
    QByteArray block(128, '\0');
    const QByteArray header("\x00\xff\xff\xff\xff\xff\xff\x00", 8);
    block.replace(0, 8, header);
    // Letters pack into three 5-bit fields with A=1, stored high byte first: "DEL" gives 4<<10 |
    // 5<<5 | 12 = 0x10AC, so byte 8 is 0x10 and byte 9 is 0xAC.
    const quint16 code = quint16((make.at(0) - 'A' + 1) << 10 | (make.at(1) - 'A' + 1) << 5 |
                                 (make.at(2) - 'A' + 1));
    block[8] = char(code >> 8);
    block[9] = char(code & 0xff);
    // The product code is stored low byte first, and the serial below takes bytes 12 to 15, also
    // low byte first, so 0x01010101 reads back as 16843009.
    block[10] = char(product & 0xff);
    block[11] = char(product >> 8);
    for (int i = 0; i < 4; ++i)
        block[12 + i] = char((serial >> (8 * i)) & 0xff);
    // Descriptor slots are 18 bytes each and start at byte 54. In each slot, the tag sits at
    // offset 3 and 13 bytes of text at offset 5.
    int slot = 54;
    for (const auto& [tag, text] : descriptors) {
        block[slot + 3] = char(tag);
        // Text longer than 13 bytes is cut. Shorter text gets a newline terminator and then space
        // padding, so "ok" becomes "ok\n" followed by ten spaces.
        QByteArray body = text.left(13);
        if (body.size() < 13)
            body += '\n';
        body = body.leftJustified(13, ' ');
        block.replace(slot + 5, 13, body);
        slot += 18;
    }
    return block;
}

} // namespace

class TestMonitors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void edidIdentity_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("make");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("serial");
        QTest::newRow("name and serial descriptors")
            << edid("DEL", 0xa0c4, 12345, {{0xfc, "DELL U2415"}, {0xff, "7MT0186K0ABL"}}) << "DEL"
            << "DELL U2415"
            << "7MT0186K0ABL";
        // Without a name descriptor the model falls back to the product code as four hex digits,
        // and the serial to the decimal number.
        QTest::newRow("numbers only") << edid("GSM", 0x5b09, 0x01010101) << "GSM"
                                      << "0x5b09"
                                      << "16843009";
        QTest::newRow("serial descriptor before the name")
            << edid("BNQ", 1, 0, {{0xff, "SER 1"}, {0xfc, "BenQ GW2470"}}) << "BNQ"
            << "BenQ GW2470"
            << "SER 1";
        // A numeric serial of zero counts as no serial and gives an empty string.
        QTest::newRow("no serial at all") << edid("AUO", 0x123d, 0) << "AUO"
                                          << "0x123d"
                                          << "";
        // Byte 54+6 is the name's second character, here 'k'. A control byte there rejects the
        // name, and the model falls back to the product code.
        QByteArray binaryName = edid("AAA", 7, 0, {{0xfc, "ok"}});
        binaryName[54 + 6] = char(0x01);
        QTest::newRow("name with a control byte") << binaryName << "AAA"
                                                  << "0x0007"
                                                  << "";
        QByteArray badMaker = edid("AAA", 7, 0);
        // With 0x7fff every 5-bit letter is 31, past 'Z' (26), so the make is empty while product
        // and model still parse.
        badMaker[8] = char(0x7f);
        badMaker[9] = char(0xff);
        QTest::newRow("maker letters out of range") << badMaker << ""
                                                    << "0x0007"
                                                    << "";
        // A block shorter than 128 bytes, a wrong header or no data yields an identity with every
        // field empty.
        QTest::newRow("cut short") << edid("DEL", 1, 1).left(100) << ""
                                   << ""
                                   << "";
        QByteArray noHeader = edid("DEL", 1, 1);
        noHeader[0] = 'x';
        QTest::newRow("no header") << noHeader << ""
                                   << ""
                                   << "";
        QTest::newRow("empty") << QByteArray() << ""
                               << ""
                               << "";
    }
    void edidIdentity() {
        QFETCH(QByteArray, block);
        QFETCH(QString, make);
        QFETCH(QString, model);
        QFETCH(QString, serial);
        const EdidIdentity id = parseEdid(block);
        QCOMPARE(id.make, make);
        QCOMPARE(id.model, model);
        QCOMPARE(id.serial, serial);
    }

    // Parts are trimmed and joined with '/'. An '=' or a line break becomes '_', and a leading '['
    // or ';' becomes '_', so the key cannot break a settings line. A lone "\r" trims to nothing.
    void keyFitsTheSettingsFile_data() {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << QStringList{"DP-1", "DEL", "DELL U2415", "7MT0186K0ABL"}
                               << "DP-1/DEL/DELL U2415/7MT0186K0ABL";
        QTest::newRow("equals sign") << QStringList{"HDMI-1", "X", "A=B", "1"} << "HDMI-1/X/A_B/1";
        QTest::newRow("line break")
            << QStringList{"eDP-1", "X", "two\nlines", "\r"} << "eDP-1/X/two_lines/";
        QTest::newRow("opens a section") << QStringList{"[x", "", "", ""} << "_x///";
        QTest::newRow("opens a comment") << QStringList{";x", "", "", ""} << "_x///";
        QTest::newRow("blanks around") << QStringList{" DP-2 ", " A ", "", ""} << "DP-2/A//";
    }
    void keyFitsTheSettingsFile() {
        QFETCH(QStringList, parts);
        QFETCH(QString, key);
        QCOMPARE(monitorKey(parts[0], parts[1], parts[2], parts[3]), key);
    }

    // Two monitors of a real server, one of them portrait, listed with their places; a new
    // layout is announced and then listed.
    void randrMonitorsAndTheirChanges() {
        XvfbServer x;
        QString error;
        // The server's screen is large enough to hold both monitors side by side.
        QVERIFY2(x.start(QSize(1920, 1280), &error), qPrintable(error));
        // The display is exported before the service is created, so the service connects to this
        // server.
        x.exportDisplay();
        QVERIFY(xroot::setMonitors(x.displayName(),
                                   {QRect(0, 0, 1280, 1024), QRect(1280, 0, 640, 1280)}));
        std::unique_ptr<MonitorService> service = createX11MonitorService();
        QVERIFY(service != nullptr);
        QList<MonitorInfo> monitors = service->monitors();
        QCOMPARE(monitors.size(), 2);
        QCOMPARE(monitors[0].geometry, QRect(0, 0, 1280, 1024));
        QVERIFY(!monitors[0].portrait());
        QCOMPARE(monitors[1].geometry, QRect(1280, 0, 640, 1280));
        QVERIFY(monitors[1].portrait());
        // A RandR monitor without EDID keeps only its connector name, so its key is the connector
        // followed by three empty parts.
        QCOMPARE(monitors[1].connector, QStringLiteral("TEST-1"));
        QCOMPARE(monitors[1].key, QStringLiteral("TEST-1///"));
        QVERIFY(monitors[0].key != monitors[1].key);

        // A screen made smaller, as when a monitor goes: the server announces that.
        QSignalSpy changed(service.get(), &MonitorService::monitorsChanged);
        QVERIFY(xroot::setMonitors(x.displayName(),
                                   {QRect(0, 0, 960, 1200), QRect(960, 0, 960, 1200)}));
        // The screen is shrunk after the new monitors are set, and the wait below expects the
        // service to report this change within five seconds.
        QVERIFY(xroot::setScreenSize(x.displayName(), QSize(1920, 1200)));
        QVERIFY(changed.wait(5000));
        monitors = service->monitors();
        QCOMPARE(monitors.size(), 2);
        QCOMPARE(monitors[1].geometry, QRect(960, 0, 960, 1200));
        // The key stays the same across the change, so the monitor's own settings still find it.
        QCOMPARE(monitors[1].key, QStringLiteral("TEST-1///"));
    }
};

QTEST_GUILESS_MAIN(TestMonitors)
#include "tst_monitors.moc"
