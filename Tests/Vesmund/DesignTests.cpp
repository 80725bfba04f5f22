#include "Checklist.h"
#include "Design/SceneHeader.h"
#include "Common.h"
#include "Design.h"
#include "Fixture.h"
#include "Keys.h"
#include "LayoutCheck.h"
#include "ResultList.h"

#include "UiWait.h"

#include <QAccessible>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVariantAnimation>
#include <QEasingCurve>
#include <QEventLoop>
#include <QTimer>
#include <QSet>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

struct ArtFolder {
    explicit ArtFolder(const QString& folder) { ArtImage::setResourceFolder(folder); }
    ~ArtFolder() { ArtImage::setResourceFolder(QString()); }
};

void writePng(const QString& path, QColor color = Qt::red) {
    Fixture::mkdirs(path.section(QLatin1Char('/'), 0, -2));
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path, "PNG"));
}

} // namespace

TEST(PaneTable, IdentifiersRoundTripAndOnlyExactTextsMatch) {
    ASSERT_EQ(Panes::allCases().size(), 21);
    for (Pane pane : Panes::allCases())
        EXPECT_EQ(Panes::fromRawValue(Panes::rawValue(pane)), pane);
    for (const QString& text : {QStringLiteral("Smart"), QString(), QStringLiteral("Умная проверка"),
                                QStringLiteral("smart "), QStringLiteral("CLEANUP")})
        EXPECT_FALSE(Panes::fromRawValue(text).has_value()) << text.toStdString();
}

TEST(PaneTable, TitlesSymbolsAndColoursAsDeclared) {
    struct Row {
        Pane pane;
        const char* id;
        const char* title;
        const char* symbol;
        QColor top, bottom, glow;
        const char* art;
    };
    const Row rows[] = {
        {Pane::smart, "smart", "Умная проверка", "sparkle.magnifyingglass", QColor(59, 111, 216),
         QColor(122, 79, 196), QColor(255, 197, 158), "smartscan"},
        {Pane::trash, "trash", "Корзина", "trash", QColor(210, 86, 107), QColor(142, 58, 134),
         QColor(255, 179, 167), "trash"},
        {Pane::photos, "photos", "Дубли в «Фото»", "photo.stack", QColor(194, 80, 140), QColor(91, 63, 168),
         QColor(255, 208, 232), "duplicates"},
        {Pane::orphans, "orphans", "Остатки программ", "shippingbox", QColor(107, 79, 196),
         QColor(47, 42, 110), QColor(208, 194, 255), "apps"},
        {Pane::journal, "journal", "Журнал", "list.bullet.rectangle", QColor(47, 95, 122), QColor(31, 42, 69),
         QColor(159, 231, 200), "privacy"},
        {Pane::cloud, "cloud", "Облака", "icloud", QColor(58, 141, 222), QColor(42, 63, 143),
         QColor(205, 235, 255), "cloud"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Panes::rawValue(r.pane), QString::fromUtf8(r.id));
        EXPECT_EQ(Panes::title(r.pane), QString::fromUtf8(r.title));
        EXPECT_EQ(Panes::symbol(r.pane), QString::fromUtf8(r.symbol));
        EXPECT_EQ(Panes::theme(r.pane), (Theme{r.top, r.bottom, r.glow, QString::fromUtf8(r.art)})) << r.id;
    }
    // Declaration order is the table's, not the sidebar's.
    EXPECT_EQ(Panes::allCases().at(16), Pane::orphans);
    EXPECT_EQ(Panes::allCases().last(), Pane::cloud);
}

TEST(PaneTable, SharedArtKeepsDistinctColours) {
    EXPECT_EQ(Panes::theme(Pane::photos).art, Panes::theme(Pane::duplicates).art);
    EXPECT_EQ(Panes::mascot(Pane::photos), Panes::mascot(Pane::duplicates));
    EXPECT_NE(Panes::theme(Pane::photos).top, Panes::theme(Pane::duplicates).top);
    QSet<QRgb> tops;
    for (Pane pane : Panes::allCases())
        tops.insert(Panes::theme(pane).top.rgb());
    EXPECT_EQ(tops.size(), 21);
}

TEST(PaneTable, GroupsHoldEverySectionOnce) {
    const auto& groups = Panes::groups();
    ASSERT_EQ(groups.size(), 8);
    EXPECT_FALSE(groups.first().title.has_value());
    EXPECT_EQ(groups.last().title, QStringLiteral("Kalvoro"));
    EXPECT_EQ(groups.last().panes, QList<Pane>{Pane::journal});
    EXPECT_EQ(groups.at(1).panes,
              (QList<Pane>{Pane::cleanup, Pane::cloud, Pane::mail, Pane::dev, Pane::trash}));
    QList<Pane> seen;
    for (const PaneGroup& g : groups)
        seen += g.panes;
    EXPECT_EQ(seen.size(), 21);
    for (Pane pane : Panes::allCases())
        EXPECT_EQ(seen.count(pane), 1) << Panes::rawValue(pane).toStdString();
}

TEST(PaneTable, HealthAndCloudMascotsFallBackWithoutTheirPictures) {
    Fixture fx;
    ArtFolder folder(fx.base() + QStringLiteral("/Resources"));
    EXPECT_EQ(Panes::mascot(Pane::health), QStringLiteral("mascot-repair"));
    EXPECT_EQ(Panes::mascot(Pane::cloud), QStringLiteral("mascot-collector"));
    writePng(fx.base() + QStringLiteral("/Resources/Art/mascot-health.png"));
    EXPECT_EQ(Panes::mascot(Pane::health), QStringLiteral("mascot-health"));
    EXPECT_EQ(Panes::mascot(Pane::cloud), QStringLiteral("mascot-collector"));
}

