// The tray's bookkeeping, without a tray host: what the shell accepts and keeps, what the fake
// records, where notifications go, and the handle registries. The real tray's hosts have tests
// of their own (tst_xembed_tray, tst_sni_tray).

#include "platform/tray/FakeTray.h"
#include "platform/tray/SystemTray.h"
#include "platform/tray/Tray.h"

#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <cstring>

using namespace platform;

namespace {

// Builds a record the way the program fills one: the callback message is always WM_MOUSEMOVE and
// at most 64 bytes of the tip are copied. A tip shorter than 64 bytes gets a NUL right after it
// and spaces to the end of the field; a 64-byte tip gets no NUL, so tipText must stop at the end
// of the field by itself.
NOTIFYICONDATAA record(HWND hWnd, std::uint32_t uID, std::uint32_t flags, HICON icon,
                       const QByteArray& tip) {
    NOTIFYICONDATAA data;
    data.cbSize = sizeof data;
    data.hWnd = hWnd;
    data.uID = uID;
    data.uFlags = flags;
    data.uCallbackMessage = WM_MOUSEMOVE;
    data.hIcon = icon;
    // The program's padding: the text, a NUL, spaces to the end of the field.
    std::memset(data.szTip, ' ', sizeof data.szTip);
    std::memcpy(data.szTip, tip.constData(), std::min<std::size_t>(tip.size(), 64));
    // With "Ondrelle" (8 bytes), szTip[8] becomes the NUL; an empty tip puts the NUL at szTip[0],
    // which the "empty" row of tipText reads as an empty string.
    if (tip.size() < 64)
        data.szTip[tip.size()] = '\0';
    return data;
}

// A solid 16 by 16 picture; the tests only need an icon that is not null and can be told apart
// from another.
QIcon colourIcon(Qt::GlobalColor colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// One shell call in a shellAnswers row: the NIM_ message, the icon's uID, the cbSize to send, and
// whether Shell_NotifyIconA must return true for it.
struct Step {
    std::uint32_t message;
    std::uint32_t uID;
    std::uint32_t cbSize;
    bool expected;
};

// The messages a window got, in order.
struct Inbox {
    // Each pair is (msg, lParam), in the order the handler received them.
    QList<QPair<std::uint32_t, std::uint32_t>> messages;
    // This replaces any handler the window had. The lambda keeps this, so a test must clear the
    // handler with setWindowMessageHandler(hWnd, {}) before the Inbox goes out of scope, as
    // notifications and activationsBecomeMessages do.
    void attach(HWND hWnd) {
        setWindowMessageHandler(hWnd, [this](std::uint32_t msg, std::uint32_t lParam) {
            messages.append({msg, lParam});
        });
    }
};

} // namespace

// Needed so QList<Step> can be the type of a QTest data column.
Q_DECLARE_METATYPE(QList<Step>)

class TestTray : public QObject {
    Q_OBJECT

private slots:
    void shellAnswers_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QList<std::uint32_t>>("shownIds");
        // The only cbSize the shell accepts: the "another size" row shows that both 0 and ok + 4
        // are refused.
        constexpr std::uint32_t ok = sizeof(NOTIFYICONDATAA);
        QTest::newRow("add") << QList<Step>{{NIM_ADD, 1, ok, true}} << QList<std::uint32_t>{1};
        QTest::newRow("second add of one icon is refused")
            << QList<Step>{{NIM_ADD, 1, ok, true}, {NIM_ADD, 1, ok, false}}
            << QList<std::uint32_t>{1};
        QTest::newRow("another uID is another icon")
            << QList<Step>{{NIM_ADD, 1, ok, true}, {NIM_ADD, 2, ok, true}}
            << QList<std::uint32_t>{1, 2};
        QTest::newRow("delete then add replaces") << QList<Step>{{NIM_ADD, 1, ok, true},
                                                                 {NIM_DELETE, 1, ok, true},
                                                                 {NIM_ADD, 1, ok, true}}
                                                  << QList<std::uint32_t>{1};
        QTest::newRow("delete removes")
            << QList<Step>{{NIM_ADD, 1, ok, true}, {NIM_DELETE, 1, ok, true}}
            << QList<std::uint32_t>{};
        QTest::newRow("delete of a missing icon is refused")
            << QList<Step>{{NIM_DELETE, 1, ok, false}} << QList<std::uint32_t>{};
        QTest::newRow("modify of a missing icon is refused")
            << QList<Step>{{NIM_MODIFY, 1, ok, false}} << QList<std::uint32_t>{};
        QTest::newRow("a record of another size is refused")
            << QList<Step>{{NIM_ADD, 1, 0, false}, {NIM_ADD, 1, ok + 4, false}}
            << QList<std::uint32_t>{};
        // Message 7 is refused, and the icon added before it stays shown.
        QTest::newRow("unknown message is refused")
            << QList<Step>{{NIM_ADD, 1, ok, true}, {7, 1, ok, false}} << QList<std::uint32_t>{1};
    }
    // The fake records every call, refused ones too, so calls.size() equals the number of steps.
    // Only ids 1 and 2 on window 7 are checked against shownIds.
    void shellAnswers() {
        QFETCH(QList<Step>, steps);
        QFETCH(QList<std::uint32_t>, shownIds);
        ScopedFakeTray tray;
        for (const Step& step : steps) {
            NOTIFYICONDATAA data = record(7, step.uID, 7, 0, "Ondrelle");
            // This overrides the size that record set, so the rows can send wrong sizes.
            data.cbSize = step.cbSize;
            QCOMPARE(Shell_NotifyIconA(step.message, &data), step.expected);
        }
        QCOMPARE(tray.fake.calls.size(), steps.size());
        for (std::uint32_t id : {1u, 2u})
            QCOMPARE(tray.fake.icon(7, id) != nullptr, shownIds.contains(id));
    }

