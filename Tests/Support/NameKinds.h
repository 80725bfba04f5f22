#pragma once
// The kinds of file names people really have on Linux, as raw bytes, and a byte-exact picture of a
// tree, so round trips through archives and encryption can be compared name for name.
#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QString>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NameKinds {

struct Kind {
    const char* what;
    QByteArray name;
};

// Every one a valid single name component; only the first is plain UTF-8 in composed form.
inline const QList<Kind>& all() {
    static const QList<Kind> kinds = {
        {"utf-8", QByteArray("Отчёт за май.txt")},
        {"nfd", QByteArray("\xd0\x95\xcc\x88лка.txt")},          // Ё as Е + combining diaeresis
        {"latin-1", QByteArray("caf\xe9.txt")},                  // not valid UTF-8
        {"cp866 bytes", QByteArray("\x8e\xe2\xe7\xa5\xe2.txt")}, // «Отчет» as Windows archivers write it
        {"koi8-r bytes", QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4.txt")}, // «Привет»
        {"cut utf-8", QByteArray("\xd0\x9e\xd1.txt")},                // a sequence cut in half
        {"line break", QByteArray("two\nlines")},
        {"backslash", QByteArray("a\\b.txt")},
        {"leading dash and spaces", QByteArray("-  spaced  ")},
    };
    return kinds;
}

// Writes `content` to the raw path `path`, which must not exist yet.
inline bool writeRaw(const QByteArray& path, const QByteArray& content) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    return ::close(fd) == 0 && ok;
}

// Fills the folder `folder` (raw path, made when missing) with one file per kind, one subfolder per
// kind holding a file of the same name, and a link named after the first kind.
inline bool populate(const QByteArray& folder) {
    ::mkdir(folder.constData(), 0755);
    for (const Kind& k : all()) {
        if (!writeRaw(folder + '/' + k.name, "data of " + k.name)) return false;
        const QByteArray sub = folder + "/dir " + k.name;
        if (::mkdir(sub.constData(), 0755) != 0) return false;
        if (!writeRaw(sub + '/' + k.name, k.name)) return false;
    }
    return ::symlink(all().first().name.constData(), (folder + "/link " + all().last().name).constData()) ==
           0;
}

// One line per item below `folder` (raw path), sorted: relative raw path, type, and the content or
// link target. Two trees with equal pictures hold the same names, byte for byte, and the same data.
inline QByteArrayList picture(const QByteArray& folder, const QByteArray& prefix = {}) {
    QByteArrayList lines;
    DIR* d = ::opendir(folder.constData());
    if (!d) return {"<unreadable " + folder + '>'};
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray path = folder + '/' + name;
        const QByteArray rel = prefix.isEmpty() ? name : prefix + '/' + name;
        struct stat st;
        if (::lstat(path.constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            lines << rel + " <dir>";
            lines << picture(path, rel);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.constData(), target, sizeof target);
            lines << rel + " -> " + QByteArray(target, n < 0 ? 0 : int(n));
        } else if (!S_ISREG(st.st_mode)) {
            lines << rel + " <special>";
        } else {
            QByteArray data;
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                char buf[65536];
                ssize_t n;
                while ((n = ::read(fd, buf, sizeof buf)) > 0)
                    data.append(buf, int(n));
                ::close(fd);
            }
            lines << rel + " = " + data;
        }
    }
    ::closedir(d);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The picture as one printable text for failure messages.
inline std::string shown(const QByteArrayList& lines) {
    return lines.join('|').toPercentEncoding(" /|=<>-").toStdString();
}

} // namespace NameKinds
