#include "Cleanup.h"

#include "Platform/SystemPaths.h"
#include "Shared.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// A square tile with a symbol on a faint rounded rectangle (the category's picture).
class SymbolTile : public QWidget {
  public:
    SymbolTile(const QString& symbol, int side, int symbolSize, qreal radius, QWidget* parent)
        : QWidget(parent), symbol_(symbol), symbolSize_(symbolSize), radius_(radius) {
        setFixedSize(side, side);
        setAccessibleName(symbol);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Look::continuousRect(rect(), radius_), Look::white(0.14));
        const qreal s = symbolSize_;
        Symbols::paint(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), symbol_, Qt::white);
    }

  private:
    QString symbol_;
    int symbolSize_;
    qreal radius_;
};

// A plain button that shows one symbol, optionally turned (the chevron and the magnifying glass).
class SymbolButton : public QAbstractButton {
  public:
    SymbolButton(const QString& symbol, int symbolSize, const QColor& color, const QString& purpose,
                 QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol), symbolSize_(symbolSize), color_(color) {
        setAccessibleName(purpose);
        setToolTip(purpose);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(symbolSize + 10, symbolSize + 10);
    }
    void setAngle(qreal degrees) {
        angle_ = degrees;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(angle_);
        const qreal s = symbolSize_;
        Symbols::paint(p, QRectF(-s / 2, -s / 2, s, s), symbol_, isDown() ? color_.darker(130) : color_);
        if (hasFocus()) {
            p.resetTransform();
            p.setPen(QPen(Look::accent(), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

  private:
    QString symbol_;
    int symbolSize_;
    QColor color_;
    qreal angle_ = 0;
};

QCheckBox* checkBox(const QString& purpose, QWidget* parent) {
    auto* box = new QCheckBox(parent);
    box->setAccessibleName(purpose);
    box->setTristate(false);
    return box;
}

QString lastComponent(const QString& path) {
    return path.section(u'/', -1);
}

} // namespace

// ================================================================ ElidedLabel

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text_), fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {QFontMetrics(font()).horizontalAdvance(u'…') * 3, QFontMetrics(font()).height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(text_, Qt::ElideMiddle, width());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

// ================================================================ ChecklistCard

ChecklistCard::ChecklistCard(const QString& title, const QString& note, const QList<CleanupItem>& items,
                             SelectionBinding selected, std::function<QString(const QString&)> name,
                             const Options& options, QWidget* parent)
    : GlassCard(18, parent), title_(title), items_(items), selected_(std::move(selected)),
      name_(std::move(name)), options_(options) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QWidget(this);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    header_ = checkBox(title, head);
    row->addWidget(header_);
    if (!options_.symbol.isEmpty()) row->addWidget(new SymbolTile(options_.symbol, 36, 18, 9, head));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    titleLabel_ = Look::label(QString(), 15, QFont::DemiBold, 1.0, head);
    texts->addWidget(titleLabel_);
    QLabel* noteLabel = Look::label(note, 12, QFont::Normal, 0.7, head);
    noteLabel->setWordWrap(true);
    texts->addWidget(noteLabel);
    row->addLayout(texts, 1);
    total_ = Look::label(QString(), 16, QFont::DemiBold, 1.0, head);
    total_->setFont(Look::font(16, QFont::DemiBold, true));
    row->addWidget(total_);
    auto* chevron =
        new SymbolButton(QStringLiteral("chevron.down"), 14, Qt::white, QStringLiteral("Развернуть"), head);
    chevron->setFixedWidth(24);
    chevron_ = chevron;
    row->addWidget(chevron_);
    column->addWidget(head);

    rows_ = new QWidget(this);
    rows_->hide();
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setSpacing(0);
    column->addWidget(rows_);

    connect(header_, &QCheckBox::clicked, this, [this](bool on) { setAllOn(on); });
    connect(chevron_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    updateHeader();
}

void ChecklistCard::setItems(const QList<CleanupItem>& items) {
    items_ = items;
    updateHeader();
    if (expanded_) rebuildRows();
}

bool ChecklistCard::isAllOn() const {
    const QSet<QString> sel = selected_.get();
    for (const CleanupItem& item : items_)
        if (!sel.contains(item.url)) return false;
    return true;
}

void ChecklistCard::setAllOn(bool on) {
    QSet<QString> sel = selected_.get();
    for (const CleanupItem& item : items_) {
        if (on)
            sel.insert(item.url);
        else
            sel.remove(item.url);
    }
    selected_.set(sel);
    refresh();
}

int ChecklistCard::rowCount() const {
    return expanded_ ? int(rowBoxes_.size()) : 0;
}

QCheckBox* ChecklistCard::rowCheckBox(int i) const {
    return i >= 0 && i < rowBoxes_.size() ? rowBoxes_[i] : nullptr;
}

QString ChecklistCard::headerTitle() const {
    return titleLabel_->text();
}
QString ChecklistCard::totalText() const {
    return total_->text();
}

void ChecklistCard::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    chevron_->setAccessibleName(expanded ? QStringLiteral("Свернуть") : QStringLiteral("Развернуть"));
    // The chevron turns half a turn, ease-in-out over 0.2 s.
    auto* turn = new QVariantAnimation(this);
    turn->setDuration(200);
    turn->setEasingCurve(QEasingCurve::InOutQuad);
    turn->setStartValue(expanded ? 0.0 : 180.0);
    turn->setEndValue(expanded ? 180.0 : 0.0);
    auto* chevron = static_cast<SymbolButton*>(chevron_);
    connect(turn, &QVariantAnimation::valueChanged, chevron,
            [chevron](const QVariant& v) { chevron->setAngle(v.toReal()); });
    turn->start(QAbstractAnimation::DeleteWhenStopped);
    rebuildRows();
}

void ChecklistCard::rebuildRows() {
    auto* layout = static_cast<QVBoxLayout*>(rows_->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rowBoxes_.clear();
    if (!expanded_) {
        rows_->hide();
        return;
    }
    if (options_.divider) {
        layout->setContentsMargins(0, 0, 0, 6);
        auto* line = new QWidget(rows_);
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, Look::white(0.15));
        line->setPalette(pal);
        layout->addWidget(line);
        layout->addSpacing(6);
    } else {
        layout->setContentsMargins(0, 0, 0, 8);
    }
    const QSet<QString> sel = selected_.get();
    const int shown = std::min<int>(options_.rowLimit, items_.size());
    const QFont rowFont = Look::font(12.5);
    for (int i = 0; i < shown; ++i) {
        const CleanupItem item = items_[i];
        auto* rowWidget = new QWidget(rows_);
        rowWidget->setFont(rowFont);
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(14, options_.rowVerticalPadding, 14, options_.rowVerticalPadding);
        const QString label = name_ ? name_(item.url) : lastComponent(item.url);
        QCheckBox* box = checkBox(label, rowWidget);
        box->setChecked(sel.contains(item.url));
        connect(box, &QCheckBox::clicked, this, [this, url = item.url](bool on) {
            QSet<QString> s = selected_.get();
            if (on)
                s.insert(url);
            else
                s.remove(url);
            selected_.set(s);
            refresh();
        });
        row->addWidget(box);
        auto* name = new ElidedLabel(label, rowWidget);
        Look::setTextColor(name, Qt::white);
        row->addWidget(name, 1);
        QLabel* size = Look::label(formatBytes(item.size), 12.5, QFont::Normal, 0.75, rowWidget);
        size->setFont(Look::font(12.5, QFont::Normal, true));
        row->addWidget(size);
        auto* reveal = new SymbolButton(QStringLiteral("magnifyingglass"), 13, Look::white(0.75),
                                        QStringLiteral("Показать в файловом менеджере"), rowWidget);
        connect(reveal, &QAbstractButton::clicked, this, [url = item.url] { revealInFileManager({url}); });
        row->addWidget(reveal);
        layout->addWidget(rowWidget);
        rowBoxes_ << box;
    }
    rows_->show();
}

void ChecklistCard::refresh() {
    const QSet<QString> sel = selected_.get();
    bool all = true;
    for (const CleanupItem& item : items_)
        if (!sel.contains(item.url)) {
            all = false;
            break;
        }
    header_->setChecked(all);
    for (int i = 0; i < rowBoxes_.size(); ++i)
        rowBoxes_[i]->setChecked(sel.contains(items_[i].url));
}

void ChecklistCard::updateHeader() {
    qint64 total = 0;
    for (const CleanupItem& item : items_)
        total += item.size;
    titleLabel_->setText(
        options_.countInTitle ? title_ + QStringLiteral(" · ") + QString::number(items_.size()) : title_);
    total_->setText(formatBytes(total));
    refresh();
}

// ================================================================ SelectableGroup

SelectableGroup::SelectableGroup(const QString& title, const QString& note, const QList<CleanupItem>& items,
                                 SelectionBinding selected, std::function<QString(const QString&)> name,
                                 QWidget* parent)
    : ChecklistCard(title, note, items, std::move(selected), std::move(name),
                    Options{QString(), true, rowLimit, 5, false}, parent) {}

// ================================================================ BottomBar

BottomBar::BottomBar(qint64 size, int count, bool disabled, const QString& title,
                     std::function<void()> action, QWidget* parent)
    : QWidget(parent), action_(std::move(action)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addLayout(selectionFigures(this, size_, count_));
    row->addStretch(1);
    button_ = pillButton(title, true, this);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (action_) action_();
    });
    row->addWidget(button_);
    setState(size, count, disabled);
}

