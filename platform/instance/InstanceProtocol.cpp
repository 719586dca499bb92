/*
 * Turns requests and answers of the single-instance line protocol into bytes and back,
 * encodeRequest and parseRequest for requests and encodeAnswer and parseAnswer for answers. The
 * shared helpers apply the word rule for verbs, keys and error codes, and strip or flatten line
 * breaks so that each message stays one line. Parsing refuses rather than repairs: any malformed
 * piece makes the whole request nothing, or the whole answer a bad-answer failure.
 */
#include "platform/instance/InstanceProtocol.h"

#include <QByteArrayList>

namespace platform {

namespace {

// A verb, key or error code must be 1 to 64 bytes of lowercase ASCII letters, digits and '-', so
// "reload" passes while "Reload" or "a_b" fail.
bool plainWord(const QByteArray& word) {
    if (word.isEmpty() || word.size() > 64)
        return false;
    for (const char c : word) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

QByteArray oneLine(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('\r', ' ').replace('\n', ' ');
    return bytes;
}

// Strips one trailing "\n" and then one "\r", so "\n" and "\r\n" endings are both accepted; any
// break left inside the line is for the caller to refuse.
QByteArray withoutLineBreak(QByteArray line) {
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

QString InstanceRequest::value(const QString& key) const {
    // With a key given twice, the first value wins.
    for (const auto& [k, v] : arguments)
        if (k == key)
            return v;
    return QString();
}

bool InstanceRequest::has(const QString& key) const {
    for (const auto& argument : arguments)
        if (argument.first == key)
            return true;
    return false;
}

QByteArray encodeRequest(const InstanceRequest& request) {
    QByteArray line = QByteArray(kInstanceProtocol) + ' ' + request.verb.toUtf8();
    QByteArrayList pairs;
    for (const auto& [key, value] : request.arguments)
        pairs << key.toUtf8().toPercentEncoding() + '=' + value.toUtf8().toPercentEncoding();
    if (!pairs.isEmpty())
        line += ' ' + pairs.join('&');
    return line + '\n';
}

std::optional<InstanceRequest> parseRequest(const QByteArray& raw) {
    const QByteArray line = withoutLineBreak(raw);
    if (line.size() > kMaxRequestLine || line.contains('\n') || line.contains('\r'))
        return std::nullopt;
    if (line == "show")
        return InstanceRequest{QStringLiteral("show"), {}};
    const QByteArrayList parts = line.split(' ');
    if (parts.size() < 2 || parts.size() > 3 || parts[0] != kInstanceProtocol ||
        !plainWord(parts[1]))
        return std::nullopt;
    // Worked example: kInstanceProtocol followed by " open name=a%20b" gives the verb "open" with
    // the one argument ("name", "a b").
    InstanceRequest request{QString::fromLatin1(parts[1]), {}};
    if (parts.size() == 3) {
        for (const QByteArray& pair : parts[2].split('&')) {
            const qsizetype eq = pair.indexOf('=');
            // An eq of 0 means an empty key and -1 means no '=' at all; either one refuses the
            // whole request.
            if (eq <= 0)
                return std::nullopt;
            const QByteArray key = QByteArray::fromPercentEncoding(pair.left(eq));
            const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(eq + 1));
            if (!plainWord(key))
                return std::nullopt;
            // Values are text: a name or an address never holds a NUL or a line break.
            const QString text = QString::fromUtf8(value);
            // Decoding to QString and encoding back must give the same bytes, which refuses
            // invalid UTF-8.
            if (text.toUtf8() != value || value.contains('\0') || value.contains('\n') ||
                value.contains('\r'))
                return std::nullopt;
            request.arguments.append({QString::fromLatin1(key), text});
        }
    }
    return request;
}

QByteArray encodeAnswer(const InstanceAnswer& answer) {
    QByteArray line;
    if (answer.ok) {
        line = "ok";
        if (!answer.text.isEmpty())
            line += ' ' + oneLine(answer.text);
    } else {
        line = "error " + (answer.code.isEmpty() ? QByteArray("failed") : answer.code.toLatin1()) +
               ' ' + oneLine(answer.text);
    }
    // The cut leaves room for the '\n', so the line sent is at most kMaxAnswerLine bytes: a
    // 70000-byte line becomes 65535 bytes plus the break.
    if (line.size() > kMaxAnswerLine - 1)
        line.truncate(kMaxAnswerLine - 1);
    return line + '\n';
}

InstanceAnswer parseAnswer(const QByteArray& raw) {
    const QByteArray line = withoutLineBreak(raw);
    if (line == "ok")
        return InstanceAnswer::success();
    if (line.startsWith("ok "))
        return InstanceAnswer::success(QString::fromUtf8(line.mid(3)));
    if (line.startsWith("error ")) {
        const QByteArray rest = line.mid(6);
        const qsizetype space = rest.indexOf(' ');
        const QByteArray code = space < 0 ? rest : rest.left(space);
        // An error whose code breaks the word rule falls through to bad-answer, as does any line
        // that starts with neither "ok" nor "error ".
        if (plainWord(code))
            return InstanceAnswer::failure(QString::fromLatin1(code),
                                           space < 0 ? QString()
                                                     : QString::fromUtf8(rest.mid(space + 1)));
    }
    return InstanceAnswer::failure(QStringLiteral("bad-answer"),
                                   QStringLiteral("the running Ondrelle gave an answer that "
                                                  "could not be read"));
}

} // namespace platform
