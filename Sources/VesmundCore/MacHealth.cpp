/*
 * Builds the health report from what system tools print. Each area's builder (battery, disk,
 * memory, security, system) runs its tools through run() and passes the raw text to a matching
 * *From function. That function parses the text into HealthCheck entries, each with a status, a
 * shown value, advice and a score penalty. Most readings that cannot be parsed become info checks
 * with no penalty, or are left out of the report. check() gathers the areas in a fixed order plus
 * the eight heaviest process groups parsed from ps; score() then subtracts the summed penalties
 * from 100, and quit and bundlesOf act on those process entries.
 */
#include "MacHealth.h"

#include "Common.h"
#include "Platform/Plist.h"
#include "Platform/SystemPaths.h"
#include "Platform/ToolTable.h"
#include "Platform/Volumes.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <unistd.h>

namespace {

using Status = HealthCheck::Status;

// Settings links stored as settingsURL; the battery link is shared by all three battery checks,
// and the update link by both the updates and version checks.
const QString kBatterySettings =
    QStringLiteral("x-apple.systempreferences:com.apple.Battery-Settings.extension");
const QString kUpdateSettings =
    QStringLiteral("x-apple.systempreferences:com.apple.Software-Update-Settings.extension");

// Fills only the identity fields and the link; status, value and penalty keep their defaults (ok,
// empty, 0) until verdict sets them.
HealthCheck make(const char* id, const char* group, const char* title, std::optional<QString> url) {
    HealthCheck c;
    c.id = QString::fromUtf8(id);
    c.group = QString::fromUtf8(group);
    c.title = QString::fromUtf8(title);
    c.settingsURL = std::move(url);
    return c;
}

// Sets all four result fields at once, so a check given a verdict never keeps advice or a penalty
// from an earlier call.
void verdict(HealthCheck& c, Status status, int penalty, const QString& value, const QString& advice = {}) {
    c.status = status;
    c.penalty = penalty;
    c.value = value;
    c.advice = advice;
}

// What could not be read is said to be unknown: no verdict, no penalty.
void unknown(HealthCheck& c) {
    // Status info with penalty 0 keeps an unread value out of both problems() and the score.
    verdict(c, Status::info, 0, QStringLiteral("нет данных"));
}

// A decimal integer with an optional sign, the whole text; none otherwise.
std::optional<qint64> integer(const QString& text) {
    // Accepts at most one leading '+': "+5" gives 5, "++5" and "+" give none.
    bool ok = false;
    QString t = text;
    if (t.startsWith(u'+')) t = t.mid(1);
    // Empty text, such as the output of a tool that failed, ends here as none.
    if (t.isEmpty() || t.startsWith(u'+')) return std::nullopt;
    for (qsizetype i = t.startsWith(u'-') ? 1 : 0; i < t.size(); ++i)
        if (!t[i].isDigit() || t[i].unicode() > 127) return std::nullopt;
    // Only ASCII digits after an optional '-' reach the conversion; a lone "-" or a value outside
    // 64 bits makes toLongLong fail, which gives none.
    const qint64 v = t.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

} // namespace

// Maps 0..3 to ok, info, warn and bad in declaration order; any other number gives none instead of
// an out-of-range enum.
std::optional<HealthCheck::Status> HealthCheck::statusFromRawValue(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return Status(raw);
}

// Sums in 64 bits and clamps. If every check took its largest penalty
// (15+5+20+40+25+20+10+5+15+10+5+5 = 175), the score would be 100−175, clamped to 0.
int HealthReport::score() const {
    qint64 sum = 0;
    for (const HealthCheck& c : checks)
        sum += c.penalty;
    return int(std::clamp<qint64>(100 - sum, 0, 100));
}

// Only warn and bad count as problems; info checks, including unknown readings, never appear here.
QList<HealthCheck> HealthReport::problems() const {
    QList<HealthCheck> out;
    for (const HealthCheck& c : checks)
        if (c.status == Status::warn || c.status == Status::bad) out << c;
    return out;
}

namespace MacHealth {

namespace {
// A tool that answers in seconds on any Mac; one past this has hung, and its reading is unknown.
std::atomic<double> toolLimit{20.0};
} // namespace

QString run(const QString& path, const QStringList& arguments) {
    // Reads the limit for each call, so setToolTimeLimit affects later runs only. A tool that
    // fails yields an empty string, which each parser treats as an unread answer.
    return runProcessJoined(path, arguments, toolLimit.load()).value_or(QString());
}

void setToolTimeLimit(double seconds) {
    // Atomic store, so a test may change the limit while another thread is running tools.
    toolLimit = seconds;
}

// MARK: Battery

QList<HealthCheck> batteryFrom(const QString& json) {
    // Any malformed JSON, a missing SPPowerDataType array, or an array element that is not an
    // object gives an empty list, so the report has no battery checks at all.
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject() || doc.object().isEmpty()) return {};
    const QJsonValue power = doc.object().value(QStringLiteral("SPPowerDataType"));
    if (!power.isArray()) return {};
    QList<QJsonObject> kept;
    for (const QJsonValue& e : power.toArray()) {
        if (!e.isObject()) return {};
        const QJsonObject o = e.toObject();
        const QJsonValue health = o.value(QStringLiteral("sppower_battery_health_info"));
        // Only entries carrying a health-info object are kept, and only the first of them is read
        // below.
        if (!o.isEmpty() && health.isObject()) kept << health.toObject();
    }
    if (kept.isEmpty()) return {};
    const QJsonObject info = kept.first();
    // A count or a condition the answer leaves out was not read: unknown, never 0 cycles or "good".
    const QJsonValue cycles = info.value(QStringLiteral("sppower_battery_cycle_count"));
    std::optional<qint64> C;
    if (cycles.isDouble()) {
        const double d = cycles.toDouble();
        // The cycle count must be a finite whole JSON number below 9e15, where doubles still hold
        // every integer exactly; strings and fractions leave C unset.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9.0e15) C = qint64(d);
    }
    const QString h = info.value(QStringLiteral("sppower_battery_health")).toString();
    const QString capacity = info.value(QStringLiteral("sppower_battery_health_maximum_capacity")).toString();
    QString digits;
    for (const QChar ch : capacity)
        if (ch.isDigit()) digits += QString::number(ch.digitValue());
    bool ok = false;
    const qint64 p = digits.toLongLong(&ok);
    const std::optional<qint64> P = ok ? std::optional<qint64>(p) : std::nullopt;