void BottomBar::setState(qint64 size, int count, bool disabled) {
    size_->setText(formatBytes(size));
    count_->setText(QStringLiteral("выбрано · ") + QString::number(count));
    button_->setEnabled(!disabled);
}

QString BottomBar::sizeText() const {
    return size_->text();
}
QString BottomBar::countText() const {
    return count_->text();
}

// ================================================================ AccessBanner

AccessBanner::AccessBanner(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(new SymbolView(QStringLiteral("lock.shield"), 20, Qt::white, this), 0, Qt::AlignVCenter);
    text_ = Look::label(text, 12.5, QFont::Normal, 1.0, this);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // At most three lines.
    text_->setMaximumHeight(QFontMetrics(text_->font()).lineSpacing() * 3 + 2);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(text_, 1);
    button_ = pillButton(QStringLiteral("Дать доступ"), true, this);
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(button_, &QPushButton::clicked, this, [this] { openFullDiskAccessSettings(this); });
    row->addWidget(button_, 0, Qt::AlignVCenter);
}

void AccessBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = QColor::fromRgbF(1.0f, 0.7725490196078432f, 0.6196078431372549f);
    fill.setAlphaF(0.22f);
    p.fillPath(Look::continuousRect(rect(), 14), fill);
}

// ================================================================ CleanupModel

