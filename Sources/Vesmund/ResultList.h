#pragma once
// The pieces every result list is made of: one row put together from the parts a section shows,
// the divider between rows, and the scrolled column that builds its rows a batch at a time.
#include <QAbstractButton>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class ElidedLabel;
class QAbstractScrollArea;
class QCheckBox;
class QHBoxLayout;
class QLayout;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

// One row of a result list, its parts added left to right. The row carries its item's full path as
// its tooltip; its tick carries it as the accessible description, so rows of one name can be told
// apart.
class ItemRow : public QWidget {
    Q_OBJECT
  public:
    struct Spacing {
        int vertical = 7;   // padding above and below
        int between = 12;   // between the parts
        int horizontal = 14;
    };
    ItemRow(const QString& url, const Spacing& spacing, QWidget* parent = nullptr);

    const QString& url() const { return url_; }
    QCheckBox* checkBox() const { return tick_; }
    // Sets the tick without telling the section (it follows the section's selection).
    void setOn(bool on);

    // The tick; `purpose` is its accessible name, `toggled` gets the user's changes.
    QCheckBox* addTick(bool on, const QString& purpose, std::function<void(bool)> toggled);
    // A square preview of the file.
    void addPreview(qreal side);
    // Two lines: the section's `title` over `detail` (shortened in the middle), taking the free width.
    ElidedLabel* addTexts(QWidget* title, const QString& detail, qreal detailSize, qreal detailOpacity,
                          int spacing = 2);
    // A date relative to now that keeps itself fresh while shown.
    QLabel* addRelativeDate(const QDateTime& at, const QDateTime& now, qreal size, const QColor& color);
    // The size through formatBytes in a column `width` wide, aligned right (no fixed width at 0).
    QLabel* addSize(qint64 bytes, qreal size = 13, int width = 80, bool bold = true, qreal opacity = 1.0);
    // The magnifying glass that shows the item in the file manager (or tells its path).
    QAbstractButton* addReveal(const QColor& color, const QString& purpose = QStringLiteral("Показать в Finder"));
    // Any other part; `stretch` 1 takes the free width.
    void addPart(QWidget* part, int stretch = 0);
    // The guard refuses the item: its tick stays off and cannot be set, and `reason` shows under its
    // texts (wrapped, never cut).
    void refuse(const QString& reason);
    // The reason shown, empty while the item may go.
    QString refusal() const { return refusal_; }

    // A label for a row's first line, shortened in the middle, in white.
    static ElidedLabel* elided(const QString& text, qreal size, QFont::Weight weight = QFont::Normal,
                               const QColor& color = Qt::white);

  private:
    QString url_;
    QHBoxLayout* row_;
    QVBoxLayout* texts_ = nullptr;
    QCheckBox* tick_ = nullptr;
    QString refusal_;
};

// Why the guard refuses a listed item, as a row shows it under the item's name: plain text, wrapped.
QLabel* refusalLabel(const QString& reason, QWidget* parent = nullptr);

// The faint line between rows of a list.
class Divider : public QWidget {
  public:
    explicit Divider(QWidget* parent = nullptr, qreal opacity = 0.08);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    qreal opacity_;
};

// A scrolled column that builds its entries (rows or cards) a batch at a time, as the user comes near
// its end. Entries stand before a closing stretch; with dividers, one follows every row.
class BatchColumn : public QObject {
    Q_OBJECT
  public:
    struct Shape {
        int batch = 60;
        int spacing = 0;
        QMargins margins = {0, 6, 0, 6};
        bool dividers = true;
        int nearEnd = 200; // points from the end that ask for the next batch
        Qt::ScrollBarPolicy scrollBar = Qt::ScrollBarAsNeeded;
    };
    using Make = std::function<QWidget*(int index, QWidget* parent)>;

    BatchColumn(QWidget* owner, const Shape& shape);

    QScrollArea* scroll() const { return scroll_; }
    QWidget* list() const { return list_; }
    // New content of `count` entries made by `make`: the old ones leave at once, the first batch is built.
    void reset(int count, Make make);
    // Builds the next batch, if any is left.
    void loadMore();
    const QList<QWidget*>& entries() const { return entries_; }

  private:
    Shape shape_;
    QWidget* list_;
    QVBoxLayout* layout_;
    QScrollArea* scroll_;
    QList<QWidget*> batches_; // one box per batch, holding its entries and dividers
    QList<QWidget*> entries_;
    int count_ = 0;
    Make make_;
};

// A column of rows of one kind inside a card that makes its rows in order as the scroll area around
// it comes near them, not all when it shows: a card of hundreds of rows opens without holding the
// window. Rows not yet made keep their room (at the first row's height), so the column scrolls as if
// every row stood in it. Outside a scroll area every row is made when the column shows. The column
// places its rows itself: a row made later moves no row made before.
class RowStack : public QWidget {
    Q_OBJECT
  public:
    using Make = std::function<QWidget*(int index, QWidget* parent)>;
    explicit RowStack(QWidget* parent = nullptr);

    // New rows: the old ones leave at once; rows are made from the first as the column shows.
    void reset(int count, Make make);
    int count() const { return count_; }
    // The rows made so far, in order.
    const QList<QWidget*>& made() const { return rows_; }
    // Row `index`, made now with those before it.
    QWidget* row(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void makeThrough(int index);
    void fill();
    void place(int from);
    void watchScrollArea();
    int rowHeight(int i) const;
    int madeBottom() const;
    int stackHeight(const QList<int>& made) const;

    int count_ = 0;
    Make make_;
    QList<QWidget*> rows_;
    QList<int> hints_, mins_; // each row's preferred and least height
    int width_ = 0, minWidth_ = 0;
    QAbstractScrollArea* area_ = nullptr;
    QList<QPointer<QWidget>> watched_;
    QPointer<QWidget> lastStop_; // the last control of the rows made, in keyboard order
};

// The chevron that opens and closes a card's rows. Its name and tooltip say what a click does
// ("Развернуть", "Свернуть"); it turns half a turn, ease-in-out over 0.2 s.
class CardChevron : public QAbstractButton {
  public:
    explicit CardChevron(QWidget* parent = nullptr);
    // Turns to show the rows open or closed.
    void turn(bool expanded);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void setAngle(qreal degrees);
    qreal angle_ = 0;
};

// Puts `next` into a section's scene stack in place of `old` (none at first), shown unless
// `makeCurrent` is false: the old scene leaves at once, hidden, and is freed once events settle.
void replaceScene(QStackedLayout* stack, QWidget* old, QWidget* next, bool makeCurrent = true);
