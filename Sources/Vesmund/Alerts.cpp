#include "Alerts.h"

#include "Common.h"
#include "ShownText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

// ---------------------------------------------------------------- Plain-text dialogs

namespace {

// `text` as breakableWithin gives it, with a line break wherever a line would grow wider than
// `width`: for a label that does not wrap by itself.
QString wrappedWithin(const QString& text, const QFontMetrics& fm, int width) {
    const QString breakable = breakableWithin(text, fm, width);
    QString out, line, piece;
    const auto place = [&] {
        // The space or mark a piece ends with takes no room at the end of a line.
        QString visible = line + piece;
        while (!visible.isEmpty() && (visible.back().isSpace() || visible.back() == QChar(0x200B)))
            visible.chop(1);
        if (!line.isEmpty() && fm.horizontalAdvance(visible) > width) {
            out += line + u'\n';
            line = piece;
        } else {
            line += piece;
        }
        piece.clear();
    };
    for (const QChar c : breakable) {
        piece += c;
        if (c.isSpace() || c == QChar(0x200B)) place();
    }
    place();
    return out + line;
}

// The explanation of a message box is as tall as its text: five problem lines naming files of 255
// letters, or a list of many names, pushed the box and its buttons past the screen. A body taller than
// half the screen scrolls inside the box instead, its buttons always in sight.
class BodyCap : public QObject {
  public:
    explicit BodyCap(QMessageBox* box) : QObject(box), box_(box) {
        setObjectName(QStringLiteral("messageBodyCap"));
        box->installEventFilter(this);
    }

    // Places the explanation in the scroll area or back as its height asks. True when the box must
    // size itself again.
    bool fit() {
        auto* label = box_->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        if (!label) return false;
        const int room = std::max(120, box_->screen()->availableGeometry().height() / 2);
        // The box never gives the text less than the width it asks for: its height there is the most
        // it can need.
        const int need = label->heightForWidth(std::max(label->minimumWidth(), 1));
        if (label->parentWidget() == box_ && need <= room) return false;
        if (!scroll_) {
            scroll_ = new QScrollArea(box_);
            scroll_->setObjectName(QStringLiteral("messageBodyScroll"));
            scroll_->setFrameShape(QFrame::NoFrame);
            scroll_->setWidgetResizable(true);
            scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll_->viewport()->setAutoFillBackground(false);
        }
        if (label->parentWidget() == box_) {
            // The box lays its parts out afresh whenever its texts or icon change, putting the label
            // back in its own grid: it goes into the scroll area at the same place.
            auto* grid = qobject_cast<QGridLayout*>(box_->layout());
            const int at = grid ? grid->indexOf(label) : -1;
            if (at < 0) return false;
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(at, &row, &column, &rows, &columns);
            grid->removeWidget(label);
            scroll_->takeWidget();
            scroll_->setWidget(label);
            grid->addWidget(scroll_, row, column, rows, columns);
            scroll_->show();
        }
        scroll_->setMinimumWidth(label->minimumWidth() + scroll_->verticalScrollBar()->sizeHint().width());
        scroll_->setFixedHeight(std::min(need, room));
        return true;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Before the box measures itself for showing.
        if (watched == box_ && event->type() == QEvent::Show) fit();
        return false;
    }

  private:
    QMessageBox* box_;
    QPointer<QScrollArea> scroll_;
};

}

