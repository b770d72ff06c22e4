#pragma once

// Real file-system faults for the tests: a small disk that fills up, a pipe, a device node and
// a socket where a file is expected. Header only, so the unit tests can use it too.

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace kv480::test {

/// A file system of `kilobytes` (tmpfs) mounted on a folder of its own, or on `folder` when
/// one is given, and unmounted when this goes. Mounting needs root; `Mounted()` is false
/// otherwise and `Why()` says so, for QSKIP.
class SmallDisk {
public:
    explicit SmallDisk(int kilobytes = 64) : own_(std::in_place) {
        if (!own_->isValid())
            why_ = "no temporary folder";
        else
            Mount(own_->path(), kilobytes);
    }
    SmallDisk(const QString& folder, int kilobytes) {
        QDir().mkpath(folder);
        Mount(folder, kilobytes);
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const char* Why() const { return why_.constData(); }
    QString Path() const { return path_; }
    QString FilePath(const QString& name) const { return QDir(path_).filePath(name); }

    /// The files on the disk, the filler left out.
    QStringList Files() const {
        QStringList names = QDir(Path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("enchimento"));
        return names;
    }

    /// Mounts the disk again read-only: every write on it fails with EROFS.
    bool MakeReadOnly() const {
        return mounted_ && ::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs",
                                   MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    /// Mounts the disk writable again, after `MakeReadOnly`.
    bool MakeWritable() const {
        return mounted_ && ::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs",
                                   MS_REMOUNT, nullptr) == 0;
    }

    /// Gives back what `Fill` took.
    void Empty() const { QFile::remove(FilePath(QStringLiteral("enchimento"))); }

    /// Takes every free byte with a file of its own, "enchimento".
    void Fill() const {
        QFile filler(FilePath(QStringLiteral("enchimento")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return;
        const QByteArray page(4096, 'x');
        while (filler.write(page) > 0) {
        }
        while (filler.write(page.constData(), 1) > 0) {
        }
    }

private:
    void Mount(const QString& folder, int kilobytes) {
        path_ = folder;
        if (geteuid() != 0) {
            why_ = "mounting a file system needs root";
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
        mounted_ = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                           options.constData()) == 0;
        if (!mounted_)
            why_ = QByteArray("cannot mount a tmpfs here: ") + std::strerror(errno);
    }

    std::optional<QTemporaryDir> own_;
    QString path_;
    bool mounted_ = false;
    QByteArray why_;
};

/// A local socket bound to `path` and listening, closed when this goes.
class BoundSocket {
public:
    explicit BoundSocket(const QString& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd_ < 0 || std::size_t(name.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 1) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    bool Bound() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

/// Something at `path` that is no regular file, of `kind`: "fifo" (a named pipe), "device" (a
/// character device node that is the system's /dev/full) or "socket" (kept listening while
/// this lives). `Made()` is false when it could not be made; only root may make a device.
class SpecialFile {
public:
    SpecialFile(const QString& path, const QString& kind) {
        const QByteArray name = QFile::encodeName(path);
        if (kind == QLatin1String("device")) {
            made_ = ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 7)) == 0;
        } else if (kind == QLatin1String("socket")) {
            socket_ = std::make_unique<BoundSocket>(path);
            made_ = socket_->Bound();
        } else {
            made_ = ::mkfifo(name.constData(), 0600) == 0;
        }
    }
    bool Made() const { return made_; }

private:
    std::unique_ptr<BoundSocket> socket_;
    bool made_ = false;
};

/// What is at `path`, the link itself and not what it leads to: "file", "folder", "fifo",
/// "device", "socket", "link" or "missing".
inline QString NodeKind(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    if (S_ISREG(st.st_mode))
        return QStringLiteral("file");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("folder");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("fifo");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("device");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("socket");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("link");
    return QStringLiteral("other");
}

/// Runs `work` on a thread of its own and waits up to `ms` for it; false when it is still
/// running then (stuck on a pipe, say), and it is left behind so the test can fail instead of
/// hanging. `work` must not touch the caller's stack after a timeout.
inline bool FinishesWithin(int ms, std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done, work = std::move(work)] {
        work();
        *done = true;
    }).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!*done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return *done;
}

}  // namespace kv480::test
