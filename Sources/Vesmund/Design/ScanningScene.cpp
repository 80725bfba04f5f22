/*
 * Shows scan progress as a spinning ring around the section's mascot, a phase line and a rolling
 * counter, with an optional stop button. The ring's angle comes from the wall clock on each frame,
 * so its speed does not depend on how often it repaints. setProgress stores the whole phase text
 * and shows a middle-elided copy fitted to the label, which is redone on each resize. While the
 * scene is being shown, focus that lands on the stop button by itself is taken back.
 */
#include "Design/ScanningScene.h"

#include "Common.h"
#include "Design/ArtImage.h"
#include "Design/Look.h"
#include "Design/PillButton.h"
#include "RelativeDate.h"

#include <QBrush>
#include <QConicalGradient>
#include <QFocusEvent>
#include <QFont>
#include <QLabel>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

class ScanningScene::Ring : public QWidget {
  public:
    Ring(Pane pane, QWidget* parent)
        : QWidget(parent), mascot_(new ArtImage(Panes::mascot(pane), true, this)) {
        // The 220 mascot sits 45 in on each side, centred in the 310 square. The 300 ring with its
        // 5-wide pen fits inside.
        setFixedSize(310, 310);
        mascot_->setGeometry(45, 45, 220, 220);
        // Repaints about 60 times a second, and only while the ring is shown.
        timer_.setInterval(16);
        connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    }

  protected:
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        const QRectF circle(c.x() - 150, c.y() - 150, 300, 300);
        p.save();
        p.translate(c);
        // Rotating the painter by the time-based angle turns the whole arc. Positive angles turn
        // clockwise on screen.
        p.rotate(ScanningScene::arcAngle(QDateTime::currentDateTimeUtc()));
        // Qt's conical gradient runs counter-clockwise; the arc fades in clockwise from 3 o'clock.
        QConicalGradient g(QPointF(0, 0), 0);
        g.setColorAt(0, Look::white(0.0)); // under the start's round cap
        g.setColorAt(0.02, Look::white(0.98));
        g.setColorAt(1, Look::white(0.0));
        QPen pen(QBrush(g), 5, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        // Angles are in sixteenths of a degree and negative ones run clockwise, so the arc covers
        // 72% of the circle.
        p.drawArc(QRectF(-150, -150, 300, 300), 0, int(-0.72 * 360 * 16));
        p.restore();
        // The faint full track is drawn after the restore, unrotated, and lies over the arc.
        p.setPen(QPen(Look::white(0.12), 5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
    }

  private:
    ArtImage* mascot_;
    QTimer timer_;
};

// The counter line; characters that change roll upwards into place.
class ScanningScene::Counter : public QWidget {
  public:
    explicit Counter(QWidget* parent) : QWidget(parent), roll_(new QVariantAnimation(this)) {
        setFont(Look::font(14, QFont::Normal, true));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        roll_->setDuration(140);
        roll_->setEasingCurve(QEasingCurve::OutCubic);
        roll_->setStartValue(0.0);
        roll_->setEndValue(1.0);
        connect(roll_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            phase_ = v.toReal();
            update();
        });
    }
    QString text() const { return text_; }
    // Equal text is ignored, so a repeated update does not restart the roll. When the widget is
    // not visible or there was no earlier text, the new text appears at once.
    void setText(const QString& text) {
        if (text == text_) return;
        old_ = text_;
        text_ = text;
        setAccessibleName(text);
        updateGeometry();
        if (isVisible() && !old_.isEmpty()) {
            phase_ = 0;
            roll_->stop();
            roll_->start();
        } else {
            phase_ = 1;
        }
        update();
    }
    QSize sizeHint() const override {
        return QSize(fontMetrics().horizontalAdvance(text_) + 40, fontMetrics().height() + 2);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        const QFontMetricsF fm(font());
        const qreal h = height();
        // Centres the text vertically by placing the baseline where ascent and descent split the
        // height evenly.
        const qreal baseline = (h + fm.ascent() - fm.descent()) / 2;
        const qreal newLeft = (width() - fm.horizontalAdvance(text_)) / 2;
        const qreal oldLeft = (width() - fm.horizontalAdvance(old_)) / 2;
        // When the length is unchanged, only differing positions roll, each staying in place.
        // Otherwise every character rolls and the old ones keep their own positions. Example:
        // going from 1 234 to 1 235 rolls only the last digit.
        const bool sameLayout = old_.size() == text_.size();
        for (int i = 0; i < text_.size(); ++i) {
            const qreal x = newLeft + fm.horizontalAdvance(text_.left(i));
            const bool changed = phase_ < 1 && (!sameLayout || old_.at(i) != text_.at(i));
            if (!changed) {
                p.setPen(Look::white(0.75));
                p.drawText(QPointF(x, baseline), QString(text_.at(i)));
                continue;
            }
            p.setPen(Look::white(0.75 * phase_));
            // New characters rise from 0.6 of the height below while fading in, and old ones rise
            // out by the same distance while fading out. Old characters past the new text's length
            // are not drawn.
            p.drawText(QPointF(x, baseline + (1 - phase_) * h * 0.6), QString(text_.at(i)));
            if (i < old_.size()) {
                const qreal ox = sameLayout ? x : oldLeft + fm.horizontalAdvance(old_.left(i));
                p.setPen(Look::white(0.75 * (1 - phase_)));
                p.drawText(QPointF(ox, baseline - phase_ * h * 0.6), QString(old_.at(i)));
            }
        }
    }

  private:
    QString text_;
    QString old_;
    qreal phase_ = 1;
    QVariantAnimation* roll_;
};

ScanningScene::ScanningScene(Pane pane, const QString& phase, qint64 files, qint64 bytes,
                             std::function<void()> onCancel, bool cancellable, QWidget* parent)
    : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(22);
    stack->addStretch(1);
    ring_ = new Ring(pane, this);
    stack->addWidget(ring_, 0, Qt::AlignHCenter);
    phase_ = Look::label(QString(), 22, QFont::DemiBold);
    phase_->setAlignment(Qt::AlignCenter);
    // As wide as the scene, never wider: the text is fitted to it (showPhase).
    phase_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stack->addWidget(phase_);
    counter_ = new Counter(this);
    stack->addWidget(counter_, 0, Qt::AlignHCenter);
    if (cancellable) {
        cancel_ = pillButton(QStringLiteral("Остановить"), false, this);
        // The callback moves into the click handler and is checked for emptiness before each call.
        connect(cancel_, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
            if (onCancel) onCancel();
        });
        stack->addWidget(cancel_, 0, Qt::AlignHCenter);
        cancel_->installEventFilter(this);
    }
    stack->addStretch(1);
    setProgress(phase, files, bytes);
    setAccessibleName(Panes::title(pane));
}

