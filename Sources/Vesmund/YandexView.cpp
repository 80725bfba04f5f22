#include "YandexView.h"

#include "Common.h"
#include "Shared.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A symbol in a small rounded square of faint white.
class SymbolTile : public QWidget {
  public:
    SymbolTile(const QString& symbol, int side, int symbolSize, QWidget* parent)
        : QWidget(parent), symbol_(symbol), symbolSize_(symbolSize) {
        setFixedSize(side, side);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Look::continuousRect(QRectF(rect()), 8), Look::white(0.14));
        const qreal s = symbolSize_;
        Symbols::paint(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), symbol_, Qt::white);
    }

  private:
    QString symbol_;
    int symbolSize_;
};

QString grouped(qint64 n) {
    static const QLocale ru(QLocale::Russian, QLocale::Russia);
    return ru.toString(n);
}
} // namespace

YandexLocalCard::YandexLocalCard(const YandexDiskLocal::Info& info, QWidget* parent)
    : GlassCard(18, parent), info_(info) {
    setAccessibleName(QStringLiteral("Яндекс.Диск · папка на этом Mac"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(new SymbolTile(QStringLiteral("externaldrive.badge.icloud"), 36, 18, this), 0,
                   Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(
        Look::label(QStringLiteral("Яндекс.Диск · папка на этом Mac"), 14.5, QFont::DemiBold, 1.0, this));
    text_ = Look::label(textFor(info.files), 12, QFont::Normal, 0.7, this);
    text_->setWordWrap(true);
    // At most three lines.
    text_->setMaximumHeight(text_->fontMetrics().lineSpacing() * 3);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    texts->addWidget(text_);
    row->addLayout(texts, 1);

    size_ = Look::label(formatBytes(info.size), 15, QFont::DemiBold, 1.0, this);
    size_->setFont(Look::font(15, QFont::DemiBold, true));
    row->addWidget(size_, 0, Qt::AlignVCenter);
    if (info.appPath) {
        open_ = pillButton(QStringLiteral("Открыть Яндекс.Диск"), false, this);
        connect(open_, &QPushButton::clicked, this, [path = *info.appPath] { openInFileManager(path); });
        row->addWidget(open_, 0, Qt::AlignVCenter);
    }
    folder_ = pillButton(QStringLiteral("Папка"), false, this);
    connect(folder_, &QPushButton::clicked, this, [folder = info.folder] { revealInFileManager({folder}); });
    row->addWidget(folder_, 0, Qt::AlignVCenter);
}

QString YandexLocalCard::textFor(int files) {
    return grouped(files) +
           QStringLiteral(
               " файлов лежат на диске целиком. Kalvoro их не удаляет: удаление здесь сотрёт файлы и в "
               "облаке. Освободить место можно выборочной синхронизацией в программе Яндекс.Диск.");
}

QString YandexLocalCard::text() const {
    return text_->text();
}

QString YandexLocalCard::sizeText() const {
    return size_->text();
}

QWidget* makeYandexTab(QWidget* parent) {
    return new PlaceholderView(Pane::cloud, parent);
}
