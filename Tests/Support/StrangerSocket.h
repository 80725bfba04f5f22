#pragma once
#include <QFile>
#include <QString>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

// A live local socket of another user (a uid with no passwd entry; root only) at `path`: a child
// process under that uid listens on it until this is destroyed.
// Connections are queued, never answered.
class StrangerSocket {
  public:
    StrangerSocket(const QString& path, uid_t uid) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(hold_) != 0) return;
        const QByteArray bytes = QFile::encodeName(path);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here: the parent has threads.
            ::close(ready[0]);
            ::close(hold_[1]);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, bytes.constData(), sizeof address.sun_path - 1);
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // Bound while still root (the fixture lies in root's home, closed to others) and given to
            // the user; the listening itself is the user's, so that is whom a peer meets.
            const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                            ::chown(bytes.constData(), uid, uid) == 0 && ::setresgid(uid, uid, uid) == 0 &&
                            ::setresuid(uid, uid, uid) == 0 && ::listen(s, 16) == 0;
            const char answer = ok ? '1' : '0';
            (void)!::write(ready[1], &answer, 1);
            char c;
            while (::read(hold_[0], &c, 1) > 0) {}
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold_[0]);
        char answer = '0';
        listening_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }
    ~StrangerSocket() {
        ::close(hold_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    StrangerSocket(const StrangerSocket&) = delete;
    StrangerSocket& operator=(const StrangerSocket&) = delete;
    bool listening() const { return listening_; }

  private:
    pid_t pid_ = -1;
    int hold_[2] = {-1, -1};
    bool listening_ = false;
};