    HealthCheck cap = make("battery.capacity", "Батарея", "Ёмкость батареи", kBatterySettings);
    const QString worn = QStringLiteral("Батарея держит заметно меньше, чем новая. Ниже 80% Apple считает её "
                                        "изношенной и предлагает замену.");
    const QString capValue = P ? QString::number(*P) + QStringLiteral("% от новой") : QString();
    // Bands: 0 or unread → info; 80 and above → ok; 70–79 → warn, penalty 5; below 70 → bad,
    // penalty 15. For example, 76 gives warn and the value "76% от новой".
    if (!P || *P == 0)
        verdict(cap, Status::info, 0, QStringLiteral("нет данных"));
    else if (*P >= 80)
        verdict(cap, Status::ok, 0, capValue);
    else if (*P >= 70)
        verdict(cap, Status::warn, 5, capValue, worn);
    else
        verdict(cap, Status::bad, 15, capValue, worn);

    HealthCheck cyc = make("battery.cycles", "Батарея", "Циклы зарядки", kBatterySettings);
    // Exactly 1000 cycles is still ok; 1001 or more is warn with penalty 5.
    if (!C)
        unknown(cyc);
    else if (*C <= 1000)
        verdict(cyc, Status::ok, 0, QString::number(*C));
    else
        verdict(cyc, Status::warn, 5, QString::number(*C),
                QStringLiteral("Больше 1000 циклов — расчётный ресурс батарей Apple. Готовьтесь к замене."));

