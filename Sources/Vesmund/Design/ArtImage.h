#pragma once
// Named illustrations from the resources' "Art" folder.
#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

class QPainter;
class QVariantAnimation;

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
    // The offset as painted: rounded to a whole device pixel.
    qreal shownOffset() const;

    QString name_;
    bool floating_;
    bool up_ = false;
    qreal offset_ = 8;
    QVariantAnimation* animation_ = nullptr;
};
