/*
 * Opens a raw pseudo-terminal pair, keeps only its non-blocking master end and publishes the
 * slave's name as `path` for a program to open. Read and Write loop on the master until done or
 * out of time, calling Pause whenever nothing moves. This keeps the Qt event loop serving a window
 * on the same thread. Pull closes the master, and the destructor does the same.
 */
#include "support/DevicePty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>

namespace kv480::test {

namespace {

// Lets the program on this thread run while the device end waits for the line.
void Pause() {
    // Pause handles pending events for up to 5 ms, then sleeps 2 ms through a poll on no
    // descriptors.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pollfd none{};
    poll(&none, 0, 2);
}

}  // namespace

DevicePty::DevicePty() {
    int slave = -1;
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    // cfmakeraw turns off echo and line editing, so bytes pass unchanged. If openpty fails, `path`
    // stays empty and master_ stays -1, so Read and Write return at once.
    if (openpty(&master_, &slave, name, &raw, nullptr) != 0)
        return;
    ::close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    path = QString::fromLocal8Bit(name);
}

DevicePty::~DevicePty() {
    Pull();
}

QByteArray DevicePty::Read(qsizetype count, int timeoutMs) {
    QByteArray got;
    QElapsedTimer waited;
    waited.start();
    while (master_ >= 0 && got.size() < count && waited.elapsed() < timeoutMs) {
        char buffer[512];
        const ssize_t n =
            ::read(master_, buffer,
                   size_t(std::min<qsizetype>(qsizetype(sizeof buffer), count - got.size())));
        if (n > 0)
            got.append(buffer, qsizetype(n));
        else
            Pause();
    }
    return got;
}

bool DevicePty::Write(const QByteArray& bytes, int timeoutMs) {
    qsizetype done = 0;
    QElapsedTimer waited;
    waited.start();
    while (master_ >= 0 && done < bytes.size() && waited.elapsed() < timeoutMs) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // EAGAIN means the line is full and EINTR means the call was interrupted; both retry after
        // a pause. Any other error gives up.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        Pause();
    }
    return done == bytes.size();
}

void DevicePty::Pull() {
    if (master_ >= 0)
        ::close(master_);
    // Setting -1 makes a second Pull harmless and stops any Read or Write loop.
    master_ = -1;
}

}  // namespace kv480::test