    HealthCheck cond = make("battery.condition", "Батарея", "Состояние по оценке macOS", kBatterySettings);
    const QString lower = h.toLower();
    // Compared case-insensitively: "Good" and "Normal" are ok. Any other non-empty condition text
    // is bad with penalty 20, and a missing one is unknown.
    if (h.isEmpty())
        unknown(cond);
    else if (lower == QLatin1String("good") || lower == QLatin1String("normal"))
        verdict(cond, Status::ok, 0, QStringLiteral("В норме"));
    else
        verdict(cond, Status::bad, 20, QStringLiteral("Требуется обслуживание"),
                QStringLiteral("macOS рекомендует обслуживание батареи. Обратитесь в сервис Apple."));
    // Always three checks in this order once a health-info object was found, even when each of
    // them is unknown.
    return {cap, cyc, cond};
}

QList<HealthCheck> battery() {
    // One call to system_profiler gives every battery field; its JSON form is what batteryFrom
    // parses.
    return batteryFrom(run(QStringLiteral("/usr/sbin/system_profiler"),
                           {QStringLiteral("SPPowerDataType"), QStringLiteral("-json")}));
}

// MARK: Disk

std::optional<HealthCheck> smartFrom(const QString& plist) {
    // A plist that does not parse, or an empty one, gives none, and disk() then leaves the
    // S.M.A.R.T. check out of the report.
    const std::optional<QVariantMap> dict = Platform::parsePlist(plist.toUtf8());
    if (!dict || dict->isEmpty()) return std::nullopt;
    const QVariant s = dict->value(QStringLiteral("SMARTStatus"));
    // The status must be a string; any other type gives none rather than a guessed verdict.
    if (s.typeId() != QMetaType::QString) return std::nullopt;
    const QString S = s.toString();
    HealthCheck c = make("disk.smart", "Диск", "Самопроверка диска (S.M.A.R.T.)", std::nullopt);
    // "fail" anywhere in the status, in any case, is bad with penalty 40, the largest single
    // penalty; only exactly "Verified" is ok, and any other text is info without a penalty.
    if (S.toLower().contains(QLatin1String("fail")))
        verdict(c, Status::bad, 40, QStringLiteral("Сбой"),
                QStringLiteral("Диск сообщает о сбое. Срочно сделайте резервную копию через Time Machine и "
                               "обратитесь в сервис."));
    else if (S == QLatin1String("Verified"))
        verdict(c, Status::ok, 0, QStringLiteral("Пройдена"));
    else
        verdict(c, Status::info, 0, QStringLiteral("Не поддерживается"));
    return c;
}

std::optional<HealthCheck> freeSpaceFrom(std::optional<qint64> total, std::optional<qint64> available) {
    // With no total, or a total below 1 byte, the share cannot be computed and the check is
    // omitted.
    if (!total || *total < 1) return std::nullopt;
    // An unread available size counts as 0 bytes, which lands in the bad band below.
    const qint64 A = available.value_or(0);
    const double R = double(A) / double(*total);
    // The shown percentage is truncated, not rounded: 9.9% free shows as 9%.
    const qint64 Q = qint64(std::trunc(R * 100));
    HealthCheck c = make("disk.free", "Диск", "Свободное место",
                         QStringLiteral("x-apple.systempreferences:com.apple.settings.Storage"));
    const QString value = formatBytes(A) + QStringLiteral(" (") + QString::number(Q) + QStringLiteral("%)");
    const QString advice = QStringLiteral("Когда свободно меньше 10%, macOS замедляется и не может поставить "
                                          "обновления. Запустите «Умную проверку».");
    // Bands on the unrounded ratio: below 5% → bad, penalty 25; 5% up to 10% → warn, penalty 15;
    // otherwise ok. For example, 40 GB free of 500 GB gives 0.08, which is warn.
    if (R < 0.05)
        verdict(c, Status::bad, 25, value, advice);
    else if (R < 0.1)
        verdict(c, Status::warn, 15, value, advice);
    else
        verdict(c, Status::ok, 0, value);
    return c;
}

QList<HealthCheck> disk() {
    QList<HealthCheck> out;
    // The disk status comes from the root volume, while the free space below is measured on the
    // volume holding the home folder.
    if (auto smart = smartFrom(run(QStringLiteral("/usr/sbin/diskutil"),
                                   {QStringLiteral("info"), QStringLiteral("-plist"), QStringLiteral("/")})))
        out << *smart;
    const std::optional<Platform::Capacity> cap = Platform::capacity(Platform::homePath());
    if (cap)
        if (auto free = freeSpaceFrom(cap->total, cap->available)) out << *free;
    return out;
}

// MARK: Memory

HealthCheck memoryFrom(const QString& answer) {
    HealthCheck c = make("memory.pressure", "Память", "Нагрузка на память", std::nullopt);
    // Trimmed first so the trailing newline of sysctl does not defeat the parse.
    const std::optional<qint64> L = integer(answer.trimmed());
    const QString advice =
        QStringLiteral("Памяти не хватает: Mac сжимает её и пишет на диск, всё работает "
                       "медленнее. Закройте тяжёлые программы и вкладки браузера (список ниже).");
    // Level 2 is warn with penalty 10 and any level above 3 is bad with penalty 20. Every other
    // integer read, such as 1, is reported as normal.
    if (L && *L == 2)
        verdict(c, Status::warn, 10, QStringLiteral("Повышенная"), advice);
    else if (L && *L > 3)
        verdict(c, Status::bad, 20, QStringLiteral("Критическая"), advice);
    else if (L)
        verdict(c, Status::ok, 0, QStringLiteral("Нормальная"));
    else
        unknown(c); // no level read: not said to be normal
    return c;
}

QList<HealthCheck> memory() {
    // -n prints the value alone, with no name before it, which is what memoryFrom expects.
    return {memoryFrom(run(QStringLiteral("/usr/sbin/sysctl"),
                           {QStringLiteral("-n"), QStringLiteral("kern.memorystatus_vm_pressure_level")}))};
}

// MARK: Security

namespace {

// A security tool's answer: on, off, or neither (the tool could not run or could not tell).
enum class Reading { on, off, unknown };

// The on markers are tried before the off markers, so an answer holding both reads as on. An empty
// answer matches nothing and reads as unknown.
Reading reading(const QString& answer, const QStringList& on, const QStringList& off) {
    for (const QString& m : on)
        if (answer.contains(m)) return Reading::on;
    for (const QString& m : off)
        if (answer.contains(m)) return Reading::off;
    return Reading::unknown;
}

} // namespace

QList<HealthCheck> securityFrom(const QString& fileVault, const QString& firewall, const QString& sip,
                                const QString& gatekeeper) {
    HealthCheck fv =
        make("sec.filevault", "Защита", "Шифрование диска (FileVault)",
             QStringLiteral("x-apple.systempreferences:com.apple.preference.security?FileVault"));
    // FileVault off is warn with penalty 10; an answer that matches neither phrase is unknown.
    switch (reading(fileVault, {QStringLiteral("FileVault is On")}, {QStringLiteral("FileVault is Off")})) {
    case Reading::on:
        verdict(fv, Status::ok, 0, QStringLiteral("Включено"));
        break;
    case Reading::off:
        verdict(fv, Status::warn, 10, QStringLiteral("Выключено"),
                QStringLiteral(
                    "Без FileVault любой, кто возьмёт Mac, прочитает ваши файлы. Включите в настройках "
                    "«Конфиденциальность и безопасность»."));
        break;
    case Reading::unknown:
        unknown(fv);
    }
    HealthCheck fw =
        make("sec.firewall", "Защита", "Брандмауэр",
             QStringLiteral("x-apple.systempreferences:com.apple.Network-Settings.extension?Firewall"));
    // Any of the three markers counts as on: the word "enabled" or a State of 1 or 2. A State of 0
    // or the word "disabled" counts as off, which is warn with penalty 5.
    switch (reading(firewall, {QStringLiteral("enabled"), QStringLiteral("State = 1"), QStringLiteral("State = 2")},
                    {QStringLiteral("disabled"), QStringLiteral("State = 0")})) {
    case Reading::on:
        verdict(fw, Status::ok, 0, QStringLiteral("Включён"));
        break;
    case Reading::off:
        verdict(fw, Status::warn, 5, QStringLiteral("Выключен"),
                QStringLiteral(
                    "Брандмауэр не пускает к Mac непрошеные подключения из сети. Особенно важен в кафе "
                    "и гостиницах."));
        break;
    case Reading::unknown:
        unknown(fw);
    }
    HealthCheck s = make("sec.sip", "Защита", "Защита целостности системы (SIP)", std::nullopt);
    // SIP off is the only bad verdict in this group besides Gatekeeper, with penalty 15.
    switch (reading(sip, {QStringLiteral("enabled")}, {QStringLiteral("disabled")})) {
    case Reading::on:
        verdict(s, Status::ok, 0, QStringLiteral("Включена"));
        break;
    case Reading::off:
        verdict(s, Status::bad, 15, QStringLiteral("Выключена"),
                QStringLiteral(
                    "SIP не даёт вирусам и сбойным программам менять системные файлы. Включается только "
                    "из режима восстановления: команда csrutil enable."));
        break;
    case Reading::unknown:
        unknown(s);
    }
    HealthCheck gk = make("sec.gatekeeper", "Защита", "Проверка программ (Gatekeeper)",
                          QStringLiteral("x-apple.systempreferences:com.apple.preference.security"));
    // Gatekeeper's markers include the word "assessments", so its answer's other text cannot match
    // either one; off is bad with penalty 10.
    switch (reading(gatekeeper, {QStringLiteral("assessments enabled")}, {QStringLiteral("assessments disabled")})) {
    case Reading::on:
        verdict(gk, Status::ok, 0, QStringLiteral("Включена"));
        break;
    case Reading::off:
        verdict(gk, Status::bad, 10, QStringLiteral("Выключена"),
                QStringLiteral("Gatekeeper не даёт запускать программы без подписи разработчика. Включите: "
                               "sudo spctl --master-enable."));
        break;
    case Reading::unknown:
        unknown(gk);
    }
    return {fv, fw, s, gk};
}

QList<HealthCheck> security() {
    // The four tools run one after another, each bounded by the tool time limit, so a hung tool
    // delays the whole security section.
    const QString fv = run(QStringLiteral("/usr/bin/fdesetup"), {QStringLiteral("status")});
    const QString fw = run(QStringLiteral("/usr/libexec/ApplicationFirewall/socketfilterfw"),
                           {QStringLiteral("--getglobalstate")});
    const QString sip = run(QStringLiteral("/usr/bin/csrutil"), {QStringLiteral("status")});
    const QString gk = run(QStringLiteral("/usr/sbin/spctl"), {QStringLiteral("--status")});
    return securityFrom(fv, fw, sip, gk);
}

// MARK: System

QList<HealthCheck> systemFrom(const std::optional<OsVersion>& version, const QString& updates,
                             std::optional<qint64> uptime) {
    HealthCheck up = make("sys.updates", "Система", "Автообновление macOS", kUpdateSettings);
    // Only a trimmed "1" is on. An empty answer from a failed defaults read, or any other value,
    // counts as off and is warn with penalty 5.
    if (updates.trimmed() == QLatin1String("1"))
        verdict(up, Status::ok, 0, QStringLiteral("Включено"));
    else
        verdict(
            up, Status::warn, 5, QStringLiteral("Выключено"),
            QStringLiteral("Обновления закрывают дыры в безопасности. Включите автоматическую установку."));
    // The system's own name and version, never one it does not have.
    HealthCheck ver = make("sys.version", "Система", "Версия macOS", kUpdateSettings);
    if (version) {
        // Major and minor are always shown, and the patch only when it is 1 or more: {12, 8, 0,
        // "Debian GNU/Linux"} gives "Debian GNU/Linux 12.8".
        QString v = QString::number(version->major) + u'.' + QString::number(version->minor);
        if (version->patch >= 1) v += u'.' + QString::number(version->patch);
        if (!version->name.isEmpty()) v = version->name + u' ' + v;
        verdict(ver, Status::info, 0, v);
    } else {
        unknown(ver);
    }
    HealthCheck time = make("sys.uptime", "Система", "Без перезагрузки", std::nullopt);
    // Whole days, rounded down: 100000 seconds gives 1. value_or(0) only keeps the division
    // defined, because the unread case is tested first.
    const qint64 D = uptime.value_or(0) / 86400;
    // Under a day shows as "меньше суток"; 1 to 14 days is ok; 15 days or more is warn with
    // penalty 5.
    if (!uptime)
        unknown(time);
    else if (D == 0)
        verdict(time, Status::ok, 0, QStringLiteral("меньше суток"));
    else if (D <= 14)
        verdict(time, Status::ok, 0, QString::number(D) + QStringLiteral(" дн."));
    else
        verdict(
            time, Status::warn, 5, QString::number(D) + QStringLiteral(" дн."),
            QStringLiteral("Mac давно не перезагружали. Перезагрузка освобождает память и ставит отложенные "
                           "обновления."));
    return {up, ver, time};
}

namespace {

// A value of os-release: the text after "KEY=", unquoted.
QString osReleaseValue(const QByteArray& line, qsizetype at) {
    // `at` is the length of the "KEY=" prefix; the value is trimmed before its quotes are checked.
    QString v = QString::fromUtf8(line.mid(at)).trimmed();
    // Quotes are removed only when the same quote mark opens and closes the value; a value such as
    // "abc' stays as written.
    if (v.size() >= 2 && (v.startsWith(u'"') || v.startsWith(u'\'')) && v.endsWith(v[0])) {
        const QChar quote = v[0];
        v = v.mid(1, v.size() - 2);
        if (quote == u'"') {
            QString out;
            for (qsizetype i = 0; i < v.size(); ++i) {
                // Inside double quotes a backslash keeps the next character literally, so "a\"b"
                // gives a"b. A trailing lone backslash is kept, and single-quoted values are taken
                // as they stand.
                if (v[i] == u'\\' && i + 1 < v.size()) ++i;
                out += v[i];
            }
            v = out;
        }
    }
    return v;
}

} // namespace

std::optional<OsVersion> osVersion(const QString& etcRoot) {
    // os-release lives in /etc, else in /usr/lib; a system without it says nothing of itself.
    QFile f(etcRoot + QStringLiteral("/os-release"));
    // Falls back to usr/lib/os-release beside the etc folder: an etcRoot of /tmp/root/etc looks in
    // /tmp/root/usr/lib/os-release.
    if (!f.exists()) f.setFileName(QFileInfo(etcRoot).path() + QStringLiteral("/usr/lib/os-release"));
    QString id, name;
    if (f.open(QIODevice::ReadOnly)) {
        // Only the first 64 KiB are read. A key that appears twice keeps its last value, and
        // PRETTY_NAME does not match the NAME= prefix.
        for (const QByteArray& line : f.read(65536).split('\n')) {
            if (line.startsWith("VERSION_ID=")) id = osReleaseValue(line, 11);
            if (line.startsWith("NAME=")) name = osReleaseValue(line, 5);
        }
    }
    // Debian names its point releases only here ("12.8").
    QFile debian(etcRoot + QStringLiteral("/debian_version"));
    // Only a debian_version that extends the os-release version replaces it: VERSION_ID "12" with
    // "12.8" gives 12.8, while an unrelated text is ignored.
    if (!id.isEmpty() && debian.open(QIODevice::ReadOnly)) {
        const QString point = QString::fromUtf8(debian.read(64)).trimmed();
        if (point.startsWith(id + u'.')) id = point;
    }
    // An empty or non-numeric version ("rolling") fails on its first part and gives none. A bad
    // later part stops the loop and keeps the parts before it, so "24.04" gives 24.4.0.
    const QStringList parts = id.split(u'.');
    OsVersion v;
    int* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        bool ok = false;
        const int n = parts[i].toInt(&ok);
        if (!ok || n < 0) {
            if (i == 0) return std::nullopt;
            break;
        }
        *fields[i] = n;
    }
    // The name os-release gives when it names none.
    v.name = name.isEmpty() ? QStringLiteral("Linux") : name;
    return v;
}

