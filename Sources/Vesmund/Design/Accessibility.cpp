#include "Design/Accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTextBoundaryFinder>
#include <QTreeView>
#include <algorithm>

namespace {

// Qt's own answer for a scroll area reads its list of parts without a bound. A screen reader counts
// the parts (the view, and each scroll bar while it shows) and then asks for them one by one; when a
// bar went away in between, as rows were taken out, asking for the last part read past the list and
// crashed the program. The same parts, in the same order, asked for by a checked index.
class ScrollAreaAccessible : public QAccessibleWidget {
  public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}
    int childCount() const override { return int(parts().size()); }
    QAccessibleInterface* child(int index) const override {
        const QWidgetList all = parts();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || !child->object() || !child->object()->isWidgetType()) return -1;
        return int(parts().indexOf(static_cast<QWidget*>(child->object())));
    }

  private:
    QWidgetList parts() const {
        QWidgetList out;
        auto* area = qobject_cast<QAbstractScrollArea*>(widget());
        if (!area) return out;
        if (QWidget* view = area->viewport()) out << view;
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
            if (bar && bar->isVisible()) out << bar->parentWidget();
        if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible()) out << corner;
        return out;
    }
};

QAccessibleInterface* scrollAreaAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QScrollArea")) return nullptr;
    auto* area = qobject_cast<QScrollArea*>(object);
    return area ? new ScrollAreaAccessible(area) : nullptr;
}

// The answer for a row and column that are not in the list (any more): nothing there, selected by
// no one, spanning nothing and no child of the list.
class NoCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    explicit NoCell(QAccessibleInterface* table) : table_(table) {}
    bool isValid() const override { return false; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return table_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text) const override { return {}; }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;
        s.invalid = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return -1; }
    int rowIndex() const override { return -1; }
    int columnExtent() const override { return 0; }
    int rowExtent() const override { return 0; }
    QAccessibleInterface* table() const override { return table_; }

  private:
    QAccessibleInterface* table_;
};

// Qt's own answer stays behind ours: everything not said otherwise is its answer. It was made while our
// factory stood aside and is kept under its own number; it goes with ours.
class QtAnswerBehind : public QAccessibleInterface {
  public:
    explicit QtAnswerBehind(QAccessibleInterface* qt) : qt_(qt), qtId_(QAccessible::uniqueId(qt)) {}
    ~QtAnswerBehind() override {
        if (QAccessible::accessibleInterface(qtId_) == qt_) QAccessible::deleteAccessibleInterface(qtId_);
    }

    bool isValid() const override { return qt_->isValid(); }
    QObject* object() const override { return qt_->object(); }
    QWindow* window() const override { return qt_->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        return qt_->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return qt_->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return qt_->childAt(x, y); }
    QAccessibleInterface* parent() const override { return qt_->parent(); }
    QAccessibleInterface* child(int index) const override { return qt_->child(index); }
    int childCount() const override { return qt_->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override { return qt_->indexOfChild(child); }
    QString text(QAccessible::Text t) const override { return qt_->text(t); }
    void setText(QAccessible::Text t, const QString& text) override { qt_->setText(t, text); }
    QRect rect() const override { return qt_->rect(); }
    QAccessible::Role role() const override { return qt_->role(); }
    QAccessible::State state() const override { return qt_->state(); }
    QColor foregroundColor() const override { return qt_->foregroundColor(); }
    QColor backgroundColor() const override { return qt_->backgroundColor(); }
    void* interface_cast(QAccessible::InterfaceType type) override { return qt_->interface_cast(type); }
    void virtual_hook(int id, void* data) override { qt_->virtual_hook(id, data); }

  protected:
    QAccessibleInterface* qt_;

  private:
    QAccessible::Id qtId_;
};

// Qt's answer for a list, tree or table hands out nothing for a row and column outside it, and the
// desktop's screen-reader bridge reads that nothing as a cell (is it selected, how far it spans, which
// child it is). A screen reader counts the rows and asks about each; when rows went in between, the
// program crashed. A place outside the list gets a cell that says it is not there, and an index
// outside the list is none.
class ItemViewAccessible : public QtAnswerBehind, public QAccessibleTableInterface {
  public:
    using QtAnswerBehind::QtAnswerBehind;
    ~ItemViewAccessible() override {
        if (noCellId_) QAccessible::deleteAccessibleInterface(noCellId_);
    }