CleanupModel::CleanupModel(QObject* parent) : QObject(parent), poller_(new ProgressPoller(this)) {
    scanFunction_ = [](const QString& home, const QSet<QString>& skipping, ScanProgress& progress) {
        return CleanupScanner::scan(home, skipping, progress);
    };
    moveFunction_ = [](const QStringList& urls, QObject* context,
                       std::function<void(const Trash::Result&)> done) {
        moveToTrash(urls, SafetyOperation::cleanup, {}, context, std::move(done));
    };
}

CleanupModel::~CleanupModel() {
    if (progress_) progress_->cancel();
}

void CleanupModel::setSelected(const QSet<QString>& selected) {
    if (selected == selected_) return;
    selected_ = selected;
    emit selectionChanged();
}

void CleanupModel::scan() {
    if (progress_) progress_->cancel();
    auto record = std::make_shared<ScanProgress>();
    progress_ = record;
    scanning_ = true;
    freed_.reset();
    QPointer<CleanupModel> self(this);
    poller_->start(record, [self](const ScanProgress& p) {
        if (!self) return;
        self->files_ = p.files();
        self->bytes_ = p.bytes();
        self->phase_ = p.phase();
        emit self->progressChanged();
    });
    const QSet<QString> running = runningBundleIDs();
    const QString home = Platform::homePath();
    emit stateChanged();
    const ScanFunction scanner = scanFunction_;
    runScan<QList<CleanupCategory>>(
        this, record, [scanner, home, running, record] { return scanner(home, running, *record); },
        [this] { return progress_; },
        [this](QList<CleanupCategory> result) {
            poller_->stop();
            scanning_ = false;
            scannedOnce_ = true;
            categories_ = std::move(result);
            QSet<QString> ticked;
            for (const CleanupCategory& c : categories_)
                if (c.selectedByDefault)
                    for (const CleanupItem& item : c.items)
                        ticked.insert(item.url);
            selected_ = ticked;
            emit stateChanged();
            emit selectionChanged();
        });
}

