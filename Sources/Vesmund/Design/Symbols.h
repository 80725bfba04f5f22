#pragma once
// System symbol names drawn from the SVG icons shipped in the resources.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;
class QToolButton;

// System symbol names ("sparkles", "trash", …) drawn from the SVG icons shipped in the resources.
namespace Symbols {
// Resource path of the icon for `name`; unknown names get the "sparkles" icon, never nothing.
QString resourcePath(const QString& name);
bool isKnown(const QString& name);
// Every symbol name of the table.
QStringList knownNames();
// The icon tinted with `color`, `size` device-independent pixels square.
QPixmap pixmap(const QString& name, int size, const QColor& color = Qt::white, qreal devicePixelRatio = 0);
QIcon icon(const QString& name, const QColor& color = Qt::white);
// Draws the icon into `rect` (aspect kept, centred).
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
} // namespace Symbols

// A label-like widget that shows one tinted symbol.
class SymbolView : public QWidget {
    Q_OBJECT
  public:
    SymbolView(const QString& name, int pointSize, const QColor& color = Qt::white,
               QWidget* parent = nullptr);
    void setSymbol(const QString& name);
    void setColor(const QColor& color);
    QString symbol() const { return name_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString name_;
    int size_;
    QColor color_;
};

// An icon-only flat button (a row's "Показать в Finder"); its accessible name says what it does.
QToolButton* flatSymbolButton(const QString& symbol, const QColor& color, const QString& purpose,
                              QWidget* parent = nullptr);
