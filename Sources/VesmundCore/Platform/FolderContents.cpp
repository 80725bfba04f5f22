/*
 * Builds one number that changes whenever anything recorded in a folder tree changes. walkTree
 * drives a Recorder: entering a folder gives it a fresh ContentsRecord, visiting adds each regular
 * file's facts and each link's target to that record, and leaving folds the finished record into
 * its parent's. The root's record becomes the result. Any walk error, or a root that could not be
 * opened, yields none instead of a partial value.
 */
#include "Platform/FolderContents.h"

#include "Platform/TreeWalker.h"

#include <QHashFunctions>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace Platform {

// Names must match byte for byte, so a name like ".ds_store" counts as contents.
bool isFolderBookkeeping(const char* name) {
    return std::strcmp(name, ".DS_Store") == 0 || std::strcmp(name, ".localized") == 0 ||
           std::strcmp(name, ".Trash") == 0 || std::strcmp(name, "Icon\r") == 0;
}

// Each entry is hashed on its own and the hashes are summed modulo 2^64, so the order of adds does
// not matter. With an 8-byte size_t, file "a" becomes 1 kind byte, 8 length bytes, 1 name byte and
// 32 fact bytes, which is 42 bytes.
void ContentsRecord::add(char kind, const char* name, size_t nameSize, const void* tail, size_t tailSize) {
    // The name's length first, so no name can run into what follows it.
    std::vector<char> line(1 + sizeof nameSize + nameSize + tailSize);
    line[0] = kind;
    std::memcpy(line.data() + 1, &nameSize, sizeof nameSize);
    std::memcpy(line.data() + 1 + sizeof nameSize, name, nameSize);
    if (tailSize) std::memcpy(line.data() + 1 + sizeof nameSize + nameSize, tail, tailSize);
    sum_ += uint64_t(qHashBits(line.data(), line.size(), 0x6b616c766f726fULL));
}

void ContentsRecord::addFile(const char* name, const struct stat& st) {
    // The inode is included so that a file replaced by another with the same size and modification
    // time still changes the record.
    const int64_t facts[4] = {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec),
                              int64_t(st.st_ino)};
    add('f', name, std::strlen(name), facts, sizeof facts);
}

void ContentsRecord::addLink(const char* name, const std::string& target) {
    add('l', name, std::strlen(name), target.data(), target.size());
}

void ContentsRecord::addFolder(const std::string& name, const ContentsRecord& folder) {
    // The child's value, which is never 0, stands for its whole subtree, so a change deep below
    // alters every record above it.
    const uint64_t record = folder.value();
    add('d', name.data(), name.size(), &record, sizeof record);
}

std::string linkTarget(int dirfd, const char* name) {
    std::string target(PATH_MAX, '\0');
    // readlinkat returns a byte count without a terminator, or -1, which the resize turns into an
    // empty target.
    const ssize_t n = ::readlinkat(dirfd, name, target.data(), target.size());
    target.resize(n > 0 ? size_t(n) : 0);
    return target;
}

namespace {

class Recorder : public WalkVisitor {
  public:
    // Each folder's record lives in folder.data from enter until leave deletes it.
    void enter(WalkFolder& folder) override { folder.data = new ContentsRecord; }
    bool visit(WalkFolder& folder, const WalkEntry& e) override {
        if (isFolderBookkeeping(e.name)) return false;
        auto* record = static_cast<ContentsRecord*>(folder.data);
        // Folders are not added here; each enters its parent's record when it is left.
        if (S_ISDIR(e.st.st_mode)) return true;
        if (S_ISREG(e.st.st_mode))
            record->addFile(e.name, e.st);
        else if (S_ISLNK(e.st.st_mode))
            record->addLink(e.name, linkTarget(e.dirfd, e.name));
        // FIFOs, sockets and devices are neither recorded nor descended into.
        return false;
    }
    void leave(WalkFolder& folder) override {
        auto* record = static_cast<ContentsRecord*>(folder.data);
        {
            // Siblings may be left at once, into the same parent.
            std::lock_guard g(lock_);
            // Only the root has no parent, and its value becomes the walk's result.
            if (folder.parent)
                static_cast<ContentsRecord*>(folder.parent->data)->addFolder(folder.name, *record);
            else
                root_ = record->value();
        }
        delete record;
    }
    // A single error makes the result none, even if the walk goes on to the end.
    void error(WalkFolder&, int) override { failed_ = true; }

    std::optional<uint64_t> result() const {
        if (failed_) return std::nullopt;
        return root_;
    }

  private:
    std::mutex lock_;
    std::atomic<bool> failed_{false};
    uint64_t root_ = 0;
};

} // namespace

std::optional<uint64_t> contentsRecordOf(int folder) {
    Recorder recorder;
    WalkOptions options;
    options.everyEntry = true; // links are part of the contents
    const WalkStats stats = walkTree(folder, ".", recorder, options);
    if (!stats.opened || stats.errors) return std::nullopt;
    return recorder.result();
}

} // namespace Platform
