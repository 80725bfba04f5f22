/*
 * Finds duplicate images in the platform photo library after asking for access, proposes every
 * image but the first of each group, and deletes through the library instead of the Trash. The
 * view stacks four scenes (intro, scanning, results, done) and picks one in updateState from the
 * model's state. Result cards are built in batches, each a TileStrip of LibraryTiles that fetch
 * their thumbnails on first show. A tick goes from a tile to model_->setTicked, and the model's
 * selectionChanged comes back through syncTicks, which sets the boxes with their signals blocked.
 */
#include "PhotosLibraryView.h"

#include "Checklist.h"
#include "Shared.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>

// ================================================================ model

PhotosLibraryModel::PhotosLibraryModel(QObject* parent)
    : SelectableResults({SafetyOperation::cleanup, StoppedScan::dropped, false}, parent),
      library_(Platform::systemPhotoLibrary()),
      search_([](ScanProgress& p, Platform::PhotoLibrary& library) {
          // The default search; scan copies search_ into each background task when that scan
          // starts.
          return PhotosLibraryDuplicates::find(p, library);
      }) {
    // The library's own road: the images leave through it, not through the Trash's guard.
    // The groups shown go along: a group whose image left unticked is no longer the picture compared
    // keeps one of its ticked copies instead.
    setMoveFunction([this](const QStringList& ids, const QList<QStringList>&, QObject* context,
                           std::function<void(const Trash::Result&)> done) {
        // The task gets its own copy of the library handle and of the shown groups, so it reads no
        // member of this model from the worker thread.
        const auto library = library_;
        whenFinished<Platform::PhotoChange>(
            QtConcurrent::run([library, ids, shown = groups()] {
                return PhotosLibraryDuplicates::deleteImages(ids, shown, *library);
            }),
            context, [done = std::move(done)](Platform::PhotoChange change) {
                // The library's report is packed into a Trash result, which the callback in
                // deleteSelected then reads as moved and errors.
                done(Trash::Result{change.deleted, change.problems});
            });
    });
}

void PhotosLibraryModel::scan() {
    // A second scan while access is still being asked for is ignored.
    if (preparing()) return;
    prepareSearch(); // a pending deletion report goes at once, before access is granted
    const auto library = library_;
    whenFinished<bool>(
        QtConcurrent::run([library] { return PhotosLibraryDuplicates::authorize(*library); }), this,
        [this, library](bool granted) {
            // deniedChanged fires only when the answer differs from the stored one: denied_ equal
            // to granted means the stored state is stale, e.g. denied_ false with granted false
            // turns denied_ true and emits.
            if (denied_ == granted) {
                denied_ = !granted;
                emit deniedChanged();
            }
            if (!granted) {
                // Without access no search runs; the search prepared above is given up.
                abandonSearch();
                return;
            }
            search<QList<LibraryGroup>>(
                [library, find = search_](ScanProgress& p) { return find(p, *library); },
                [this](QList<LibraryGroup> found) {
                    // Every image but the largest of each group is proposed for deletion.
                    QSet<QString> picked;
                    // Index 0 of each group is left unticked; a group of three gets its second and
                    // third ids picked, a group of one gets none.
                    for (const LibraryGroup& g : found)
                        for (qsizetype i = 1; i < g.assets.size(); ++i)
                            picked.insert(g.assets[i].id);
                    setItems(std::move(found));
                    // The selection is put after the items, so the picked ids belong to the groups
                    // just set.
                    putSelection(std::move(picked));
                });
        });
}

