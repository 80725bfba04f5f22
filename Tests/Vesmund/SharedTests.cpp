#include "Design/AddressBox.h"
#include "Design/Panes.h"
#include "Design/SceneBackground.h"
#include "FakeFileManager.h"
#include "Fixture.h"
#include "Gate.h"
#include "Shared.h"
#include "Tools.h"
#include "UiWait.h"
#include "VesmundApp.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct HomeVariable {
    explicit HomeVariable(const QByteArray& value) : old(qgetenv("HOME")) { qputenv("HOME", value); }
    ~HomeVariable() { qputenv("HOME", old); }
    QByteArray old;
};

} // namespace

TEST(ProgressPollerTests, FirstUpdateComesOneIntervalLaterAndStopEndsThem) {
    ProgressPoller poller;
    auto progress = std::make_shared<ScanProgress>();
    progress->add(3, 300);
    int calls = 0;
    int seenFiles = 0;
    poller.start(progress, [&](const ScanProgress& p) {
        ++calls;
        seenFiles = p.files();
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(spinUntil([&] { return calls >= 2; }));
    EXPECT_EQ(seenFiles, 3);
    poller.stop();
    EXPECT_FALSE(poller.isRunning());
    const int atStop = calls;
    // A witness with the same interval: once it has ticked twice, a poller still running would have too.
    QTimer witness;
    int ticks = 0;
    QObject::connect(&witness, &QTimer::timeout, [&] { ++ticks; });
    witness.start(ProgressPoller::intervalMs);
    ASSERT_TRUE(spinUntil([&] { return ticks >= 2; }));
    EXPECT_EQ(calls, atStop);
    poller.stop(); // stopping twice does nothing
}

TEST(ProgressPollerTests, StartingAgainLeavesOneTimer) {
    ProgressPoller poller;
    int first = 0, second = 0;
    poller.start(std::make_shared<ScanProgress>(), [&](const ScanProgress&) { ++first; });
    poller.start(std::make_shared<ScanProgress>(), [&](const ScanProgress&) { ++second; });
    ASSERT_TRUE(spinUntil([&] { return second >= 3; }));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(poller.findChildren<QTimer*>().size(), 1);
}

TEST(ScanAcceptance, ALateResultOfAReplacedScanIsDropped) {
    QObject model;
    std::shared_ptr<ScanProgress> current;
    QList<int> accepted;
    auto currentFn = [&] { return current; };
    auto accept = [&](int value) { accepted << value; };

    std::promise<void> releaseFirst;
    std::shared_future<void> gate = releaseFirst.get_future().share();
    auto first = std::make_shared<ScanProgress>();
    current = first;
    runScan<int>(
        &model, first,
        [gate] {
            gate.wait();
            return 1;
        },
        currentFn, accept);

    // A new scan takes over before the first one returns.
    first->cancel();
    auto second = std::make_shared<ScanProgress>();
    current = second;
    runScan<int>(
        &model, second, [] { return 2; }, currentFn, accept);
    ASSERT_TRUE(spinUntil([&] { return !accepted.isEmpty(); }));
    releaseFirst.set_value();
    drain(); // the first scan's result has come back to the main thread
    EXPECT_EQ(accepted, QList<int>{2});
}

TEST(ScanAcceptance, ACancelledScanIsDroppedEvenWhileStillCurrent) {
    QObject model;
    auto progress = std::make_shared<ScanProgress>();
    bool accepted = false;
    std::atomic<bool> ran = false;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    runScan<int>(
        &model, progress,
        [gate, &ran] {
            gate.wait();
            ran = true;
            return 7;
        },
        [&] { return progress; }, [&](int) { accepted = true; });
    progress->cancel();
    release.set_value();
    ASSERT_TRUE(spinUntil([&] { return ran.load(); }));
    drain(); // its result has come back (and been dropped)
    EXPECT_FALSE(accepted);
}

// A search that keeps what a stopped run found: stopping delivers the partial result and ends the
// polling; a run replaced by a newer one still delivers nothing.
TEST(ScanAcceptance, AStoppedSearchThatKeepsItsFindingsDeliversThemButAReplacedOneDoesNot) {
    QObject model;
    auto* poller = new ProgressPoller(&model);
    std::shared_ptr<ScanProgress> progress;
    QList<int> accepted;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    const auto search = [&](int value, bool wait) {
        return startScan<int>(
            &model, progress, poller, [](const ScanProgress&) {},
            [gate, value, wait](ScanProgress&) {
                if (wait) gate.wait();
                return value;
            },
            [&](int v) { accepted << v; }, StoppedScan::kept);
    };
    const auto first = search(1, true);
    stopScan(progress, poller);
    EXPECT_TRUE(first->isCancelled());
    release.set_value();
    ASSERT_TRUE(spinUntil([&] { return !accepted.isEmpty(); }));
    EXPECT_EQ(accepted, QList<int>{1});
    EXPECT_FALSE(poller->isRunning());

    std::promise<void> again;
    gate = again.get_future().share();
    const auto replaced = search(2, true);
    search(3, false); // takes over before the second returns
    ASSERT_TRUE(spinUntil([&] { return accepted.size() == 2; }));
    again.set_value();
    drain(); // the replaced run's result has come back (and been dropped)
    EXPECT_EQ(accepted, (QList<int>{1, 3}));
    EXPECT_TRUE(replaced->isCancelled());
}

TEST(ScanAcceptance, AModelGoneBeforeTheResultHearsNothing) {
    auto* model = new QObject;
    auto progress = std::make_shared<ScanProgress>();
    bool accepted = false;
    std::atomic<bool> ran = false;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    runScan<int>(
        model, progress,
        [gate, &ran] {
            gate.wait();
            ran = true;
            return 1;
        },
        [progress] { return progress; }, [&](int) { accepted = true; });
    delete model; // the window closed while the scan ran
    release.set_value();
    ASSERT_TRUE(spinUntil([&] { return ran.load(); }));
    drain(); // its result has come back (and been dropped)
    EXPECT_FALSE(accepted);
}

TEST(DisplayPath, HomeTildeAndOtherPaths) {
    HomeVariable home("/home/anna");
    const std::pair<const char*, const char*> cases[] = {
        {"/home/anna", "Домашняя папка"},
        {"/home/anna/", "Домашняя папка"},
        {"/home/anna/.", "Домашняя папка"},
        {"/home/anna/Documents/report.pdf", "~/Documents/report.pdf"},
        {"/Applications", "/Applications"},
        {"/home/annabel/notes.txt", "/home/annabel/notes.txt"},
        {"/home", "/home"},
        // Direction overrides are dropped: the letters show in the order they are stored.
        {"/home/anna/\u202Etxt.exe", "~/txt.exe"},
        {"/srv/\u2067a\u2069/b\u202Dc\u202C", "/srv/a/bc"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(displayPath(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(DisplayPath, UnsetHomeLeavesPathsAlone) {
    HomeVariable home("");
    EXPECT_EQ(displayPath(QStringLiteral("/home/anna/x")), QStringLiteral("/home/anna/x"));
}

TEST(Notifications, UninstallObjectMustBeAFileLocation) {
    EXPECT_EQ(fileLocation(QVariant(QStringLiteral("/Applications/Foo.app"))),
              QStringLiteral("/Applications/Foo.app"));
    EXPECT_EQ(fileLocation(QVariant(QUrl::fromLocalFile(QStringLiteral("/Applications/Foo.app")))),
              QStringLiteral("/Applications/Foo.app"));
    EXPECT_FALSE(fileLocation(QVariant()).has_value());
    EXPECT_FALSE(fileLocation(QVariant(42)).has_value());
    EXPECT_FALSE(fileLocation(QVariant(QStringLiteral("Foo.app"))).has_value());
    EXPECT_FALSE(fileLocation(QVariant(QUrl(QStringLiteral("https://example.org/Foo.app")))).has_value());
}

TEST(Notifications, DiskChangedReachesEveryListener) {
    int heard = 0;
    QObject listener;
    QObject::connect(&VesmundNotifier::shared(), &VesmundNotifier::vesmundDiskChanged, &listener,
                     [&] { ++heard; });
    VesmundNotifier::postDiskChanged();
    EXPECT_EQ(heard, 1);
}

TEST(ThumbnailView, PicturesGetAPreviewOtherFilesKeepTheirIcon) {
    Fixture fx;
    const QString picture = fx.homePath(QStringLiteral("Pictures/sea.png"));
    Fixture::mkdirs(fx.homePath(QStringLiteral("Pictures")));
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(picture));
    const QString text = Fixture::writeFile(fx.homePath(QStringLiteral("notes.txt")), QByteArray("hello"));

    Thumbnail preview(picture, 36);
    preview.show();
    ASSERT_TRUE(spinUntil([&] { return preview.hasImage(); }));
    EXPECT_EQ(preview.size(), QSize(36, 36));

    Thumbnail plain(text, 36);
    plain.show();
    drain(); // the preview attempt has finished and reported
    EXPECT_FALSE(plain.hasImage());
    const QImage drawn = plain.grab().toImage();
    int inked = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            inked += QColor(drawn.pixel(x, y)).lightness() > 120;
    EXPECT_GT(inked, 20); // an icon, never an empty square

    // A new location drops the old picture.
    preview.setUrl(text);
    EXPECT_FALSE(preview.hasImage());
}

// A long list of copies puts a thumbnail on every row: entries of one kind share one icon, made
// once, instead of the style reading its icon files again for each row.
TEST(ThumbnailView, FilesOfOneKindShareOneIcon) {
    Fixture fx;
    const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("Pictures/a.jpg")), QByteArray("x"));
    const QString b = Fixture::writeFile(fx.homePath(QStringLiteral("Pictures/Trip/b.jpg")), QByteArray("y"));
    const QString text = Fixture::writeFile(fx.homePath(QStringLiteral("notes.txt")), QByteArray("hello"));
    const QString folder = fx.homePath(QStringLiteral("Pictures/Trip"));

    const Thumbnail first(a, 36), second(b, 36), third(a, 44), other(text, 36), dir(folder, 36);
    EXPECT_FALSE(first.icon().isNull());
    EXPECT_EQ(first.icon().cacheKey(), second.icon().cacheKey());
    EXPECT_EQ(first.icon().cacheKey(), third.icon().cacheKey());
    EXPECT_NE(dir.icon().cacheKey(), first.icon().cacheKey());
    // Other kinds keep their own icon: a folder still looks like a folder.
    EXPECT_EQ(dir.icon().cacheKey(), Thumbnail(fx.homePath(QStringLiteral("Pictures")), 36).icon().cacheKey());
    EXPECT_FALSE(other.icon().isNull());
}

// A first page of a few hundred rows must not decode a preview for every row at once: in a scrolled
// list a row's preview is made when the row comes into view.
TEST(ThumbnailView, InAScrolledListOnlyRowsInViewDecodeTheirPreview) {
    Fixture fx;
    Fixture::mkdirs(fx.homePath(QStringLiteral("Pictures")));
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QScrollArea scroll;
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    QList<Thumbnail*> rows;
    for (int i = 0; i < 40; ++i) {
        const QString picture = fx.homePath(QStringLiteral("Pictures/p%1.png").arg(i));
        ASSERT_TRUE(image.save(picture));
        rows << new Thumbnail(picture, 36);
        layout->addWidget(rows.last());
    }
    scroll.setWidget(column);
    scroll.resize(200, 200);
    scroll.show();
    ASSERT_TRUE(spinUntil([&] { return rows.first()->hasImage(); }));
    drain();
    EXPECT_FALSE(rows.last()->hasImage());

    scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
    ASSERT_TRUE(spinUntil([&] { return rows.last()->hasImage(); }));
    // A row shown again keeps its picture and asks for none anew.
    scroll.verticalScrollBar()->setValue(0);
    drain();
    EXPECT_TRUE(rows.first()->hasImage());
}

// A copy whose name is not valid UTF-8 is offered by the duplicate finders under a text holding the
// replacement mark, which names nothing on disk: its thumbnail still shows what the bytes name, a
// folder as a folder and a picture's preview, exactly as for a readable name.
TEST(ThumbnailView, NamesThatAreNotUtf8ShowWhatTheyName) {
    Fixture fx;
    const QByteArray home = QFile::encodeName(fx.home());
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString picture = fx.homePath(QStringLiteral("Pictures/sea.png"));
    Fixture::mkdirs(fx.homePath(QStringLiteral("Pictures")));
    ASSERT_TRUE(image.save(picture));
    const QByteArray oddPicture = home + "/Pictures/s\xe9" "a.png";
    ASSERT_EQ(::link(QFile::encodeName(picture).constData(), oddPicture.constData()), 0);
    const QString folder = Fixture::mkdirs(fx.homePath(QStringLiteral("Documents/Trip")));
    const QByteArray oddFolder = home + "/Documents/\xe9t\xe9";
    ASSERT_EQ(::mkdir(oddFolder.constData(), 0755), 0);

    const auto grabbed = [](const QString& url) {
        Thumbnail t(url, 36);
        t.show();
        drain(); // the preview attempt has finished and reported
        return std::make_pair(t.hasImage(), t.grab().toImage());
    };
    ASSERT_TRUE(QFile::decodeName(oddPicture).contains(QChar::ReplacementCharacter));
    const auto readablePicture = grabbed(picture), odd = grabbed(QFile::decodeName(oddPicture));
    ASSERT_TRUE(readablePicture.first);
    EXPECT_TRUE(odd.first);
    EXPECT_EQ(odd.second, readablePicture.second);
    EXPECT_EQ(grabbed(QFile::decodeName(oddFolder)).second, grabbed(folder).second);
}

// A listed copy that another program swaps for a named pipe before its row is shown: the preview
// gives up at once instead of waiting on the pipe for a writer, which would hold a thread of the
// shared pool for good (enough of them and no search could run, nor the program quit).
TEST(ThumbnailView, APipeInAPicturesPlaceIsNoPreviewAndHoldsNoThread) {
    Fixture fx;
    Fixture::mkdirs(fx.homePath(QStringLiteral("Pictures")));
    const QByteArray home = QFile::encodeName(fx.home());
    for (const QByteArray& name : {QByteArray("/Pictures/sea.png"), QByteArray("/Pictures/s\xe9" "a.png")}) {
        SCOPED_TRACE(name.constData());
        const QByteArray pipe = home + name;
        ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
        bool reported = false;
        {
            Thumbnail t(QFile::decodeName(pipe), 36);
            QObject::connect(&t, &Thumbnail::imageLoaded, [&] { reported = true; });
            t.show();
            EXPECT_TRUE(spinUntil([&] { return reported; }));
            EXPECT_FALSE(t.hasImage());
        }
        // Readers still waiting on the pipe are let go, so the test ends either way.
        for (int i = 0; i < 1000 && QThreadPool::globalInstance()->activeThreadCount() > 0; ++i) {
            const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
            QThread::msleep(5);
        }
        drain();
        ::unlink(pipe.constData());
    }
}

TEST(MoveToTrash, ResultComesBackOnTheMainThread) {
    Fixture fx;
    const QString file = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/old.dmg")), 4096);
    QObject context;
    std::optional<Trash::Result> result;
    bool onMain = false;
    moveToTrash({file, fx.home()}, SafetyOperation::largeFiles, {}, &context, [&](const Trash::Result& r) {
        onMain = QThread::currentThread() == qApp->thread();
        result = r;
    });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(result->moved, QStringList{file});
    EXPECT_FALSE(QFileInfo::exists(file));
    ASSERT_EQ(result->errors.size(), 1); // the home folder itself is refused
}

// Each way to the file manager is tried in turn; when none answers the user is told the path.
TEST(FileManager, RevealAndOpenFallBackAndFinallyTellThePath) {
    struct Case {
        const char* name;
        bool callWorks;
        bool openWorks;
        int opens;    // hand-overs to the default handler
        bool alerted; // the path is shown in an alert
    };
    const QList<Case> cases = {
        {"file manager answers", true, true, 0, false},
        {"default handler", false, true, 1, false},
        {"nothing answers", false, false, 1, true},
    };
    const QString file = "/home/someone/.local/share/Kalvoro/actions.jsonl";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool reveal : {true, false}) {
            FakeFileManager fm(c.callWorks, c.openWorks);
            QWidget parent;
            parent.show();
            const bool ok = reveal ? revealInFileManager({file}, &parent) : openInFileManager(file, &parent);
            EXPECT_EQ(ok, !c.alerted);
            ASSERT_EQ(fm.calls.size(), 1);
            EXPECT_EQ(fm.calls[0],
                      (reveal ? "ShowItems " : "ShowFolders ") + QUrl::fromLocalFile(file).toString());
            ASSERT_EQ(fm.opened.size(), c.opens);
            if (c.opens) {
                EXPECT_EQ(fm.opened[0].toLocalFile(), reveal ? QFileInfo(file).absolutePath() : file);
            }
            QMessageBox* alert = failureAlertOf(&parent);
            EXPECT_EQ(alert != nullptr, c.alerted);
            if (alert) {
                EXPECT_TRUE(alert->informativeText().contains(file))
                    << alert->informativeText().toStdString();
                alert->close();
            }
        }
    }
}

// A name that is not valid UTF-8 shows the replacement mark in its text; the file manager is handed
// the bytes it has on disk, percent-encoded in the URI. A text that could name two look-alikes names
// neither: the folder holding them opens instead.
TEST(FileManager, RevealHandsOverTheBytesOfNamesThatAreNotUtf8) {
    Fixture fx;
    const QByteArray home = QFile::encodeName(fx.home());
    const QByteArray mark("\xef\xbf\xbd");
    struct Case {
        const char* what;
        QByteArray file;            // relative to home
        QList<QByteArray> beside;   // other entries of its folder
        bool shown;                 // else its folder opens
    };
    const QList<Case> cases = {
        {"latin-1", "caf\xe9.plist", {}, true},
        {"line break, colon and a stray byte", "a\nb:c\xff", {}, true},
        {"lone continuation byte", "cont\x80", {}, true},
        {"overlong encoding of a slash", "over\xc0\xaf", {}, true},
        {"in a folder whose name is not UTF-8", "d\xfe/inner.txt", {}, true},
        {"readable name holding the mark", "m" + mark, {}, true},
        {"beside a readable look-alike", "l/tw\xff", {"l/tw" + mark}, false},
        {"beside an odd look-alike", "k/x\xfe", {"k/x\xff"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QByteArray& rel : QList<QByteArray>{c.file} + c.beside) {
            const QByteArray path = home + '/' + rel;
            ::mkdir(path.left(path.lastIndexOf('/')).constData(), 0755);
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        const QByteArray raw = home + '/' + c.file;
        const QString shown = QFile::decodeName(raw);
        FakeFileManager fm(true, true);
        QWidget parent;
        EXPECT_TRUE(revealInFileManager({shown}, &parent));
        if (c.shown) {
            EXPECT_EQ(fm.calls, QStringList{"ShowItems file://" + QString::fromLatin1(raw.toPercentEncoding("/"))});
            EXPECT_TRUE(fm.opened.isEmpty());
        } else {
            EXPECT_TRUE(fm.calls.isEmpty());
            ASSERT_EQ(fm.opened.size(), 1);
            EXPECT_EQ(fm.opened[0].toLocalFile(), QFileInfo(shown).absolutePath());
        }
    }
}

// Qt splits a large fill across the global pool and waits for the pieces; our searches hold threads
// of that pool for their whole run. With one held job per core, the backdrop must still paint.
TEST(PoolForPainting, ALargeBackdropPaintsWhileEveryCoreRunsASearch) {
    const int cores = std::max(QThread::idealThreadCount(), 1);
    Gate gate;
    std::atomic<int> started{0};
    QList<QFuture<void>> searches;
    for (int i = 0; i < cores; ++i)
        searches << QtConcurrent::run([&] {
            ++started;
            gate.wait();
        });
    ASSERT_TRUE(waitFor([&] { return started.load() == cores; }));
    // Painted from a thread of its own, so a stall fails the test instead of hanging it.
    std::promise<bool> painted;
    std::future<bool> done = painted.get_future();
    std::thread painter([&] {
        QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        SceneBackground::paint(p, QRectF(image.rect()), Panes::theme(Pane::cleanup));
        p.end();
        painted.set_value(!image.isNull());
    });
    const bool inTime = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    gate.release();
    painter.join();
    for (QFuture<void>& s : searches) s.waitForFinished();
    EXPECT_TRUE(inTime) << "the backdrop waited for the pool's held searches";
}

// A section's model as far as a note is concerned: it keeps what no screen was open to tell.
class Keeper : public QObject {
  public:
    UntoldMessage& untold() { return untold_; }

  private:
    UntoldMessage untold_;
};

// One alert at a time: a later note closes the one shown, and dismissing that old one no longer clears
// the text; a note for a screen already gone opens nothing there and is kept, once, for the next one.
TEST(NoteAlertTests, ALaterNoteReplacesTheShownOneAndAGoneScreenGetsNone) {
    Keeper model;
    auto screen = std::make_unique<QWidget>();
    NoteAlert note(screen.get(), QStringLiteral("Проекты"));
    note.show(std::nullopt);
    EXPECT_EQ(note.box(), nullptr);
    EXPECT_FALSE(note.text().has_value());

    note.show(QStringLiteral("первая"));
    QPointer<QMessageBox> first = note.box();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("Проекты"));
    note.whenDone(&model)(QStringLiteral("вторая"));
    EXPECT_TRUE(!first || !first->isVisible());
    ASSERT_NE(note.box(), nullptr);
    EXPECT_EQ(note.box()->informativeText(), QStringLiteral("вторая"));
    EXPECT_EQ(note.text(), QStringLiteral("вторая"));

    note.box()->accept();
    ASSERT_TRUE(spinUntil([&] { return !note.text().has_value(); }));

    EXPECT_FALSE(model.untold().take().has_value());

    const auto late = note.whenDone(&model);
    screen.reset();
    late(QStringLiteral("поздно"));
    EXPECT_FALSE(note.text().has_value());
    EXPECT_EQ(note.box(), nullptr);
    EXPECT_EQ(model.untold().take(), QStringLiteral("поздно"));
    EXPECT_FALSE(model.untold().take().has_value());
}

// The address to open by hand, under the name of a program as long as a bundle may give it: the
// dialog stays narrow enough for the screen, the name wraps inside it, and "Скопировать" and "OK"
// stay in reach.
TEST(AddressDialog, ALongTitleWrapsAndKeepsTheButtonsInSight) {
    const QString address = "https://example.org/" + QString(2000, u'a') + ".dmg";
    for (const QString& title :
         {QStringLiteral("Очень длинное имя программы ").repeated(7) + QStringLiteral("конец"), QString(255, u'W')}) {
        auto screen = std::make_unique<QWidget>();
        QDialog* dialog = showAddressDialog(screen.get(), title,
                                            QStringLiteral("Браузер не открылся. Откройте эту страницу в браузере сами:"),
                                            address);
        ASSERT_TRUE(spinUntil([&] { return dialog->isVisible(); }));
        QCoreApplication::processEvents();
        EXPECT_LE(dialog->width(), 700) << title.size();
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            const QRect at(b->mapTo(dialog, QPoint(0, 0)), b->size());
            EXPECT_TRUE(dialog->rect().contains(at)) << b->text().toStdString() << " " << title.size();
        }
        for (QLabel* l : dialog->findChildren<QLabel*>()) {
            const QRect at(l->mapTo(dialog, QPoint(0, 0)), l->size());
            EXPECT_TRUE(dialog->rect().contains(at)) << title.size();
            EXPECT_LE(l->heightForWidth(l->width()), l->height()) << title.size();
            QString shown = l->text();
            shown.remove(QChar(0x200B));
            EXPECT_TRUE(shown == title || shown.startsWith(QStringLiteral("Браузер"))) << title.size();
        }
        // The address is inside the dialog and clear of its buttons, all of it in view or reached by
        // scrolling its box.
        const QList<AddressBox*> boxes = dialog->findChildren<AddressBox*>();
        ASSERT_EQ(boxes.size(), 1);
        QTextEdit* text = boxes[0]->textView();
        const QRect textAt(text->mapTo(dialog, QPoint(0, 0)), text->size());
        EXPECT_TRUE(dialog->rect().contains(textAt)) << title.size();
        EXPECT_TRUE(text->document()->size().height() <= text->viewport()->height() + 1 ||
                    text->verticalScrollBar()->isVisible())
            << title.size();
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            EXPECT_FALSE(textAt.intersects(QRect(b->mapTo(dialog, QPoint(0, 0)), b->size())))
                << b->text().toStdString() << " " << title.size();
        dialog->accept();
    }
}

// A name of 255 letters in an alert (the file system refusing a name that long) wraps inside the
// dialog instead of running past its edge; the words of ordinary messages stay as they are.
TEST(AlertTexts, AWordWiderThanTheDialogWrapsInsideIt) {
    const QString name = QString(255, u'X');
    const QString smile = QString::fromUcs4(U"\U0001F600").repeated(120);
    for (const QString& message :
         {QStringLiteral("Не удалось переместить «") + name + QStringLiteral("» на место: слишком длинное имя."),
          smile, QStringLiteral("Путь:\n/") + QString(300, u'п')}) {
        auto screen = std::make_unique<QWidget>();
        QMessageBox* box = openAlert(screen.get(), QStringLiteral("Шифрование"), message, {});
        ASSERT_TRUE(spinUntil([&] { return box->isVisible(); }));
        QCoreApplication::processEvents();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_LE(box->width(), 700) << message.size();
        EXPECT_LE(label->geometry().right(), box->width());
        // No piece between break opportunities is wider than the label: nothing is cut at its edge.
        static const QRegularExpression breaks(QStringLiteral("[\\s\\x{200B}]+"));
        for (const QString& piece : label->text().split(breaks, Qt::SkipEmptyParts))
            EXPECT_LE(label->fontMetrics().horizontalAdvance(piece), label->contentsRect().width());
        // Only break opportunities were added: no letter is lost or split from its pair.
        QString shown = label->text();
        shown.remove(QChar(0x200B));
        EXPECT_EQ(shown, message);
        EXPECT_TRUE(label->text().isValidUtf16());
        box->accept();
    }
    QMessageBox* plain = plainMessageBox(nullptr, QStringLiteral("Очистка"),
                                         QStringLiteral("~/Library/Caches/com.acme.editor: занято"));
    EXPECT_EQ(plain->informativeText(), QStringLiteral("~/Library/Caches/com.acme.editor: занято"));
    delete plain;
}

// A name of thousands of letters (a bundle's display name may be as long as it likes) is shortened in
// the middle of the title, so the dialog and its buttons stay within reach; its start and end show.
TEST(AlertTexts, ATitleQuotingANameOfThousandsOfLettersStaysWithinReach) {
    const QString title = QStringLiteral("Удалить «Start") + QStringLiteral("Long").repeated(2000) +
                          QStringLiteral("End»?");
    auto screen = std::make_unique<QWidget>();
    QMessageBox* box = plainMessageBox(screen.get(), title, QStringLiteral("Приложение уйдёт в Корзину."));
    box->addButton(QStringLiteral("Удалить"), QMessageBox::AcceptRole);
    box->open();
    ASSERT_TRUE(spinUntil([&] { return box->isVisible(); }));
    QCoreApplication::processEvents();
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->text().count(u'\n') + 1, 8);
    EXPECT_LE(box->sizeHint().height(), 400);
    QString shown = label->text();
    shown.remove(QChar(0x200B));
    shown.remove(u'\n');
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Удалить «StartLong"))) << shown.left(40).toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("LongEnd»?"))) << shown.right(40).toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    box->accept();
}

// A question that quotes a long name (a plug-in named with 244 letters) shows all of it, its end
// included, inside the dialog: the title wraps as the explanation does.
TEST(AlertTexts, ATitleQuotingALongNameWrapsInsideTheDialog) {
    const QString longName = QString(244, u'S');
    const QString words = QStringLiteral("Очень длинное название расширения ").repeated(8);
    for (const QString& name : {longName, words, QStringLiteral("Mine")}) {
        const QString title = QStringLiteral("Переместить «") + name + QStringLiteral("» в Корзину?");
        auto screen = std::make_unique<QWidget>();
        QMessageBox* box = plainMessageBox(screen.get(), title, QStringLiteral("Его можно будет вернуть из Корзины."));
        box->addButton(QStringLiteral("Переместить"), QMessageBox::AcceptRole);
        box->open();
        ASSERT_TRUE(spinUntil([&] { return box->isVisible(); }));
        QCoreApplication::processEvents();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        EXPECT_LE(label->geometry().right(), box->width()) << name.size();
        // Whether or not the box lets it wrap (it decides by the screen's width), no line is wider
        // than the label and the label is tall enough for all of them.
        const QFontMetrics fm = label->fontMetrics();
        for (const QString& line : label->text().split(u'\n'))
            EXPECT_LE(fm.horizontalAdvance(line.trimmed()), label->contentsRect().width()) << name.size();
        EXPECT_LE(fm.boundingRect(QRect(0, 0, label->contentsRect().width(), 1 << 20), 0, label->text()).height(),
                  label->contentsRect().height())
            << name.size();
        QString shown = label->text();
        shown.remove(QChar(0x200B));
        shown.remove(u'\n');
        EXPECT_EQ(shown, title);
        if (name.size() < 10) EXPECT_EQ(box->windowTitle(), title);
        box->accept();
    }
    QMessageBox* plain = plainMessageBox(nullptr, QStringLiteral("Очистка"),
                                         QStringLiteral("~/Library/Caches/com.acme.editor: занято"));
    EXPECT_EQ(plain->informativeText(), QStringLiteral("~/Library/Caches/com.acme.editor: занято"));
    delete plain;
}

// Five problem lines naming files of 255 letters, or a list of many names: the alert's body scrolls
// inside the screen, every line of it reachable, and its buttons stay in sight.
TEST(AlertTexts, ALongBodyScrollsAndKeepsTheButtonsOnTheScreen) {
    QStringList longNames, manyNames;
    for (int i = 0; i < 5; ++i)
        longNames << QString(252, u'W') + QStringLiteral(".%1: нет прав доступа").arg(i);
    for (int i = 0; i < 80; ++i) manyNames << QStringLiteral("кэш-%1.db: файла уже нет на месте").arg(i);
    // A name of 255 bytes in wide Cyrillic letters and in emoji, as a problem line gives it.
    for (int i = 0; i < 5; ++i)
        longNames << QStringLiteral("Ш").repeated(125) + QStringLiteral(": нет прав доступа")
                  << QString::fromUcs4(U"\U0001F600").repeated(63) + QStringLiteral(": файла уже нет на месте");
    for (const QString& message : {longNames.mid(0, 5).join(u'\n'), longNames.mid(5, 5).join(u'\n'),
                                   manyNames.join(u'\n')}) {
        auto screen = std::make_unique<QWidget>();
        QMessageBox* box = openAlert(screen.get(), QStringLiteral("Не получилось"), message, {},
                                     QMessageBox::Warning);
        box->addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
        ASSERT_TRUE(spinUntil([&] { return box->isVisible(); }));
        QCoreApplication::processEvents();
        const QRect area = box->screen()->availableGeometry();
        EXPECT_LE(box->height(), area.height()) << message.size();
        for (QAbstractButton* b : box->buttons())
            EXPECT_LE(b->mapTo(box, QPoint(0, b->height())).y(), box->height()) << b->text().toStdString();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        QString shown = label->text();
        shown.remove(QChar(0x200B));
        EXPECT_EQ(shown, message);
        // The whole text is laid out; what the box has no room for is reached by scrolling.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        QScrollArea* scroll = nullptr;
        for (QWidget* w = label->parentWidget(); w && w != box && !scroll; w = w->parentWidget())
            scroll = qobject_cast<QScrollArea*>(w);
        const QWidget* shownPart = scroll ? static_cast<QWidget*>(scroll) : label;
        const QRect partAt(shownPart->mapTo(box, QPoint(0, 0)), shownPart->size());
        EXPECT_TRUE(box->rect().contains(partAt)) << message.size();
        if (scroll)
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(),
                      std::max(0, label->height() - scroll->viewport()->height()));
        for (QAbstractButton* b : box->buttons())
            EXPECT_FALSE(partAt.intersects(QRect(b->mapTo(box, QPoint(0, 0)), b->size())));
        box->accept();
    }
}