void CleanupModel::cancel() {
    if (progress_) progress_->cancel();
    poller_->stop();
    scanning_ = false;
    emit stateChanged();
}

qint64 CleanupModel::selectedSize() const {
    return CleanupScanner::distinctSize(categories_, selected_);
}

bool CleanupModel::isCategoryOn(const CleanupCategory& category) const {
    for (const CleanupItem& item : category.items)
        if (!selected_.contains(item.url)) return false;
    return true;
}

void CleanupModel::setCategory(const CleanupCategory& category, bool on) {
    QSet<QString> sel = selected_;
    for (const CleanupItem& item : category.items) {
        if (on)
            sel.insert(item.url);
        else
            sel.remove(item.url);
    }
    setSelected(sel);
}

std::optional<QString> CleanupModel::problemMessage(const QStringList& problems) {
    if (problems.isEmpty()) return std::nullopt;
    return QStringLiteral("Не удалось переместить ") + QString::number(problems.size()) +
           QStringLiteral(" объектов — обычно их держат открытые программы:\n") +
           problems.mid(0, 5).join(u'\n');
}

bool CleanupModel::clean(std::function<void(const std::optional<QString>&)> done) {
    // One move at a time: a second press must neither send the same items again nor reset `freed`.
    if (cleaning_) return false;
    const QStringList urls(selected_.begin(), selected_.end());
    cleaning_ = true;
    emit cleaningChanged();
    moveFunction_(urls, this, [this, done](const Trash::Result& result) {
        const QSet<QString> moved(result.moved.begin(), result.moved.end());
        // A location listed in two categories was moved once and is counted once.
        const qint64 amount = CleanupScanner::distinctSize(categories_, moved);
        QList<CleanupCategory> kept;
        for (CleanupCategory c : categories_) {
            c.items.removeIf([&](const CleanupItem& item) { return moved.contains(item.url); });
            if (!c.items.isEmpty()) kept << c;
        }
        categories_ = kept;
        selected_.subtract(moved);
        freed_ = amount;
        cleaning_ = false;
        emit cleaningChanged();
        emit stateChanged();
        emit selectionChanged();
        VesmundNotifier::postDiskChanged();
        if (done) done(problemMessage(result.errors));
    });
    return true;
}

// ================================================================ CategoryCard

CategoryCard::CategoryCard(CleanupModel* model, const CleanupCategory& category, QWidget* parent)
    : ChecklistCard(category.title, category.note, category.items,
                    SelectionBinding{[model] { return model->selected(); },
                                     [model](const QSet<QString>& s) { model->setSelected(s); }},
                    {}, Options{category.symbol, false, rowLimit, 6, true}, parent),
      id_(category.id) {}

// ================================================================ CleanupView

