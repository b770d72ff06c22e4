#pragma once

// A throwaway PostgreSQL server for the records tests: a cluster made with initdb in a
// temporary folder, started on a free port with fsync off and stopped (and removed) when this
// goes. One per test program; each test takes a fresh database from it. As root the server
// runs as the postgres user, which the server insists on. Header only, for the unit tests.

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

namespace kv480::test {

class PostgresCluster {
public:
    PostgresCluster() {
        const QString bin = BinFolder();
        if (bin.isEmpty()) {
            why_ =
                "PostgreSQL server binaries (initdb, pg_ctl) are not installed: "
                "bash scripts/setup.sh installs the postgresql package";
            return;
        }
        bin_ = bin;
        if (!folder_.isValid()) {
            why_ = "no temporary folder";
            return;
        }
        data_ = QDir(folder_.path()).filePath(QStringLiteral("data"));
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (!pw) {
                why_ = "running as root, but there is no postgres user to run the server";
                return;
            }
            if (::chown(QFile::encodeName(folder_.path()).constData(), pw->pw_uid, pw->pw_gid) !=
                0) {
                why_ = "cannot hand the cluster folder to the postgres user";
                return;
            }
            asPostgres_ = true;
        }
        QString out;
        if (!Tool(
                QStringLiteral("initdb"),
                {QStringLiteral("--no-sync"), QStringLiteral("-A"), QStringLiteral("trust"),
                 QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-E"),
                 QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("-D"), data_},
                &out)) {
            why_ = "initdb failed: " + out.toUtf8();
            return;
        }
        port_ = FreePort();
        Start();
    }

    ~PostgresCluster() { Stop(); }
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    /// Starts the server (again, after `Stop`) on its port with its databases. False, with
    /// `Why()`, when it did not start.
    bool Start() {
        if (running_)
            return true;
        QString out;
        const QString options = QStringLiteral(
                                    "-p %1 -k %2 -c fsync=off -c listen_addresses=127.0.0.1 "
                                    "-c max_connections=40")
                                    .arg(port_)
                                    .arg(folder_.path());
        if (!Tool(QStringLiteral("pg_ctl"),
                  {QStringLiteral("-D"), data_, QStringLiteral("-o"), options, QStringLiteral("-l"),
                   QDir(folder_.path()).filePath(QStringLiteral("log")), QStringLiteral("-w"),
                   QStringLiteral("start")},
                  &out)) {
            why_ = "pg_ctl start failed: " + out.toUtf8();
            return false;
        }
        running_ = true;
        return true;
    }

    void Stop() {
        if (!running_)
            return;
        Tool(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data_, QStringLiteral("-m"),
                                        QStringLiteral("immediate"), QStringLiteral("stop")});
        running_ = false;
    }

    /// From now on every user but postgres gives a password over TCP (postgres stays trusted,
    /// so a test can still make roles and databases). False, with `Why()`, when the server
    /// did not take the new rules.
    bool RequirePasswords() {
        QFile rules(QDir(data_).filePath(QStringLiteral("pg_hba.conf")));
        if (!running_ || !rules.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            rules.write("local all all trust\n"
                        "host all postgres 127.0.0.1/32 trust\n"
                        "host all all 127.0.0.1/32 scram-sha-256\n") < 0) {
            why_ = "cannot write pg_hba.conf";
            return false;
        }
        rules.close();
        QString out;
        if (!Tool(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data_, QStringLiteral("reload")},
                  &out)) {
            why_ = "pg_ctl reload failed: " + out.toUtf8();
            return false;
        }
        // The server reads the rules again when it gets to the signal; a user's connection
        // without a password is refused from then on.
        for (int i = 0; i < 100; ++i) {
            if (!Tool(QStringLiteral("psql"),
                      {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                       QString::number(port_), QStringLiteral("-U"), QStringLiteral("pg_probe"),
                       QStringLiteral("-w"), QStringLiteral("-c"), QStringLiteral("SELECT 1"),
                       QStringLiteral("postgres")},
                      &out) &&
                out.contains(QLatin1String("password")))
                return true;
            QThread::msleep(50);
        }
        why_ = "the server did not start asking for passwords: " + out.toUtf8();
        return false;
    }

    bool Running() const { return running_; }
    /// The server's programs are there: a cluster that did not start is then a failure.
    bool Installed() const { return !bin_.isEmpty(); }
    const char* Why() const { return why_.constData(); }
    int Port() const { return port_; }

    /// A new, empty database on the server, as a records URL.
    QString NewDatabase() {
        static QAtomicInt counter;
        const QString name = QStringLiteral("registros_%1").arg(counter.fetchAndAddRelaxed(1) + 1);
        QString out;
        if (!Tool(QStringLiteral("createdb"),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                   QString::number(port_), QStringLiteral("-U"), QStringLiteral("postgres"), name},
                  &out))
            return {};
        return Url(name);
    }

    QString Url(const QString& database) const {
        return QStringLiteral("postgresql://postgres@127.0.0.1:%1/%2").arg(port_).arg(database);
    }

    /// A port nothing listens on now.
    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

private:
    static QString BinFolder() {
        const QStringList versions =
            QDir(QStringLiteral("/usr/lib/postgresql"))
                .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
        for (const QString& v : versions) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
            if (QFile::exists(bin + QStringLiteral("/initdb")) &&
                QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        return {};
    }

    bool Tool(const QString& name, const QStringList& args, QString* out = nullptr) const {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(folder_.path());
        const QString program = bin_ + QLatin1Char('/') + name;
        if (asPostgres_)
            p.start(QStringLiteral("runuser"),
                    QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                QStringLiteral("--"), program} +
                        args);
        else
            p.start(program, args);
        const bool ok =
            p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out)
            *out = QString::fromLocal8Bit(p.readAll());
        return ok;
    }

    QString bin_;
    QTemporaryDir folder_;
    QString data_;
    int port_ = 0;
    bool asPostgres_ = false;
    bool running_ = false;
    QByteArray why_;
};

}  // namespace kv480::test
