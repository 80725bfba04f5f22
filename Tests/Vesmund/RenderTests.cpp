// Renders the main window with every section and the shared scenes to PNG files under
// /var/tmp/kalvoro-shots, for looking at them; each picture must show its title and its buttons, whole.
#include "Design.h"
#include "MenuBar.h"
#include "RootView.h"
#include "Shots.h"
#include "VesmundApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Whether `widget` shows `text` as a label or a button title, visible and inside it (not cut off by
// its edge).
bool shows(QWidget& widget, const QString& text) {
    for (QWidget* w : widget.findChildren<QWidget*>()) {
        QString shown;
        QRect r(w->mapTo(&widget, QPoint(0, 0)), w->size());
        if (auto* l = qobject_cast<QLabel*>(w)) {
            shown = l->text();
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            shown = b->text();
            // A round button's glow may reach past the edge; its disc may not.
            r.adjust(r.width() / 5, r.height() / 5, -r.width() / 5, -r.height() / 5);
        }
        if (shown != text || !w->isVisibleTo(&widget)) continue;
        if (widget.rect().contains(r)) return true;
    }
    return false;
}

// Saves the picture, checks it is not one flat colour and that it shows each of `texts`.
void save(QWidget& widget, const QString& name, const QStringList& texts = {}) {
    settle();
    QDir().mkpath(shotsFolder());
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(shotsFolder() + QLatin1Char('/') + name + QStringLiteral(".png")));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20) << name.toStdString();
    for (const QString& text : texts)
        EXPECT_TRUE(shows(widget, text)) << name.toStdString() << ": " << text.toStdString();
}

class Render : public ::testing::Test {
  protected:
    void SetUp() override { VesmundApp::applyLook(*qApp); }
};

// A section-sized area with a themed background holding one scene.
struct Stage {
    SceneBackground background;
    QVBoxLayout* layout;
    explicit Stage(Pane pane) : background(Panes::theme(pane)) {
        Look::setTextColor(&background, Qt::white);
        layout = new QVBoxLayout(&background);
        layout->setContentsMargins(0, 0, 0, 0);
        background.resize(960, 760);
    }
};

} // namespace

