#include "Design/AddressBox.h"

#include "Design/Look.h"
#include "Design/PillButton.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

namespace {
// Read-only text whose height follows its wrapped lines, so the whole address is always in view.
class AddressText : public QTextEdit {
  public:
    AddressText(const QString& text, QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setAcceptRichText(false);
        setPlainText(text);
        setWordWrapMode(QTextOption::WrapAnywhere);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFont(Look::font(11.5, QFont::Normal, true));
        setAccessibleName(QStringLiteral("Адрес"));
        setStyleSheet(QStringLiteral("QTextEdit { background: rgba(0, 0, 0, 60); color: white; border: 1px "
                                     "solid rgba(255, 255, 255, 90); border-radius: 8px; padding: 4px; }"));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMinimumWidth(240);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int chrome = 2 * frameWidth() + 8 + 2; // the frame, the padding and the document margin
        QTextDocument doc;
        doc.setDefaultFont(font());
        doc.setDocumentMargin(document()->documentMargin());
        QTextOption wrap = doc.defaultTextOption();
        wrap.setWrapMode(QTextOption::WrapAnywhere);
        doc.setDefaultTextOption(wrap);
        doc.setPlainText(toPlainText());
        doc.setTextWidth(std::max(1, width - chrome));
        return std::min(int(std::ceil(doc.size().height())), tallest()) + chrome;
    }
    QSize sizeHint() const override { return {480, heightForWidth(480)}; }
    QSize minimumSizeHint() const override { return {240, heightForWidth(240)}; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        // The document is laid out for this width now: exactly its lines, plus the frame around them.
        const int wanted =
            std::min(int(std::ceil(document()->size().height())), tallest()) + height() - viewport()->height();
        if (height() != wanted) setFixedHeight(wanted);
    }

  private:
    // Past this many lines the box scrolls: an address thousands of characters long would otherwise
    // grow its dialog past the screen and the dialog's buttons out of reach.
    static constexpr int maxLines = 12;
    int tallest() const {
        return int(std::ceil(QFontMetricsF(font()).lineSpacing() * maxLines + 2 * document()->documentMargin()));
    }
};
} // namespace

AddressBox::AddressBox(const QString& address, QWidget* parent) : QWidget(parent), address_(address) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    text_ = new AddressText(address, this);
    text_->setFixedHeight(text_->sizeHint().height());
    row->addWidget(text_, 1);
    copy_ = pillButton(QStringLiteral("Скопировать"), false, this);
    connect(copy_, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(address_); });
    row->addWidget(copy_, 0, Qt::AlignTop);
}
