// The "Registros" dialog and where the terminal and kv480ctl then find the records: a real
// PostgreSQL server that asks for passwords, the settings file as bytes, the client's password
// file with its permissions, a full disk under it.

#include <sys/stat.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

#include "records/RecordsError.h"
#include "records/RecordsSettings.h"
#include "records/RecordsStore.h"
#include "recordsui/RecordsSettingsForm.h"
#include "support/Fakes.h"
#include "support/FaultFiles.h"
#include "support/PostgresCluster.h"

using namespace kv480;
using namespace kv480::records;
using namespace kv480::test;

namespace {

// Returns the permission bits (mode & 0777) of the path, or -1 when stat fails, e.g. for a missing
// file.
int Mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Runs SQL on the server as its superuser, who needs no password.
void AsSuperuser(int port, const QString& database, const QStringList& statements) {
    // The connection name carries the database, and the inner scope drops the QSqlDatabase handle
    // before removeDatabase, since Qt warns about removing a connection that is still in use.
    const QString name = QStringLiteral("superuser-%1").arg(database);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port);
        db.setDatabaseName(database);
        db.setUserName(QStringLiteral("postgres"));
        // QVERIFY inside this helper records the failure and returns from the helper only; the
        // caller goes on.
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        for (const QString& sql : statements) {
            QSqlQuery q(db);
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text() + QStringLiteral(": ") + sql));
        }
    }
    QSqlDatabase::removeDatabase(name);
}

// Reads the first column of a query as the superuser; a failed connection or query gives an empty
// list instead of failing here, so the caller's comparison reports it.
QStringList SuperuserColumn(int port, const QString& database, const QString& sql) {
    const QString name = QStringLiteral("reader-%1").arg(database);
    QStringList values;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port);
        db.setDatabaseName(database);
        db.setUserName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                while (q.next())
                    values << q.value(0).toString();
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return values;
}

// The password holds a colon, a backslash, a space and a non-ASCII letter, so the password file's
// escaping and its encoding are both exercised.
const QString Password = QStringLiteral("S3nh@:x\\y ç");

}  // namespace

class RecordsSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    FixedClock clock_{QDateTime(QDate(2026, 12, 13), QTime(9, 0))};

    QString Path(const char* name) const { return dir_->filePath(QLatin1String(name)); }

    // Index 1 of the kind combo is the PostgreSQL server (index 0 is the local file); every server
    // field is then set, including whether to keep the password.
    void Fill(TRecordsSettingsForm& form, const QString& host, int port, const QString& database,
              const QString& user, const QString& password, bool remember) {
        form.RecordsSettingsFormKindCombo->setCurrentIndex(1);
        form.RecordsSettingsFormHostEdit->setText(host);
        form.RecordsSettingsFormPortSpin->setValue(port);
        form.RecordsSettingsFormDatabaseEdit->setText(database);
        form.RecordsSettingsFormUserEdit->setText(user);
        form.RecordsSettingsFormPasswordEdit->setText(password);
        form.RecordsSettingsFormRememberCheck->setChecked(remember);
    }

