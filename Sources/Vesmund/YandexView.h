#pragma once
// The Yandex.Disk screens of the cloud section: the card of the local Yandex.Disk folder.
#include "Design.h"
#include "YandexDiskLocal.h"

#include <QString>

class QLabel;
class QPushButton;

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

  private:
    YandexDiskLocal::Info info_;
    QLabel* text_;
    QLabel* size_;
    QPushButton* open_ = nullptr;
    QPushButton* folder_;
};

// The "Яндекс.Диск" tab of the cloud section.
QWidget* makeYandexTab(QWidget* parent);
