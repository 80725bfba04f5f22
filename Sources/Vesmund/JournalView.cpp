#include "JournalView.h"

#include "Checklist.h"
#include "Common.h"
#include "Design.h"
#include "Shared.h"

#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <sys/stat.h>

namespace {

bool existsNoFollow(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Rows are built in batches as the list scrolls towards its end.
constexpr int kBatch = 40;

// One entry: what happened, by which section, how much, where, why, when; and "Вернуть".
class JournalRow : public QWidget {
  public:
    JournalRow(const ActionLog::Entry& entry, bool canRestore, std::function<void()> restore,
               QWidget* parent = nullptr)
        : QWidget(parent) {
        const JournalKindLook look = journalKindLook(entry.kind);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 8, 14, 8);
        row->setSpacing(12);

        auto* icon = new SymbolView(look.symbol, 15, look.color);
        auto* iconFrame = new QWidget;
        iconFrame->setFixedWidth(24);
        auto* iconLayout = new QHBoxLayout(iconFrame);
        iconLayout->setContentsMargins(0, 0, 0, 0);
        iconLayout->addWidget(icon, 0, Qt::AlignCenter);
        row->addWidget(iconFrame, 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* head = new QHBoxLayout;
        head->setSpacing(6);
        head->addWidget(Look::label(look.label, 13, QFont::Medium));
        head->addWidget(Look::label(QStringLiteral("· ") + entry.operation, 12, QFont::Normal, 0.60));
        if (entry.size && *entry.size >= 1)
            head->addWidget(
                Look::label(QStringLiteral("· ") + formatBytes(*entry.size), 12, QFont::Normal, 0.60));
        head->addStretch(1);
        texts->addLayout(head);
        auto* path = new ElidedLabel(displayPath(entry.path));
        path->setFont(Look::font(11));
        Look::setTextColor(path, Look::white(0.70));
        texts->addWidget(path);
        if (entry.note) {
            auto* note = Look::label(*entry.note, 11, QFont::Normal, 0.55);
            note->setWordWrap(true);
            note->setMaximumHeight(note->fontMetrics().lineSpacing() * 2 + 2);
            note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            texts->addWidget(note);
        }
        row->addLayout(texts, 1);

        auto* date = Look::label(journalDate(entry.date), 11, QFont::Normal, 0.55);
        row->addWidget(date, 0, Qt::AlignVCenter);
        if (canRestore) {
            auto* back = pillButton(QStringLiteral("Вернуть"));
            back->setToolTip(QStringLiteral("Вернуть из Корзины на старое место"));
            connect(back, &QPushButton::clicked, this, [restore = std::move(restore)] { restore(); });
            row->addWidget(back, 0, Qt::AlignVCenter);
        }
        setAccessibleName(look.label + QStringLiteral(": ") + displayPath(entry.path));
    }
};

} // namespace

// MARK: Model

JournalModel::JournalModel(QObject* parent) : QObject(parent) {}

void JournalModel::setShowRefused(bool show) {
    if (show == showRefused_) return;
    showRefused_ = show;
    emit changed();
}

QList<ActionLog::Entry> JournalModel::visible() const {
    if (showRefused_) return entries_;
    QList<ActionLog::Entry> out;
    for (const ActionLog::Entry& e : entries_)
        if (e.kind != ActionLog::Kind::refused) out.append(e);
    return out;
}

void JournalModel::load() {
    ActionLog* log = &ActionLog::shared();
    const int generation = ++generation_;
    whenFinished<QList<ActionLog::Entry>>(QtConcurrent::run([log] { return log->entries(limit); }), this,
                                          [this, generation](QList<ActionLog::Entry> result) {
                                              // A later read supersedes an earlier one that arrives late.
                                              if (generation != generation_) return;
                                              entries_ = std::move(result);
                                              loaded_ = true;
                                              emit changed();
                                          });
}

bool JournalModel::canRestore(const ActionLog::Entry& entry) {
    return ActionLog::stillInTrash(entry) && !existsNoFollow(entry.path);
}

std::optional<QString> JournalModel::restore(const ActionLog::Entry& entry) {
    const std::optional<QString> result = ActionLog::shared().restore(entry);
    VesmundNotifier::postDiskChanged();
    load();
    return result;
}

// MARK: Looks

JournalKindLook journalKindLook(ActionLog::Kind kind) {
    using Kind = ActionLog::Kind;
    switch (kind) {
    case Kind::trashed:
        return {QStringLiteral("В Корзину"), QStringLiteral("trash"), Look::white(0.80)};
    case Kind::erased:
        return {QStringLiteral("Стёрто навсегда"), QStringLiteral("flame"), QColor(255, 149, 0)};
    case Kind::refused:
        return {QStringLiteral("Замок не дал удалить"), QStringLiteral("lock.shield"), QColor(52, 199, 89)};
    case Kind::failed:
        return {QStringLiteral("macOS не дала удалить"), QStringLiteral("exclamationmark.triangle"),
                QColor(255, 204, 0)};
    case Kind::restored:
        return {QStringLiteral("Возвращено на место"), QStringLiteral("arrow.uturn.backward"),
                Look::white(0.80)};
    case Kind::evicted:
        return {QStringLiteral("Копия убрана с Mac, файл в облаке"), QStringLiteral("icloud.and.arrow.up"),
                Look::white(0.80)};
    }
    return {};
}

QString journalDate(const QDateTime& date) {
    static const QLocale ru(QLocale::Russian, QLocale::Russia);
    return ru.toString(date.toLocalTime(), QStringLiteral("d MMM yyyy 'г.', HH:mm"));
}

// MARK: View

JournalView::JournalView(JournalModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setAccessibleName(QStringLiteral("Журнал"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(32, 32, 32, 32);
    stack->setSpacing(16);

    refusals_ = new QCheckBox(QStringLiteral("Отказы замка"));
    refusals_->setAccessibleName(refusals_->text());
    refusals_->setChecked(model_->showRefused());
    connect(refusals_, &QCheckBox::toggled, model_, &JournalModel::setShowRefused);
    auto* file = pillButton(QStringLiteral("Файл журнала"));
    connect(file, &QPushButton::clicked, this,
            [this] { revealInFileManager({ActionLog::shared().file()}, this); });
    stack->addWidget(new SceneHeader(
        QStringLiteral("Журнал"),
        QStringLiteral(
            "Что Kalvoro убрал, откуда и когда, и что замок безопасности не дал удалить. Убранное в "
            "Корзину можно вернуть на место."),
        {refusals_, file}));

    spinner_ = new BusyIndicator(32);
    empty_ =
        Look::label(QStringLiteral("Пока пусто: Kalvoro ещё ничего не удалял."), 13, QFont::Normal, 0.70);
    empty_->setAlignment(Qt::AlignCenter);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    card_ = new GlassCard(18);
    rows_ = new QVBoxLayout(card_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    contentLayout->addWidget(card_);
    contentLayout->addStretch(1);
    scroll_ = Look::transparentScrollArea(content);
    content->setAutoFillBackground(false); // QScrollArea::setWidget turns it on again
    stack->addWidget(spinner_, 1, Qt::AlignCenter);
    stack->addWidget(empty_, 1);
    stack->addWidget(scroll_, 1);

    QScrollBar* bar = scroll_->verticalScrollBar();
    const auto nearEnd = [this, bar] {
        if (built_ < shown_.size() && bar->value() >= bar->maximum() - scroll_->viewport()->height())
            buildMore();
    };
    connect(bar, &QScrollBar::valueChanged, this, nearEnd);
    connect(bar, &QScrollBar::rangeChanged, this, nearEnd);
    connect(model_, &JournalModel::changed, this, &JournalView::render);
    render();
}

void JournalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) model_->load();
}

QWidget* JournalView::rowAt(int index) const {
    return rowWidgets_.value(index);
}

void JournalView::render() {
    if (refusals_->isChecked() != model_->showRefused()) refusals_->setChecked(model_->showRefused());
    const QList<ActionLog::Entry> visible = model_->visible();
    spinner_->setVisible(!model_->loaded());
    empty_->setVisible(model_->loaded() && visible.isEmpty());
    scroll_->setVisible(model_->loaded() && !visible.isEmpty());

    // Rows are keyed by position: the list is rebuilt from the new entries, keeping as many rows built
    // as before and the scroll position.
    const int keep = std::max(kBatch, built_);
    const int scrollValue = scroll_->verticalScrollBar()->value();
    for (QWidget* w : rowWidgets_)
        w->deleteLater();
    rowWidgets_.clear();
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    shown_ = visible;
    built_ = 0;
    while (built_ < std::min<qsizetype>(keep, shown_.size()))
        buildMore();
    QTimer::singleShot(0, this, [this, scrollValue] { scroll_->verticalScrollBar()->setValue(scrollValue); });
}

void JournalView::buildMore() {
    const int end = std::min<int>(int(shown_.size()), built_ + kBatch);
    for (int i = built_; i < end; ++i) {
        const ActionLog::Entry entry = shown_[i];
        auto* row = new JournalRow(entry, JournalModel::canRestore(entry),
                                   [this, entry] { setError(model_->restore(entry)); });
        rows_->addWidget(row);
        rowWidgets_.append(row);
        auto* divider = new QFrame;
        divider->setFixedHeight(1);
        divider->setAutoFillBackground(true);
        QPalette pal = divider->palette();
        pal.setColor(QPalette::Window, Look::white(0.08));
        divider->setPalette(pal);
        rows_->addWidget(divider);
    }
    built_ = end;
}

void JournalView::setError(const std::optional<QString>& error) {
    error_ = error;
    replaceFailureAlert(alert_, this, error, [this] { error_.reset(); });
}