TEST(Symbols, EverySymbolTheSectionsNameDrawsSomething) {
    QStringList names = Symbols::knownNames();
    for (Pane pane : Panes::allCases()) {
        EXPECT_TRUE(Symbols::isKnown(Panes::symbol(pane))) << Panes::symbol(pane).toStdString();
    }
    names << QStringLiteral("no.such.symbol");
    for (const QString& name : names) {
        ASSERT_TRUE(QFile::exists(Symbols::resourcePath(name))) << name.toStdString();
        const QImage image = Symbols::pixmap(name, 24, Qt::white, 1.0).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(inked, 10) << name.toStdString();
    }
    EXPECT_EQ(Symbols::resourcePath(QStringLiteral("no.such.symbol")),
              Symbols::resourcePath(QStringLiteral("sparkles")));
}

TEST(Symbols, TintColoursTheIcon) {
    const QImage image = Symbols::pixmap(QStringLiteral("trash"), 32, QColor(255, 0, 0), 1.0).toImage();
    bool foundRed = false;
    for (int y = 0; y < image.height() && !foundRed; ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255) {
                EXPECT_EQ(c.rgb(), qRgb(255, 0, 0));
                foundRed = true;
                break;
            }
        }
    EXPECT_TRUE(foundRed);
}

TEST(ArtImageCache, SuccessIsReadOnceFailureEveryTime) {
    Fixture fx;
    ArtFolder folder(fx.base() + QStringLiteral("/Resources"));
    writePng(fx.base() + QStringLiteral("/Resources/Art/cache-test.png"));
    const int before = ArtImage::diskReads();
    ASSERT_TRUE(ArtImage::load(QStringLiteral("cache-test")).has_value());
    ASSERT_TRUE(ArtImage::load(QStringLiteral("cache-test")).has_value());
    EXPECT_EQ(ArtImage::diskReads(), before + 1);
    EXPECT_FALSE(ArtImage::load(QStringLiteral("missing-art")).has_value());
    EXPECT_FALSE(ArtImage::load(QStringLiteral("missing-art")).has_value());
    EXPECT_EQ(ArtImage::diskReads(), before + 3);
    // A file added later is picked up without a restart.
    writePng(fx.base() + QStringLiteral("/Resources/Art/missing-art.png"));
    EXPECT_TRUE(ArtImage::load(QStringLiteral("missing-art")).has_value());
    // Not an image.
    Fixture::writeFile(fx.base() + QStringLiteral("/Resources/Art/broken.png"), QByteArray("not a png"));
    EXPECT_FALSE(ArtImage::load(QStringLiteral("broken")).has_value());
    EXPECT_FALSE(ArtImage::load(QString()).has_value());
}

TEST(ArtImageView, MissingArtShowsThePlaceholderAndRestingPictureSitsLower) {
    ArtFolder folder{QString()};
    ArtImage still(QStringLiteral("nothing-here"), false);
    EXPECT_TRUE(still.showsPlaceholder());
    EXPECT_EQ(still.offset(), 8);
    still.resize(200, 200);
    const QImage shot = still.grab().toImage();
    int inked = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            inked += qAlpha(shot.pixel(x, y)) > 40;
    EXPECT_GT(inked, 100); // the "sparkles" placeholder, not an empty square
    ArtImage floating(QStringLiteral("nothing-here"), true);
    EXPECT_FALSE(floating.up());
    floating.show();
    EXPECT_TRUE(floating.up());
    EXPECT_FALSE(still.up());
}

// The floating picture drifts a few pixels a second: it is painted again only when it lands on
// another device pixel, not on every animation frame (each repaint redraws the scene behind it).
TEST(ArtImageView, FloatingPictureIsRepaintedOnlyWhenItMovesAWholePixel) {
    ArtFolder folder{QString()};
    ArtImage art(QStringLiteral("nothing-here"), false);
    art.resize(200, 200);
    art.show();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    art.installEventFilter(&counter);
    QCoreApplication::processEvents();
    const struct Step {
        qreal offset;
        int paints; // after the step, since the start
    } steps[] = {{7.9, 0}, {7.7, 0}, {7.55, 0}, {7.4, 1}, {7.0, 1}, {6.6, 1}, {6.4, 2}, {-8, 3}, {8, 4}};
    counter.paints = 0;
    for (const Step& s : steps) {
        art.setOffset(s.offset);
        QCoreApplication::processEvents();
        EXPECT_EQ(art.offset(), s.offset);
        EXPECT_EQ(counter.paints, s.paints) << "offset " << s.offset;
    }
}

