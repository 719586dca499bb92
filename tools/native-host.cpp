// ondrelle-native-host: the browser extension's native messaging host. The browser starts it with
// the extension's origin (Chromium) or the manifest path and extension id (Firefox) as arguments,
// which it ignores, and talks over stdin and stdout: a 32-bit length in the machine's byte order,
// then that many bytes of UTF-8 JSON. One message {"url": "..."} comes in; the host hands the
// address to the registered control's AddNewImage, which asks the user for a friendly name, and
// answers {"result": "added" | "cancelled" | "failed", "message": "..."}.
//
// Whatever arrives is answered and the host ends; it never starts another program.

#include "platform/com/ControlSite.h"
#include "platform/com/SelfRegistration.h"
#include "platform/dialogs/Dialogs.h"
#include "tools/NativeMessage.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <unistd.h>

using namespace platform;
using namespace nativehost;

namespace {

constexpr const char* kProgId = "prjOndrelle.Ondrelle";

// Where answers go: the browser's end of stdout, kept apart from fd 1 (see main).
int g_answers = STDOUT_FILENO;

bool writeAll(const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(g_answers, bytes.constData() + written,
                                  static_cast<std::size_t>(bytes.size() - written));
        if (n > 0)
            written += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

bool sendAnswer(const Answer& answer) {
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("result"), answer.result},
                                                      {QStringLiteral("message"), answer.message}})
                                .toJson(QJsonDocument::Compact);
    const auto length = static_cast<std::uint32_t>(json.size());
    QByteArray frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += json;
    return writeAll(frame);
}

// The real dialogs, watched: the host learns whether the user gave a name and whether the control
// refused the entry, which AddNewImage itself does not report.
class WatchedDialogs : public Dialogs {
public:
    explicit WatchedDialogs(Dialogs& real) : m_real(real) {}

    int MsgBox(const QString& prompt, int buttons, const QString& title) override {
        m_refusal = prompt;
        return m_real.MsgBox(prompt, buttons, title);
    }
    QString InputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override {
        m_asked = true;
        m_name = m_real.InputBox(prompt, title, defaultText);
        return m_name;
    }
    QString GetOpenFileName(const QString& title, const QString& filter) override {
        return m_real.GetOpenFileName(title, filter);
    }

    bool asked() const { return m_asked; }
    QString name() const { return m_name; }
    QString refusal() const { return m_refusal; }

private:
    Dialogs& m_real;
    bool m_asked = false;
    QString m_name;
    QString m_refusal;
};

// An address inside this executable, to find the directory it was installed to.
void anchor() {}

Answer addImage(const QString& url) {
    // Like the program and ondrelle-add-image, the first use registers the control beside it.
    ControlSite site;
    QString failure;
    if (!createRegisteringIfNeeded(site, QLatin1String(kProgId),
                                   reinterpret_cast<const void*>(&anchor),
                                   QStringLiteral("Ondrelle.ocx"), &failure))
        return failed(failure);

    WatchedDialogs watched(dialogs());
    setDialogs(&watched);
    EXCEPINFO info;
    const HRESULT hr =
        site.invoke(QStringLiteral("AddNewImage"), {VARIANT::fromBstr(url)}, nullptr, &info);
    setDialogs(nullptr);

    if (hr == DISP_E_EXCEPTION)
        return failed(QStringLiteral("The image could not be added: %1").arg(info.bstrDescription));
    if (FAILED(hr))
        return failed(QStringLiteral("The image could not be added: %1").arg(errorMessage(hr)));
    if (!watched.asked())
        return failed(QStringLiteral("Ondrelle did not ask for a name."));
    if (watched.name().isEmpty())
        return {QStringLiteral("cancelled"), QStringLiteral("No name was given.")};
    if (!watched.refusal().isEmpty())
        return failed(QStringLiteral("Ondrelle refused the name \"%1\".").arg(watched.name()));
    return {QStringLiteral("added"),
            QStringLiteral("\"%1\" is in the Ondrelle catalogue.").arg(watched.name())};
}

} // namespace

int main(int argc, char** argv) {
    // Nothing but answers may reach the browser: the pipe moves to a descriptor of its own and
    // whatever a library prints to stdout goes to stderr, which the browser only logs.
    g_answers = ::dup(STDOUT_FILENO);
    if (g_answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 1;

    QString url;
    const ReadExactly fromStdin = [](std::size_t size) { return readExactly(STDIN_FILENO, size); };
    if (const std::optional<Answer> refused = readRequest(fromStdin, &url)) {
        sendAnswer(*refused);
        return 1;
    }
    // Without a display Qt would end the process before anything could be answered.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        sendAnswer(failed(QStringLiteral("There is no desktop session to ask for a name on.")));
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const Answer answer = addImage(url);
    return sendAnswer(answer) && answer.result != QLatin1String("failed") ? 0 : 1;
}
