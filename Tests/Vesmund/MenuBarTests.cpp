/*
 * Tests the menu bar panel against a SystemMonitor that reads recorded files instead of the live
 * machine. Recorded builds a fake proc and sys tree under the fixture base, with a fixed uptime, a
 * settable clock and no network interfaces, and hands the resulting monitor to a MonitorModel. The
 * panel or the test starts sampling, and each tick refreshes the gauges and labels, which the
 * tests then find by title or text. The cases cover uptime wording, normal readings, unreadable
 * sources, battery colour and title, and repeated starts.
 */
#include "Fixture.h"
#include "MenuBar.h"
#include "Shots.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A monitor reading recorded files: processor ticks the test rewrites, a battery the test chooses.
struct Recorded {
    // Declared first because members are initialised in declaration order, and proc and sys need
    // fx.base() to exist.
    Fixture fx;
    QString proc = Fixture::mkdirs(fx.base() + QLatin1String("/proc"));
    QString sys = Fixture::mkdirs(fx.base() + QLatin1String("/sys"));
    // Returned by the monitor's now source, whose lambda captures this, so a Recorded must outlive
    // every monitor it builds.
    double clock = 0;

    // An all-zero first cpu line gives the first sample no load. Memory is 2000000 of 8000000 kB
    // available, which the readings test expects as 0.75, i.e. (8000000 − 2000000) / 8000000 used.
    Recorded() {
        stat("cpu0 0 0 0 0\n");
        Fixture::writeFile(proc + QLatin1String("/meminfo"),
                           QByteArray("MemTotal: 8000000 kB\nMemAvailable: 2000000 kB\n"));
    }
    void stat(const QByteArray& text) { Fixture::writeFile(proc + QLatin1String("/stat"), text); }
    // Values are written raw, trailing newline included, just as the kernel files hold them.
    void battery(const QByteArray& percent, const QByteArray& status) {
        const QString dir = sys + QLatin1String("/class/power_supply/BAT0/");
        Fixture::writeFile(dir + QLatin1String("type"), QByteArray("Battery\n"));
        Fixture::writeFile(dir + QLatin1String("capacity"), percent);
        Fixture::writeFile(dir + QLatin1String("status"), status);
    }
    SystemMonitor monitor() {
        SystemMonitor::Sources s;
        s.procRoot = proc;
        s.sysRoot = sys;
        s.home = fx.home();
        // An empty list, not an unset optional: the network counts as read, so it shows "0 байт/с"
        // rather than unknown.
        s.interfaces = [] { return std::vector<SystemMonitor::Interface>{}; };
        s.now = [this] { return clock; };
        // 3725 s is 1 h with 125 s left, hence "работает 1 ч 2 мин".
        s.uptime = [] { return 3725.0; };
        return SystemMonitor(s);
    }
};

// Only gauges visible relative to the panel count, so a battery gauge hidden for want of a battery
// is left out.
QStringList gaugeTitles(MenuBarPanel& panel) {
    QStringList out;
    for (Gauge2* g : panel.findChildren<Gauge2*>())
        if (g->isVisibleTo(&panel)) out << g->title();
    return out;
}

// Matches by prefix so "Батарея" also finds "Батарея, заряжается"; returns null when no title
// matches.
Gauge2* gauge(MenuBarPanel& panel, const QString& titlePrefix) {
    for (Gauge2* g : panel.findChildren<Gauge2*>())
        if (g->title().startsWith(titlePrefix)) return g;
    return nullptr;
}