// A scene's pulsing start button or spinner repaints a small part many times a second, and each
// time the backdrop behind it is asked for: a steady backdrop is drawn once per size and theme and
// copied after that, and what is copied is what drawing it would give.
TEST(SceneBackgroundView, ASteadyBackdropIsDrawnOncePerSizeAndThemeAndLooksTheSame) {
    const Theme first = Panes::theme(Pane::cleanup), second = Panes::theme(Pane::trash);
    ASSERT_FALSE(first == second);
    auto drawn = [](QSize size, const Theme& theme) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        SceneBackground::paint(p, QRectF(QPointF(0, 0), size), theme);
        return image;
    };
    auto shown = [](SceneBackground& bg) {
        return bg.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    SceneBackground bg(first);
    bg.resize(400, 300);
    bg.show();
    QCoreApplication::processEvents();
    const int start = SceneBackground::renders();
    for (int i = 0; i < 5; ++i) {
        bg.update(QRect(150 + i, 120, 60, 60));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(shown(bg), drawn(bg.size(), first));
    EXPECT_EQ(SceneBackground::renders(), start);
    bg.resize(520, 330);
    EXPECT_EQ(shown(bg), drawn(bg.size(), first));
    EXPECT_EQ(SceneBackground::renders(), start + 1);
    bg.setTheme(second, false);
    EXPECT_EQ(shown(bg), drawn(bg.size(), second));
    EXPECT_EQ(SceneBackground::renders(), start + 2);
    // While one theme blends into the next, every frame is drawn afresh.
    bg.setTheme(first, true);
    ASSERT_TRUE(bg.isAnimating());
    shown(bg);
    EXPECT_EQ(SceneBackground::renders(), start + 2);
}

TEST(ScanningSceneText, CounterLineAndPhase) {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    EXPECT_EQ(ScanningScene::counterLine(5, 0), QStringLiteral("5 объектов · ") + formatBytes(0));
    EXPECT_EQ(ScanningScene::counterLine(5, -1), QStringLiteral("5 объектов"));
    EXPECT_EQ(ScanningScene::counterLine(12345, -1), QStringLiteral("12\u00a0345 объектов"));
    // The word agrees with the count.
    EXPECT_EQ(ScanningScene::counterLine(1, -1), QStringLiteral("1 объект"));
    EXPECT_EQ(ScanningScene::counterLine(2, 0), QStringLiteral("2 объекта · ") + formatBytes(0));
    EXPECT_EQ(ScanningScene::counterLine(1021, -1), QStringLiteral("1\u00a0021 объект"));
    ScanningScene quiet(Pane::cleanup, QString(), 0, -1, {}, false);
    EXPECT_EQ(quiet.phaseText(), QStringLiteral("Смотрю…"));
    EXPECT_EQ(quiet.cancelButton(), nullptr);
    int cancels = 0;
    ScanningScene busy(
        Pane::cleanup, QStringLiteral("Кэши"), 3, 2048, [&] { ++cancels; }, true);
    ASSERT_NE(busy.cancelButton(), nullptr);
    EXPECT_EQ(busy.cancelButton()->text(), QStringLiteral("Остановить"));
    busy.cancelButton()->click();
    EXPECT_EQ(cancels, 1);
    busy.setProgress(QString(), 7, -1);
    EXPECT_EQ(busy.phaseText(), QStringLiteral("Смотрю…"));
    EXPECT_EQ(busy.counterText(), QStringLiteral("7 объектов"));
    QLocale::setDefault(QLocale::c());
}

// The phase may name a folder of the user's (a cloud provider's folder): a name of 255 bytes, one with
// a line break or a run of emoji stays on one line inside the section at the window's smallest size,
// clear of the ring, the counter and the stop button.
TEST(ScanningSceneText, APhaseNamingALongOrBrokenFolderStaysInside) {
    struct Case {
        const char* what;
        QString name;
    };
    const std::vector<Case> cases = {
        {"255 ASCII bytes", QString(255, u'W')},
        {"127 Cyrillic letters", QString(127, QChar(0x0416))},
        {"60 emoji", QString::fromUtf8(QByteArray("\xf0\x9f\x98\x80").repeated(60))},
        {"a line break", QStringLiteral("Dropbox\nWork")},
    };
    for (const Case& c : cases) {
        ScanningScene scene(Pane::cloud, QStringLiteral("Смотрю ") + c.name + QStringLiteral("…"), 3, 2048, {}, true);
        scene.resize(860, 680);
        scene.show();
        QCoreApplication::processEvents();
        EXPECT_LE(scene.minimumSizeHint().width(), 860) << c.what;
        EXPECT_EQ(layoutFaults(scene), QStringList()) << c.what;
        const auto* phase = scene.findChild<QLabel*>();
        ASSERT_NE(phase, nullptr) << c.what;
        EXPECT_FALSE(phase->text().contains(u'\n')) << c.what;
        // Whatever is shown, the scene still tells the whole phase.
        EXPECT_EQ(scene.phaseText(), QStringLiteral("Смотрю ") + c.name + QStringLiteral("…")) << c.what;
    }
}

// The done scene's explanation may name the user's file (encryption, archives): a name that is one
// long word wraps inside the scene instead of running past its edge.
TEST(DoneSceneText, AnExplanationNamingALongFileStaysInside) {
    struct Case {
        const char* what;
        QString name;
    };
    const std::vector<Case> cases = {
        {"251 ASCII letters", QString(251, u'L') + QStringLiteral(".txt")},
        {"120 Cyrillic letters", QString(120, QChar(0x0416)) + QStringLiteral(".txt")},
        {"60 emoji", QString::fromUtf8(QByteArray("\xf0\x9f\x98\x80").repeated(60))},
    };
    for (const Case& c : cases) {
        const QString text = QStringLiteral("Зашифровано: «") + c.name + QStringLiteral("» лежит рядом с оригиналом.");
        DoneScene scene(Pane::encrypt, QStringLiteral("Готово"), text, QStringLiteral("Ещё файл"), {});
        scene.resize(860, 680);
        scene.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(layoutFaults(scene), QStringList()) << c.what;
    }
}

TEST(ScanningSceneText, ArcTurnsOnceEveryThreeSeconds) {
    const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_DOUBLE_EQ(ScanningScene::arcAngle(epoch), 0);
    EXPECT_DOUBLE_EQ(ScanningScene::arcAngle(epoch.addMSecs(1500)), 180);
    EXPECT_DOUBLE_EQ(ScanningScene::arcAngle(epoch.addMSecs(3000)), 0);
    EXPECT_DOUBLE_EQ(ScanningScene::arcAngle(epoch.addSecs(86400 * 365).addMSecs(750)), 90);
}

TEST(GlassCardLook, CardKeepsTheSizeOfItsContent) {
    auto* content = new QWidget;
    content->setFixedSize(120, 44);
    GlassCard* card = glassCard(content, 0);
    EXPECT_EQ(card->sizeHint(), QSize(120, 44));
    card->resize(card->sizeHint());
    EXPECT_EQ(content->size(), QSize(120, 44));
    delete card;
}

TEST(IntroSceneLayout, MascotIsFortyTwoPercentOfTheWidthAtMost420) {
    for (auto [width, side] : {std::pair{600, 218}, std::pair{1400, 420}, std::pair{900, 344}}) {
        IntroScene scene(Pane::trash, QStringLiteral("Текст"), {{"trash", "Заголовок", "Пояснение"}},
                         QStringLiteral("Очистить"), {});
        scene.resize(width, 700);
        scene.show();
        EXPECT_EQ(scene.mascot()->width(), side) << width;
        EXPECT_EQ(scene.button()->accessibleName(), QStringLiteral("Очистить"));
    }
}

TEST(BigRoundButtonBehaviour, ClickRunsTheActionAndOnlyTheDiscIsClickable) {
    int runs = 0;
    BigRoundButton button(QStringLiteral("Найти мусор"), [&] { ++runs; });
    button.resize(button.sizeHint());
    button.show();
    button.click();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(button.pulse());
    EXPECT_FALSE(button.hover());
    button.setEnabled(false);
    button.click();
    EXPECT_EQ(runs, 1);
}

// An action may open a picker or a confirmation: while its loop runs, the section can draw its scene
// anew and delete the button that holds the action. What the action does after the dialog must not
// read a closure that went with the button.
TEST(ButtonActions, AnActionOutlivesItsButtonGoneWhileItRuns) {
    using Make = std::function<std::pair<QWidget*, QAbstractButton*>(std::function<void()>)>;
    const std::vector<std::pair<const char*, Make>> makers = {
        {"big round button",
         [](std::function<void()> action) {
             auto* b = new BigRoundButton(QStringLiteral("Выбрать файл"), std::move(action));
             return std::pair<QWidget*, QAbstractButton*>(b, b);
         }},
        {"bottom bar",
         [](std::function<void()> action) {
             auto* bar = new BottomBar(1000, 1, false, QStringLiteral("Удалить"), std::move(action));
             return std::pair<QWidget*, QAbstractButton*>(bar, bar->findChild<QPushButton*>());
         }},
    };
    for (const auto& [name, make] : makers) {
        QPointer<QWidget> holder;
        QString seen;
        const QString chosen = QStringLiteral("a chosen name long enough to live on the heap");
        auto made = make([&holder, &seen, chosen] {
            QEventLoop loop; // the dialog's own loop
            QTimer::singleShot(0, &loop, [&] {
                delete holder.data(); // the scene drawn anew
                loop.quit();
            });
            loop.exec();
            seen = chosen;
        });
        holder = made.first;
        ASSERT_TRUE(made.second) << name;
        made.second->click();
        EXPECT_TRUE(holder.isNull()) << name;
        EXPECT_EQ(seen, chosen) << name;
    }
}

// The pulse repeats for as long as a start scene shows, many frames a second: a frame redraws the
// ring, the disc and its text are drawn once. What shows is always what a new button would show.
TEST(BigRoundButtonBehaviour, PulseFramesDrawTheDiscOnceAndNeverShowAStaleOne) {
    const auto shown = [](BigRoundButton& b) { return b.grab().toImage(); };
    const auto fresh = [&](const QString& title, qreal phase, bool enabled) {
        BigRoundButton b(title, {});
        b.resize(b.sizeHint());
        b.setEnabled(enabled);
        b.setPulsePhase(phase);
        return shown(b);
    };
    BigRoundButton button(QStringLiteral("Проверить"), {});
    button.resize(button.sizeHint());
    button.setPulsePhase(0.05);
    shown(button);
    const int before = BigRoundButton::discRenders();
    QImage last;
    for (int i = 1; i <= 30; ++i) {
        button.setPulsePhase(i / 31.0);
        last = shown(button);
    }
    EXPECT_EQ(BigRoundButton::discRenders(), before);
    EXPECT_EQ(last, fresh(QStringLiteral("Проверить"), 30 / 31.0, true));

    button.setText(QStringLiteral("Очистить"));
    EXPECT_EQ(shown(button), fresh(QStringLiteral("Очистить"), 30 / 31.0, true));
    button.setEnabled(false);
    button.setPulsePhase(0.5);
    EXPECT_EQ(shown(button), fresh(QStringLiteral("Очистить"), 0.5, false));
    button.setEnabled(true);
    button.setHoverPhase(0.5);
    EXPECT_NE(shown(button), fresh(QStringLiteral("Очистить"), 0.5, true));
    button.setHoverPhase(0);
    EXPECT_EQ(shown(button), fresh(QStringLiteral("Очистить"), 0.5, true));
}

// A round of the pulse at sixty frames a second: the ring is drawn again only when it moved
// visibly, and what shows at every frame is within a trace of the exact ring for that moment.
TEST(BigRoundButtonBehaviour, ThePulseRedrawsOnlyWhenTheRingVisiblyMoves) {
    BigRoundButton button(QStringLiteral("Проверить"), {});
    button.resize(button.sizeHint());
    button.show();
    QVariantAnimation* pulse = nullptr;
    for (auto* a : button.findChildren<QVariantAnimation*>())
        if (a->duration() == 2200) pulse = a;
    ASSERT_NE(pulse, nullptr);
    pulse->pause();
    const auto exact = [](qreal phase) {
        BigRoundButton b(QStringLiteral("Проверить"), {});
        b.resize(b.sizeHint());
        b.setPulsePhase(phase);
        return b.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    };
    QEasingCurve curve(QEasingCurve::OutCubic);
    QSet<qreal> drawn;
    int worst = 0;
    for (int ms = 0; ms < 2200; ms += 16) {
        pulse->setCurrentTime(ms);
        drawn.insert(button.pulsePhase());
        if (ms % 160 != 0) continue;
        const QImage shown = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage want = exact(curve.valueForProgress(ms / 2200.0));
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb a = shown.pixel(x, y), b = want.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
    }
    EXPECT_LE(drawn.size(), 49);
    EXPECT_GE(drawn.size(), 40);
    EXPECT_LE(worst, 24);
}

TEST(ResultRowLayout, FigureAndTitleShareTheirBaseline) {
    ResultRow row(QStringLiteral("cleanup"), QStringLiteral("3,1 ГБ"), QStringLiteral("мусора"),
                  QStringLiteral("Пояснение"), new QPushButton(QStringLiteral("Очистить")));
    row.resize(800, row.sizeHint().height());
    row.show();
    QCoreApplication::processEvents();
    // A label draws its single line centred in its contents rectangle.
    auto baseline = [&](const QString& text) {
        for (QLabel* label : row.findChildren<QLabel*>())
            if (label->text() == text) {
                const QRect box = label->contentsRect();
                const QFontMetrics fm = label->fontMetrics();
                return label
                    ->mapTo(&row, QPoint(0, box.top() + (box.height() - fm.height()) / 2 + fm.ascent()))
                    .y();
            }
        ADD_FAILURE() << text.toStdString();
        return -1;
    };
    EXPECT_NEAR(baseline(QStringLiteral("3,1 ГБ")), baseline(QStringLiteral("мусора")), 1);
}

// A detail with a word longer than the card (an application's name of 160 letters) neither widens the
// card past its column nor grows past two lines, so nothing of the figure, title or button is cut.
TEST(ResultRowLayout, LongDetailStaysInsideTwoLines) {
    const QString longWord = QStringLiteral("Long").repeated(40);
    for (const QString& detail : {QStringLiteral("217 КБ · Bad, ") + longWord + QStringLiteral(", Player…"),
                                  longWord, QStringLiteral("слово ").repeated(80)}) {
        auto* button = new QPushButton(QStringLiteral("Посмотреть"));
        ResultRow row(QStringLiteral("apps"), QStringLiteral("4"), QStringLiteral("забытых программ"), detail,
                      button);
        EXPECT_LE(row.minimumSizeHint().width(), 480) << detail.toStdString();
        row.resize(520, row.sizeHint().height());
        row.show();
        QCoreApplication::processEvents();
        QLabel* shown = nullptr;
        for (QLabel* label : row.findChildren<QLabel*>())
            if (label->text() == detail) shown = label;
        ASSERT_NE(shown, nullptr) << "the whole detail stays the label's text";
        const int lines = shown->fontMetrics().lineSpacing();
        EXPECT_LE(shown->height(), lines * 2 + 2);
        EXPECT_LE(shown->geometry().right(), button->geometry().left());
        EXPECT_LE(button->geometry().right(), row.width()) << "the button is not pushed out of the card";
        // What is drawn fits the label: at most two lines, the second elided when the text is longer.
        const QStringList drawn = Look::wrappedLines(detail, shown->font(), shown->contentsRect().width(), 2);
        EXPECT_LE(drawn.size(), 2);
        for (const QString& line : drawn)
            EXPECT_LE(shown->fontMetrics().horizontalAdvance(line), shown->contentsRect().width() + 1);
    }
}

TEST(PillButtons, NamedByTheirTextAndSizedByPadding) {
    QPushButton* normal = pillButton(QStringLiteral("Готово"));
    QPushButton* prominent = pillButton(QStringLiteral("Готово"), true);
    EXPECT_EQ(normal->accessibleName(), QStringLiteral("Готово"));
    const int textWidth = normal->fontMetrics().horizontalAdvance(QStringLiteral("Готово"));
    EXPECT_GE(normal->sizeHint().width(), textWidth + 32);
    EXPECT_LE(normal->sizeHint().width(), textWidth + 40);
    EXPECT_EQ(normal->sizeHint(), prominent->sizeHint());
    // Prominent: a solid white capsule; normal: a faint one.
    normal->resize(normal->sizeHint());
    prominent->resize(prominent->sizeHint());
    const QImage a = prominent->grab().toImage();
    const QImage b = normal->grab().toImage();
    const QPoint inside(6, a.height() / 2);
    EXPECT_EQ(a.pixelColor(inside).rgb(), qRgb(255, 255, 255));
    EXPECT_NE(b.pixelColor(inside).rgb(), qRgb(255, 255, 255));
    delete normal;
    delete prominent;
}

// A person in a hurry presses Space twice on a start button: the scan starts and keeps running. The
// scene that takes the start button's place does not hand the keyboard to its stop button by itself;
// Tab reaches it, and then Space stops.
TEST(ScanningSceneFocus, ASecondSpaceAfterTheStartDoesNotStop) {
    QWidget window;
    auto* stack = new QStackedLayout(&window);
    auto* start = new QPushButton(QStringLiteral("Начать"));
    int stops = 0;
    auto* scene = new ScanningScene(Pane::cleanup, QString(), 0, 0, [&] { ++stops; });
    stack->addWidget(start);
    stack->addWidget(scene);
    window.resize(600, 500);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitFor([&] { return window.isActiveWindow(); }));
    start->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), start);

    QObject::connect(start, &QPushButton::clicked, &window, [&] { stack->setCurrentWidget(scene); });
    pressKey(&window, Qt::Key_Space);
    ASSERT_EQ(stack->currentWidget(), scene);
    EXPECT_NE(QApplication::focusWidget(), scene->cancelButton());
    EXPECT_TRUE(scene->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == scene);
    pressKey(&window, Qt::Key_Space);
    EXPECT_EQ(stops, 0);

    pressKey(&window, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), scene->cancelButton());
    pressKey(&window, Qt::Key_Space);
    EXPECT_EQ(stops, 1);

    // Asked for by a screen reader later on, the stop button keeps the focus.
    start->setFocus();
    scene->cancelButton()->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), scene->cancelButton());
}

