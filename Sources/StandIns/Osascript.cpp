// osascript: only the form the program sends, a "do shell script … with administrator privileges"
// inside "with timeout of N seconds". Linux asks for administrator rights through polkit: the shell
// text runs as "pkexec /bin/sh -c TEXT", and pkexec's answers are told the way AppleScript tells them
// (a dismissed password dialog is "User canceled. (-128)").
#include "StandIns.h"

#include "Common.h"

#include <QRegularExpression>

namespace StandIns {

namespace {

// The text of an AppleScript string literal's body; none when an escape is not one AppleScript knows
// or a double quote is not escaped.
std::optional<QString> unescape(const QString& body) {
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c == u'"') return std::nullopt;
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (++i >= body.size()) return std::nullopt;
        switch (body[i].unicode()) {
        case u'\\':
            out += u'\\';
            break;
        case u'"':
            out += u'"';
            break;
        case u'n':
            out += u'\n';
            break;
        case u'r':
            out += u'\r';
            break;
        case u't':
            out += u'\t';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

Answer scriptError(const QString& source, const QString& text, int code) {
    const QByteArray where = "0:" + QByteArray::number(source.size()) + ": ";
    return {1, {}, where + "execution error: " + text.toUtf8() + " (" + QByteArray::number(code) + ")\n"};
}

} // namespace

Answer osascript(const QStringList& args, const Env& env) {
    if (args.size() != 2 || args[0] != QLatin1String("-e"))
        return usage(QStringLiteral("osascript"), QStringLiteral("usage: osascript -e statement"));
    const QString source = args[1];
    static const QRegularExpression form(QStringLiteral("\\Awith timeout of (\\d{1,6}) seconds\\ndo shell "
                                                        "script \"(.*)\" with administrator privileges\\nend "
                                                        "timeout\\z"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = form.match(source);
    if (!m.hasMatch())
        return {1,
                {},
                "0:0: syntax error: Kalvoro понимает только команду «do shell script» с правами "
                "администратора. (-2741)\n"};
    const std::optional<QString> text = unescape(m.captured(2));
    if (!text) return {1, {}, "0:0: syntax error: Неверная строка в сценарии. (-2741)\n"};
    const double limit = m.captured(1).toDouble();

    const QString pkexec = env.tool(QStringLiteral("pkexec"));
    const ProcessResult r =
        runProcess(pkexec, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), *text}, limit);
    if (r.status == -1)
        return scriptError(source,
                           QStringLiteral("Нет программы pkexec (пакет pkexec): без неё права "
                                          "администратора не получить."),
                           -1);
    // The shell's status is that of the last command; one before it that failed said so on the error
    // stream, and the batch did not all go well.
    if (r.status == 0 && !r.error.trimmed().isEmpty()) return scriptError(source, r.error.trimmed(), 1);
    if (r.status == 0) return {0, r.output.toUtf8(), {}};
    // pkexec answers 126 when its password dialog was dismissed, saying so; a command of the batch that
    // could not be executed answers 126 as well, with the shell's reason, and that is no cancel.
    if (r.status == 126 && (r.error.trimmed().isEmpty() || r.error.contains(QLatin1String("dismissed"))))
        return scriptError(source, QStringLiteral("User canceled."), -128);
    // pkexec's own refusals, told in the program's language.
    if (r.status == 127) {
        if (r.error.contains(QLatin1String("authentication agent")))
            return scriptError(source,
                               QStringLiteral("Права администратора не получены: нет агента polkit, который "
                                              "спросил бы пароль."),
                               -60007);
        if (r.error.contains(QLatin1String("Not authorized")))
            return scriptError(source, QStringLiteral("Права администратора не получены: polkit не разрешил."),
                               -60007);
        if (r.error.contains(QLatin1String("Error executing command")))
            return scriptError(source, QStringLiteral("Права администратора не получены: ") + r.error.trimmed(),
                               -60007);
    }
    const QString said = r.error.trimmed().isEmpty() ? r.output.trimmed() : r.error.trimmed();
    return scriptError(source, said, r.status);
}

} // namespace StandIns
