/*
 * Builds the uninstaller's screen from the model's state. A stacked layout shows the intro, the
 * scanning scene or the work area, picked in updateState from the model's scanning and loaded
 * flags. The work area pairs a searchable, sortable application list with a detail card that is
 * rebuilt whenever the choice or the leftovers change. A row selection goes to the model's choose,
 * and the model's chosenChanged comes back through showChosen, with rebuilding_ keeping the view's
 * own selection changes from going out again as choices. Removal is confirmed in a message box,
 * then handed to the model's uninstall, whose report comes back to showReport.
 */
#include "UninstallerView.h"

#include "Checklist.h"
#include "Design.h"
#include "Places.h"
#include "RelativeDate.h"
#include "ResultList.h"
#include "Shared.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMutex>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>
#include <cerrno>

// ================================================================ view

namespace {

using Role = AppListModel::Role;
// Short names for the list model's roles, read by the row delegate and by data().
constexpr Role urlRole = AppListModel::urlRole, captionRole = AppListModel::captionRole,
               sizeRole = AppListModel::sizeRole;

// "открывали …" relative to `now`; empty without a date.
QString lastUsedCaption(const QVariant& lastUsed, const QDateTime& now) {
    // No date gives an empty caption, which the delegate takes as the cue to draw the name alone
    // on one line.
    if (!lastUsed.isValid()) return {};
    return QStringLiteral("открывали ") + relativeDateText(lastUsed.toDateTime().toLocalTime(), now);
}

// One row of the application list: icon, name, last use, size.
class AppRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Each row asks for the same 340×44, so the list's uniform item sizes match what is painted.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {340, 44}; }

    // Lays the row out from the right: the size text is measured first, and the name and caption
    // get what is left between the icon and it.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // A 4px inset at the sides and 1px at top and bottom leaves a gap between highlighted
        // rows.
        const QRectF r = QRectF(option.rect).adjusted(4, 1, -4, -1);
        if (option.state & QStyle::State_Selected)
            p->fillPath(Look::continuousRect(r, 7), Look::accent());
        else if (option.state & QStyle::State_MouseOver)
            p->fillPath(Look::continuousRect(r, 7), Look::white(0.06));
        // A 32px icon centred vertically, 6px in from the row's inset left edge; in a 44px row the
        // inset rect is 42 high.
        const QRectF icon(r.left() + 6, r.center().y() - 16, 32, 32);
        // The row's URL is the bundle path, so the icon painter can read its icon or draw the
        // placeholder.
        paintAppIcon(*p, icon, index.data(urlRole).toString());

        const QString size = index.data(sizeRole).toString();
        const QFont sizeFont = Look::font(12, QFont::Normal, true);
        const qreal sizeWidth = QFontMetricsF(sizeFont).horizontalAdvance(size);
        // The size is right-aligned 8px from the inset right edge and as wide as its measured
        // text.
        const QRectF sizeRect(r.right() - 8 - sizeWidth, r.top(), sizeWidth, r.height());
        p->setFont(sizeFont);
        p->setPen(Look::white(0.6));
        p->drawText(sizeRect, Qt::AlignVCenter | Qt::AlignRight, size);

        const qreal textLeft = icon.right() + 10;
        // Worked example: in a row 340 wide the inset rect spans 4–336 and the icon 10–42, so
        // textLeft is 52; a 50px size text starts at 336−8−50 = 278, which leaves a text width of
        // 278−10−52 = 216.
        const QRectF text(textLeft, r.top(), sizeRect.left() - 10 - textLeft, r.height());
        const QString name = index.data(Qt::DisplayRole).toString();
        const QString caption = index.data(captionRole).toString();
        const QFont nameFont = Look::font(13, QFont::Medium);
        const QFont captionFont = Look::font(11);
        p->setPen(Qt::white);
        p->setFont(nameFont);
        // The name is collapsed to one line before eliding, so a name with line breaks cannot
        // spill out of the row.
        const QString shownName =
            QFontMetricsF(nameFont).elidedText(oneLine(name), Qt::ElideRight, text.width());
        if (caption.isEmpty()) {
            p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shownName);
        } else {
            const qreal nameH = QFontMetricsF(nameFont).height(), capH = QFontMetricsF(captionFont).height();
            // The name and the caption, with a 2px gap between them, are centred as one block on
            // the text area's middle.
            const qreal top = text.center().y() - (nameH + 2 + capH) / 2;
            p->drawText(QRectF(text.left(), top, text.width(), nameH), Qt::AlignLeft | Qt::AlignVCenter,
                        shownName);
            p->setFont(captionFont);
            p->setPen(Look::white(0.6));
            p->drawText(QRectF(text.left(), top + nameH + 2, text.width(), capH),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetricsF(captionFont).elidedText(caption, Qt::ElideRight, text.width()));
        }
        // Restoring undoes the pen, font and antialiasing set here, so the painter is left as it
        // was handed in.
        p->restore();
    }
};