// A screen reader counts a scroll area's parts (the view, and the scroll bar while it shows) and asks
// for them one by one; when the list shrank in between (the bar went as rows were taken away), asking
// for the last one crashed the program.
TEST(ScrollAreaAccessibility, APartThatWentAwayIsNoneAndTheRestStayTheSame) {
    auto* content = new QWidget;
    content->setFixedHeight(2000);
    std::unique_ptr<QScrollArea> area(Look::transparentScrollArea(content, nullptr));
    area->resize(300, 200);
    area->show();
    settle();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(area.get());
    ASSERT_NE(iface, nullptr);
    ASSERT_EQ(iface->childCount(), 2);
    EXPECT_EQ(iface->child(0)->object(), area->viewport());
    EXPECT_EQ(iface->child(1)->object(), area->verticalScrollBar()->parentWidget());
    EXPECT_EQ(iface->indexOfChild(iface->child(1)), 1);

    content->setFixedHeight(10);
    settle();
    ASSERT_FALSE(area->verticalScrollBar()->isVisible());
    EXPECT_EQ(iface->childCount(), 1);
    for (int gone : {1, 2, -1})
        EXPECT_EQ(iface->child(gone), nullptr) << gone;
    EXPECT_EQ(iface->child(0)->object(), area->viewport());
    EXPECT_EQ(iface->role(), QAccessible::Client);
}

