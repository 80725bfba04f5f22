/*
 * Turns paths, names, lists, byte counts and outside texts into what the user reads.
 * withoutDirectionTurns removes direction turns, and both shownPath and oneLine call it, so every
 * shown name loses them. outsideText works in stages: it hides secrets and credentials, then
 * flattens blanks while copying, then cuts at user-perceived character boundaries. formatBytes
 * writes Russian locale numbers and scales by powers of 1000.
 */
#include "DisplayText.h"

#include "Paths.h"
#include "RelativeDate.h"
#include "Platform/SystemPaths.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <algorithm>
#include <cstdlib>

namespace {
// The first range covers the embeddings and overrides U+202A–U+202E. The second covers the
// isolates U+2066–U+2069.
bool turnsDirection(QChar c) {
    return (c >= QChar(0x202A) && c <= QChar(0x202E)) || (c >= QChar(0x2066) && c <= QChar(0x2069));
}
} // namespace

QString shownPath(const QString& path) {
    QString home = Platform::homePath();
    // Trailing slashes are stripped so "/home/anna/" compares as "/home/anna", but a bare "/" is
    // kept.
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    // With no home folder known, nothing is shortened.
    if (home.isEmpty()) return withoutDirectionTurns(path);
    if (standardizedPath(path) == standardizedPath(home)) return QStringLiteral("Домашняя папка");
    // Only whole components: "/home/annabel" is not inside "/home/anna".
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + withoutDirectionTurns(path.mid(home.size()));
    return withoutDirectionTurns(path);
}

QString withoutDirectionTurns(QString text) {
    text.removeIf(turnsDirection);
    return text;
}

QStringList firstLinesAndRest(const QStringList& lines, int most) {
    if (most <= 0) return {};
    QStringList out = lines.mid(0, most);
    // For example, 7 lines with most 5 give five lines followed by "…и ещё 2".
    if (lines.size() > most) out << QStringLiteral("…и ещё ") + QString::number(lines.size() - most);
    return out;
}

QString oneLine(const QString& name) {
    QString shown = withoutDirectionTurns(name);
    for (QChar& c : shown)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return shown;
}

QString outsideText(const QString& text, const QStringList& secrets, int limit) {
    static const QString hidden = QStringLiteral("•••");
    QString s = text;
    // Longest first, so a secret that contains another is hidden whole.
    QStringList sorted = secrets;
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& secret : sorted) {
        if (secret.size() < 4) continue; // too short to tell from ordinary text
        s.replace(secret, hidden);
        // QUrl leaves letters, digits and "-._~" as they are, so a secret made only of those has
        // no second spelling.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        if (encoded != secret) s.replace(encoded, hidden);
        // Every byte but letters and digits encoded, as form bodies are.
        QString strict;
        for (const char c : secret.toUtf8()) {
            const auto u = static_cast<unsigned char>(c);
            if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
                strict += QLatin1Char(c);
            else
                strict += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        }
        // Matched case-insensitively because other encoders may write lower-case hex. It is
        // skipped when it equals a spelling already replaced.
        if (strict != secret && strict != encoded) s.replace(strict, hidden, Qt::CaseInsensitive);
    }
    static const QRegularExpression credential(QStringLiteral("\\b(OAuth|Bearer)\\s+[^\\s\"',;]+"),
                                               QRegularExpression::CaseInsensitiveOption);
    // \1 keeps the word "OAuth" or "Bearer" as written and hides only the token after it.
    s.replace(credential, QStringLiteral("\\1 ") + hidden);

    QString flat;
    flat.reserve(std::min<qsizetype>(s.size(), qsizetype(limit) * 4 + 16));
    bool blank = true; // drops leading blanks
    for (const QChar c : s) {
        const bool space = c.isSpace() || c.category() == QChar::Other_Control;
        if (space) {
            // A run of blanks becomes one space, and blanks at the start add none.
            if (!blank) flat += u' ';
            blank = true;
            continue;
        }
        blank = false;
        flat += c;
        // Copying stops well past `limit` characters; the grapheme count below decides the actual
        // cut.
        if (flat.size() > qsizetype(limit) * 4 + 8) break; // enough to cut from
    }
    flat = flat.trimmed();

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, flat);
    int count = 0;
    qsizetype cut = -1;
    // toNextBoundary returns -1 at the end, which ends the loop. The limit-th boundary found is
    // where the limit-th user-perceived character ends.
    for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary()) {
        if (++count == limit) {
            cut = b;
            break;
        }
    }
    // A text of at most `limit` characters comes back whole, with no "…".
    if (cut < 0 || cut >= flat.size()) return flat;
    return flat.left(cut).trimmed() + QStringLiteral("…");
}

QString formatBytes(qint64 bytes) {
    // Decimal units in the file style: whole bytes and kilobytes, one decimal for megabytes and two
    // above, trailing zeros dropped.
    static const QLocale ru(QLocale::Russian, QLocale::Russia);
    const qint64 a = bytes < 0 ? -bytes : bytes;
    // The sign is kept in the text, but the unit is chosen by magnitude.
    if (a < 1000)
        return ru.toString(bytes) + russianPlural(bytes, QStringLiteral(" байт"),
                                                            QStringLiteral(" байта"),
                                                            QStringLiteral(" байт"));
    static const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ", "ПБ", "ЭБ"};
    double v = double(bytes) / 1000.0;
    int u = 0;
    // u stops at 5, the last entry of units. For example, 999 600 bytes gives v 999.6, so it moves
    // on to 0.9996 МБ and shows "1 МБ", while 999 400 stays "999 КБ".
    while (std::abs(v) >= 999.5 && u < 5) {
        v /= 1000.0;
        ++u;
    }
    const int digits = u == 0 ? 0 : (u == 1 ? 1 : 2);
    QString num = ru.toString(v, 'f', digits);
    // Kilobytes have no decimals, so "100 КБ" keeps its zeros. "1,50" becomes "1,5", and "2,00"
    // becomes "2".
    if (digits > 0) {
        const QChar dec = ru.decimalPoint().at(0);
        while (num.endsWith(u'0'))
            num.chop(1);
        if (num.endsWith(dec)) num.chop(1);
    }
    return num + u' ' + QString::fromUtf8(units[u]);
}
