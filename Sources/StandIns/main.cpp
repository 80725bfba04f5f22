// The helper behind every stand-in: called by a tool's name (through a link named after it), or as
// "kalvoro-tools NAME ARGS…".
#include "StandIns.h"

#include <QFile>
#include <cstdio>
#include <unistd.h>

namespace {
void writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) return;
        done += n;
    }
}
} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    QString name = QFile::decodeName(argv[0]).section(u'/', -1);
    if (!StandIns::names().contains(name) && !args.isEmpty()) name = args.takeFirst();
    const StandIns::Answer a = StandIns::run(name, args, StandIns::Env::current());
    writeAll(STDOUT_FILENO, a.out);
    writeAll(STDERR_FILENO, a.err);
    return a.status;
}