namespace {
// What the desktop's screen-reader bridge does with a row and column a screen reader names (is the
// cell selected, how far it spans, which child it is): it asks the list for the cell there and reads
// that answer without looking whether there was one.
struct CellAnswer {
    bool valid, selected;
    int rowExtent, columnExtent, index;
};
std::optional<CellAnswer> askCellLikeTheBridge(QAccessibleInterface* view, int row, int column) {
    QAccessibleInterface* cell = view->tableInterface()->cellAt(row, column);
    if (!cell || !cell->tableCellInterface()) return std::nullopt;
    QAccessibleTableCellInterface* c = cell->tableCellInterface();
    return CellAnswer{cell->isValid(), c->isSelected(), c->rowExtent(), c->columnExtent(), view->indexOfChild(cell)};
}
} // namespace

// A screen reader counts a list's rows and then asks about each by row and column; when rows went in
// between (found items moved to the Trash, a section left), asking about one that went away crashed
// the program. A row that is not there is answered as nothing, and the rows still there as before.
TEST(ItemViewAccessibility, ARowThatWentAwayIsNothingAndTheRestStayTheSame) {
    Accessibility::install();
    auto list = std::make_unique<QListWidget>();
    list->addItems({"Мусор", "Дубликаты", "Автозапуск"});
    auto tree = std::make_unique<QTreeWidget>();
    tree->setColumnCount(1);
    for (const char* name : {"Мусор", "Дубликаты", "Автозапуск"})
        tree->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromUtf8(name)}));
    auto table = std::make_unique<QTableWidget>(3, 2);
    for (int r = 0; r < 3; ++r)
        table->setItem(r, 0, new QTableWidgetItem(QStringList{"Мусор", "Дубликаты", "Автозапуск"}.at(r)));
    const std::vector<std::pair<QAbstractItemView*, std::function<void()>>> views = {
        {list.get(), [&] { delete list->takeItem(2); }},
        {tree.get(), [&] { delete tree->takeTopLevelItem(2); }},
        {table.get(), [&] { table->removeRow(2); }},
    };
    QAccessible::setActive(true);
    for (const auto& [view, removeLast] : views) {
        SCOPED_TRACE(view->metaObject()->className());
        view->resize(300, 300);
        view->show();
        settle();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
        ASSERT_NE(iface, nullptr);
        ASSERT_NE(iface->tableInterface(), nullptr);
        const int rows = iface->tableInterface()->rowCount(), columns = iface->tableInterface()->columnCount();
        ASSERT_EQ(rows, 3);
        removeLast();
        settle();
        EXPECT_EQ(iface->tableInterface()->rowCount(), 2);
        for (const auto& [row, column] : std::vector<std::pair<int, int>>{
                 {rows - 1, 0}, {rows + 5, 0}, {-1, 0}, {0, columns}, {0, -1}}) {
            const std::optional<CellAnswer> gone = askCellLikeTheBridge(iface, row, column);
            ASSERT_TRUE(gone.has_value()) << row << "," << column;
            EXPECT_FALSE(gone->valid);
            EXPECT_FALSE(gone->selected);
            EXPECT_EQ(gone->index, -1);
        }
        EXPECT_EQ(iface->indexOfChild(nullptr), -1);
        const std::optional<CellAnswer> kept = askCellLikeTheBridge(iface, 1, 0);
        ASSERT_TRUE(kept.has_value());
        EXPECT_TRUE(kept->valid);
        EXPECT_EQ(kept->rowExtent, 1);
        QAccessibleInterface* cell = iface->tableInterface()->cellAt(1, 0);
        EXPECT_EQ(cell->text(QAccessible::Name), "Дубликаты");
        ASSERT_NE(iface->child(kept->index), nullptr);
        EXPECT_EQ(iface->child(kept->index)->text(QAccessible::Name), "Дубликаты");
        EXPECT_EQ(cell->parent(), iface);
        view->hide();
    }
    QAccessible::setActive(false);
}