TEST_F(Render, MainWindowWithEverySection) {
    DiskFreeView::setVolumeQuery(
        [](const QString&) { return std::make_optional(std::make_pair(qint64(494e9), qint64(41e9))); });
    MainWindow window(nullptr);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.resize(1180, 760);
    window.show();
    // The button each section's first screen offers (sections that first load a list have none).
    const QMap<Pane, QString> button{
        {Pane::smart, "Проверить"},
        {Pane::cleanup, "Найти мусор"},
        {Pane::mail, "Найти вложения"},
        {Pane::trash, "Очистить"},
        {Pane::privacy, "Найти следы"},
        {Pane::apps, "Показать программы"},
        {Pane::updater, "Проверить"},
        {Pane::map, "Весь диск"},
        {Pane::large, "Найти"},
        {Pane::duplicates, "Найти дубли"},
        {Pane::archives, "Открыть архив"},
        {Pane::encrypt, "Выбрать файл"},
        {Pane::orphans, "Найти остатки"},
        {Pane::dev, "Найти"},
        {Pane::journal, "Файл журнала"},
        {Pane::cloud, "Посмотреть"},
    };
    for (Pane pane : Panes::allCases()) {
        window.root()->setPane(pane);
        window.root()->background()->setTheme(Panes::theme(pane), false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The health section checks the Mac first and says so instead of its title.
        QStringList texts{pane == Pane::health ? QStringLiteral("Осматриваю Mac…") : Panes::title(pane)};
        if (button.contains(pane)) texts << button[pane];
        save(window, QStringLiteral("window-") + Panes::rawValue(pane), texts);
    }
    DiskFreeView::setVolumeQuery({});
}

TEST_F(Render, IntroScene) {
    Stage stage(Pane::trash);
    auto* extra = new QWidget;
    auto* row = new QHBoxLayout(extra);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(pillButton(QStringLiteral("Открыть в Finder")));
    row->addWidget(pillButton(QStringLiteral("Дать доступ к диску")));
    stage.layout->addWidget(new IntroScene(
        Pane::trash, QStringLiteral("В Корзине 3 объектов, они занимают 1,2 ГБ."),
        {{"externaldrive", "Место освобождается только здесь",
          "Очистка, дубли, программы — всё сначала попадает в Корзину. Сразу стирается только "
          "«Конфиденциальность»"},
         {"hand.raised", "Сначала проверьте", "Откройте Корзину в Finder и верните нужное, если есть"}},
        QStringLiteral("Очистить"), {}, extra));
    stage.background.show();
    save(stage.background, QStringLiteral("scene-intro"),
         {"Корзина", "В Корзине 3 объектов, они занимают 1,2 ГБ.", "Место освобождается только здесь",
          "Сначала проверьте", "Открыть в Finder", "Дать доступ к диску", "Очистить"});
}

TEST_F(Render, ScanningScene) {
    Stage stage(Pane::cleanup);
    stage.layout->addWidget(
        new ScanningScene(Pane::cleanup, QStringLiteral("Кэши программ"), 123456, 987654321, [] {}));
    stage.background.show();
    save(stage.background, QStringLiteral("scene-scanning"), {"Кэши программ", "Остановить"});
}

TEST_F(Render, DoneScene) {
    Stage stage(Pane::large);
    stage.layout->addWidget(
        new DoneScene(Pane::large, QStringLiteral("2,4 ГБ"),
                      QStringLiteral("Мусор перемещён в Корзину. Место освободится, когда вы её очистите."),
                      QStringLiteral("Проверить ещё раз"), {}));
    stage.background.show();
    save(stage.background, QStringLiteral("scene-done"),
         {"2,4 ГБ", "Мусор перемещён в Корзину. Место освободится, когда вы её очистите.",
          "Проверить ещё раз"});
}

TEST_F(Render, HeaderAndResultRows) {
    Stage stage(Pane::smart);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    column->addWidget(new SceneHeader(
        QStringLiteral("Найден мусор"),
        QStringLiteral("Отметьте, что убрать. Рискованное (загрузки, кэши разработчика) не отмечено."),
        {pillButton(QStringLiteral("Проверить ещё раз")), pillButton(QStringLiteral("Очистить"), true)}));
    column->addWidget(new ResultRow(QStringLiteral("cleanup"), QStringLiteral("3,1 ГБ"),
                                    QStringLiteral("мусора"),
                                    QStringLiteral("Кэши, журналы и сборки, которые можно убрать без вреда."),
                                    pillButton(QStringLiteral("Очистить"), true)));
    column->addWidget(
        new ResultRow(QStringLiteral("large"), QStringLiteral("12"), QStringLiteral("больших файлов"),
                      QStringLiteral("Не открывали больше года."), pillButton(QStringLiteral("Посмотреть"))));
    auto* disabled = pillButton(QStringLiteral("В Корзину"), true);
    disabled->setEnabled(false);
    column->addWidget(disabled, 0, Qt::AlignLeft);
    column->addStretch(1);
    stage.layout->addWidget(page);
    stage.background.show();
    save(stage.background, QStringLiteral("scene-rows"),
         {"Найден мусор", "Проверить ещё раз", "Очистить", "3,1 ГБ", "Посмотреть", "В Корзину"});
}

TEST_F(Render, TrayPanel) {
    MonitorModel monitor;
    AppWatcher watcher;
    MenuBarPanel panel(&monitor, &watcher);
    panel.adjustSize();
    panel.show();
    save(panel, QStringLiteral("tray-panel"), {"Открыть Kalvoro", "Выйти"});
}

// The brightest pixel inside `r` of `image`, as a grey level.
int brightest(const QImage& image, const QRect& r) {
    int best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, qGray(image.pixel(x, y)));
    return best;
}

// A disabled menu item ("Положить в корзинку" on a protected folder) must look disabled on the dark
// menu: no light etched copy of its text that makes it read as enabled.
TEST_F(Render, DisabledMenuItemsAreDrawnDimmerThanEnabledOnes) {
    QMenu menu;
    menu.addAction(QStringLiteral("Открыть"));
    QAction* off = menu.addAction(QStringLiteral("Положить в корзинку"));
    off->setEnabled(false);
    menu.adjustSize();
    menu.show();
    settle();
    const QImage image = menu.grab().toImage();
    image.save(shotsFolder() + QStringLiteral("/menu-disabled.png"));
    const int on = brightest(image, menu.actionGeometry(menu.actions()[0]));
    const int dim = brightest(image, menu.actionGeometry(off));
    EXPECT_GT(on, 200);
    EXPECT_LT(dim, 160) << "enabled " << on;
}
