#pragma once
// The Yandex.Disk cards of the cloud section: a card of the report's Disk files to tick, and the card
// of the local Yandex.Disk folder.
#include "Design.h"
#include "ResultList.h"
#include "YandexDisk.h"
#include "YandexDiskLocal.h"

#include <QList>
#include <QSet>
#include <QString>

class QBoxLayout;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class YandexModel;

// One expandable card of Disk files: its first 400 rows to tick, the kept copies badged.
class YandexGroupCard : public GlassCard {
    Q_OBJECT
  public:
    static constexpr int rowLimit = 400;
    YandexGroupCard(const QString& title, const QString& note, const QList<YandexFile>& files,
                    const QSet<QString>& originals, YandexModel* model, QWidget* parent = nullptr);
    QString title() const { return title_; }
    QString note() const { return note_; }
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QAbstractButton* expandButton() const { return chevron_; }
    int rowCount() const { return expanded_ ? stack_->count() : 0; }
    // The checkbox of row `i`, while expanded (the row is made now if the list has not reached it).
    QCheckBox* rowCheckBox(int i) const;
    // The badges shown on the rows made so far (rows come as the list scrolls near them).
    int badgeCount() const { return badges_; }
    // Whether row `i` shows a date.
    bool rowHasDate(int i) const { return dated_.value(i); }
    void refresh();

  private:
    void rebuildRows();
    QWidget* makeRow(int i, QWidget* parent);
    QString title_;
    QString note_;
    QList<YandexFile> files_;
    QSet<QString> originals_;
    YandexModel* model_;
    bool expanded_ = false;
    CardChevron* chevron_;
    QWidget* rows_;
    RowStack* stack_;
    QList<ItemRow*> rowList_; // the rows made so far
    QList<bool> dated_;
    int badges_ = 0;
};

// Information about the local Yandex.Disk folder: its figures, why nothing there is deleted, and
// buttons that open the desktop program and show the folder. It changes no file.
class YandexLocalCard : public GlassCard {
    Q_OBJECT
  public:
    explicit YandexLocalCard(const YandexDiskLocal::Info& info, QWidget* parent = nullptr);
    const YandexDiskLocal::Info& info() const { return info_; }
    QString text() const;
    QString sizeText() const;
    // "Открыть Яндекс.Диск" (absent without the program) and "Папка".
    QPushButton* openButton() const { return open_; }
    QPushButton* folderButton() const { return folder_; }

    static QString textFor(int files);
    // Whether the size and the buttons stand one under another (a card too narrow for one row).
    bool isStacked() const;

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    YandexDiskLocal::Info info_;
    QHBoxLayout* row_;
    QBoxLayout* trailing_;
    QLabel* text_;
    QLabel* size_;
    QPushButton* open_ = nullptr;
    QPushButton* folder_;
};
