#pragma once
// The section "Дубли в «Фото»": identical images inside the photo library (here the pictures
// folder), found by size, second and picture, the extra copies ticked and deleted through the library.
#include "Design.h"
#include "ResultList.h"
#include "PhotosLibraryDuplicates.h"
#include "SelectableResults.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AccessBanner;
class BottomBar;
class QCheckBox;
class QPushButton;
class QStackedLayout;

// An image of a group is one location to tick: its identifier in the library, with its size.
template <> struct ResultEntries<LibraryGroup> {
    template <typename F> static void each(const LibraryGroup& g, F&& f) {
        for (const LibraryAsset& a : g.assets)
            f(a.id, a.size);
    }
    static std::optional<LibraryGroup> without(LibraryGroup g, const QSet<QString>& moved) {
        g.assets.removeIf([&](const LibraryAsset& a) { return moved.contains(a.id); });
        if (g.assets.isEmpty()) return std::nullopt;
        return g;
    }
    static constexpr bool countsOnce = true;
};

// The section's state, on the main thread only; it outlives the screens. The deletion goes through
// the library (the model's road); the freed figure stands for "something was deleted".
class PhotosLibraryModel : public SelectableResults<LibraryGroup> {
    Q_OBJECT
  public:
    // Seam for tests: the search over the library.
    using Search = std::function<QList<LibraryGroup>(ScanProgress& progress, Platform::PhotoLibrary& library)>;

    explicit PhotosLibraryModel(QObject* parent = nullptr);

    const QList<LibraryGroup>& groups() const { return items(); }
    bool denied() const { return denied_; }
    // Images deleted by the last deletion, while it is to be reported: every image handed over left
    // and no search began since.
    std::optional<int> removed() const { return freed() ? removed_ : std::nullopt; }
    bool deleting() const { return moving(); }

    // Asks for access, then searches; ignored while an earlier request for access is pending.
    void scan() override;
    // Deletes the ticked images through the library; `done` receives none when every one went, else
    // the message for the user. False (and nothing happens) while nothing is ticked or a search or
    // deletion runs.
    bool deleteSelected(std::function<void(const std::optional<QString>&)> done);

    std::shared_ptr<Platform::PhotoLibrary> library() const { return library_; }
    // Tests put a library of their own in place.
    void setLibrary(std::shared_ptr<Platform::PhotoLibrary> library) { library_ = std::move(library); }
    void setSearch(Search search) { search_ = std::move(search); }

  signals:
    void deniedChanged();

  protected:
    void applyMove(const QSet<QString>& moved, bool latest) override;

  private:
    bool denied_ = false;
    std::optional<int> removed_;
    QSet<QString> handed_; // the images the running deletion was given
    std::shared_ptr<Platform::PhotoLibrary> library_;
    Search search_;
};

// One image of a group: its picture with the tick in the corner, its name, its folder (shortened in
// the middle), its size and, for the image to keep, the badge "лучшая".
class LibraryTile : public QWidget {
    Q_OBJECT
  public:
    static constexpr int side = 130;
    static constexpr qreal thumbnailSide = 260;

    LibraryTile(const LibraryAsset& asset, bool best, bool on,
                std::shared_ptr<Platform::PhotoLibrary> library, std::function<void(bool)> toggled,
                QWidget* parent = nullptr);
    const LibraryAsset& asset() const { return asset_; }
    bool best() const { return best_; }
    QCheckBox* checkBox() const { return tick_; }
    // The folder line's text; empty when the tile shows none.
    QString folderText() const;
    bool hasImage() const { return !image_.isNull(); }
    void setOn(bool on);

  signals:
    void imageLoaded();

  protected:
    void showEvent(QShowEvent*) override;

  private:
    class Picture;
    void load();
    LibraryAsset asset_;
    bool best_;
    std::shared_ptr<Platform::PhotoLibrary> library_;
    QImage image_;
    Picture* picture_;
    QCheckBox* tick_;
    class ElidedLabel* folder_ = nullptr;
    bool loaded_ = false;
};

class PhotosLibraryView : public QWidget {
    Q_OBJECT
  public:
    enum class State { intro, scanning, removed, empty, results };

    static const QString doneText;
    static const QString emptyText;
    static const QString bannerText;

    explicit PhotosLibraryView(PhotosLibraryModel* model, QWidget* parent = nullptr);
    PhotosLibraryModel* model() const { return model_; }

    State state() const { return state_; }
    IntroScene* introScene() const { return intro_; }
    ScanningScene* scanningScene() const { return scanning_; }
    DoneScene* doneScene() const { return done_; }
    AccessBanner* banner() const { return banner_; }
    QString subtitle() const;
    QPushButton* rescanButton() const { return rescan_; }
    BottomBar* bottomBar() const { return bar_; }
    // The cards built so far, each a row of tiles.
    int cardCount() const { return int(cards_.size()); }
    QList<LibraryTile*> tiles(int card) const { return cards_.value(card); }
    QMessageBox* alert() const { return note_.box(); }
    QMessageBox* accessHelp() const { return helpBox_; }

    // The bottom bar's action: deletes the ticked images and shows any message in the alert.
    void deleteSelected();
    // Builds the next cards, as scrolling does.
    void loadMoreCards();
    // What the access banner's button says: which folder needs which rights.
    void explainAccess();

  private:
    void updateState();
    void rebuildIntro();
    void rebuildDone();
    void rebuildCards();
    // The card of group `gi`, its tiles kept for the selection.
    QWidget* makeCard(int gi, QWidget* parent);
    void updateHeader();
    void syncTicks();

    PhotosLibraryModel* model_;
    QStringList shownImages_; // the images the cards were built for
    State state_ = State::intro;
    QStackedLayout* stack_;
    IntroScene* intro_ = nullptr;
    AccessBanner* banner_ = nullptr;
    ScanningScene* scanning_;
    DoneScene* done_ = nullptr;
    std::optional<int> doneFor_; // the removed count the done scene shows; none for "Дублей нет"
    QWidget* results_;
    SceneHeader* header_;
    QPushButton* rescan_;
    BatchColumn* list_;
    QList<QList<LibraryTile*>> cards_;
    BottomBar* bar_;
    NoteAlert note_{this, QStringLiteral("Фото")};
    QPointer<QMessageBox> helpBox_;
};
