#pragma once
// An address the user has to open by hand (no browser answered): shown whole, wrapped anywhere, in
// selectable plain text (past twelve lines in a box that scrolls), with a "Скопировать" button that
// puts it on the clipboard.
#include <QString>
#include <QWidget>

class QPushButton;
class QTextEdit;

class AddressBox : public QWidget {
    Q_OBJECT
  public:
    explicit AddressBox(const QString& address, QWidget* parent = nullptr);
    QString address() const { return address_; }
    QTextEdit* textView() const { return text_; }
    QPushButton* copyButton() const { return copy_; }

  private:
    QString address_;
    QTextEdit* text_;
    QPushButton* copy_;
};