QLabel* sizeLabel(qint64 size, QWidget* parent) {
    // Uses the same size font as the rows' delegate.
    auto* l = Look::label(formatBytes(size), 12, QFont::Normal, 0.6, parent);
    l->setFont(Look::font(12, QFont::Normal, true));
    return l;
}

} // namespace

// ================================================================ AppListModel

AppListModel::AppListModel(QObject* parent) : QAbstractListModel(parent), now_(RelativeDates::now()) {}

void AppListModel::setApps(QList<InstalledApp> apps) {
    // A full reset: the cached texts are replaced with fresh, unmade entries the same length as
    // the list, so every caption and size is formatted again on its first read.
    beginResetModel();
    apps_ = std::move(apps);
    texts_ = QList<Texts>(apps_.size());
    made_ = 0;
    endResetModel();
}

int AppListModel::rowOf(const QString& url) const {
    // A linear scan over the rows shown now; -1 when the URL is not among them, for example when
    // the search hides it.
    for (qsizetype i = 0; i < apps_.size(); ++i)
        if (apps_[i].url == url) return int(i);
    return -1;
}

void AppListModel::setNow(const QDateTime& now) {
    now_ = now;
    // Every cached text goes stale, so each caption is remade against the new `now` when it is
    // next read.
    for (Texts& t : texts_)
        t.made = false;
    made_ = 0;
    // Only rows that exist are announced: on an empty list index(-1) would be invalid.
    if (!apps_.isEmpty()) emit dataChanged(index(0), index(int(apps_.size()) - 1), {captionRole});
}

int AppListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: nothing below a valid parent has rows.
    return parent.isValid() ? 0 : int(apps_.size());
}

const AppListModel::Texts& AppListModel::texts(int row) const {
    // A const read that fills the cache, so only the rows actually asked for pay for date and size
    // formatting; `row` must be in range, which data() checks first.
    Texts& t = texts_[row];
    if (!t.made) {
        const InstalledApp& app = apps_[row];
        t.caption = lastUsedCaption(app.lastUsed ? QVariant(*app.lastUsed) : QVariant(), now_);
        t.size = formatBytes(app.size);
        t.made = true;
        ++made_;
    }
    return t;
}

QVariant AppListModel::data(const QModelIndex& index, int role) const {
    // Invalid or out-of-range indices give an empty value, as a stale index can reach here after a
    // reset.
    if (!index.isValid() || index.row() >= apps_.size()) return {};
    const InstalledApp& app = apps_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip carries the full name, which a narrow row shows elided.
    case Qt::ToolTipRole:
        return app.name;
    case urlRole:
        return app.url;
    case captionRole:
        return texts(index.row()).caption;
    case sizeRole:
        return texts(index.row()).size;
    case lastUsedRole:
        // The raw date for any reader that needs it; a null QVariant when the application has no
        // last use.
        return app.lastUsed ? QVariant(*app.lastUsed) : QVariant();
    default:
        return {};
    }
}

// ================================================================ UninstallerView

