#pragma once
// The line protocol on the single-instance socket. A request is one line:
//
//     ondrelle/1 <verb>[ <key>=<value>[&<key>=<value>...]]\n
//
// with each value percent-encoded as UTF-8, so a value never holds a space, "&", "=" or a line
// break. The answer is one line too: "ok[ <text>]\n" or "error <code> <text>\n", the text plain
// UTF-8 with its line breaks turned into spaces. A request longer than kMaxRequestLine, or one
// that does not parse, is answered "error bad-request ..." and the connection closed. The bare
// "show\n" of earlier launches is still understood; its answer is "ok\n".

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace platform {

inline constexpr char kInstanceProtocol[] = "ondrelle/1";
// Longer requests are refused unread: no verb needs more than a long address and a name.
inline constexpr qsizetype kMaxRequestLine = 16 * 1024;
// Answers are cut to this many bytes, so a caller's reading stays bounded too.
inline constexpr qsizetype kMaxAnswerLine = 64 * 1024;

struct InstanceRequest {
    QString verb;
    QList<QPair<QString, QString>> arguments;

    QString value(const QString& key) const;
    bool has(const QString& key) const;
};

struct InstanceAnswer {
    bool ok = false;
    // With !ok: a short word for scripts ("unknown-name", "bad-request", "unreachable", ...).
    QString code;
    QString text;

    static InstanceAnswer success(const QString& text = QString()) { return {true, {}, text}; }
    static InstanceAnswer failure(const QString& code, const QString& text) {
        return {false, code, text};
    }
};

QByteArray encodeRequest(const InstanceRequest& request);
// The request in `line` (its line break included or not); nothing when it is not one.
std::optional<InstanceRequest> parseRequest(const QByteArray& line);

QByteArray encodeAnswer(const InstanceAnswer& answer);
// The answer in `line`; a failure with the code "bad-answer" when it is not one.
InstanceAnswer parseAnswer(const QByteArray& line);

} // namespace platform
