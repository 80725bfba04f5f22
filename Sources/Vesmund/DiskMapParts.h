#pragma once
// The parts of the disk map's screen: the ring map, the volume's capacity strip, a row of the child
// list and a volume's card on the introduction.
#include "Design.h"
#include "DiskScanner.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

// The ring map of a node's subtree: the node is the centre disc, its children the first ring, and so
// on for `maxDepth` rings; arcs are proportional to size. Hover names a segment, a click drills in,
// a click on the centre goes up.
class SunburstView : public QWidget {
    Q_OBJECT
  public:
    struct Segment {
        FileNodePtr node;
        int depth = 1;    // 1 = innermost ring
        double start = 0; // radians clockwise from 12 o'clock
        double end = 0;
        double hue = 0; // 0…1
    };
    struct Geometry {
        QPointF center;
        double inner = 0; // radius of the centre disc
        double ring = 0;  // width of one ring
    };
    // Either the centre disc or a node.
    struct Hit {
        bool centre = false;
        FileNodePtr node;
    };

    SunburstView(FileNodePtr root, std::function<FileNodePtr()> hovered,
                 std::function<void(const FileNodePtr&)> setHovered,
                 std::function<void(const FileNodePtr&)> onOpen, std::function<void()> onUp, int maxDepth = 4,
                 double minSpan = 0.006, QWidget* parent = nullptr);

    FileNodePtr root() const { return root_; }
    static QList<Segment> layout(const FileNodePtr& root, int maxDepth, double minSpan);
    static Geometry geometry(const QSizeF& size, int maxDepth);
    static std::optional<Hit> hit(const QPointF& point, const Geometry& geometry,
                                  const QList<Segment>& segments, int maxDepth);
    // Fill colour of a segment (aggregates gray at 35 %).
    static QColor fill(const Segment& segment);
    // The ring slice's outline.
    static QPainterPath path(const Segment& segment, const Geometry& geometry);
    // `text` wrapped at word boundaries (or anywhere in a long word) to `width`; with `maxLines` above
    // zero the last allowed line is elided.
    static QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines);

    QSize sizeHint() const override { return {460, 460}; }
    QSize minimumSizeHint() const override { return {420, 320}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    std::optional<Hit> hitAt(const QPointF& p) const;
    FileNodePtr root_;
    std::function<FileNodePtr()> hovered_;
    std::function<void(const FileNodePtr&)> setHovered_;
    std::function<void(const FileNodePtr&)> onOpen_;
    std::function<void()> onUp_;
    int maxDepth_;
    double minSpan_;
};

// The capacity strip of a scanned volume: what the scan saw, what it did not, and free space.
class VolumeStrip : public GlassCard {
    Q_OBJECT
  public:
    explicit VolumeStrip(const VolumeInfo& info, QWidget* parent = nullptr);
    // Widths of the three bar parts for a bar `width` wide.
    static std::array<double, 3> barWidths(const VolumeInfo& info, double width);
    static QString purgeableNote(const VolumeInfo& info); // empty when nothing is purgeable
};

// One row of the child list: icon, name, size and share bar; highlighted when hovered.
class ChildRow : public QWidget {
    Q_OBJECT
  public:
    ChildRow(FileNodePtr node, bool highlighted, QWidget* parent = nullptr);
    FileNodePtr node() const { return node_; }
    bool highlighted() const { return highlighted_; }
    void setHighlighted(bool on);
    // Width of the share bar in a row `width` wide.
    static double shareWidth(const FileNode& node, double width);
    QSize sizeHint() const override { return {360, 46}; }

    std::function<void()> onHover;
    std::function<void()> onOpen;
    std::function<void(const QPoint& globalPos)> onMenu;

  protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;

  private:
    FileNodePtr node_;
    bool highlighted_;
    bool keyboardFocus_ = false;
};

// A mounted volume offered on the introduction; the whole card is the button.
class VolumeCard : public QAbstractButton {
    Q_OBJECT
  public:
    explicit VolumeCard(const MountedDisk& disk, QWidget* parent = nullptr);
    const MountedDisk& disk() const { return disk_; }
    QString symbol() const;
    QString freeLine() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent*) override;

  private:
    MountedDisk disk_;
    bool keyboardFocus_ = false;
};
