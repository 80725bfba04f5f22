#pragma once
// What the program asks of the desktop: the folder picker and Russian file dialogs, the running
// applications (from the engine's Session), the Full Disk Access page, the file manager, the browser
// and reopening a window.
#include "Session.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QDialog;
class QFileDialog;
class QWidget;

// The modal folder picker ("Выбрать"); none when cancelled or when its section closed meanwhile.
std::optional<QString> chooseFolder(QWidget* parent = nullptr);
// Every file dialog of the program is Qt's own, in Russian whatever the system's locale: its list
// writes sizes and dates as the rest of the program does, and a folder chooser is titled
// "Выберите папку". Call after the dialog's file mode is set.
void speakRussian(QFileDialog* dialog);

// Linux has no Full Disk Access page: tells the user what to do instead.
void openFullDiskAccessSettings(QWidget* parent = nullptr);

// Shows the items selected in the file manager (FileManager1 over D-Bus); when no file manager
// answers, opens the first item's folder with the desktop's default handler; when that fails too,
// tells the user the path (selectable) in an alert over `parent`, or over the active window without
// one. Returns whether something opened. Every reveal and "Папка" button goes through here.
bool revealInFileManager(const QStringList& paths, QWidget* parent = nullptr);
// Opens a folder in the file manager (FileManager1 over D-Bus, else the desktop's default handler);
// when both fail, tells the user the path as revealInFileManager does.
bool openInFileManager(const QString& path, QWidget* parent = nullptr);

// The two ways to the desktop's file manager, replaceable by tests. `call` asks FileManager1 for a
// method ("ShowItems", "ShowFolders") with file URIs; `open` hands a URL to the default handler. Each
// returns whether it was accepted.
struct FileManagerRoutes {
    std::function<bool(const QString& method, const QStringList& uris)> call;
    std::function<bool(const QUrl& url)> open;
};
// Replaces the routes; empty members restore the real ones.
void setFileManagerRoutes(FileManagerRoutes routes);

// Opens a web address in the user's browser; false when nothing took it. `setBrowserOpener`
// replaces the way there (tests); an empty one restores the desktop's default handler.
bool openInBrowser(const QUrl& url);
void setBrowserOpener(std::function<bool(const QUrl&)> opener);
// No browser answered: a dialog with `title`, `message` and the address whole in selectable text
// with "Скопировать", and "OK". It deletes itself when closed; returned shown.
QDialog* showAddressDialog(QWidget* parent, const QString& title, const QString& message,
                           const QString& address);

// Reopens a window by its identifier ("main"); the application registers the handler.
void openWindow(const QString& identifier);
void setOpenWindowHandler(std::function<void(const QString&)> handler);
