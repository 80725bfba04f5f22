#pragma once
// The look every section shares: sections and their themes, symbols, the themed background, the
// glass card, art pictures, pill buttons and the scenes of the scan flow.
#include <QAbstractButton>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPixmap>
#include <QProxyStyle>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPainter;
class QHBoxLayout;
class QVBoxLayout;
class QScrollArea;
class QPushButton;
class QVariantAnimation;
class QTimer;

// ---------------------------------------------------------------- sections and themes

// A section's colours and art name.
struct Theme {
    QColor top;
    QColor bottom;
    QColor glow;
    QString art;
    bool operator==(const Theme&) const = default;
};

// The main window's sections, in declaration order.
enum class Pane {
    smart,
    cleanup,
    mail,
    trash,
    privacy,
    startup,
    maintenance,
    apps,
    updater,
    extensions,
    map,
    large,
    duplicates,
    photos,
    archives,
    encrypt,
    orphans,
    dev,
    journal,
    health,
    cloud,
};

// One sidebar group: an optional title and its sections in order.
struct PaneGroup {
    std::optional<QString> title;
    QList<Pane> panes;
    bool operator==(const PaneGroup&) const = default;
};

namespace Panes {
QString rawValue(Pane pane); // also the section's id
std::optional<Pane> fromRawValue(const QString& raw);
QString title(Pane pane);
QString symbol(Pane pane);
Theme theme(Pane pane);
// The mascot's art name; "health" and "cloud" fall back when their own picture is missing.
QString mascot(Pane pane);
const QList<Pane>& allCases();
const QList<PaneGroup>& groups();
} // namespace Panes

// ---------------------------------------------------------------- symbols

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

// ---------------------------------------------------------------- type and colour helpers

namespace Look {
// System font at `points` with `weight`; `monospacedDigits` gives figures of equal width.
QFont font(qreal points, QFont::Weight weight = QFont::Normal, bool monospacedDigits = false);
// White at `opacity` (0…1).
QColor white(qreal opacity);
// A label with plain text (outside text is never rich text), white at `opacity`.
QLabel* label(const QString& text, qreal points, QFont::Weight weight = QFont::Normal, qreal opacity = 1.0,
              QWidget* parent = nullptr);
void setTextColor(QWidget* widget, const QColor& color);
// Wraps a label's text at most `maxWidth` wide and fixes its height to the wrapped lines (centred
// layouts do not ask labels for their height at a width).
void wrapTo(QLabel* label, int maxWidth);
// A scroll area whose frame and viewport are transparent, so the section background shows.
QScrollArea* transparentScrollArea(QWidget* content, QWidget* parent = nullptr);
// Rounded-rectangle path with smoothly blended corners.
QPainterPath continuousRect(const QRectF& rect, qreal radius);
// The accent colour of the platform (used for bars and focus rings).
QColor accent();
} // namespace Look

// ---------------------------------------------------------------- visual foundation

// The full-area backdrop in a section's colours; blends from one theme to the next.
class SceneBackground : public QWidget {
    Q_OBJECT
  public:
    explicit SceneBackground(const Theme& theme, QWidget* parent = nullptr);
    Theme theme() const { return target_; }
    // Switches to `theme`; with `animated` the colours blend ease-in-out over 0.45 s.
    void setTheme(const Theme& theme, bool animated = true);
    bool isAnimating() const;
    // Paints the backdrop of `theme` into `rect` (what the widget draws, for other painters).
    static void paint(QPainter& painter, const QRectF& rect, const Theme& theme);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    Theme from_;
    Theme target_;
    qreal blend_ = 1.0;
    QVariantAnimation* animation_;
};

// The translucent rounded card look. A GlassCard is a container that paints the card behind its
// children and its outline over them; it adds no padding and never clips its content.
class GlassCard : public QFrame {
    Q_OBJECT
  public:
    explicit GlassCard(qreal radius, QWidget* parent = nullptr);
    qreal radius() const { return radius_; }
    // The card look for custom painters.
    static void paintBackground(QPainter& painter, const QRectF& rect, qreal radius);
    static void paintOutline(QPainter& painter, const QRectF& rect, qreal radius);

  protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

  private:
    class Outline;
    qreal radius_;
    Outline* outline_;
};

// Puts `content` on a glass card of corner radius `radius` (no padding added) and returns the card.
GlassCard* glassCard(QWidget* content, qreal radius);

// A named illustration from the resources' "Art" folder, optionally floating up and down.
class ArtImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal offset READ offset WRITE setOffset)
  public:
    ArtImage(const QString& name, bool floating, QWidget* parent = nullptr);
    QString name() const { return name_; }
    bool floating() const { return floating_; }
    bool up() const { return up_; }
    void setName(const QString& name);
    // Vertical displacement now: +8 (down) at rest, −8 (up) at the top of the float.
    qreal offset() const { return offset_; }
    void setOffset(qreal offset);
    bool showsPlaceholder() const;

    // The picture for `name`, cached once loaded; nothing when the file is missing or unreadable.
    static std::optional<QImage> load(const QString& name);
    // The folder that holds "Art/"; empty when the application has none.
    static QString resourceFolder();
    static void setResourceFolder(const QString& folder);
    // How many times a file was read from disk (the cache keeps later loads off the disk).
    static int diskReads();
    // Draws an art picture (or the placeholder) into `rect` with the shadow, for other painters.
    static void paintArt(QPainter& painter, const QRectF& rect, const QString& name);

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    QString name_;
    bool floating_;
    bool up_ = false;
    qreal offset_ = 8;
    QVariantAnimation* animation_ = nullptr;
};

