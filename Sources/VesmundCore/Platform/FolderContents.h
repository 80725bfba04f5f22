#pragma once
// A short record of what a folder holds, to tell later whether anything in it changed: the name,
// size, modification time and inode of every file, the target of every link and the same of every
// folder below, whatever order the folders list them in. Finder's and the desktop's own bookkeeping
// is left out: it comes and goes without the user touching anything.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace Platform {

// Entries that are no part of a folder's contents: ".DS_Store", ".localized", ".Trash" and "Icon\r".
bool isFolderBookkeeping(const char* name);

// One folder's record, its entries added in any order.
class ContentsRecord {
  public:
    void addFile(const char* name, const struct stat& st);
    void addLink(const char* name, const std::string& target);
    void addFolder(const std::string& name, const ContentsRecord& folder);
    // Never 0, which stands for no record kept.
    uint64_t value() const { return sum_ ? sum_ : 1; }

  private:
    void add(char kind, const char* name, size_t nameSize, const void* tail, size_t tailSize);
    uint64_t sum_ = 0; // a sum, so that the order of the entries does not count
};

// The target of the link `name` in `dirfd`; empty when it cannot be read.
std::string linkTarget(int dirfd, const char* name);

// The record of the open folder `folder`; none when it, or a folder below it, could not be read whole.
std::optional<uint64_t> contentsRecordOf(int folder);

} // namespace Platform