// A screen reader asks for the word or sentence at the caret of a text field, and the caret stands at
// the end after typing; Qt's answer then searched past the end for ever and the program froze. Every
// place answers, with the part of the text it names, and where Qt's answer ended it stays the same.
TEST(LineEditAccessibility, TheWordAtTheEndOrAnywhereIsAnsweredAtOnce) {
    Accessibility::install();
    QAccessible::setActive(true);
    struct Case {
        QString text;
        int offset;
        QAccessible::TextBoundaryType boundary;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"два слова", 9, QAccessible::WordBoundary, ""},
        {"два слова", -1, QAccessible::WordBoundary, ""},
        {"два слова", -2, QAccessible::SentenceBoundary, ""},
        {"два слова", 1, QAccessible::WordBoundary, "два"},
        {"два слова", 5, QAccessible::WordBoundary, "слова"},
        {"два слова", 3, QAccessible::SentenceBoundary, "два слова"},
        {"/home/user", 0, QAccessible::WordBoundary, "/"},
        {" ", 0, QAccessible::WordBoundary, " "},
        {"Каталог:", 8, QAccessible::SentenceBoundary, ""},
        {"abc", 4, QAccessible::WordBoundary, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " @" + std::to_string(c.offset) + " boundary " +
                     std::to_string(int(c.boundary)));
        QLineEdit edit(c.text);
        edit.show();
        settle();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&edit);
        ASSERT_NE(iface, nullptr);
        QAccessibleTextInterface* text = iface->textInterface();
        ASSERT_NE(text, nullptr);
        int start = -5, end = -5;
        const QString part = text->textAtOffset(c.offset, c.boundary, &start, &end);
        EXPECT_EQ(part, c.expected);
        if (c.offset > int(c.text.size())) continue;
        EXPECT_LE(0, start);
        EXPECT_LE(start, end);
        EXPECT_LE(end, int(c.text.size()));
        EXPECT_EQ(part, c.text.mid(start, end - start));
        EXPECT_EQ(text->characterCount(), int(c.text.size()));
        EXPECT_EQ(iface->text(QAccessible::Value), c.text);
    }
    QLineEdit secret("пароль");
    secret.setEchoMode(QLineEdit::Password);
    int start = 0, end = 0;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&secret)->textInterface()->textAtOffset(
                  2, QAccessible::WordBoundary, &start, &end),
              QString());
    QAccessible::setActive(false);
}

