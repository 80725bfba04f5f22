#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <sys/stat.h>

// The road every removal takes to the item it judged: the item's folder is opened from "/" one
// component at a time without following any link, and the item is looked at relative to that
// descriptor, so a folder swapped for a link after judging leads nowhere else.
namespace Platform {

// The item a removal judged: its device and inode.
struct ItemIdentity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const ItemIdentity&) const = default;
};
inline ItemIdentity identityOf(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// Opens the folder at an absolute path without following any link on the way (openat2 with
// RESOLVE_NO_SYMLINKS where the kernel has it, else one O_NOFOLLOW step per component). A
// descriptor, or -1 with errno set (ELOOP or ENOTDIR where a link stands in the way).
int openFolderNoLinks(const QString& path);

// One item reached through its folder's descriptor.
class OpenedItem {
  public:
    OpenedItem() = default;
    OpenedItem(OpenedItem&& other) noexcept;
    OpenedItem& operator=(OpenedItem&& other) noexcept;
    ~OpenedItem();
    OpenedItem(const OpenedItem&) = delete;
    OpenedItem& operator=(const OpenedItem&) = delete;

    int parent = -1;   // the folder holding it
    QByteArray name;   // its name in that folder
    struct stat st {}; // the item itself, links not followed
};

// Why an item could not be reached as judged.
enum class RoadFailure {
    none,
    pathChanged, // a folder on the way is no longer a folder (a link now, or gone)
    itemChanged, // another item stands where the judged one stood
    system,      // another error: see `error`
};
struct RoadResult {
    RoadFailure failure = RoadFailure::none;
    int error = 0; // errno for `system`
};

// Reaches the item at `path` (absolute, standardised) and checks it is `judged` when given.
RoadResult openItem(const QString& path, const ItemIdentity* judged, OpenedItem& out);

// Whether the item in its opened folder is still the judged one.
bool stillThere(const OpenedItem& item, const ItemIdentity& judged);

// The text shown for a road failure (`system` gives the errno's description).
QString roadFailureText(const RoadResult& result);

// Tests only: called after judging and measuring, right before an item is acted on.
void setBeforeActHookForTesting(std::function<void(const QString& path)> hook);
void beforeAct(const QString& path);

} // namespace Platform