private slots:
    // Runs before each test function: the client password file is pointed into the temporary
    // directory, and the records variable and PGPASSWORD are cleared so the address and password
    // come only from what a test sets.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        qputenv("PGPASSFILE", QFile::encodeName(Path("pgpass")));
        qunsetenv(RecordsVariable);
        qunsetenv("PGPASSWORD");
    }

    void cleanup() { qunsetenv("PGPASSFILE"); }

    // The lab's server asks every user but its superuser for a password. The dialog keeps the
    // server in the settings and the password in the client's password file alone; the
    // records then open on that server, and not without the password.
    void chosenServerIsUsedAndThePasswordStaysOutOfTheSettings() {
        // A missing PostgreSQL install skips the test; an install that fails to start is a
        // failure.
        PostgresCluster cluster;
        if (!cluster.Running()) {
            if (!cluster.Installed())
                QSKIP(cluster.Why());
            QFAIL(cluster.Why());
        }
        // The new database's name is taken from the address the cluster hands back.
        const QString database = ParseStoreAddress(cluster.NewDatabase()).database;
        QVERIFY(!database.isEmpty());
        // The role's password is the same text as Password, and owning the database lets tecnico
        // create the records tables.
        AsSuperuser(cluster.Port(), database,
                    {QStringLiteral("CREATE ROLE tecnico LOGIN PASSWORD 'S3nh@:x\\y ç'"),
                     QStringLiteral("ALTER DATABASE %1 OWNER TO tecnico").arg(database)});
        // Passwords are required only after the role exists, since the superuser connection above
        // needs none.
        QVERIFY2(cluster.RequirePasswords(), cluster.Why());
        // Another server's line and this one's old password, as a technician's file has them.
        const QString port = QString::number(cluster.Port());
        WriteFileBytes(Path("pgpass"),
                       QStringLiteral("outro:5432:*:ana:xyz\n127.0.0.1:%1:%2:tecnico:velha\n")
                           .arg(port, database)
                           .toUtf8());
        ::chmod(QFile::encodeName(Path("pgpass")).constData(), 0600);

        Settings settings(Path("kv480.conf"));
        ScriptedPrompter prompter;
        TRecordsSettingsForm form(settings, prompter);
        QCOMPARE(form.windowTitle(), QStringLiteral("Registros"));
        // Spaces around the host are trimmed: the saved address shows plain 127.0.0.1.
        Fill(form, QStringLiteral(" 127.0.0.1 "), cluster.Port(), database,
             QStringLiteral("tecnico"), Password, true);
        form.RecordsSettingsFormOkButton->click();
        QCOMPARE(prompter.messages.size(), 0);
        QCOMPARE(form.result(), int(QDialog::Accepted));

        // The saved address has user, host, port and database but no password.
        QCOMPARE(FileBytes(Path("kv480.conf")),
                 QStringLiteral("[Folders]\nRecords=postgresql://tecnico@127.0.0.1:%1/%2\n")
                     .arg(port, database)
                     .toUtf8());
        // The dialog's line replaces the old "velha" line for the same host, port, database and
        // user and goes first, the other server's line stays, and ':' and '\' in the password are
        // escaped as "\:" and "\\".
        QCOMPARE(FileBytes(Path("pgpass")),
                 QStringLiteral("127.0.0.1:%1:%2:tecnico:S3nh@\\:x\\\\y ç\noutro:5432:*:ana:xyz\n")
                     .arg(port, database)
                     .toUtf8());
        // Rewriting the file keeps it at 0600.
        QCOMPARE(Mode(Path("pgpass")), 0600);
        // A kept password is not returned in the address; it lives only in the password file.
        QVERIFY(form.Address().password.isEmpty());

        // The records open where the settings say, as the terminal and kv480ctl open them.
        {
            // The store opens from the settings alone, taking the password from the password file.
            RecordsStore store(ChosenStoreAddress(settings), clock_);
            QCOMPARE(store.Db().Address().Description(),
                     QStringLiteral("o servidor de registros 127.0.0.1:%1 (banco %2)")
                         .arg(port, database));
            store.AddUser(QStringLiteral("Ana"), false, QStringLiteral("Ana"));
            Instrument tt;
            tt.tag = QStringLiteral("TT-201");
            tt.serial = QStringLiteral("SN-201");
            tt.intervalMonths = 12;
            store.SaveInstrument(tt, QStringLiteral("Ana"));
        }
        // Reading the table back as the superuser proves the instrument reached this server.
        QCOMPARE(SuperuserColumn(cluster.Port(), database,
                                 QStringLiteral("SELECT tag FROM instruments")),
                 QStringList{QStringLiteral("TT-201")});

        // Without the password file the server refuses the same address.
        qputenv("PGPASSFILE", QFile::encodeName(Path("ausente")));
        // With the password file pointing at a missing path, opening the same address must throw
        // Unreachable with a message naming the server.
        try {
            RecordsStore store(ChosenStoreAddress(settings), clock_);
            QFAIL("the server let a user in without a password");
        } catch (const RecordsError& e) {
            QCOMPARE(e.What(), RecordsError::Unreachable);
            QVERIFY2(e.Message().contains(
                         QStringLiteral("o servidor de registros 127.0.0.1:%1").arg(port),
                         Qt::CaseInsensitive),
                     qPrintable(e.Message()));
        }

        // A password typed without keeping it serves this run and is written nowhere.
        WriteFileBytes(Path("kv480.conf"), "");
        // A second dialog with remember off, after the settings file was emptied.
        TRecordsSettingsForm once(settings, prompter);
        Fill(once, QStringLiteral("127.0.0.1"), cluster.Port(), database, QStringLiteral("tecnico"),
             Password, false);
        once.RecordsSettingsFormOkButton->click();
        QCOMPARE(once.result(), int(QDialog::Accepted));
        // The unkept password is carried in memory in the dialog's address only.
        QCOMPARE(once.Address().password, Password);
        QVERIFY(!FileBytes(Path("kv480.conf")).contains("S3nh"));
        // The missing password file is not created either.
        QVERIFY(!QFile::exists(Path("ausente")));
        // The store still opens, using the in-memory password though no password file exists.
        RecordsStore store(once.Address(), clock_);
        QCOMPARE(store.Db().Address().user, QStringLiteral("tecnico"));
    }

    // The dialog starts from the saved server address, with the unrelated LW key also in the file.
    void dialogShowsTheSavedChoice() {
        Settings settings(Path("kv480.conf"));
        WriteFileBytes(Path("kv480.conf"),
                       "[Folders]\nRecords=postgresql://ana@lab.local:6543/kv480\nLW=1\n");
        ScriptedPrompter prompter;
        TRecordsSettingsForm form(settings, prompter);
        QCOMPARE(form.RecordsSettingsFormKindCombo->currentText(),
                 QStringLiteral("Servidor PostgreSQL do laboratório"));
        QCOMPARE(form.RecordsSettingsFormHostEdit->text(), QStringLiteral("lab.local"));
        QCOMPARE(form.RecordsSettingsFormPortSpin->value(), 6543);
        QCOMPARE(form.RecordsSettingsFormDatabaseEdit->text(), QStringLiteral("kv480"));
        QCOMPARE(form.RecordsSettingsFormUserEdit->text(), QStringLiteral("ana"));
        QVERIFY(form.RecordsSettingsFormHostEdit->isEnabled());
        // Only the fields of the chosen kind are enabled; the file path is disabled for a server.
        QVERIFY(!form.RecordsSettingsFormFileEdit->isEnabled());

        // Back to a file on this computer; the other values in the settings stay.
        form.RecordsSettingsFormKindCombo->setCurrentIndex(0);
        QVERIFY(!form.RecordsSettingsFormHostEdit->isEnabled());
        form.RecordsSettingsFormFileEdit->setText(Path("lab.sqlite"));
        form.RecordsSettingsFormOkButton->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        // Records is rewritten as sqlite: plus the path, and LW stays as it was.
        QCOMPARE(FileBytes(Path("kv480.conf")),
                 QStringLiteral("[Folders]\nRecords=sqlite:%1\nLW=1\n")
                     .arg(Path("lab.sqlite"))
                     .toUtf8());
    }

    // A host or user of only spaces counts as missing, and a password with a line break is refused
    // before anything is written.
    void badInputIsRefusedAndNothingIsWritten_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("no server") << " "
                                   << "kv480"
                                   << "ana"
                                   << ""
                                   << "Erro: informe o servidor.";
        QTest::newRow("no database") << "lab"
                                     << ""
                                     << "ana"
                                     << ""
                                     << "Erro: informe o banco.";
        QTest::newRow("no user") << "lab"
                                 << "kv480"
                                 << " "
                                 << ""
                                 << "Erro: informe o usuário.";
        QTest::newRow("password on two lines") << "lab"
                                               << "kv480"
                                               << "ana"
                                               << "a\nb"
                                               << "Erro: A senha não pode ter quebra de linha.";
    }

    // Each row starts from the same saved SQLite address; after the refusal the dialog is not
    // accepted, the settings bytes are unchanged and no password file appears.
    void badInputIsRefusedAndNothingIsWritten() {
        QFETCH(QString, host);
        QFETCH(QString, database);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        WriteFileBytes(Path("kv480.conf"), "[Folders]\nRecords=sqlite:/x/r.sqlite\n");
        Settings settings(Path("kv480.conf"));
        ScriptedPrompter prompter;
        TRecordsSettingsForm form(settings, prompter);
        Fill(form, host, 5432, database, user, password, true);
        form.RecordsSettingsFormOkButton->click();
        QCOMPARE(prompter.messages.size(), 1);
        QCOMPARE(prompter.messages[0].text, message);
        QCOMPARE(prompter.messages[0].icon, int(Prompter::ErrorIcon));
        QVERIFY(form.result() != QDialog::Accepted);
        QCOMPARE(FileBytes(Path("kv480.conf")),
                 QByteArray("[Folders]\nRecords=sqlite:/x/r.sqlite\n"));
        QVERIFY(!QFile::exists(Path("pgpass")));
    }

    // The password file on a full disk: the reason is told, the old file and the settings
    // stay as they were, and no half-written file is left beside them.
    void fullDiskKeepsThePasswordFileAndTheSettings() {
        // Needs a small mounted file system; the test is skipped when it cannot be set up.
        SmallDisk disk;
        if (!disk.Mounted())
            QSKIP(disk.Why());
        const QString pgpass = disk.FilePath(QStringLiteral("pgpass"));
        WriteFileBytes(pgpass, "outro:5432:*:ana:xyz\n");
        qputenv("PGPASSFILE", QFile::encodeName(pgpass));
        // The disk is filled after the old password file is written, and the 4096-character
        // password makes the new file larger than the old, so its write must fail.
        disk.Fill();
        Settings settings(Path("kv480.conf"));
        ScriptedPrompter prompter;
        TRecordsSettingsForm form(settings, prompter);
        Fill(form, QStringLiteral("lab"), 5432, QStringLiteral("kv480"), QStringLiteral("ana"),
             QString(4096, QLatin1Char('s')), true);
        form.RecordsSettingsFormOkButton->click();
        QCOMPARE(prompter.messages.size(), 1);
        QCOMPARE(prompter.messages[0].text,
                 QStringLiteral("Erro: Não foi possível gravar a senha em %1: espaço em disco "
                                "insuficiente.")
                     .arg(pgpass));
        QVERIFY(form.result() != QDialog::Accepted);
        QCOMPARE(FileBytes(pgpass), QByteArray("outro:5432:*:ana:xyz\n"));
        // Only pgpass remains on the disk: no temporary or partial file is left beside it.
        QCOMPARE(disk.Files(), QStringList{QStringLiteral("pgpass")});
        // The settings file is never created, so the settings are not written when saving the
        // password fails.
        QVERIFY(!QFile::exists(Path("kv480.conf")));
    }

    // The command line wins over the variable, which wins over the settings; a saved address
    // without a port gets 5432, and with nothing given the default SQLite path is used.
    void addressComesFromTheCommandLineThenTheVariableThenTheSettings_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("url");
        QTest::newRow("command line") << "sqlite:/a.sqlite"
                                      << "sqlite:/b.sqlite"
                                      << "postgresql://c@lab/kv"
                                      << "sqlite:/a.sqlite";
        QTest::newRow("variable") << ""
                                  << "postgresql://b@lab:5433/kv"
                                  << "sqlite:/c.sqlite"
                                  << "postgresql://b@lab:5433/kv";
        QTest::newRow("settings") << ""
                                  << ""
                                  << "postgresql://c@lab/kv"
                                  << "postgresql://c@lab:5432/kv";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "" << QStringLiteral("sqlite:") + DefaultStorePath();
    }

    void addressComesFromTheCommandLineThenTheVariableThenTheSettings() {
        QFETCH(QString, given);
        QFETCH(QString, variable);
        QFETCH(QString, saved);
        QFETCH(QString, url);
        // The variable is set only for rows that give one and cleared afterwards; init also clears
        // it, so a failed comparison cannot leak it into the next row.
        if (!variable.isEmpty())
            qputenv(RecordsVariable, variable.toUtf8());
        Settings settings(Path("kv480.conf"));
        if (!saved.isEmpty())
            settings.WriteString(QStringLiteral("Records"), saved);
        // An empty given string counts as no command-line address.
        QCOMPARE(ChosenStoreAddress(settings, given).Url(), url);
        qunsetenv(RecordsVariable);
    }
};

QTEST_MAIN(RecordsSettingsTest)
#include "RecordsSettingsTest.moc"