void setPlainMessage(QMessageBox* box, const QString& title, const QString& message) {
    box->setTextFormat(Qt::PlainText);
    // A title is one line, whatever name it quotes.
    const QString heading = oneLine(title);
    // The box grows as wide as its window title: a long one is shortened there, and the label below
    // shows it whole.
    box->setWindowTitle(box->fontMetrics().elidedText(heading, Qt::ElideMiddle, 400));
    box->setText(heading);
    box->setInformativeText(message);
    // The explanation's label does not follow the box's text format.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(message);
    }
    // QMessageBox wraps at a narrow width of its own (about 170 px), so a short sentence ran over five
    // lines: each text gets the width of its longest line, up to 420.
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"})
        if (auto* label = box->findChild<QLabel*>(QLatin1String(name))) {
            int longest = 0;
            for (const QString& line : label->text().split(u'\n'))
                longest = std::max(longest, label->fontMetrics().horizontalAdvance(line));
            label->setMinimumWidth(std::min(longest + 4, 420));
            // The box switches the title's wrapping off whenever it shows, so a title quoting a long
            // name gets line breaks of its own; the explanation wraps by itself. A title longer
            // than eight lines (a name of thousands of letters) is shortened in the middle, so the
            // box and its buttons stay on the screen.
            label->setText(label->objectName() == QLatin1String("qt_msgbox_label")
                               ? wrappedWithin(label->fontMetrics().elidedText(label->text(), Qt::ElideMiddle, 7 * 400),
                                               label->fontMetrics(), 400)
                               : breakableWithin(label->text(), label->fontMetrics(), 400));
        }
    auto* cap = dynamic_cast<BodyCap*>(
        box->findChild<QObject*>(QStringLiteral("messageBodyCap"), Qt::FindDirectChildrenOnly));
    if (!cap) cap = new BodyCap(box);
    // A shown box measured itself with the label where it was: setting its title again measures anew.
    if (box->isVisible() && cap->fit()) box->setText(box->text());
}

QMessageBox* plainMessageBox(QWidget* parent, const QString& title, const QString& message) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    setPlainMessage(box, title, message);
    return box;
}

QMessageBox* openAlert(QWidget* parent, const QString& title, const QString& message,
                       std::function<void()> closed, QMessageBox::Icon icon) {
    QMessageBox* box = plainMessageBox(parent, title, message);
    box->setIcon(icon);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    // Tied to the parent, so replaceAlert can drop it by disconnecting the parent.
    QObject::connect(box, &QMessageBox::finished, parent ? static_cast<QObject*>(parent) : box,
                     [closed = std::move(closed)](int) {
                         if (closed) closed();
                     });
    box->open();
    return box;
}

void replaceAlert(QPointer<QMessageBox>& slot, QWidget* parent, const QString& title,
                  const std::optional<QString>& message, std::function<void()> closed,
                  QMessageBox::Icon icon) {
    if (slot) {
        slot->disconnect(parent);
        slot->close();
    }
    if (message) slot = openAlert(parent, title, *message, std::move(closed), icon);
}

void NoteAlert::show(const std::optional<QString>& note) {
    text_ = note;
    if (note && failed_ && failed_()) {
        replaceFailureAlert(box_, owner_, note, [this] { text_.reset(); });
        return;
    }
    replaceAlert(box_, owner_, title_, note, [this] { text_.reset(); });
}

QPushButton* addSafeCancel(QMessageBox* box) {
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Only the default button reacts to Return: the destructive one must never take it by focus.
    for (QAbstractButton* b : box->buttons())
        if (auto* push = qobject_cast<QPushButton*>(b); push && push != cancel) push->setAutoDefault(false);
    cancel->setFocus();
    return cancel;
}

QMessageBox* askToMoveToTrash(QWidget* parent, const QString& title, const QString& text, qint64 bytes,
                              std::function<void()> moved, std::function<void()> closed) {
    QMessageBox* box = plainMessageBox(parent, title, text);
    QPushButton* move =
        box->addButton(QStringLiteral("Переместить · ") + formatBytes(bytes), QMessageBox::AcceptRole);
    move->setAccessibleName(move->text());
    // The platform's own way out of the dialog; it starts nothing.
    QPushButton* cancel = box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box->setDefaultButton(move);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, parent,
                     [box, move, moved = std::move(moved), closed = std::move(closed)] {
                         if (closed) closed();
                         if (box->clickedButton() == move && moved) moved();
                     });
    box->open();
    return box;
}

QMessageBox* showFailureAlert(QWidget* parent, const QString& message, std::function<void()> closed) {
    return openAlert(parent, QStringLiteral("Не получилось"), message, std::move(closed),
                     QMessageBox::Warning);
}

void replaceFailureAlert(QPointer<QMessageBox>& slot, QWidget* parent, const std::optional<QString>& message,
                         std::function<void()> closed) {
    replaceAlert(slot, parent, QStringLiteral("Не получилось"), message, std::move(closed),
                 QMessageBox::Warning);
}