// Qt's file dialogs speak Russian whatever the system's locale: the list writes sizes and dates as
// the rest of the program does, and every folder chooser has the one title.
TEST(FileDialogs, RussianWhateverTheSystemLocale) {
    if (QLocale::system().language() == QLocale::Russian) GTEST_SKIP() << "the system speaks Russian already";
    Fixture fx;
    ASSERT_TRUE(VesmundApp::applyLanguage(*qApp));
    const QString file = Fixture::writeFile(fx.homePath("notes.txt"), QByteArray(66, 'x'));
    const QString folder = Fixture::mkdirs(fx.homePath("Папка"));
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const struct {
        const char* what;
        std::function<void()> open;
        bool folders;
    } cases[] = {
        {"folder picker", [] { chooseFolder(nullptr); }, true},
        {"folder chooser of the tools", [] { chooseItems(false, true, false, {}, nullptr); }, true},
        {"file chooser of the tools", [] { chooseItems(true, false, false, {}, nullptr); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString title;
        QMap<QString, QStringList> rows; // name → size, date
        QTimer::singleShot(0, qApp, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle();
            dialog->setViewMode(QFileDialog::Detail);
            auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(tree, nullptr);
            const auto read = [&] {
                rows.clear();
                const QModelIndex root = tree->rootIndex();
                for (int i = 0; i < tree->model()->rowCount(root); ++i)
                    rows[tree->model()->index(i, 0, root).data().toString()] = {
                        tree->model()->index(i, 1, root).data().toString(),
                        tree->model()->index(i, 3, root).data().toString()};
                return rows.contains("Папка") && (c.folders || rows.contains("notes.txt"));
            };
            EXPECT_TRUE(waitFor(read));
            dialog->reject();
        });
        c.open();
        if (c.folders) {
            EXPECT_EQ(title, QStringLiteral("Выберите папку"));
        }
        ASSERT_TRUE(rows.contains("Папка"));
        EXPECT_EQ(rows["Папка"][1], russian.toString(QFileInfo(folder).lastModified(), QLocale::ShortFormat));
        if (!c.folders) {
            EXPECT_EQ(rows["notes.txt"][0], QStringLiteral("66 байт"));
            EXPECT_EQ(rows["notes.txt"][1],
                      russian.toString(QFileInfo(file).lastModified(), QLocale::ShortFormat));
        }
    }
}