TEST(MenuBarPanel, UptimeTexts) {
    // 86399.9 s still shows 23 ч 59 мин, so parts are truncated, not rounded; a negative uptime
    // reads as zero.
    const std::vector<std::pair<double, QString>> cases = {
        {0, "0 ч 0 мин"},     {3725, "1 ч 2 мин"},  {86399.9, "23 ч 59 мин"},
        {86400, "1 дн. 0 ч"}, {90000, "1 дн. 1 ч"}, {-5, "0 ч 0 мин"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(MenuBarPanel::uptime(seconds), text) << seconds;
}

TEST(MenuBarPanel, ReadingsFromTheMonitorWithoutABattery) {
    Recorded r;
    MonitorModel model(r.monitor());
    MenuBarPanel panel(&model, nullptr);
    panel.show();
    ASSERT_TRUE(model.isStarted()) << "showing the panel starts sampling";
    EXPECT_EQ(gaugeTitles(panel), (QStringList{"Процессор", "Память", "Диск"}));
    EXPECT_EQ(gauge(panel, "Процессор")->caption(), QStringLiteral("0%")) << "the first sample has no load";
    EXPECT_DOUBLE_EQ(gauge(panel, "Память")->value(), 0.75);
    // A load of 0.999 shows as 99 percent.
    r.stat("cpu0 999 0 0 1\n");
    // Against the all-zero first sample, 999 of 1000 ticks are busy (the fourth field is idle).
    model.tick();
    EXPECT_EQ(gauge(panel, "Процессор")->caption(), QStringLiteral("99%"));
    const QStringList texts = [&] {
        QStringList t;
        for (QLabel* l : panel.findChildren<QLabel*>())
            t << l->text();
        return t;
    }();
    EXPECT_TRUE(texts.contains(QStringLiteral("работает 1 ч 2 мин")));
    EXPECT_TRUE(texts.contains(QStringLiteral("0 байт/с")));
    saveShot(panel, QStringLiteral("tray-panel-readings"));
}

// Readings the machine would not give show as unknown, never as a measured 0 ("свободно 0 байт"
// would tell of a full disk).
TEST(MenuBarPanel, ReadingsThatCouldNotBeTakenShowAsUnknown) {
    Fixture fx;
    SystemMonitor::Sources s;
    // Paths that do not exist, plus an unset interfaces optional, make every source unreadable.
    s.procRoot = fx.base() + QLatin1String("/no proc");
    s.sysRoot = fx.base() + QLatin1String("/no sys");
    s.home = fx.base() + QLatin1String("/no home");
    s.interfaces = [] { return std::optional<std::vector<SystemMonitor::Interface>>(); };
    s.now = [] { return 0.0; };
    s.uptime = [] { return 60.0; };
    MonitorModel model{SystemMonitor(s)};
    MenuBarPanel panel(&model, nullptr);
    panel.show();
    model.tick();
    EXPECT_EQ(gaugeTitles(panel), (QStringList{"Процессор", "Память", "Диск"}));
    for (const char* title : {"Процессор", "Память", "Диск"}) {
        Gauge2* g = gauge(panel, QString::fromUtf8(title));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->caption(), QStringLiteral("нет данных")) << title;
        EXPECT_EQ(g->value(), 0.0) << title;
    }
    QStringList texts;
    for (QLabel* l : panel.findChildren<QLabel*>())
        texts << l->text();
    // Besides the three gauge captions, exactly two labels must read as unknown.
    EXPECT_EQ(texts.count(QStringLiteral("нет данных")), 2) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("0 байт/с")));
    saveShot(panel, QStringLiteral("tray-panel-unread"));
}

TEST(MenuBarPanel, BatteryColourAndChargingTitle) {
    struct Case {
        QByteArray percent, status;
        QString title;
        QColor colour;
    };
    for (const Case& c : {Case{"19\n", "Discharging\n", "Батарея", QColor(255, 69, 58)},
                          Case{"20\n", "Charging\n", "Батарея, заряжается", QColor(48, 209, 88)}}) {
        Recorded r;
        r.battery(c.percent, c.status);
        MonitorModel model(r.monitor());
        MenuBarPanel panel(&model, nullptr);
        // Starting the model directly, without showing the panel, is enough for the gauges to
        // update.
        model.start();
        Gauge2* g = gauge(panel, "Батарея");
        ASSERT_NE(g, nullptr);
        EXPECT_TRUE(g->isVisibleTo(&panel));
        EXPECT_EQ(g->title(), c.title);
        EXPECT_EQ(g->color(), c.colour) << c.percent.constData();
        EXPECT_EQ(g->caption(), QString::fromLatin1(c.percent.trimmed()) + QLatin1Char('%'));
    }
}

TEST(MenuBarPanel, OpeningTheModelTwiceKeepsOneTimer) {
    Recorded r;
    MonitorModel model(r.monitor());
    int samples = 0;
    QObject::connect(&model, &MonitorModel::snapshotChanged, [&] { ++samples; });
    model.start();
    // The second start must neither sample again nor add a timer.
    model.start();
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(model.findChildren<QTimer*>().size(), 1);
}

} // namespace
