// "/usr/bin/ditto" for Linux, the two command lines Kalvoro runs:
//   ditto -c -k --sequesterRsrc --keepParent SRC ZIP   packs SRC into ZIP with SRC's name on top
//   ditto -x -k ZIP DEST                               unpacks ZIP into DEST, never outside it
// Exit status 0 on success; otherwise the reason on standard error and status 1.
#include "Platform/Zip.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <clocale>
#include <cstdio>
#include <vector>

namespace {

int fail(const QString& message) {
    const QByteArray text = message.toUtf8();
    std::fprintf(stderr, "%s\n", text.constData());
    return 1;
}

int usage() {
    return fail(
        QStringLiteral("usage: ditto -c -k --sequesterRsrc --keepParent SRC ZIP | ditto -x -k ZIP DEST"));
}

} // namespace

int main(int argc, char** argv) {
    // Names inside ZIP files are UTF-8.
    if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "");
    bool create = false, extract = false, keepParent = false, pkzip = false;
    std::vector<QString> paths;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "-c")
            create = true;
        else if (a == "-x")
            extract = true;
        else if (a == "-k")
            pkzip = true;
        else if (a == "--keepParent")
            keepParent = true;
        else if (a == "--sequesterRsrc")
            ; // no resource forks here
        else if (a.startsWith('-') && a.size() > 1)
            return usage();
        else
            paths.push_back(QFile::decodeName(a));
    }
    if (create == extract || !pkzip || paths.size() != 2) return usage();
    if (create) {
        if (!keepParent) return usage();
        if (auto error = Platform::Zip::pack(paths[0], paths[1])) return fail(*error);
        return 0;
    }
    if (auto error = Platform::Zip::unpack(paths[0], paths[1], Platform::Zip::unpackLimit(paths[1])))
        return fail(*error);
    return 0;
}