// The scene takes the place of the start button the person just pressed, and the keyboard would
// follow on to the stop button by itself: a second press of Space would stop the scan it started.
// The keyboard stays with the scene instead; Tab, a click or a screen reader reaches the stop button.
bool ScanningScene::eventFilter(QObject* watched, QEvent* event) {
    // Only focus given for no Tab, click or shortcut reason is moved back, and the event is still
    // passed on.
    if (watched == cancel_ && arriving_ && event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() == Qt::OtherFocusReason)
        setFocus(Qt::OtherFocusReason);
    return QWidget::eventFilter(watched, event);
}

void ScanningScene::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    arriving_ = true;
    // The zero-delay timer clears the flag once the event loop has handled the events queued along
    // with the showing.
    QTimer::singleShot(0, this, [this] { arriving_ = false; });
}

QString ScanningScene::counterLine(qint64 files, qint64 bytes) {
    const QString count = QLocale().toString(files);
    const QString word = russianPlural(files, QStringLiteral(" объект"), QStringLiteral(" объекта"),
                                                 QStringLiteral(" объектов"));
    // A negative byte count leaves the size off, giving only the count and the word form
    // russianPlural picks for it.
    if (bytes >= 0) return count + word + QStringLiteral(" · ") + formatBytes(bytes);
    return count + word;
}

qreal ScanningScene::arcAngle(const QDateTime& now) {
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // Seconds since a fixed UTC epoch, taken modulo 3, give one full turn every 3 seconds.
    // Example: 4.5 seconds leaves 1.5, which is 180 degrees.
    const qreal t = epoch.msecsTo(now) / 1000.0;
    return std::fmod(t, 3.0) / 3.0 * 360.0;
}

void ScanningScene::setProgress(const QString& phase, qint64 files, qint64 bytes) {
    setProgress(phase, counterLine(files, bytes));
}

void ScanningScene::setProgress(const QString& phase, const QString& counter) {
    // An empty phase shows a default line. phaseWhole_ keeps the whole text for phaseText and for
    // refitting.
    phaseWhole_ = phase.isEmpty() ? QStringLiteral("Смотрю…") : phase;
    showPhase();
    counter_->setText(counter);
}

void ScanningScene::showPhase() {
    const QString line = oneLine(phaseWhole_);
    // At least 1, so elidedText gets a positive width before the label is laid out.
    const int room = std::max(1, phase_->contentsRect().width());
    const QString shown = phase_->fontMetrics().elidedText(line, Qt::ElideMiddle, room);
    // Setting the text only when it has changed avoids a needless relayout and repaint. The
    // accessible name keeps the full line.
    if (phase_->text() != shown) phase_->setText(shown);
    phase_->setAccessibleName(line);
}

void ScanningScene::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layout has given the line its width by now.
    showPhase();
}

QString ScanningScene::phaseText() const {
    return phaseWhole_;
}
QString ScanningScene::counterText() const {
    return counter_->text();
}