std::optional<qint64> uptimeSeconds(const QString& procRoot) {
    QFile f(procRoot + QStringLiteral("/uptime"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    bool ok = false;
    // /proc/uptime holds two numbers separated by a space; only the first, seconds since start, is
    // used, with its fraction dropped: "12345.67 54321.00" gives 12345.
    const double s = QString::fromLatin1(f.read(64)).section(u' ', 0, 0).toDouble(&ok);
    // A count past what 64 bits of seconds hold is no uptime; converting it would make one up.
    if (!ok || !std::isfinite(s) || s < 0 || s >= 9.2e18) return std::nullopt;
    return qint64(s);
}

QList<HealthCheck> system() {
    const std::optional<OsVersion> version = osVersion();
    const QString updates =
        run(QStringLiteral("/usr/bin/defaults"),
            {QStringLiteral("read"), QStringLiteral("/Library/Preferences/com.apple.SoftwareUpdate"),
             QStringLiteral("AutomaticallyInstallMacOSUpdates")});
    // The version is read from files, the update setting through the tool runner and the uptime
    // from /proc, and then all three go to systemFrom.
    return systemFrom(version, updates, uptimeSeconds());
}

// MARK: Heavy processes

QList<HeavyProcess> heavyFrom(const QString& psOutput, const QString& userName,
                              const QList<Platform::RunningApp>& apps, int limit) {
    struct Line {
        qint32 pid;
        double cpu;
        qint64 mem;
        bool mine;
        QString path;
        std::optional<QString> app;
    };
    // The workspace's running applications: one per bundle, its first process in the bundle's own
    // executable folder.
    QHash<QString, qint32> appPids;
    // Which bundle each running application's process is in, known from the process itself: ps prints
    // a line break in a name as a space, and the name read back from it is then no bundle that runs.
    QHash<qint32, QString> bundleOfPid;
    // Every pid of a running application maps to its bundle; this map overrides bundle names
    // guessed from ps text below.
    for (const Platform::RunningApp& a : apps)
        if (!a.bundlePath.isEmpty()) bundleOfPid.insert(qint32(a.pid), a.bundlePath);
    // Only the first application per bundle whose executable lies in Contents/MacOS is kept. Only
    // bundles found here later get an appPath, and quit requires one.
    for (const Platform::RunningApp& a : apps) {
        if (a.bundlePath.isEmpty() || appPids.contains(a.bundlePath)) continue;
        if (!a.executable.startsWith(a.bundlePath + QStringLiteral("/Contents/MacOS/"))) continue;
        appPids.insert(a.bundlePath, qint32(a.pid));
    }
    QList<QString> order;
    QHash<QString, QList<Line>> groups;
    for (const QString& raw : psOutput.split(u'\n', Qt::SkipEmptyParts)) {
        QStringList pieces;
        qsizetype i = 0;
        const qsizetype n = raw.size();
        // Takes the first four space-separated fields: pid, cpu, resident size in KiB, and user.
        // Everything after the single space that follows the user is the command, which may itself
        // contain spaces.
        while (pieces.size() < 4) {
            while (i < n && raw[i] == u' ')
                ++i;
            if (i >= n) break;
            const qsizetype start = i;
            while (i < n && raw[i] != u' ')
                ++i;
            pieces << raw.mid(start, i - start);
        }
        // A line that ends at or before its fourth field has no command and is dropped.
        if (pieces.size() < 4 || i >= n) continue;
        const QString rest = raw.mid(i + 1);
        if (rest.isEmpty()) continue;
        bool okPid = false, okCpu = false, okRss = false;
        const qint32 pid = pieces[0].toInt(&okPid);
        const double cpu = pieces[1].toDouble(&okCpu);
        const qint64 rss = pieces[2].toLongLong(&okRss);
        // Sums and sorting need finite figures; a size beyond any machine's memory is no reading.
        if (!okPid || !okCpu || !okRss || !std::isfinite(cpu) || std::abs(cpu) > 1e9 ||
            std::abs(rss) > std::numeric_limits<qint64>::max() / 1024 / 65536)
            continue;
        // Resident size converts from KiB to bytes. The bound checked above keeps this product,
        // and the sum of up to 65536 lines in one group, within 64 bits.
        Line l{pid, cpu, rss * 1024, pieces[3] == userName, rest, std::nullopt};
        // The first ".app/" decides the bundle, so a helper app nested inside another bundle is
        // grouped under the outer one unless its pid is known to the workspace.
        const qsizetype at = rest.indexOf(QLatin1String(".app/"));
        if (at >= 0) l.app = bundleOfPid.value(pid, rest.left(at) + QStringLiteral(".app"));
        const QString key = l.app ? *l.app : QStringLiteral("pid:") + QString::number(pid);
        auto it = groups.find(key);
        if (it == groups.end()) {
            // `order` records each group's first appearance in ps, so the stable sort below breaks
            // exact ties in ps order.
            order << key;
            it = groups.insert(key, {});
        }
        it->append(l);
    }
    QList<HeavyProcess> out;
    for (const QString& key : order) {
        const QList<Line>& lines = groups[key];
        HeavyProcess h;
        for (const Line& l : lines) {
            h.cpu += l.cpu;
            h.memory += l.mem;
        }
        const Line& first = lines.first();
        if (first.app) {
            // The display name is the bundle's last path part without ".app", with a count when
            // several processes share it: three Safari processes give "Safari (3)".
            QString name = first.app->section(u'/', -1);
            name.chop(4);
            if (lines.size() > 1) name += QStringLiteral(" (") + QString::number(lines.size()) + u')';
            h.name = name;
            const auto pid = appPids.find(*first.app);
            // The workspace application's pid is preferred over the first ps line, so quit later
            // checks the application's own process.
            h.pid = pid != appPids.end() ? pid.value() : first.pid;
            // A group counts as the user's only when every one of its processes runs as this user.
            h.ownedByUser = std::all_of(lines.begin(), lines.end(), [](const Line& l) { return l.mine; });
            // appPath is set only for bundles the workspace lists, so guessed bundles can be shown
            // but never quit.
            if (pid != appPids.end()) h.appPath = *first.app;
        } else {
            // A path is named by its last part; a bare name ("[kworker/0:1]") is whole already.
            const bool isPath = QStringView(first.path).trimmed().startsWith(u'/');
            h.name = isPath ? first.path.section(u'/', -1) : first.path;
            h.pid = first.pid;
            h.ownedByUser = first.mine;
        }
        out << h;
    }
    // Heaviest CPU first, then larger memory; stable, so equal entries keep their ps order.
    std::stable_sort(out.begin(), out.end(), [](const HeavyProcess& a, const HeavyProcess& b) {
        if (a.cpu != b.cpu) return a.cpu > b.cpu;
        return a.memory > b.memory;
    });
    // A negative limit keeps every entry.
    if (limit >= 0 && out.size() > limit) out = out.mid(0, limit);
    return out;
}

QList<HeavyProcess> heavyProcesses(int limit) {
    // ps shows a user the system has no name for by number; so is this one then.
    QString user = QString::number(::getuid());
    // When the system has a name for this uid, that name replaces the number, matching the user
    // column ps prints.
    if (const passwd* pw = ::getpwuid(::getuid())) user = QString::fromUtf8(pw->pw_name);
    // The trailing "=" on each column suppresses the header, and comm is last so that its spaces
    // reach the command text intact.
    const QString ps = run(QStringLiteral("/bin/ps"),
                           {QStringLiteral("-Ao"), QStringLiteral("pid=,pcpu=,rss=,user=,comm=")});
    return heavyFrom(ps, user, Platform::runningApplications(), limit);
}

// Areas are appended in a fixed order, battery first and system last; that order is the order
// problems() reports.
HealthReport check() {
    HealthReport r;
    r.checks << battery() << disk() << memory() << security() << system();
    r.heavy = heavyProcesses(8);
    return r;
}

bool quit(const HeavyProcess& entry) {
    // Only the user's own groups with a known application bundle can be quit; any other entry
    // returns false without asking.
    if (!entry.ownedByUser || !entry.appPath) return false;
    bool stillThere = false;
    for (const Platform::RunningApp& app : Platform::runningApplications())
        if (app.pid == entry.pid && app.bundlePath == *entry.appPath) stillThere = true;
    if (!stillThere) return false;
    // Returns true once the request is sent; whether the application actually quits is not
    // checked.
    Platform::terminateApplication(*entry.appPath);
    return true;
}

QStringList bundlesOf(const QList<HeavyProcess>& heavy) {
    const QList<Platform::RunningApp> running =
        heavy.isEmpty() ? QList<Platform::RunningApp>() : Platform::runningApplications();
    QStringList bundles;
    for (const HeavyProcess& h : heavy) {
        QString bundle = h.appPath.value_or(QString());
        // For entries without appPath, the bundle of a running application with the same pid is
        // used; if several match, the last one wins.
        if (bundle.isEmpty())
            for (const Platform::RunningApp& a : running)
                if (a.pid == h.pid) bundle = a.bundlePath;
        // One entry per input, in input order; an empty string marks a process outside any
        // application.
        bundles << bundle;
    }
    return bundles;
}

} // namespace MacHealth