// ================================================================ RowStack

namespace {

// Rows 20 high, each a tick and a button named after its index; `made` counts the rows made.
struct CountedRows {
    int made = 0;
    RowStack::Make make() {
        return [this](int i, QWidget* parent) {
            ++made;
            auto* row = new QWidget(parent);
            row->setObjectName(QString::number(i));
            row->setFixedHeight(20);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(new QCheckBox(QStringLiteral("tick %1").arg(i), row));
            line->addWidget(new QPushButton(QStringLiteral("button %1").arg(i), row));
            return row;
        };
    }
};

// The next widget Tab reaches after `w`.
QWidget* nextTabStop(QWidget* w) {
    for (QWidget* n = w->nextInFocusChain(); n != w; n = n->nextInFocusChain())
        if (n->isVisible() && (n->focusPolicy() & Qt::TabFocus)) return n;
    return nullptr;
}

// A stack of `count` rows under a block 100 high, in a scroll area 300 high.
struct ScrolledStack {
    QScrollArea area;
    QWidget* list = new QWidget;
    QVBoxLayout* column = new QVBoxLayout(list);
    QWidget* above = new QWidget;
    RowStack* stack = new RowStack;
    CountedRows rows;
    explicit ScrolledStack(int count) {
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        above->setFixedHeight(100);
        column->addWidget(above);
        column->addWidget(stack);
        column->addStretch(1);
        area.setWidgetResizable(true);
        area.setWidget(list);
        area.resize(400, 300);
        stack->reset(count, rows.make());
        area.show();
        settle();
    }
};

} // namespace

// In a scroll area a stack of hundreds of rows makes only those in reach of the view; the rest come in
// order as the list scrolls, each where it would have stood, and the scroll range never changes as
// they come. Keyboard order follows the rows even when something else was made between two pieces.
// Batches made as the list scrolls stand one after another as if every row had come at once: the
// same gap across a batch's edge as inside it, rows and dividers in order, Tab from row to row, and
// a new content takes the old rows away.
TEST(BatchColumn, RowsOfEveryBatchStandInOrderWithOneGapAndOneTabOrder) {
    QWidget owner;
    owner.resize(400, 300);
    BatchColumn column(&owner, {7, 4, {0, 6, 0, 6}, true, 200, Qt::ScrollBarAsNeeded});
    column.scroll()->setGeometry(0, 0, 400, 300);
    auto make = [](const QString& prefix) {
        return [prefix](int i, QWidget* parent) {
            auto* row = new QPushButton(prefix + QString::number(i), parent);
            row->setFixedHeight(30);
            return static_cast<QWidget*>(row);
        };
    };
    column.reset(20, make(QStringLiteral("r")));
    owner.show();
    while (column.entries().size() < 20)
        column.loadMore();
    settle();
    const QList<QWidget*>& rows = column.entries();
    ASSERT_EQ(rows.size(), 20);
    const auto top = [&](int i) { return rows[i]->mapTo(column.list(), QPoint()).y(); };
    const int step = top(1) - top(0);
    EXPECT_EQ(step, 30 + 4 + 1 + 4) << "row, gap, divider, gap";
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(static_cast<QPushButton*>(rows[i])->text(), QStringLiteral("r%1").arg(i));
        EXPECT_EQ(top(i), 6 + i * step) << i;
        EXPECT_TRUE(rows[i]->isVisible()) << i;
        if (i + 1 < 20) EXPECT_EQ(nextTabStop(rows[i]), rows[i + 1]) << i;
    }
    column.reset(3, make(QStringLiteral("n")));
    settle();
    ASSERT_EQ(column.entries().size(), 3);
    QStringList shown;
    for (QPushButton* b : column.list()->findChildren<QPushButton*>())
        if (b->isVisible()) shown << b->text();
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"n0", "n1", "n2"}));
}

