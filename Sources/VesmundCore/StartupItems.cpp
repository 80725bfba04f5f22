#include "StartupItems.h"

#include "Common.h"
#include "Platform/Plist.h"
#include "Platform/SystemPaths.h"

#include <QCollator>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double kLimit = 60;
// launchd's job files are a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxPlistSize = 1 << 20;

const QString launchctl = QStringLiteral("/bin/launchctl");

QString domain() {
    return QStringLiteral("gui/") + QString::number(::getuid());
}

QString folderOf(StartupItem::Scope scope, const QString& home) {
    switch (scope) {
    case StartupItem::Scope::user:
        return home + QStringLiteral("/Library/LaunchAgents");
    case StartupItem::Scope::system:
        return Platform::mapped(QStringLiteral("/Library/LaunchAgents"));
    case StartupItem::Scope::daemon:
        return Platform::mapped(QStringLiteral("/Library/LaunchDaemons"));
    }
    return {};
}

std::optional<QString> ownerOf(const QString& program) {
    const qsizetype at = program.indexOf(QLatin1String(".app/"));
    if (at < 0) return std::nullopt;
    return program.left(at).section(u'/', -1);
}

// What a failed "disable" or "enable" tells the user. launchctl answers in English, so its own words
// are not shown; a tool that could not start keeps the runner's text.
QString switchFailure(const ProcessResult& r, bool enabling) {
    if (r.status == -1) return r.error;
    const QString what = enabling ? QStringLiteral("Задачу не удалось включить: ")
                                  : QStringLiteral("Задачу не удалось отключить: ");
    if (!StartupItems::overrides())
        return what + QStringLiteral("launchd не может прочитать, какие задачи отключены.");
    return what + QStringLiteral("launchctl завершился с кодом ") + QString::number(r.status) + u'.';
}

} // namespace

QString StartupItem::rawValue(Scope scope) {
    switch (scope) {
    case Scope::user:
        return QStringLiteral("Только для вас");
    case Scope::system:
        return QStringLiteral("Для всех пользователей");
    case Scope::daemon:
        return QStringLiteral("Системная служба");
    }
    return {};
}