// The result screen: header, the category cards, the selected total and "Очистить".
class CleanupView::Results : public QWidget {
  public:
    Results(CleanupView* view, CleanupModel* model) : QWidget(view), model_(model) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(32, 32, 32, 32);
        column->setSpacing(18);
        auto* again = pillButton(QStringLiteral("Проверить ещё раз"), false, this);
        connect(again, &QPushButton::clicked, model, &CleanupModel::scan);
        column->addWidget(new SceneHeader(QStringLiteral("Найден мусор"),
                                          QStringLiteral("Отметьте, что убрать. Рискованное (загрузки, кэши "
                                                         "разработчика) не отмечено."),
                                          {again}, this));
        auto* list = new QWidget;
        cards_ = new QVBoxLayout(list);
        cards_->setContentsMargins(0, 0, 0, 0);
        cards_->setSpacing(10);
        cards_->addStretch(1);
        auto* scroll = Look::transparentScrollArea(list, this);
        // The scroll area turns its content's background filling on; the section background shows.
        list->setAutoFillBackground(false);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        column->addWidget(scroll, 1);

        auto* bottom = new QHBoxLayout;
        auto* summary = new QWidget(this);
        auto* texts = new QVBoxLayout(summary);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        total_ = Look::label(QString(), 30, QFont::Bold, 1.0, summary);
        total_->setFont(Look::font(30, QFont::Bold, true));
        texts->addWidget(total_);
        texts->addWidget(Look::label(QStringLiteral("выбрано к очистке"), 13, QFont::Normal, 0.75, summary));
        bottom->addWidget(summary, 0, Qt::AlignVCenter);
        bottom->addStretch(1);
        button_ = new BigRoundButton(
            QStringLiteral("Очистить"), [view] { view->askToClean(); }, this);
        bottom->addWidget(button_);
        column->addLayout(bottom);

        connect(model, &CleanupModel::selectionChanged, this, &Results::refresh);
        connect(model, &CleanupModel::cleaningChanged, this, &Results::refresh);
        connect(model, &CleanupModel::stateChanged, this, &Results::sync);
        sync();
    }

    QList<CategoryCard*> cards() const {
        QList<CategoryCard*> out;
        for (int i = 0; i < cards_->count(); ++i)
            if (auto* c = qobject_cast<CategoryCard*>(cards_->itemAt(i)->widget())) out << c;
        return out;
    }
    BigRoundButton* button() const { return button_; }
    QLabel* total() const { return total_; }

  private:
    // Cards follow the categories by id, so an expanded card stays expanded after a removal.
    void sync() {
        QMap<QString, CategoryCard*> old;
        for (CategoryCard* c : cards()) {
            cards_->removeWidget(c);
            old.insert(c->categoryID(), c);
        }
        int at = 0;
        for (const CleanupCategory& category : model_->categories()) {
            CategoryCard* card = old.take(category.id);
            if (card)
                card->setItems(category.items);
            else
                card = new CategoryCard(model_, category, this);
            cards_->insertWidget(at++, card);
        }
        qDeleteAll(old);
        refresh();
    }

    void refresh() {
        for (CategoryCard* c : cards())
            c->refresh();
        total_->setText(formatBytes(model_->selectedSize()));
        // Nothing ticked, or a move still running: the action waits (the button then draws at 40 %).
        button_->setEnabled(!model_->selected().isEmpty() && !model_->cleaning());
    }

    CleanupModel* model_;
    QVBoxLayout* cards_;
    QLabel* total_;
    BigRoundButton* button_;
};

CleanupView::CleanupView(CleanupModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    connect(model_, &CleanupModel::stateChanged, this, &CleanupView::showScene);
    connect(model_, &CleanupModel::progressChanged, this, [this] {
        if (auto* s = qobject_cast<ScanningScene*>(current_))
            s->setProgress(model_->phase(), model_->files(), model_->bytes());
    });
    showScene();
}

QList<CategoryCard*> CleanupView::cards() const {
    return results_ ? results_->cards() : QList<CategoryCard*>();
}
BigRoundButton* CleanupView::cleanButton() const {
    return results_ ? results_->button() : nullptr;
}
QLabel* CleanupView::selectedTotalLabel() const {
    return results_ ? results_->total() : nullptr;
}