// The capsule button look for standard push buttons.
class PillButtonStyle : public QProxyStyle {
    Q_OBJECT
  public:
    explicit PillButtonStyle(bool prominent = false);
    bool prominent() const { return prominent_; }
    // One shared style per look, kept for the process.
    static PillButtonStyle* shared(bool prominent);

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;

  private:
    bool prominent_;
};

// A push button in the pill look with `title` as its text and accessible name.
QPushButton* pillButton(const QString& title, bool prominent = false, QWidget* parent = nullptr);

// ---------------------------------------------------------------- scene flow components

// One feature line of an introduction.
struct Bullet {
    QString symbol;
    QString title;
    QString text;
    bool operator==(const Bullet&) const = default;
};

// The large round start button of the introductions.
class BigRoundButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal hoverPhase READ hoverPhase WRITE setHoverPhase)
    Q_PROPERTY(qreal pulsePhase READ pulsePhase WRITE setPulsePhase)
  public:
    BigRoundButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);
    bool hover() const { return hover_; }
    bool pulse() const { return pulse_; }
    qreal hoverPhase() const { return hoverPhase_; }
    void setHoverPhase(qreal v);
    qreal pulsePhase() const { return pulsePhase_; }
    void setPulsePhase(qreal v);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void changeEvent(QEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

  private:
    void setHover(bool on);
    bool keyboardFocus_ = false;
    std::function<void()> action_;
    bool hover_ = false;
    bool pulse_ = false;
    qreal hoverPhase_ = 0;
    qreal pulsePhase_ = 0;
    QVariantAnimation* hoverAnimation_;
    QVariantAnimation* pulseAnimation_;
};

// One feature line: a symbol tile, a title and a wrapping explanation.
class BulletView : public QWidget {
    Q_OBJECT
  public:
    explicit BulletView(const Bullet& bullet, QWidget* parent = nullptr);
};

// The first screen of a section before any scan.
class IntroScene : public QWidget {
    Q_OBJECT
  public:
    IntroScene(Pane pane, const QString& subtitle, const QList<Bullet>& bullets, const QString& buttonTitle,
               std::function<void()> action, QWidget* extra = nullptr, QWidget* parent = nullptr);
    Pane pane() const { return pane_; }
    BigRoundButton* button() const { return button_; }
    ArtImage* mascot() const { return mascot_; }

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    void relayout();
    Pane pane_;
    QWidget* row_;
    QWidget* column_;
    ArtImage* mascot_;
    BigRoundButton* button_;
};

// Shown while a scan runs: the spinning ring round the mascot, the phase, the counters, a stop button.
class ScanningScene : public QWidget {
    Q_OBJECT
  public:
    ScanningScene(Pane pane, const QString& phase, qint64 files, qint64 bytes, std::function<void()> onCancel,
                  bool cancellable = true, QWidget* parent = nullptr);
    // The section copies its model's counters in after every poll.
    void setProgress(const QString& phase, qint64 files, qint64 bytes);
    QString phaseText() const;
    QString counterText() const;
    QPushButton* cancelButton() const { return cancel_; }
    // The counter line for `files` and `bytes` (a negative byte count leaves the bytes out).
    static QString counterLine(qint64 files, qint64 bytes);
    // The arc's angle in degrees for a moment (one steady turn every 3 seconds).
    static qreal arcAngle(const QDateTime& now);

  private:
    class Ring;
    Ring* ring_;
    QLabel* phase_;
    class Counter;
    Counter* counter_;
    QPushButton* cancel_ = nullptr;
};

// Shown after an action: the happy mascot, a check mark, the headline figure, a text and a button.
class DoneScene : public QWidget {
    Q_OBJECT
  public:
    DoneScene(Pane pane, const QString& value, const QString& text, const QString& buttonTitle,
              std::function<void()> action, QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }

  private:
    QPushButton* button_;
};

// The heading row above a section's results, with the section's controls at the right.
class SceneHeader : public QWidget {
    Q_OBJECT
  public:
    SceneHeader(const QString& title, const QString& subtitle, const QList<QWidget*>& trailing = {},
                QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    QHBoxLayout* trailingLayout() const { return trailing_; }

  private:
    QLabel* title_;
    QLabel* subtitle_;
    QHBoxLayout* trailing_;
};

// One summary row on a glass card: picture, figure with title, explanation, the caller's control.
class ResultRow : public GlassCard {
    Q_OBJECT
  public:
    ResultRow(const QString& art, const QString& value, const QString& title, const QString& text,
              QWidget* action = nullptr, QWidget* parent = nullptr);
};

// An honest stand-in for a section whose screens are not built yet.
class PlaceholderScene : public QWidget {
    Q_OBJECT
  public:
    explicit PlaceholderScene(Pane pane, QWidget* parent = nullptr);
    // Fills `view` with a placeholder scene for `pane`.
    static void fill(QWidget* view, Pane pane);
};