std::optional<StartupItem::Scope> StartupItem::scopeFromRawValue(const QString& raw) {
    for (Scope s : {Scope::user, Scope::system, Scope::daemon})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

namespace StartupItems {

bool isPlainLabel(const QString& label) {
    if (label.isEmpty() || label.startsWith(u'-')) return false;
    for (const char32_t c : label.toUcs4()) {
        if (c == U'/' || c == U'"' || c == U'\uFFFD' || !QChar::isPrint(c)) return false;
        const QChar::Category k = QChar::category(c);
        if (k == QChar::Separator_Line || k == QChar::Separator_Paragraph) return false;
    }
    return true;
}

QString visibleLabel(const QString& label) {
    QString out;
    for (const char32_t c : label.toUcs4()) {
        if (QChar::isPrint(c) && QChar::category(c) != QChar::Separator_Line &&
            QChar::category(c) != QChar::Separator_Paragraph) {
            out += QString::fromUcs4(&c, 1);
            continue;
        }
        switch (c) {
        case U'\n':
            out += QStringLiteral("\\n");
            break;
        case U'\t':
            out += QStringLiteral("\\t");
            break;
        case U'\r':
            out += QStringLiteral("\\r");
            break;
        case U'\0':
            out += QStringLiteral("\\0");
            break;
        default:
            out += QStringLiteral("\\u{") + QString::number(uint(c), 16).toUpper() + u'}';
        }
    }
    return out;
}

Overrides parseOverrides(const QString& output) {
    Overrides o;
    // One line per label: <TAB>"label" => disabled or => enabled (older systems: => true, => false).
    // The answer is only what follows the label's closing quote, so a label holding "=> disabled" says
    // nothing by itself.
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype open = line.indexOf(u'"');
        const qsizetype close = line.lastIndexOf(u'"');
        if (open < 0 || close <= open + 1) continue;
        const QStringView answer = QStringView(line).mid(close + 1).trimmed();
        const QString label = line.mid(open + 1, close - open - 1);
        if (answer == u"=> disabled" || answer == u"=> true")
            o.off.insert(label);
        else if (answer == u"=> enabled" || answer == u"=> false")
            o.on.insert(label);
    }
    return o;
}

QSet<QString> parseDisabled(const QString& output) {
    return parseOverrides(output).off;
}

std::optional<Overrides> overrides() {
    const ProcessResult r = runProcess(launchctl, {QStringLiteral("print-disabled"), domain()}, kLimit);
    if (r.status == -1) return Overrides{};
    // A failed answer lists nothing: read as "no switches", every job switched off would show as on.
    if (r.status != 0) return std::nullopt;
    return parseOverrides(r.output);
}

QSet<QString> disabledLabels() {
    return overrides().value_or(Overrides{}).off;
}

QString unknownStateText() {
    return QStringLiteral("Не удалось узнать у launchd, какие задачи отключены, поэтому не видно, включены ли "
                          "они. Переключатели недоступны.");
}

QList<StartupItem> list(const QString& home, ScanProgress* unreadable) {
    const std::optional<Overrides> told = overrides();
    const Overrides switched = told.value_or(Overrides{});
    QList<StartupItem> items;
    for (StartupItem::Scope scope :
         {StartupItem::Scope::user, StartupItem::Scope::system, StartupItem::Scope::daemon}) {
        const QString folder = folderOf(scope, home);
        // Read on the bytes of each name, so a job file whose name is not valid UTF-8 is listed too
        // (shown with the replacement mark); names that show alike are left out, as no text could
        // tell which file a switch would act on.
        const std::optional<QList<TextEntry>> entries = distinctEntries(folder, unreadable);
        if (!entries) continue;
        for (const TextEntry& entry : *entries) {
            const QString& name = entry.name;
            if (!name.endsWith(QLatin1String(".plist"))) continue;
            struct stat st;
            if (::stat(entry.path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxPlistSize)
                continue;
            const std::optional<QVariantMap> dict = Platform::readPlist(entry.path);
            if (!dict) continue;
            StartupItem item;
            item.plist = folder + u'/' + name;
            item.scope = scope;
            const QVariant label = dict->value(QStringLiteral("Label"));
            item.label =
                label.typeId() == QMetaType::QString ? label.toString() : name.left(name.lastIndexOf(u'.'));
            const QVariant program = dict->value(QStringLiteral("Program"));
            const QVariant arguments = dict->value(QStringLiteral("ProgramArguments"));
            if (program.typeId() == QMetaType::QString) {
                item.program = program.toString();
            } else if (arguments.typeId() == QMetaType::QVariantList) {
                const QVariantList list = arguments.toList();
                const bool allTexts = std::all_of(list.begin(), list.end(), [](const QVariant& v) {
                    return v.typeId() == QMetaType::QString;
                });
                if (allTexts && !list.isEmpty()) item.program = list.first().toString();
            }
            const QVariant disabled = dict->value(QStringLiteral("Disabled"));
            // launchd's own switch wins over the file's, either way.
            item.isDisabled = switched.off.contains(item.label) ||
                              (!switched.on.contains(item.label) && disabled.typeId() == QMetaType::Bool &&
                               disabled.toBool());
            item.stateKnown = told.has_value();
            item.ownerApp = ownerOf(item.program);
            items << item;
        }
    }
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto key = [](const StartupItem& i) { return i.ownerApp.value_or(i.label); };
    std::stable_sort(items.begin(), items.end(), [&](const StartupItem& a, const StartupItem& b) {
        return collator.compare(key(a), key(b)) < 0;
    });
    return items;
}

std::optional<QString> setEnabled(const StartupItem& item, bool enabled) {
    if (item.scope != StartupItem::Scope::user)
        return QStringLiteral("Эту задачу можно отключить только с паролем администратора.");
    // "bootstrap" is handed the job file's path as text: one that names nothing or a look-alike would
    // load another file or none. Switching off is refused too, so it can always be undone.
    if (isUndecodablePath(item.plist))
        return item.plist.section(u'/', -1) + QStringLiteral(": ") + undecodableNameText();
    if (!isPlainLabel(item.label))
        return QStringLiteral("У этой задачи недопустимое имя «") + visibleLabel(item.label) +
               QStringLiteral("», Kalvoro её не переключает.");
    const QString target = domain() + u'/' + item.label;
    if (!enabled) {
        runProcess(launchctl, {QStringLiteral("bootout"), target}, kLimit);
        const ProcessResult r = runProcess(launchctl, {QStringLiteral("disable"), target}, kLimit);
        if (r.status != 0) return switchFailure(r, false);
        return std::nullopt;
    }
    // Switching on is what "enable" records; "bootstrap" only loads the job now and fails harmlessly
    // when launchd already holds it.
    const ProcessResult r = runProcess(launchctl, {QStringLiteral("enable"), target}, kLimit);
    if (r.status != 0) return switchFailure(r, true);
    runProcess(launchctl, {QStringLiteral("bootstrap"), domain(), item.plist}, kLimit);
    return std::nullopt;
}

} // namespace StartupItems