UninstallerView::UninstallerView(UninstallerModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    // Pages are added in the order intro, scanning, work; updateState picks one by widget, not by
    // index.
    stack_ = new QStackedLayout(this);

    // The intro's button starts the listing through the model.
    intro_ = new IntroScene(
        Pane::apps,
        QStringLiteral(
            "Перетаскивание в Корзину оставляет за программой настройки, кэши и контейнеры. Kalvoro "
            "уберёт всё вместе."),
        {{QStringLiteral("magnifyingglass"), QStringLiteral("Находит остатки"),
          QStringLiteral("По идентификатору программы — чужое не задевает")},
         {QStringLiteral("clock"), QStringLiteral("Видно, что забыто"),
          QStringLiteral("Когда программу открывали последний раз")},
         {QStringLiteral("arrow.uturn.backward"), QStringLiteral("Всё — в Корзину"),
          QStringLiteral("Передумали — вернёте")}},
        QStringLiteral("Показать программы"), [this] { model_->load(); });
    stack_->addWidget(intro_);

    // The scanning scene's cancel button stops the listing through the model.
    scanningScene_ =
        new ScanningScene(Pane::apps, QStringLiteral("Ищу приложения…"), 0, 0, [this] { model_->cancel(); });
    stack_->addWidget(scanningScene_);

    // The work area: the list card and the detail card.
    work_ = new QWidget(this);
    auto* row = new QHBoxLayout(work_);
    row->setContentsMargins(28, 28, 28, 28);
    row->setSpacing(16);

    auto* listContent = new QWidget;
    auto* listColumn = new QVBoxLayout(listContent);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 10, 10, 10);
    bar->setSpacing(8);
    searchField_ = new QLineEdit(listContent);
    searchField_->setPlaceholderText(QStringLiteral("Поиск"));
    searchField_->setAccessibleName(QStringLiteral("Поиск"));
    searchField_->setClearButtonEnabled(true);
    // Starts from the model's search, so a screen opened again shows the filter the model kept.
    searchField_->setText(model_->search());
    bar->addWidget(searchField_, 1);
    sortPicker_ = new QComboBox(listContent);
    // Each entry's data is the sortBySize flag read back in the index handler, and index 0 being
    // "by size" matches the setCurrentIndex below.
    sortPicker_->addItem(QStringLiteral("По размеру"), true);
    sortPicker_->addItem(QStringLiteral("По имени"), false);
    sortPicker_->setFixedWidth(120);
    sortPicker_->setAccessibleName(QStringLiteral("Порядок"));
    sortPicker_->setCurrentIndex(model_->sortBySize() ? 0 : 1);
    bar->addWidget(sortPicker_);
    listColumn->addLayout(bar);
    list_ = new QListView(listContent);
    // The list view owns the row model.
    rows_ = new AppListModel(list_);
    list_->setModel(rows_);
    list_->setItemDelegate(new AppRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->setUniformItemSizes(true);
    list_->setAccessibleName(QStringLiteral("Программы"));
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setStyleSheet(
        QStringLiteral("QListView { background: transparent; border: none; outline: none; }"));
    // With no fill behind the rows, the glass card shows through the list.
    list_->viewport()->setAutoFillBackground(false);
    listColumn->addWidget(list_, 1);
    unreadable_ = unreadableLabel(listContent);
    unreadable_->setContentsMargins(12, 6, 12, 10);
    listColumn->addWidget(unreadable_);
    auto* listCard = glassCard(listContent, 18);
    // The list card keeps a fixed width; the detail card takes the rest through its stretch of 1.
    listCard->setFixedWidth(380);
    row->addWidget(listCard);

    auto* detailContent = new QWidget;
    detailLayout_ = new QVBoxLayout(detailContent);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    detailCard_ = glassCard(detailContent, 18);
    row->addWidget(detailCard_, 1);
    stack_->addWidget(work_);

    // Edits go to the model; its searchChanged handler below rewrites the field only when the text
    // differs, so typing does not loop back and reset the cursor.
    connect(searchField_, &QLineEdit::textChanged, model_, &UninstallerModel::setSearch);
    connect(sortPicker_, &QComboBox::currentIndexChanged, this,
            [this](int i) { model_->setSortBySize(sortPicker_->itemData(i).toBool()); });
    // A reset or a programmatic reselect also changes the selection; while rebuilding_ is set
    // these are not taken as choices, which would otherwise clear or change the model's choice.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (rebuilding_) return;
        const QModelIndexList rows = list_->selectionModel()->selectedRows();
        // An empty selection chooses nothing.
        model_->choose(rows.isEmpty() ? std::nullopt : std::optional<QString>(rows.first().data(urlRole).toString()));
    });
    // When an icon has been read, the visible rows are repainted so they drop the placeholder.
    connect(&AppIcons::shared(), &AppIcons::loaded, list_->viewport(), qOverload<>(&QWidget::update));

    connect(model_, &UninstallerModel::scanningChanged, this, &UninstallerView::updateState);
    connect(model_, &UninstallerModel::loadedChanged, this, &UninstallerView::updateState);
    connect(model_, &UninstallerModel::progressChanged, this, [this] {
        scanningScene_->setProgress(QStringLiteral("Ищу приложения…"), model_->files(), model_->bytes());
    });
    // A new list of applications rebuilds the rows and reselects the chosen one.
    connect(model_, &UninstallerModel::appsChanged, this, &UninstallerView::rebuildList);
    connect(model_, &UninstallerModel::searchChanged, this, [this] {
        if (searchField_->text() != model_->search()) searchField_->setText(model_->search());
        rebuildList();
    });
    connect(model_, &UninstallerModel::sortChanged, this, [this] {
        sortPicker_->setCurrentIndex(model_->sortBySize() ? 0 : 1);
        rebuildList();
    });
    connect(model_, &UninstallerModel::chosenChanged, this, [this] {
        // The row selection is set first and the detail rebuilt after.
        showChosen();
        rebuildDetail();
    });
    connect(model_, &UninstallerModel::leftoversChanged, this, &UninstallerView::rebuildDetail);
    // "открывали …" stays true while the list is on screen.
    connect(&RelativeDates::shared(), &RelativeDates::ticked, rows_, &AppListModel::setNow);
    // Ticks changed in the model are mirrored onto the boxes and the button's total.
    connect(model_, &UninstallerModel::selectionChanged, this, &UninstallerView::syncTicks);
    // While the application and its leftovers go, neither another choice nor another removal starts.
    connect(model_, &UninstallerModel::removingChanged, this, [this] {
        list_->setEnabled(!model_->removing());
        // remove_ is null while no application is chosen, since the prompt has no button.
        if (remove_) remove_->setEnabled(!model_->removing());
    });

    // The screen is built from the model's current state, so opening it in the middle of a scan or
    // after a load shows the right page.
    rebuildList();
    rebuildDetail();
    updateState();
    // A report that arrived while the screen was closed is shown once and taken from the model.
    if (const auto untold = model_->untold().take()) showReport(*untold);
}