bool PhotosLibraryModel::deleteSelected(std::function<void(const std::optional<QString>&)> done) {
    // canMove refuses while a search or a move runs; nothing is then handed over and `done` is
    // never called.
    if (!canMove()) return false;
    // In the order the images are shown.
    QStringList ids;
    // Ticked ids in group order, each once; any ticked id not in a shown group is appended after
    // them.
    for (const LibraryGroup& g : groups())
        for (const LibraryAsset& a : g.assets)
            if (selected().contains(a.id) && !ids.contains(a.id)) ids << a.id;
    for (const QString& id : selected())
        if (!ids.contains(id)) ids << id;
    // handed_ keeps what was sent, so applyMove can tell what stayed.
    handed_ = QSet<QString>(ids.begin(), ids.end());
    // `handed` is the count sent; the callback compares it with how many ids the library reported
    // deleted.
    return move(ids, {}, [handed = int(ids.size()), done = std::move(done)](const Trash::Result& result) {
        const int deleted = int(result.moved.size());
        // Only when every handed image was deleted is the outcome a success, and `done` gets none.
        if (deleted == handed) {
            if (done) done(std::nullopt);
            return;
        }
        QString message;
        // A partial deletion first states the count, e.g. 3 of 5 deleted gives "Удалено снимков: 3
        // из 5.".
        if (deleted > 0)
            message = QStringLiteral("Удалено снимков: ") + QString::number(deleted) + QStringLiteral(" из ") +
                      QString::number(handed) + QStringLiteral(".\n");
        message += QStringLiteral("«Фото» не удалили снимки: ");
        const QStringList lines = firstLinesAndRest(result.errors, 5);
        // A single line follows on the same line; several go one per line under it.
        message += lines.size() == 1 ? oneLine(lines.first()) : u'\n' + oneLinePerItem(lines);
        if (done) done(message);
    });
}

void PhotosLibraryModel::applyMove(const QSet<QString>& moved, bool) {
    // The handed ids the library did not report deleted.
    const QSet<QString> stayed = handed_ - moved;
    // Reported only when every image handed over left.
    removed_ = stayed.isEmpty() ? std::optional<int>(int(moved.size())) : std::nullopt;
    // Nothing left: groups and selection stay as they were.
    if (moved.isEmpty()) return;
    if (stayed.isEmpty()) {
        // All groups go, also those of which nothing was ticked.
        setItems({});
        putSelection({});
        return;
    }
    // Only what really left goes; the groups of the images that stayed stay shown.
    QList<LibraryGroup> kept;
    // A group is kept only while it still holds an image that failed to leave, minus the ones that
    // did; every other group, ticked or not, drops out.
    for (const LibraryGroup& g : groups()) {
        const bool keeps = std::any_of(g.assets.begin(), g.assets.end(),
                                       [&](const LibraryAsset& a) { return stayed.contains(a.id); });
        if (keeps) kept << *Entries::without(g, moved);
    }
    setItems(std::move(kept));
}

// ================================================================ tile

