/*
 * Lays out a section's intro screen by hand. A row holds a text column (title, subtitle, bullet
 * lines and an optional extra widget) beside a floating mascot, centred in the scene, and a big
 * round start button sits near the bottom edge. The constructor only builds the widgets. relayout
 * runs on each resize: it sizes the mascot and the column from the scene width, shrinks the title
 * until its longest word fits, and places the row, column, mascot and button with absolute
 * geometry.
 */
#include "Design/IntroScene.h"

#include "Design/Look.h"
#include "Design/Symbols.h"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// The rounded tile behind a bullet's symbol.
class BulletTile : public QWidget {
  public:
    BulletTile(const QString& symbol, QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(34, 34);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SymbolView(symbol, 18), 0, Qt::AlignCenter);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Look::white(0.14));
        // Fills the whole 34-square tile with 14 % white, with corners of radius 9.
        p.drawPath(Look::continuousRect(rect(), 9));
    }
};
} // namespace

BulletView::BulletView(const Bullet& bullet, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    // The tile stays at the top of the row when the title or text wraps to several lines.
    row->addWidget(new BulletTile(bullet.symbol), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    auto* title = Look::label(bullet.title, 14, QFont::DemiBold);
    auto* text = Look::label(bullet.text, 12.5, QFont::Normal, 0.70);
    text->setWordWrap(true);
    title->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(text);
    // Stretch 1 gives the texts all the spare width, so their wrapping follows the row width.
    row->addLayout(texts, 1);
    setAccessibleName(bullet.title);
}

IntroScene::IntroScene(Pane pane, const QString& subtitle, const QList<Bullet>& bullets,
                       const QString& buttonTitle, std::function<void()> action, QWidget* extra,
                       QWidget* parent)
    : QWidget(parent), pane_(pane) {
    // row_ has no layout: relayout places the column and mascot inside it, so nothing has a
    // position until the first resize event.
    row_ = new QWidget(this);
    column_ = new QWidget(row_);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    auto* head = new QVBoxLayout;
    head->setSpacing(8);
    auto* title = title_ = Look::label(Panes::title(pane), 34, QFont::Bold);
    title->setWordWrap(true);
    auto* sub = Look::label(subtitle, 15, QFont::Normal, 0.80);
    sub->setWordWrap(true);
    head->addWidget(title);
    head->addWidget(sub);
    column->addLayout(head);

    auto* list = new QVBoxLayout;
    list->setSpacing(14);
    for (const Bullet& b : bullets)
        list->addWidget(new BulletView(b));
    column->addLayout(list);
    if (extra) column->addWidget(extra, 0, Qt::AlignLeft);

    mascot_ = new ArtImage(Panes::mascot(pane), true, row_);
    // The button is a child of the scene, not of row_, so relayout places it against the scene's
    // bottom edge.
    button_ = new BigRoundButton(buttonTitle, std::move(action), this);
    setAccessibleName(Panes::title(pane));
}

void IntroScene::resizeEvent(QResizeEvent*) {
    relayout();
}

void IntroScene::relayout() {
    const int availW = std::max(0, width() - 80);
    const int availH = std::max(0, height() - 120);
    // The mascot takes 42 % of the width, up to 420. For example, a width of 1000 gives availW
    // 920, side 386 and colW min(400, 510) = 400.
    const int side = std::min(int(availW * 0.42), 420);
    const int colW = std::max(120, std::min(400, availW - 24 - side));
    // A title word never breaks, so the title gets smaller until its longest word fits the column.
    qreal points = 34;
    QFont font = Look::font(points, QFont::Bold);
    const QStringList words = title_->text().split(u' ', Qt::SkipEmptyParts);
    auto longest = [&words](const QFont& f) {
        int w = 0;
        for (const QString& word : words)
            w = std::max(w, QFontMetrics(f).horizontalAdvance(word));
        return w;
    };
    // The title drops one point at a time from 34 while its widest word is wider than the column,
    // stopping at 20 points even if the word is still wider.
    while (points > 20 && longest(font) > colW) {
        points -= 1;
        font = Look::font(points, QFont::Bold);
    }
    // The font is set only when it differs, so an unchanged title gets no font change on each
    // resize.
    if (title_->font() != font) title_->setFont(font);
    // Height follows width when the column supports height-for-width through its wrapping labels;
    // otherwise -1 comes back and the size hint's height is used.
    int colH = column_->heightForWidth(colW);
    if (colH < 0) colH = column_->sizeHint().height();
    const int rowW = colW + 24 + side;
    const int rowH = std::max(colH, side);
    // The row is centred within the 40-pixel side margins. For the 1000-wide example, rowW 810
    // gives x = 40 + 55 = 95. A row wider than the space stays pinned at 40.
    const int x = 40 + std::max(0, (availW - rowW) / 2);
    const int y = std::max(0, (availH - rowH) / 2);
    row_->setGeometry(x, y, rowW, rowH);
    column_->setGeometry(0, (rowH - colH) / 2, colW, colH);
    mascot_->setGeometry(colW + 24, (rowH - side) / 2, side, side);
    const QSize b = button_->sizeHint();
    // The disc's face sits 28 above the bottom edge; the widget has room round it for the pulse.
    const int faceBottomMargin = (b.height() - 112) / 2;
    // With the 176 hint, the margin is (176 − 112) / 2 = 32, so the widget's top is height − 172
    // and the 112-wide face ends 28 above the bottom.
    button_->setGeometry((width() - b.width()) / 2, height() - 28 - 112 - faceBottomMargin, b.width(),
                         b.height());
}