void UninstallerView::updateState() {
    // Scanning wins over loaded, so a reload of a list already loaded shows the scanning scene.
    if (model_->scanning())
        state_ = State::scanning;
    else if (model_->loaded())
        state_ = State::work;
    else
        state_ = State::intro;
    // The progress is refreshed here too, so a scene shown again does not start from old counts.
    scanningScene_->setProgress(QStringLiteral("Ищу приложения…"), model_->files(), model_->bytes());
    stack_->setCurrentWidget(state_ == State::scanning ? static_cast<QWidget*>(scanningScene_)
                             : state_ == State::work   ? work_
                                                       : static_cast<QWidget*>(intro_));
}

void UninstallerView::rebuildList() {
    setUnreadable(unreadable_, model_->unreadableLine());
    // The model reset drops the selection; the guard keeps that from reaching choose() as "nothing
    // chosen".
    rebuilding_ = true;
    // A fresh `now` before the new rows, so their captions are made against the current time.
    rows_->setNow(RelativeDates::now());
    rows_->setApps(model_->visibleApps());
    rebuilding_ = false;
    // The chosen application is selected again if it is among the new rows.
    showChosen();
}

// A choice changes which row is selected, never the rows: the row that made the choice (a click, or a
// screen reader's toggle, which clears the selection and then selects) stays the same item.
void UninstallerView::showChosen() {
    // The guard keeps the select and clear calls below from going back to the model as a new
    // choice.
    rebuilding_ = true;
    const std::optional<QString> chosen = model_->chosen();
    const int row = chosen ? rows_->rowOf(*chosen) : -1;
    QItemSelectionModel* selection = list_->selectionModel();
    const QModelIndexList selected = selection->selectedRows();
    // No choice, or a choice hidden by the search: any selection is cleared.
    if (row < 0) {
        if (!selected.isEmpty()) selection->clearSelection();
    } else if (selected.size() != 1 || selected.first().row() != row) {
        selection->select(rows_->index(row), QItemSelectionModel::ClearAndSelect);
    }
    if (row >= 0) list_->scrollTo(rows_->index(row));
    rebuilding_ = false;
}

