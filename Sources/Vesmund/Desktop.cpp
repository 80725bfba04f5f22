#include "Desktop.h"

#include "Alerts.h"
#include "Common.h"
#include "Design/AddressBox.h"
#include "Places.h"
#include "ShownText.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Qt's file list writes sizes and dates in the system's locale ("11.92 KiB", "15 Dec 2026 19:13:36"),
// not in the program's; these two columns are written here as everywhere else in the program.
class RussianFileList : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || (index.column() != 1 && index.column() != 3))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == 3) {
            const QDateTime modified = files->lastModified(source);
            return modified.isValid() ? QLocale().toString(modified, QLocale::ShortFormat) : QString();
        }
        // Folders have no size in the list.
        return files->isDir(source) ? QIdentityProxyModel::data(index, role)
                                    : QVariant(formatBytes(files->size(source)));
    }
};

} // namespace

void speakRussian(QFileDialog* dialog) {
    // A desktop's own dialog would speak the desktop's language and take no list of ours.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog->fileMode() == QFileDialog::Directory)
        dialog->setWindowTitle(QStringLiteral("Выберите папку"));
    if (!dynamic_cast<RussianFileList*>(dialog->proxyModel()))
        dialog->setProxyModel(new RussianFileList(dialog));
}

std::optional<QString> chooseFolder(QWidget* parent) {
    ModalDialog<QFileDialog> dialog(parent);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    speakRussian(dialog.operator->());
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Выбрать"));
    dialog->setDirectory(homePath());
    if (!dialog.accepted()) return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::cleanPath(chosen.first());
}

void openFullDiskAccessSettings(QWidget* parent) {
    ModalDialog<QMessageBox> box(parent);
    box->setWindowTitle(QStringLiteral("Полный доступ к диску"));
    box->setIcon(QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("В этой системе нет отдельного разрешения «Полный доступ к диску»."));
    box->setInformativeText(QStringLiteral(
        "Kalvoro видит то же, что и ваша учётная запись. Если папка не читается, откройте её свойства "
        "в файловом менеджере и дайте своей учётной записи право на чтение."));
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

namespace {

bool callFileManager(const QString& method, const QStringList& uris) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString();
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 3000).type() != QDBusMessage::ErrorMessage;
}

FileManagerRoutes& routes() {
    static FileManagerRoutes r;
    return r;
}

bool callRoute(const QString& method, const QStringList& uris) {
    return routes().call ? routes().call(method, uris) : callFileManager(method, uris);
}

bool openRoute(const QUrl& url) {
    return routes().open ? routes().open(url) : QDesktopServices::openUrl(url);
}

// Neither way answered: the user gets the path to find it by hand, selectable to copy. Without a
// widget to tie the alert to, it goes over the active window, never nowhere.
void tellPath(QWidget* parent, const QString& path) {
    QWidget* owner = parent ? parent : QApplication::activeWindow();
    QMessageBox* box =
        showFailureAlert(owner, QStringLiteral("Файловый менеджер не открылся. Путь:\n") + path, {});
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

} // namespace

void setFileManagerRoutes(FileManagerRoutes r) {
    routes() = std::move(r);
}

namespace {
std::function<bool(const QUrl&)>& browserOpener() {
    static std::function<bool(const QUrl&)> opener;
    return opener;
}
} // namespace

bool openInBrowser(const QUrl& url) {
    return browserOpener() ? browserOpener()(url) : QDesktopServices::openUrl(url);
}

void setBrowserOpener(std::function<bool(const QUrl&)> opener) {
    browserOpener() = std::move(opener);
}

QDialog* showAddressDialog(QWidget* parent, const QString& title, const QString& message,
                           const QString& address) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    auto* heading = new QLabel(dialog);
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    // A program's name can be as long as a bundle allows: it wraps, rather than widening the dialog
    // past the screen and its buttons out of reach.
    heading->setWordWrap(true);
    heading->setText(breakableWithin(oneLine(title), heading->fontMetrics(), 480));
    column->addWidget(heading);
    auto* text = new QLabel(message, dialog);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addWidget(new AddressBox(address, dialog));
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(ok, 0, Qt::AlignRight);
    dialog->resize(560, dialog->sizeHint().height());
    dialog->open();
    // The address settles its height once it knows its width: the dialog then grows to hold it.
    QTimer::singleShot(0, dialog, [dialog] {
        dialog->layout()->activate();
        const int need = dialog->layout()->totalHeightForWidth(dialog->width());
        if (need > dialog->height()) dialog->resize(dialog->width(), need);
    });
    return dialog;
}

namespace {
// The file URI of a path. A name that is not valid UTF-8 shows the replacement mark in its text: its
// URI percent-encodes the bytes it has on disk. None when the text could name several entries or none.
std::optional<QString> fileUri(const QString& path) {
    if (!path.contains(QChar::ReplacementCharacter)) return QUrl::fromLocalFile(path).toString();
    const std::optional<QByteArray> raw = rawPathOf(path);
    if (!raw) return std::nullopt;
    return QString::fromLatin1("file://" + raw->toPercentEncoding("/"));
}
} // namespace

bool revealInFileManager(const QStringList& paths, QWidget* parent) {
    if (paths.isEmpty()) return false;
    QStringList uris;
    for (const QString& p : paths)
        if (const auto uri = fileUri(p)) uris << *uri;
    // An item its text cannot tell from a look-alike is not shown as either: its folder opens instead.
    if (uris.size() == paths.size() && callRoute(QStringLiteral("ShowItems"), uris)) return true;
    const QString folder = QFileInfo(paths.first()).absolutePath();
    if (const auto uri = fileUri(folder);
        uri && openRoute(folder.contains(QChar::ReplacementCharacter) ? QUrl::fromEncoded(uri->toLatin1())
                                                                      : QUrl::fromLocalFile(folder)))
        return true;
    tellPath(parent, paths.first());
    return false;
}

bool openInFileManager(const QString& path, QWidget* parent) {
    if (callRoute(QStringLiteral("ShowFolders"), {QUrl::fromLocalFile(path).toString()})) return true;
    if (openRoute(QUrl::fromLocalFile(path))) return true;
    tellPath(parent, path);
    return false;
}

namespace {
std::function<void(const QString&)>& windowHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}
} // namespace

void openWindow(const QString& identifier) {
    if (windowHandler()) windowHandler()(identifier);
}

void setOpenWindowHandler(std::function<void(const QString&)> handler) {
    windowHandler() = std::move(handler);
}