namespace {

constexpr int kCardBatch = 12;
// Gap in pixels between tiles, both across and down.
constexpr int kTileSpacing = 12;

// The tiles of one group, in rows as wide as the card: every image of a group stays in sight, so none
// is deleted unseen.
class TileStrip : public QWidget {
  public:
    // The height-for-width policy makes layouts ask heightForWidth, so wrapped rows get room.
    explicit TileStrip(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The strip takes the tile as a child and places all tiles again; updateGeometry has the
    // layout ask for the new height.
    void add(QWidget* tile) {
        tile->setParent(this);
        tiles_ << tile;
        place();
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        if (tiles_.isEmpty()) return 0;
        // Ceiling division: 7 tiles at 3 per row give 3 rows; spacing is added only between rows,
        // so one row adds none.
        const int rows = int((tiles_.size() + perRow(width) - 1) / perRow(width));
        return rows * tileHeight() + (rows - 1) * kTileSpacing;
    }
    QSize sizeHint() const override {
        const int n = int(tiles_.size());
        // The preferred width puts every tile in one row: n sides plus n−1 gaps, and 0 with no
        // tiles.
        const int width = std::max(0, n * (LibraryTile::side + kTileSpacing) - kTileSpacing);
        return {width, heightForWidth(width)};
    }
    // Never narrower than one tile nor shorter than one row.
    QSize minimumSizeHint() const override { return {LibraryTile::side, tileHeight()}; }

  protected:
    void resizeEvent(QResizeEvent*) override { place(); }

  private:
    // How many tiles fit, adding one gap to the width because the last tile needs none; with a
    // side of 100 and a gap of 12, a width of 340 gives 352 / 112 = 3. Always at least one.
    static int perRow(int width) {
        return std::max(1, (width + kTileSpacing) / (LibraryTile::side + kTileSpacing));
    }
    // Every tile is taken to be as tall as the first one's size hint.
    int tileHeight() const { return tiles_.isEmpty() ? 0 : tiles_.first()->sizeHint().height(); }
    // Absolute positions in row-major order; runs on every add and every resize.
    void place() {
        const int n = perRow(width());
        for (qsizetype i = 0; i < tiles_.size(); ++i) {
            const int row = int(i / n), col = int(i % n);
            tiles_[i]->setGeometry(col * (LibraryTile::side + kTileSpacing),
                                   row * (tileHeight() + kTileSpacing), LibraryTile::side, tileHeight());
        }
    }
    QList<QWidget*> tiles_;
};

} // namespace

// The square picture area: a faint fill until the picture comes, then the picture filling it.
class LibraryTile::Picture : public QWidget {
  public:
    // Paints through a pointer to the owning tile's image, so whatever the tile loads shows on the
    // next update.
    Picture(const QImage* image, QWidget* parent) : QWidget(parent), image_(image) {
        setFixedSize(LibraryTile::side, LibraryTile::side);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPainterPath shape = Look::continuousRect(QRectF(rect()), 10);
        // A null image means no thumbnail has come: only the faint rounded fill is drawn.
        if (image_->isNull()) {
            p.fillPath(shape, Look::white(0.1));
            return;
        }
        p.setClipPath(shape);
        // Scaled to cover the square while keeping its aspect, then centred so the clip cuts the
        // overflow evenly; a 200×100 image in a 100 square draws 200×100 at x −50.
        const QSizeF size =
            QSizeF(image_->size()).scaled(QSizeF(rect().size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                            size.height());
        p.drawImage(target, *image_);
    }

  private:
    const QImage* image_;
};

// Builds the picture with its check box in the corner, the name, a folder line when there is one,
// and the size line with a badge for the best copy.
LibraryTile::LibraryTile(const LibraryAsset& asset, bool best, bool on,
                         std::shared_ptr<Platform::PhotoLibrary> library, std::function<void(bool)> toggled,
                         QWidget* parent)
    : QWidget(parent), asset_(asset), best_(best), library_(std::move(library)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // image_ stays null until load() fills it, so the picture starts with the placeholder.
    picture_ = new Picture(&image_, this);
    tick_ = new QCheckBox(picture_);
    tick_->setAccessibleName(asset.filename);
    // Copies often share a name: the place inside the library tells them apart.
    tick_->setToolTip(asset.id);
    setToolTip(asset.id);
    tick_->setChecked(on);
    tick_->move(6, 6);
    tick_->adjustSize();
    // The callback is checked on every toggle, so an empty `toggled` is allowed.
    connect(tick_, &QCheckBox::toggled, this, [toggled = std::move(toggled)](bool v) {
        if (toggled) toggled(v);
    });
    column->addWidget(picture_);

    auto* name = new ElidedLabel(asset.filename, this);
    name->setFont(Look::font(11.5));
    Look::setTextColor(name, Qt::white);
    name->setFixedWidth(side);
    column->addWidget(name);
    // Copies often share a name: the folder under it tells them apart.
    const int slash = int(asset.id.lastIndexOf(u'/'));
    const QString base = library_ ? library_->location() : QString();
    QString folder = base.isEmpty() ? (slash > 0 ? asset.id.left(slash) : QString())
                                    : (slash > 0 ? base + u'/' + asset.id.left(slash) : base);
    // Only a path built on the location goes through displayPath.
    if (!base.isEmpty()) folder = displayPath(folder);
    if (!folder.isEmpty()) {
        folder_ = new ElidedLabel(folder, this);
        folder_->setFont(Look::font(10.5));
        Look::setTextColor(folder_, QColor(255, 255, 255, 150));
        folder_->setFixedWidth(side);
        column->addWidget(folder_);
    }

    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(Look::label(formatBytes(asset.size), 11, QFont::Normal, 0.7, this), 0, Qt::AlignVCenter);
    if (best) line->addWidget(new CapsuleBadge(QStringLiteral("лучшая"), this, 10, 5), 0, Qt::AlignVCenter);
    line->addStretch(1);
    column->addLayout(line);
    // The tile is exactly as wide as the picture, which TileStrip's placement assumes.
    setFixedWidth(side);
}

QString LibraryTile::folderText() const {
    // Empty when the tile got no folder line.
    return folder_ ? folder_->text() : QString();
}

void LibraryTile::setOn(bool on) {
    // Blocked so that syncing from the model does not call back into setTicked.
    const QSignalBlocker block(tick_);
    tick_->setChecked(on);
}

void LibraryTile::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The thumbnail is fetched on first show only; cards built but never shown fetch nothing.
    if (!loaded_) load();
}

void LibraryTile::load() {
    // Set before the fetch, so a null result is not fetched again on a later show.
    loaded_ = true;
    const auto library = library_;
    const QString id = asset_.id;
    whenFinished<QImage>(QtConcurrent::run([library, id] {
                             return PhotosLibraryDuplicates::thumbnail(id, thumbnailSide, *library);
                         }),
                         this, [this](QImage image) {
                             if (image.isNull()) return; // the placeholder fill stays
                             image_ = std::move(image);
                             picture_->update();
                             emit imageLoaded();
                         });
}

// ================================================================ screen

const QString PhotosLibraryView::doneText = QStringLiteral(
    "Снимков перемещено в Корзину. Там их можно вернуть, пока Корзина не очищена.");
const QString PhotosLibraryView::emptyText =
    QStringLiteral("В медиатеке «Фото» одинаковых снимков не нашлось.");
const QString PhotosLibraryView::bannerText =
    QStringLiteral("Нет доступа к «Фото». Разрешите его в Настройках → Конфиденциальность → Фото.");

// Builds the scanning and result scenes once; the intro and done scenes are rebuilt on demand and
// swapped in with replaceScene, and the model's signals then choose what shows.
PhotosLibraryView::PhotosLibraryView(PhotosLibraryModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
    stack_ = new QStackedLayout(this);

    // The search cannot be stopped: no stop button that would do nothing.
    scanning_ = new ScanningScene(Pane::photos, model_->phase(), model_->files(), -1, {}, false, this);
    stack_->addWidget(scanning_);

    results_ = new QWidget(this);
    auto* column = new QVBoxLayout(results_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    rescan_ = pillButton(QStringLiteral("Проверить ещё раз"), false, results_);
    connect(rescan_, &QPushButton::clicked, this, [this] { model_->scan(); });
    header_ = new SceneHeader(QStringLiteral("Дубли в «Фото»"), QString(), {rescan_}, results_);
    column->addWidget(header_);
    column->addWidget(unreadableNote(model_, results_));

    list_ = new BatchColumn(results_, {kCardBatch, 12, {}, false, 300});
    column->addWidget(list_->scroll(), 1);

    bar_ = new BottomBar(
        0, 0, true, QStringLiteral("Удалить в «Фото»"), [this] { deleteSelected(); }, results_);
    column->addWidget(bar_);
    stack_->addWidget(results_);

    bar_->follow(model_);
    // While a search or a deletion runs, nothing starts another.
    offWhileBusy(model_, {rescan_});
    // The intro's banner depends on denied(), so a change of access rebuilds it.
    connect(model_, &PhotosLibraryModel::deniedChanged, this, &PhotosLibraryView::rebuildIntro);
    connect(model_, &PhotosLibraryModel::progressChanged, this,
            [this] { scanning_->setProgress(model_->phase(), model_->files(), -1); });
    // Each state change rebuilds the cards (nothing happens when the images are the same), the
    // header and the scene.
    connect(model_, &PhotosLibraryModel::stateChanged, this, [this] {
        rebuildCards();
        updateHeader();
        updateState();
    });
    // A selection change only resets the check boxes; the cards stay.
    connect(model_, &PhotosLibraryModel::selectionChanged, this, &PhotosLibraryView::syncTicks);

    // The first scene is built from whatever the model already holds.
    rebuildIntro();
    rebuildCards();
    updateHeader();
    updateState();
    note_.tellUntold(model_);
}

void PhotosLibraryView::rebuildIntro() {
    // The old intro stays in the stack until replaceScene swaps it out.
    IntroScene* old = intro_;
    // Cleared first, so the new intro gets no banner when access is not denied.
    banner_ = nullptr;
    if (model_->denied()) {
        banner_ = new AccessBanner(bannerText);
        // No settings page here: the button says which folder needs which rights.
        disconnect(banner_->button(), &QPushButton::clicked, banner_, nullptr);
        connect(banner_->button(), &QPushButton::clicked, this, &PhotosLibraryView::explainAccess);
        banner_->setMaximumWidth(560);
    }
    intro_ = new IntroScene(
        Pane::photos,
        QStringLiteral("Одинаковые снимки внутри приложения «Фото» — в том числе те, что хранятся в iCloud."),
        {{QStringLiteral("photo.on.rectangle"), QStringLiteral("Те же пиксели"),
          QStringLiteral("Одинаковое время съёмки, размер и изображение")},
         {QStringLiteral("trash.slash"), QStringLiteral("Можно вернуть"),
          QStringLiteral("Удалённое уходит в Корзину")},
         {QStringLiteral("lock"), QStringLiteral("Доступ спросит macOS"),
          QStringLiteral("Kalvoro работает с медиатекой только с вашего разрешения")}},
        QStringLiteral("Найти дубли"), [this] { model_->scan(); }, banner_, this);
    replaceScene(stack_, old, intro_, false);
    // Shows the new intro when it is the scene to show.
    updateState();
}

void PhotosLibraryView::rebuildDone() {
    DoneScene* old = done_;
    // The count this done scene was built for, which updateState compares to see whether it is
    // stale.
    doneFor_ = model_->removed();
    done_ = new DoneScene(
        Pane::photos, doneFor_ ? QString::number(*doneFor_) : QStringLiteral("Дублей нет"),
        doneFor_ ? doneText : withUnreadable(emptyText, model_), QStringLiteral("Проверить ещё раз"),
        [this] { model_->scan(); },
        this);
    replaceScene(stack_, old, done_, false);
}

void PhotosLibraryView::updateState() {
    // Order matters: a running scan comes first, then a deletion report, then an empty search,
    // then the intro before any scan, else the results. After a full deletion the groups are empty
    // too, yet `removed` wins.
    State next;
    if (model_->scanning())
        next = State::scanning;
    else if (model_->removed())
        next = State::removed;
    else if (model_->scannedOnce() && model_->groups().isEmpty())
        next = State::empty;
    else if (!model_->scannedOnce())
        next = State::intro;
    else
        next = State::results;
    // Built again on the way in: an empty search tells the folders it could not read, which change.
    if ((next == State::removed || next == State::empty) &&
        (!done_ || next != state_ || doneFor_ != model_->removed()))
        rebuildDone();
    state_ = next;
    switch (state_) {
    case State::scanning:
        scanning_->setProgress(model_->phase(), model_->files(), -1);
        stack_->setCurrentWidget(scanning_);
        break;
    case State::removed:
    case State::empty:
        stack_->setCurrentWidget(done_);
        break;
    case State::intro:
        // intro_ may still be null before rebuildIntro first runs.
        if (intro_) stack_->setCurrentWidget(intro_);
        break;
    case State::results:
        stack_->setCurrentWidget(results_);
        break;
    }
}

void PhotosLibraryView::rebuildCards() {
    // The same images keep their cards (and their pictures) when only the scene changes.
    QStringList images;
    for (const LibraryGroup& g : model_->groups())
        for (const LibraryAsset& a : g.assets)
            images << a.id;
    // The same ids in the same order with cards already built: nothing is rebuilt.
    if (images == shownImages_ && !cards_.isEmpty()) return;
    shownImages_ = std::move(images);
    // Cleared before reset, since reset builds the cards again through makeCard, which appends to
    // cards_.
    cards_.clear();
    list_->reset(int(model_->groups().size()),
                 [this](int gi, QWidget* parent) { return makeCard(gi, parent); });
}

void PhotosLibraryView::loadMoreCards() {
    list_->loadMore();
}

QWidget* PhotosLibraryView::makeCard(int gi, QWidget* parent) {
    // `gi` indexes the model's groups; the first image is marked best and each tick starts from
    // the model's selection.
    const LibraryGroup& g = model_->groups()[gi];
    auto* card = new GlassCard(18, parent);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    auto* strip = new TileStrip(card);
    QList<LibraryTile*> tiles;
    for (qsizetype i = 0; i < g.assets.size(); ++i) {
        const QString id = g.assets[i].id;
        auto* tile = new LibraryTile(
            g.assets[i], i == 0, model_->selected().contains(id), model_->library(),
            [this, id](bool on) { model_->setTicked(id, on); }, strip);
        strip->add(tile);
        tiles << tile;
    }
    row->addWidget(strip, 1);
    // Tiles are kept per card, so syncTicks reaches every tile built so far.
    cards_ << tiles;
    return card;
}

void PhotosLibraryView::syncTicks() {
    // Only built cards are synced; later batches read the selection when they are made.
    for (const auto& tiles : cards_)
        for (LibraryTile* t : tiles)
            t->setOn(model_->selected().contains(t->asset().id));
}

QString PhotosLibraryView::subtitle() const {
    // The group count goes before the plural form russianPlural picks for it among the three
    // given.
    return QString::number(model_->groups().size()) +
           russianPlural(model_->groups().size(), QStringLiteral(" группа · лучшая копия в каждой остаётся"),
                         QStringLiteral(" группы · лучшая копия в каждой остаётся"),
                         QStringLiteral(" групп · лучшая копия в каждой остаётся"));
}

void PhotosLibraryView::updateHeader() {
    header_->setSubtitle(subtitle());
}

void PhotosLibraryView::deleteSelected() {
    // A deletion that ends while another section shows is told when this one opens again.
    model_->deleteSelected(note_.whenDone(model_));
}

void PhotosLibraryView::explainAccess() {
    // The message joins the library's folder, any access problem it reports and the general
    // instructions.
    const auto library = model_->library();
    const QString folder = library->location();
    QString message;
    if (!folder.isEmpty())
        message =
            QStringLiteral("Снимки Kalvoro ищет в папке изображений: ") + folder + QStringLiteral("\n\n");
    if (const auto problem = library->accessProblem()) message += *problem + QStringLiteral("\n\n");
    message += QStringLiteral(
        "Это должна быть обычная папка (не ссылка и не системная), которую ваша учётная запись может читать и изменять: "
        "откройте её свойства в файловом менеджере и дайте себе права на чтение и запись. Другую папку "
        "изображений можно указать в строке XDG_PICTURES_DIR файла ~/.config/user-dirs.dirs.");
    // An earlier help box is closed first, so only one is up; helpBox_ then tracks the new one.
    if (helpBox_) helpBox_->close();
    helpBox_ = openAlert(this, QStringLiteral("Доступ к снимкам"), message, {}, QMessageBox::Information);
}
