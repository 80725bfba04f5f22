#pragma once
// A square preview of a file for result rows.
#include <QIcon>
#include <QImage>
#include <QString>
#include <QWidget>

// A square preview of a file: its icon at once, then a thumbnail when one can be made.
class Thumbnail : public QWidget {
    Q_OBJECT
  public:
    Thumbnail(const QString& url, qreal side, QWidget* parent = nullptr);
    QString url() const { return url_; }
    void setUrl(const QString& url);
    bool hasImage() const { return !image_.isNull(); }
    QIcon icon() const { return icon_; }
    QSize sizeHint() const override;

  signals:
    void imageLoaded();

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

  private:
    void load();
    void pickIcon();
    bool inScrolledList() const;
    QString url_;
    qreal side_;
    QImage image_;
    QIcon icon_;
    bool folder_ = false;
    int generation_ = 0;
    bool loadedOnce_ = false;
};