TEST(RowStack, InAScrollAreaRowsComeInOrderAsTheListScrollsNearThem) {
    ScrolledStack s(500);
    EXPECT_GE(s.rows.made, 10) << "the rows in view and some below";
    EXPECT_LE(s.rows.made, 40);
    EXPECT_EQ(s.stack->height(), 500 * 20);
    QScrollBar* bar = s.area.verticalScrollBar();
    const int range = bar->maximum();
    EXPECT_EQ(range, 100 + 500 * 20 - s.area.viewport()->height());

    auto* between = new QPushButton(QStringLiteral("между"), s.above);
    between->show();
    for (int v = 0; v <= range; v += 250) {
        bar->setValue(v);
        settle(1);
        EXPECT_EQ(bar->maximum(), range) << v;
        EXPECT_LE(s.stack->made().size() * 20, v + 300 - 100 + 300 + 20) << "no more than in reach at " << v;
    }
    bar->setValue(range);
    settle();
    ASSERT_EQ(s.rows.made, 500);
    ASSERT_EQ(s.stack->made().size(), 500);
    for (int i = 0; i < 500; ++i) {
        QWidget* row = s.stack->made()[i];
        EXPECT_EQ(row->objectName(), QString::number(i));
        EXPECT_EQ(row->geometry(), QRect(0, i * 20, s.stack->width(), 20)) << i;
        EXPECT_TRUE(row->isVisible()) << i;
        if (i + 1 < 500) {
            EXPECT_EQ(nextTabStop(row->findChild<QPushButton*>()), s.stack->made()[i + 1]->findChild<QCheckBox*>())
                << i;
        }
    }
}

// Outside a scroll area every row is made when the stack shows; a row asked for before is made at
// once with those before it, and new rows replace the old ones.
TEST(RowStack, OutsideAScrollAreaAllRowsComeWhenShownAndAskedRowsAtOnce) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* stack = new RowStack;
    column->addWidget(stack);
    column->addStretch(1);
    CountedRows rows;
    stack->reset(30, rows.make());
    EXPECT_EQ(rows.made, 0) << "nothing before the stack shows";
    ASSERT_NE(stack->row(4), nullptr);
    EXPECT_EQ(stack->row(4)->objectName(), QStringLiteral("4"));
    EXPECT_EQ(rows.made, 5);
    EXPECT_EQ(stack->row(30), nullptr);
    EXPECT_EQ(stack->sizeHint().height(), 30 * 20);
    window.show();
    settle();
    EXPECT_EQ(rows.made, 30);
    EXPECT_EQ(stack->height(), 30 * 20);
    EXPECT_EQ(stack->made().back()->geometry(), QRect(0, 29 * 20, stack->width(), 20));

    QPointer<QWidget> old = stack->made().front();
    CountedRows fewer;
    stack->reset(2, fewer.make());
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(fewer.made, 2);
    settle();
    EXPECT_EQ(stack->height(), 2 * 20);
}

// Tab from the last row made reaches the next row, not what stands after the stack.
TEST(RowStack, TabFromTheLastRowMadeGoesOnToTheNextRow) {
    ScrolledStack s(500);
    s.area.activateWindow();
    ASSERT_TRUE(waitFor([&] { return s.area.isActiveWindow(); }));
    const qsizetype made = s.stack->made().size();
    ASSERT_LT(made, 500);
    QPushButton* last = s.stack->made().back()->findChild<QPushButton*>();
    last->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), last);
    pressKey(&s.area, Qt::Key_Tab);
    ASSERT_GT(s.stack->made().size(), made);
    EXPECT_EQ(QApplication::focusWidget(), s.stack->made()[made]->findChild<QCheckBox*>());
}

// A section's title keeps one line at the narrowest window: wide controls move under it instead of
// squeezing it onto two lines; with room, they stay beside it.
TEST(SceneHeaderLayout, TheTitleKeepsOneLineAndTheControlsMoveUnderIt) {
    for (const int width : {780, 1400}) {
        SCOPED_TRACE(width);
        auto* controls = new QWidget;
        controls->setFixedSize(440, 32);
        SceneHeader header(QStringLiteral("Большие и старые файлы"), QString(), {controls});
        header.resize(width, 120);
        header.show();
        QCoreApplication::processEvents();
        header.resize(width, header.sizeHint().height());
        QCoreApplication::processEvents();
        QLabel* title = header.findChildren<QLabel*>().value(0);
        ASSERT_TRUE(title);
        ASSERT_EQ(title->text(), QStringLiteral("Большие и старые файлы"));
        EXPECT_LT(title->height(), title->fontMetrics().lineSpacing() * 2) << title->height();
        const QRect titleBox(title->mapTo(&header, QPoint()), title->size());
        const QRect controlsBox(controls->mapTo(&header, QPoint()), controls->size());
        EXPECT_FALSE(titleBox.intersects(controlsBox));
        if (width < 800)
            EXPECT_GT(controlsBox.top(), titleBox.bottom());
        else
            EXPECT_GT(controlsBox.left(), titleBox.left() + title->fontMetrics().horizontalAdvance(title->text()));
    }
}