    // A null record is refused and, unlike the refused records in shellAnswers, leaves no call in
    // the fake: calls.size() is still 1 after both calls.
    void fakeRecordsEveryField() {
        ScopedFakeTray tray;
        NOTIFYICONDATAA data = record(0x10010, 1, 7, 0x20010, "Loading Image");
        QVERIFY(Shell_NotifyIconA(NIM_ADD, &data));
        QVERIFY(!Shell_NotifyIconA(NIM_ADD, nullptr));
        QCOMPARE(tray.fake.calls.size(), 1);
        const FakeTrayService::Call& call = tray.fake.calls.first();
        QCOMPARE(call.dwMessage, NIM_ADD);
        QCOMPARE(call.hWnd, 0x10010u);
        QCOMPARE(call.uID, 1u);
        QCOMPARE(call.uFlags, 7u);
        QCOMPARE(call.uCallbackMessage, WM_MOUSEMOVE);
        QCOMPARE(call.hIcon, 0x20010u);
        QCOMPARE(call.tip, QStringLiteral("Loading Image"));
        QVERIFY(call.result);
        const TrayIconEntry* shown = tray.fake.icon(0x10010, 1);
        QVERIFY(shown != nullptr);
        QCOMPARE(shown->hIcon, 0x20010u);
        QCOMPARE(shown->tip, QStringLiteral("Loading Image"));
    }