    QAccessibleInterface* child(int index) const override {
        return index >= 0 && index < qt_->childCount() ? qt_->child(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->isValid() ? qt_->indexOfChild(child) : -1;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return table() ? static_cast<QAccessibleTableInterface*>(this) : nullptr;
        return qt_->interface_cast(type);
    }

    QAccessibleInterface* cellAt(int row, int column) const override {
        QAccessibleInterface* cell = nullptr;
        if (row >= 0 && column >= 0 && row < rowCount() && column < columnCount()) cell = table()->cellAt(row, column);
        return cell ? cell : noCell();
    }
    QAccessibleInterface* caption() const override { return table()->caption(); }
    QAccessibleInterface* summary() const override { return table()->summary(); }
    QString columnDescription(int column) const override { return table()->columnDescription(column); }
    QString rowDescription(int row) const override { return table()->rowDescription(row); }
    int columnCount() const override { return table()->columnCount(); }
    int rowCount() const override { return table()->rowCount(); }
    int selectedCellCount() const override { return table()->selectedCellCount(); }
    int selectedColumnCount() const override { return table()->selectedColumnCount(); }
    int selectedRowCount() const override { return table()->selectedRowCount(); }
    QList<QAccessibleInterface*> selectedCells() const override { return table()->selectedCells(); }
    QList<int> selectedColumns() const override { return table()->selectedColumns(); }
    QList<int> selectedRows() const override { return table()->selectedRows(); }
    bool isColumnSelected(int column) const override { return table()->isColumnSelected(column); }
    bool isRowSelected(int row) const override { return table()->isRowSelected(row); }
    bool selectRow(int row) override { return table()->selectRow(row); }
    bool selectColumn(int column) override { return table()->selectColumn(column); }
    bool unselectRow(int row) override { return table()->unselectRow(row); }
    bool unselectColumn(int column) override { return table()->unselectColumn(column); }
    void modelChange(QAccessibleTableModelChangeEvent* event) override { table()->modelChange(event); }

  private:
    QAccessibleTableInterface* table() const { return qt_->tableInterface(); }
    QAccessibleInterface* noCell() const {
        if (!noCellId_) {
            noCell_ = new NoCell(const_cast<ItemViewAccessible*>(this));
            noCellId_ = QAccessible::registerAccessibleInterface(noCell_);
        }
        return noCell_;
    }

    mutable NoCell* noCell_ = nullptr;
    mutable QAccessible::Id noCellId_ = 0;
};

// The edge of a word or sentence at or before `at` (the start of the text when there is none).
int itemEdgeAtOrBefore(QTextBoundaryFinder& finder, int at) {
    const auto edge = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
    finder.setPosition(at);
    while (at > 0 && !(finder.boundaryReasons() & edge))
        at = finder.toPreviousBoundary();
    return std::max(at, 0);
}

// The next edge of a word or sentence after `from` (the end of the text when there is none).
int itemEdgeAfter(QTextBoundaryFinder& finder, int from, int length) {
    const auto edge = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
    finder.setPosition(from);
    for (int next = finder.toNextBoundary(); next >= 0 && next < length; next = finder.toNextBoundary())
        if (finder.boundaryReasons() & edge) return next;
    return length;
}

// Qt's answer for a text field looks for the word or sentence at a place by stepping from boundary to
// boundary until the end of the text, and at the end (where the caret stands after typing) it stepped
// on for ever: a screen reader asking for the word at the caret froze the program. The same search,
// stopping at the ends of the text; every other question is Qt's.
class LineEditAccessible : public QtAnswerBehind, public QAccessibleTextInterface {
  public:
    using QtAnswerBehind::QtAnswerBehind;

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return qtText() ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
        return qt_->interface_cast(type);
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override {
        const auto* edit = qobject_cast<const QLineEdit*>(object());
        if (!edit || edit->echoMode() != QLineEdit::Normal ||
            (boundary != QAccessible::WordBoundary && boundary != QAccessible::SentenceBoundary))
            return qtText()->textAtOffset(offset, boundary, start, end);
        const QString text = qtText()->text(0, qtText()->characterCount());
        const int length = int(text.size());
        if (offset == -2) offset = qtText()->cursorPosition();
        if (offset == -1) offset = length;
        *start = *end = -1;
        if (text.isEmpty() || offset < 0 || offset > length) return {};
        QTextBoundaryFinder finder(
            boundary == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence, text);
        *start = itemEdgeAtOrBefore(finder, offset);
        *end = itemEdgeAfter(finder, *start, length);
        return text.mid(*start, *end - *start);
    }

    void selection(int index, int* start, int* end) const override { qtText()->selection(index, start, end); }
    int selectionCount() const override { return qtText()->selectionCount(); }
    void addSelection(int start, int end) override { qtText()->addSelection(start, end); }
    void removeSelection(int index) override { qtText()->removeSelection(index); }
    void setSelection(int index, int start, int end) override { qtText()->setSelection(index, start, end); }
    int cursorPosition() const override { return qtText()->cursorPosition(); }
    void setCursorPosition(int position) override { qtText()->setCursorPosition(position); }
    QString text(int start, int end) const override { return qtText()->text(start, end); }
    QString text(QAccessible::Text t) const override { return qt_->text(t); }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override {
        return qtText()->textBeforeOffset(offset, boundary, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override {
        return qtText()->textAfterOffset(offset, boundary, start, end);
    }
    int characterCount() const override { return qtText()->characterCount(); }
    QRect characterRect(int offset) const override { return qtText()->characterRect(offset); }
    int offsetAtPoint(const QPoint& point) const override { return qtText()->offsetAtPoint(point); }
    void scrollToSubstring(int start, int end) override { qtText()->scrollToSubstring(start, end); }
    QString attributes(int offset, int* start, int* end) const override {
        return qtText()->attributes(offset, start, end);
    }

  private:
    QAccessibleTextInterface* qtText() const { return qt_->textInterface(); }
};

bool askingQt = false;

QAccessibleInterface* qtAnswerGuard(const QString& className, QObject* object) {
    // Only for the object's own class (the first asked), and not while Qt's own answer is being made.
    if (askingQt || className != QLatin1String(object->metaObject()->className())) return nullptr;
    const bool itemView =
        qobject_cast<QListView*>(object) || qobject_cast<QTreeView*>(object) || qobject_cast<QTableView*>(object);
    const bool lineEdit = qobject_cast<QLineEdit*>(object);
    if (!itemView && !lineEdit) return nullptr;
    askingQt = true;
    QAccessibleInterface* qt = QAccessible::queryAccessibleInterface(object);
    askingQt = false;
    if (!qt) return nullptr;
    if (itemView) return new ItemViewAccessible(qt);
    return new LineEditAccessible(qt);
}

} // namespace

namespace Accessibility {

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(scrollAreaAccessible);
        QAccessible::installFactory(qtAnswerGuard);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Accessibility