QString UninstallerView::pickPrompt(const std::optional<QString>& requested) {
    const QString pick = QStringLiteral("Выберите программу слева");
    if (!requested) return pick;
    // A bundle asked for from outside that the list does not hold: say why rather than show nothing.
    QString path = *requested;
    // Trailing slashes are trimmed but a lone "/" is kept; "/Applications/Foo.app/" gives the name
    // «Foo.app».
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString name = QStringLiteral("«") + oneLine(path.section(u'/', -1)) + QStringLiteral("»");
    const QStringList folders = AppUninstaller::applicationsFolders(homePath());
    // The folder must be followed by a slash, so only paths inside it match, not a sibling whose
    // name merely starts with it.
    const bool inFolders = std::any_of(folders.begin(), folders.end(),
                                       [&](const QString& f) { return path.startsWith(f + u'/'); });
    // The message names the first two entries of the folder list.
    if (!inFolders)
        return name + QStringLiteral(" лежит не в папке программ. Kalvoro удаляет программы из «") +
               displayPath(folders[0]) + QStringLiteral("» и «") + displayPath(folders[1]) +
               QStringLiteral("». ") + pick + u'.';
    return name + QStringLiteral(" нет в списке программ. ") + pick + u'.';
}

void UninstallerView::rebuildDetail() {
    if (detail_) {
        detailLayout_->removeWidget(detail_);
        detail_->hide();
        // deleteLater puts off the deletion to the event loop, so a rebuild reached from one of
        // the old widgets' own handlers does not delete that widget under it.
        detail_->deleteLater();
    }
    // The old detail's ticks, button and count are forgotten, so syncTicks and the removing
    // handler skip widgets on their way out.
    boxes_.clear();
    remove_ = nullptr;
    count_ = nullptr;
    detail_ = new QWidget(detailCard_);
    detailLayout_->addWidget(detail_);
    const auto app = model_->chosenApp();
    // Nothing chosen, or the choice is not in the list: the card shows artwork and the reason in
    // place of details.
    if (!app) {
        auto* column = new QVBoxLayout(detail_);
        column->setSpacing(12);
        column->addStretch(1);
        auto* art = new ArtImage(QStringLiteral("mascot-papers"), true, detail_);
        art->setFixedSize(180, 180);
        column->addWidget(art, 0, Qt::AlignHCenter);
        // The reason may name a bundle handed over from outside, of any length: it wraps anywhere to a
        // width the card has in the smallest window, so no name runs past the card or widens it.
        constexpr int kPromptWidth = 360, kPromptLines = 8;
        const QString text = pickPrompt(model_->chosen());
        auto* prompt = Look::label(QString(), 14, QFont::Normal, 0.75, detail_);
        // Wrapped to at most 8 lines of 360px; the screen reader always gets the full text.
        const QStringList lines = Look::wrappedLines(text, prompt->font(), kPromptWidth, kPromptLines);
        prompt->setText(lines.join(u'\n'));
        prompt->setAlignment(Qt::AlignHCenter);
        prompt->setAccessibleName(text);
        // When the lines shown, joined back with spaces, differ from the full text, the full text
        // goes to the tooltip.
        if (lines.join(u' ') != text) prompt->setToolTip(text);
        column->addWidget(prompt, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return;
    }

    auto* column = new QVBoxLayout(detail_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    // A 64px icon that starts as the placeholder and fills in once the icon is read.
    header->addWidget(new AppIconView(app->url, 64, detail_), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    // Both come from the bundle, as long as it likes: a run without a space wraps within the
    // narrowest the card gets instead of pushing the window's columns aside, and a name or version
    // longer than a few lines is shortened in the middle.
    constexpr int narrowest = 260;
    auto* name = Look::label({}, 22, QFont::Bold, 1.0, detail_);
    name->setWordWrap(true);
    // The name is first elided in the middle to three narrowest widths (780px), then made
    // breakable at 260px so it wraps.
    name->setText(breakableWithin(name->fontMetrics().elidedText(oneLine(app->name), Qt::ElideMiddle, 3 * narrowest),
                                  name->fontMetrics(), narrowest));
    titles->addWidget(name);
    auto* caption = Look::label({}, 11, QFont::Normal, 0.6, detail_);
    const QString version =
        app->version ? caption->fontMetrics().elidedText(oneLine(*app->version), Qt::ElideMiddle, narrowest)
                     : QString();
    caption->setWordWrap(true);
    caption->setText(breakableWithin(app->version ? QStringLiteral("Версия ") + version +
                                                        QStringLiteral(" · ") + app->bundleID
                                                  : app->bundleID,
                                     caption->fontMetrics(), narrowest));
    // The version and identifier can be selected and copied.
    caption->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    titles->addWidget(caption);
    header->addLayout(titles, 1);
    column->addLayout(header);

    column->addWidget(Look::label(QStringLiteral("Будет удалено"), 15, QFont::DemiBold, 1.0, detail_));

    // The note lists each other copy's path; the leftovers offered below exclude what they share.
    if (!model_->otherCopies().isEmpty()) {
        QStringList places;
        for (const QString& c : model_->otherCopies())
            places << displayPath(c);
        auto* note =
            Look::label(QStringLiteral("С тем же идентификатором установлена ещё одна копия (") +
                            places.join(QStringLiteral(", ")) +
                            QStringLiteral("). Её настройки и данные общие с этой, поэтому не предлагаются."),
                        11, QFont::Normal, 0.7, detail_);
        note->setWordWrap(true);
        column->addWidget(note);
    }
    // Says which folders the leftover search could not read.
    column->addWidget(unreadableNote(model_->leftoverModel(), detail_));

    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 6, 0);
    rowsLayout->setSpacing(6);
    {
        auto* r = new QHBoxLayout;
        r->setSpacing(10);
        // The application gets a fixed ticked symbol in place of a checkbox: it always goes, and
        // only leftovers can be unticked.
        r->addWidget(new SymbolView(QStringLiteral("checkmark.square.fill"), 16, Look::accent(), rows));
        r->addWidget(Look::label(QStringLiteral("Приложение"), 13, QFont::Normal, 1.0, rows));
        r->addStretch(1);
        r->addWidget(sizeLabel(app->size, rows));
        r->addSpacing(28);
        rowsLayout->addLayout(r);
    }
    for (const AppLeftover& l : model_->leftovers()) {
        auto* r = new ItemRow(l.url, {0, 10, 0}, rows);
        // Each box starts from the model's selection and reports toggles back to it; syncTicks
        // later matches a box to the selection by comparing its accessible description with the
        // selected leftovers' URLs.
        boxes_ << r->addTick(model_->selectedLeftovers().contains(l.url), l.kind + QStringLiteral(": ") + displayPath(l.url),
                             [this, url = l.url](bool on) { model_->setLeftoverTicked(url, on); });
        r->addTexts(Look::label(l.kind, 13, QFont::Normal, 1.0), displayPath(l.url), 11, 0.6, 1);
        r->addSize(l.size, 12, 0, false, 0.6);
        r->addReveal(Look::white(0.8));
        rowsLayout->addWidget(r);
    }
    rowsLayout->addStretch(1);
    column->addWidget(Look::transparentScrollArea(rows, detail_), 1);

    auto* bottom = new QHBoxLayout;
    count_ = Look::label(countText(), 13, QFont::Normal, 0.7, detail_);
    bottom->addWidget(count_);
    bottom->addStretch(1);
    // The button carries the total of the application and the ticked leftovers; syncTicks keeps it
    // current.
    remove_ = pillButton(QStringLiteral("Удалить · ") + formatBytes(model_->totalToRemove()), true, detail_);
    // A removal that is still running leaves a rebuilt button disabled.
    remove_->setEnabled(!model_->removing());
    connect(remove_, &QPushButton::clicked, this, &UninstallerView::askToRemove);
    bottom->addWidget(remove_);
    column->addLayout(bottom);
}

QString UninstallerView::countText() const {
    // Worked examples: 3 moved and none left gives "Перемещено в Корзину: 3"; 2 moved and 5 left
    // gives both counts; none moved and none left gives "Остатков не найдено".
    const int n = int(model_->leftovers().size());
    const int moved = model_->movedLeftovers();
    if (moved > 0 && n == 0) return QStringLiteral("Перемещено в Корзину: ") + QString::number(moved);
    if (moved > 0)
        return QStringLiteral("Остатков: ") + QString::number(n) + QStringLiteral(" · перемещено в Корзину: ") +
               QString::number(moved);
    return n == 0 ? QStringLiteral("Остатков не найдено") : QStringLiteral("Остатков: ") + QString::number(n);
}

void UninstallerView::syncTicks() {
    for (QCheckBox* box : boxes_) {
        // Blocked so that setChecked does not fire the box's handler and send the same tick back
        // to the model.
        const QSignalBlocker block(box);
        box->setChecked(model_->selectedLeftovers().contains(box->accessibleDescription()));
    }
    if (remove_) {
        const QString title = QStringLiteral("Удалить · ") + formatBytes(model_->totalToRemove());
        remove_->setText(title);
        remove_->setAccessibleName(title);
    }
}

void UninstallerView::askToRemove() {
    // Only one confirmation at a time; finished clears the flag.
    if (confirm_) return;
    confirm_ = true;
    const auto app = model_->chosenApp();
    // The title has an empty name if nothing is chosen.
    const QString title = QStringLiteral("Удалить «") + (app ? app->name : QString()) + QStringLiteral("»?");
    QMessageBox* box =
        plainMessageBox(this, title, QStringLiteral("Приложение и отмеченные остатки уйдут в Корзину."));
    QPushButton* remove = box->addButton(QStringLiteral("Удалить · ") + formatBytes(model_->totalToRemove()),
                                         QMessageBox::DestructiveRole);
    remove->setAccessibleName(remove->text());
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    cancel->setAccessibleName(cancel->text());
    // Everything goes to the Trash and can come back: Return removes, as in every move to the Trash.
    box->setDefaultButton(remove);
    box->setEscapeButton(cancel);
    // The answer is about this application and the total its button shows: leftovers found or ticked
    // while it is open change the button, and another application chosen meanwhile (a request from
    // outside) closes it unanswered.
    const std::optional<QString> asked = model_->chosen();
    const auto follow = [this, remove] {
        remove->setText(QStringLiteral("Удалить · ") + formatBytes(model_->totalToRemove()));
        remove->setAccessibleName(remove->text());
    };
    // These connections have the dialog's button or the box as their context, so they end when the
    // box is gone.
    connect(model_, &UninstallerModel::leftoversChanged, remove, follow);
    connect(model_, &UninstallerModel::selectionChanged, remove, follow);
    connect(model_, &UninstallerModel::chosenChanged, box, [this, box, asked] {
        if (model_->chosen() != asked) box->reject();
    });
    connect(box, &QMessageBox::finished, this, [this, box, remove, asked] {
        confirm_ = false;
        // Only the remove button, still answering for the same application, goes on; Cancel,
        // Escape and a rejection on a new choice all stop here.
        if (box->clickedButton() != remove || model_->chosen() != asked) return;
        // The report goes to showReport on this view when it can; a report for a screen that has
        // closed is kept in the model's untold.
        model_->uninstall(
            tellScreenOrKeep(this, model_, [](UninstallerView& view, const QString& text) { view.showReport(text); }));
    });
    confirmBox_ = box;
    // open() shows the box window-modal and returns at once; the answer comes through finished.
    box->open();
}

void UninstallerView::showReport(const QString& text) {
    // The text is kept until the alert's close callback clears it.
    report_ = text;
    replaceAlert(reportBox_, this, QStringLiteral("Удаление"), text, [this] { report_.reset(); });
}