    // Each field goes through record, so "no NUL: all 64" fills the copied span with no
    // terminator, and tipText has to stop at the end of the field.
    void tipText_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("up to the NUL") << QByteArray("Ondrelle") << QStringLiteral("Ondrelle");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("no NUL: all 64") << QByteArray(64, 'x') << QString(64, QLatin1Char('x'));
        QTest::newRow("Windows-1252") << QByteArray("\x80 caf\xe9 \x93q\x94")
                                      << QStringLiteral("\u20ac caf\u00e9 \u201cq\u201d");
    }
    void tipText() {
        QFETCH(QByteArray, field);
        QFETCH(QString, expected);
        // NIF_TIP is set, and hWnd and uID are arbitrary because tipText reads only the record.
        QCOMPARE(platform::tipText(record(1, 1, NIF_TIP, 0, field)), expected);
    }

    // A click reaches the window only while the icon exists and NIF_MESSAGE has been set by the
    // add or by a later modify. In these rows 7 has that bit and 6 does not, as the row names
    // show.
    void notifications_data() {
        QTest::addColumn<std::uint32_t>("addFlags");
        QTest::addColumn<std::uint32_t>("modifyFlags"); // 0: no modify
        QTest::addColumn<bool>("deleteFirst");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("with NIF_MESSAGE") << 7u << 0u << false << true;
        QTest::newRow("without NIF_MESSAGE") << 6u << 0u << false << false;
        QTest::newRow("NIF_MESSAGE given by a modify") << 6u << NIF_MESSAGE << false << true;
        QTest::newRow("icon removed") << 7u << 0u << true << false;
    }
    void notifications() {
        QFETCH(std::uint32_t, addFlags);
        QFETCH(std::uint32_t, modifyFlags);
        QFETCH(bool, deleteFirst);
        QFETCH(bool, delivered);
        ScopedFakeTray tray;
        QWidget window;
        const HWND hWnd = windowHandle(&window);
        Inbox inbox;
        inbox.attach(hWnd);
        NOTIFYICONDATAA data = record(hWnd, 1, addFlags, 0, "Ondrelle");
        QVERIFY(Shell_NotifyIconA(NIM_ADD, &data));
        if (modifyFlags != 0) {
            // The modify carries only NIF_MESSAGE, so the row tests that the flag is added to the
            // icon the add left behind.
            data.uFlags = modifyFlags;
            QVERIFY(Shell_NotifyIconA(NIM_MODIFY, &data));
        }
        if (deleteFirst)
            QVERIFY(Shell_NotifyIconA(NIM_DELETE, &data));
        // click returns whether a message was sent, and that must agree with what the inbox got.
        QCOMPARE(tray.fake.click(hWnd, 1, WM_LBUTTONDBLCLK), delivered);
        // When the click is delivered, msg is the record's uCallbackMessage and lParam is the
        // value the click produces.
        const QList<QPair<std::uint32_t, std::uint32_t>> expected =
            delivered ? QList<QPair<std::uint32_t, std::uint32_t>>{{WM_MOUSEMOVE, 515}}
                      : QList<QPair<std::uint32_t, std::uint32_t>>{};
        QCOMPARE(inbox.messages, expected);
        // Clears the handler before the Inbox is destroyed; after that, a window with no handler
        // makes sendWindowMessage return false.
        setWindowMessageHandler(hWnd, {});
        QVERIFY(!sendWindowMessage(hWnd, WM_MOUSEMOVE, 515));
    }

    // Window handles are stable for a widget, differ between widgets, are not given again to a new
    // widget after the old one dies, and map null to 0. Icon handles are new on each call, even
    // for the same QIcon, yet both map back to it. Handle 0 and an unknown handle give a null
    // icon.
    void handles() {
        auto first = std::make_unique<QWidget>();
        QWidget second;
        const HWND a = windowHandle(first.get());
        QVERIFY(a != 0);
        QCOMPARE(windowHandle(first.get()), a);
        QVERIFY(windowHandle(&second) != a);
        QCOMPARE(windowFromHandle(a), first.get());
        QCOMPARE(windowHandle(nullptr), 0u);
        first.reset();
        // Destroying the widget removes it from the registry, so its old handle finds nothing.
        QCOMPARE(windowFromHandle(a), nullptr);
        QWidget third;
        QVERIFY(windowHandle(&third) != a);

        const QIcon red = colourIcon(Qt::red);
        const HICON one = iconHandle(red);
        const HICON two = iconHandle(red);
        QVERIFY(one != 0 && two != 0 && one != two);
        QCOMPARE(iconFromHandle(one).cacheKey(), red.cacheKey());
        QCOMPARE(iconHandle(QIcon()), 0u);
        QVERIFY(iconFromHandle(0).isNull());
        QVERIFY(iconFromHandle(0x7fffffff).isNull());
    }

    // The real tray, at the level of its Qt icons (offscreen has no tray host).
    void replaceUpdatesTheSameQtIcon() {
        // The singleton is shared by every test in the process, so each test deletes the icons it
        // adds.
        SystemTrayService& tray = SystemTrayService::instance();
        const HICON green = iconHandle(colourIcon(Qt::green));
        const HICON red = iconHandle(colourIcon(Qt::red));
        NOTIFYICONDATAA data = record(0x5550, 1, 7, green, "Ondrelle");
        QVERIFY(Shell_NotifyIconA(NIM_ADD, &data));
        // The Qt icon appears after the call returns, so the test polls for it.
        QTRY_VERIFY(tray.qtIcon(0x5550, 1) != nullptr);
        // The QPointer becomes null if the Qt icon is deleted, which shows whether the replace
        // kept the same object.
        QPointer<QSystemTrayIcon> icon = tray.qtIcon(0x5550, 1);

        // A delete followed at once by an add must reuse the same QSystemTrayIcon and change only
        // its tooltip and picture.
        data = record(0x5550, 1, 7, red, "Loading Image");
        QVERIFY(Shell_NotifyIconA(NIM_DELETE, &data));
        QVERIFY(Shell_NotifyIconA(NIM_ADD, &data));
        QTRY_COMPARE(icon->toolTip(), QStringLiteral("Loading Image"));
        QVERIFY(icon);
        QCOMPARE(tray.qtIcon(0x5550, 1), icon.data());
        QCOMPARE(icon->icon().cacheKey(), iconFromHandle(red).cacheKey());

        QVERIFY(Shell_NotifyIconA(NIM_DELETE, &data));
        // A delete on its own destroys the Qt icon.
        QTRY_VERIFY(!icon);
        QCOMPARE(tray.qtIcon(0x5550, 1), nullptr);

        // Added and removed in one turn: Qt never sees it.
        QVERIFY(Shell_NotifyIconA(NIM_ADD, &data));
        QVERIFY(Shell_NotifyIconA(NIM_DELETE, &data));
        // flush applies pending changes now, so the check sees the settled state: the add and the
        // delete cancel out.
        tray.flush();
        QCOMPARE(tray.qtIcon(0x5550, 1), nullptr);
    }

    // What a D-Bus host's requests become (Qt reports them as activated()).
    void activationsBecomeMessages_data() {
        // The reason is kept as an int and cast back below.
        QTest::addColumn<int>("reason");
        QTest::addColumn<std::uint32_t>("message");
        QTest::newRow("Activate") << int(QSystemTrayIcon::Trigger) << WM_LBUTTONDBLCLK;
        QTest::newRow("ContextMenu") << int(QSystemTrayIcon::Context) << WM_RBUTTONUP;
        QTest::newRow("SecondaryActivate") << int(QSystemTrayIcon::MiddleClick) << WM_MBUTTONUP;
    }
    void activationsBecomeMessages() {
        QFETCH(int, reason);
        QFETCH(std::uint32_t, message);
        SystemTrayService& tray = SystemTrayService::instance();
        QWidget window;
        const HWND hWnd = windowHandle(&window);
        Inbox inbox;
        inbox.attach(hWnd);
        NOTIFYICONDATAA data = record(hWnd, 1, 7, iconHandle(colourIcon(Qt::green)), "Ondrelle");
        QVERIFY(Shell_NotifyIconA(NIM_ADD, &data));
        // flush creates the Qt icon now, so qtIcon can be read without waiting.
        tray.flush();
        QSystemTrayIcon* icon = tray.qtIcon(hWnd, 1);
        QVERIFY(icon != nullptr);
        // Emitting activated directly stands in for the host's request arriving through Qt.
        emit icon->activated(QSystemTrayIcon::ActivationReason(reason));
        // Each reason gives exactly one message, whose lParam is the mapped mouse message of that
        // row.
        QCOMPARE(inbox.messages, (QList<QPair<std::uint32_t, std::uint32_t>>{{512, message}}));
        QVERIFY(Shell_NotifyIconA(NIM_DELETE, &data));
        tray.flush();
        // Detaches the lambda before the Inbox is destroyed at the end of the scope.
        setWindowMessageHandler(hWnd, {});
    }
};

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