void CleanupView::showScene() {
    Scene next;
    if (model_->scanning())
        next = Scene::scanning;
    else if (model_->freed())
        next = Scene::done;
    else if (model_->scannedOnce() && !model_->categories().isEmpty())
        next = Scene::results;
    else if (model_->scannedOnce())
        next = Scene::clean;
    else
        next = Scene::intro;
    // The result screen keeps itself up to date; the done scene is rebuilt when its figure changes.
    if (current_ && next == scene_ && (next != Scene::done || shownFreed_ == model_->freed())) return;

    QWidget* widget = nullptr;
    CleanupModel* m = model_;
    const auto rescan = [m] { m->scan(); };
    results_ = nullptr;
    switch (next) {
    case Scene::scanning:
        widget = new ScanningScene(
            Pane::cleanup, m->phase(), m->files(), m->bytes(), [m] { m->cancel(); }, true);
        break;
    case Scene::done:
        widget = new DoneScene(
            Pane::cleanup, formatBytes(*m->freed()),
            QStringLiteral("Мусор перемещён в Корзину. Место освободится, когда вы её очистите."),
            QStringLiteral("Проверить ещё раз"), rescan);
        break;
    case Scene::results:
        widget = results_ = new Results(this, m);
        break;
    case Scene::clean:
        widget = new DoneScene(Pane::cleanup, QStringLiteral("Чисто"), QStringLiteral("Мусора не найдено."),
                               QStringLiteral("Проверить ещё раз"), rescan);
        break;
    case Scene::intro:
        widget = new IntroScene(
            Pane::cleanup, QStringLiteral("Файлы, которые программы создают «на время» и забывают убрать."),
            {{QStringLiteral("archivebox"), QStringLiteral("Кэши программ"),
              QStringLiteral("Создаются заново, когда понадобятся")},
             {QStringLiteral("doc.text"), QStringLiteral("Журналы"),
              QStringLiteral("Отчёты программ, нужны только при поиске ошибок")},
             {QStringLiteral("hammer"), QStringLiteral("Сборки Xcode и кэши разработчика"),
              QStringLiteral("Пересобираются и скачиваются снова")},
             {QStringLiteral("arrow.uturn.backward"), QStringLiteral("Всё — в Корзину"),
              QStringLiteral("Пока Корзина не очищена, всё можно вернуть")}},
            QStringLiteral("Найти мусор"), rescan);
        break;
    }
    scene_ = next;
    shownFreed_ = m->freed();
    QWidget* old = current_;
    current_ = widget;
    stack_->addWidget(widget);
    stack_->setCurrentWidget(widget);
    if (old) {
        stack_->removeWidget(old);
        old->deleteLater();
    }
}

void CleanupView::askToClean() {
    if (confirm_ || model_->selected().isEmpty() || model_->cleaning()) return;
    confirm_ = true;
    QMessageBox* box = plainMessageBox(this, QStringLiteral("Переместить выбранное в Корзину?"),
                                       QStringLiteral("Перед очисткой кэшей лучше закрыть программы."));
    QPushButton* move = box->addButton(QStringLiteral("Переместить · ") + formatBytes(model_->selectedSize()),
                                       QMessageBox::AcceptRole);
    // The platform's own way out of the dialog; it starts nothing.
    box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(move);
    connect(box, &QMessageBox::finished, this, [this, box, move] {
        confirm_ = false;
        if (box->clickedButton() != move) return;
        QPointer<CleanupView> self(this);
        model_->clean([self](const std::optional<QString>& message) {
            if (self) self->setReport(message);
        });
    });
    confirmBox_ = box;
    box->open();
}

void CleanupView::setReport(const std::optional<QString>& text) {
    report_ = text;
    replaceAlert(reportBox_, this, QStringLiteral("Очистка"), text, [this] { report_.reset(); });
}
