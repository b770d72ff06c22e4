// kv480ctl records as a headless bench and a script use it: register, store a calibration
// and issue its certificate, then the due list, the history, the export and the certificate
// PDF, on an SQLite file and on a PostgreSQL server this program starts.

#include <QJsonDocument>
#include <QProcess>
#include <QtTest>
#include <memory>

#include "support/CtlProcess.h"
#include "support/Fakes.h"
#include "support/PostgresCluster.h"

using namespace kv480::test;

namespace {

// The locale passed to kv480ctl follows LC_ALL and falls back to C.UTF-8 when that variable is
// unset or empty.
QString Locale() {
    const QByteArray locale = qgetenv("LC_ALL");
    return locale.isEmpty() ? QStringLiteral("C.UTF-8") : QString::fromLocal8Bit(locale);
}

// Five points from 0 to 100 °C, the reading 0.1 °C high and the output exact.
QByteArray CalibrationJson() {
    // Builds the five as-found points as a JSON list with commas between the items.
    QByteArray points;
    for (int percent : {0, 25, 50, 75, 100}) {
        if (!points.isEmpty())
            points += ',';
        // Reference equals percent for a 0 to 100 °C range; for 25 %, the reading is 25.1 and
        // measured is 4 + 25 × 0.16 = 8.0, an exact 4 to 20 point, which gives the 0.000 % output
        // error in the history.
        points += QStringLiteral(
                      "{\"percent\":%1,\"reference\":%1,\"reading\":%2,\"measured\":%3,"
                      "\"spread\":0.05}")
                      .arg(percent)
                      .arg(percent + 0.1)
                      .arg(4.0 + percent * 0.16)
                      .toUtf8();
    }
    // The finished day is what the due list and the history count from.
    return "{\"tag\":\"TT-101\",\"standards\":[\"CAL-01\",\"MM-01\"],"
           "\"started\":\"2026-12-10T09:00:00\",\"finished\":\"2026-12-10T10:00:00\","
           "\"ambient_c\":23.5,\"humidity_pct\":48,"
           "\"configuration\":{\"sensor_type\":1,\"output_type\":0,\"range_zero\":0,"
           "\"range_span\":100,\"output_min\":200,\"output_max\":4000},"
           "\"as_found\":[" +
           points + "]}";
}

}  // namespace

// Runs kv480ctl records as a child process against SQLite and PostgreSQL and checks its output,
// error text and exit status.
class RecordsCtlE2ETest : public QObject {
    Q_OBJECT

    std::unique_ptr<PostgresCluster> cluster_;

    // Starts kv480ctl records with KV480_RECORDS set to url and waits up to 60 s for it to finish.
    Result Records(const QString& url, const QStringList& args, const QString& user = "Ana") {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KV480_RECORDS"), url);
        // An empty user removes KV480_USER, so a command that needs a user has to get it from
        // --user.
        if (user.isEmpty())
            env.remove(QStringLiteral("KV480_USER"));
        else
            env.insert(QStringLiteral("KV480_USER"), user);
        Ctl ctl;
        ctl.Start(QStringList{QStringLiteral("records")} + args, Locale(), env);
        return ctl.Finish(60000);
    }

    // The error text is compared first, so a failing command shows its own message before stdout
    // and status are checked.
    void Expect(const QString& url, const QStringList& args, int status, const QString& out,
                const QString& err = {}, const QString& user = "Ana") {
        const Result r = Records(url, args, user);
        QCOMPARE(r.err, err);
        QCOMPARE(r.out, out);
        QCOMPARE(r.status, status);
    }

private slots:
    // The cluster is shared by both rows of the bench test and is destroyed only once every test
    // has run.
    void cleanupTestCase() { cluster_.reset(); }

    void benchStoresACalibrationAndItsCertificate_data() {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }
    void benchStoresACalibrationAndItsCertificate() {
        QFETCH(QString, backend);
        QTemporaryDir dir;
        QString url = dir.filePath(QStringLiteral("registros.sqlite"));
        if (backend == QLatin1String("postgresql")) {
            // The cluster is made only on the first postgresql row and kept for later use.
            if (!cluster_)
                cluster_ = std::make_unique<PostgresCluster>();
            if (!cluster_->Installed())
                QSKIP(cluster_->Why());
            QVERIFY2(cluster_->Running(), cluster_->Why());
            // Each run gets a new database on the shared server, so rows never see each other's
            // records.
            url = cluster_->NewDatabase();
        }
        // Every command in this slot runs as Ana by default, through KV480_USER.
        Expect(url, {"user", "Ana"}, 0, "Usuário Ana cadastrado.\n");
        Expect(url, {"user", "Bruno", "--approver"}, 0,
               "Usuário Bruno cadastrado, pode aprovar certificados.\n");
        Expect(url, {"lab", "--name", "Laboratório Norvale", "--address", "Rua 1"}, 0,
               "Laboratório gravado.\n");
        // --interval 12 is what puts the due date twelve months after the last pass.
        Expect(url,
               {"instrument", "--tag", "TT-101", "--serial", "SN-1", "--owner", "Usina Norte",
                "--interval", "12", "--procedure", "PC-07"},
               0, "Instrumento TT-101 cadastrado.\n");
        // A standard and its certificate, the dates and the uncertainty as each user types them.
        const QStringList standards[] = {
            {"CAL-01", "calibrador", "C-1", "Lab Alfa", "01/01/2026", "31/12/2027", "0,1"},
            {"MM-01", "multimetro", "M-7", "Lab Beta", "2026-01-01", "2027-12-31", "0.002"}};
        // The two standards differ only in how the user types dates and the uncertainty: day first
        // with a comma, or ISO with a point.
        for (const QStringList& d : standards) {
            Expect(url, {"standard", "--serial", d[0], "--kind", d[1]}, 0,
                   "Padrão " + d[0] + " cadastrado.\n");
            Expect(url,
                   {"standard-certificate", d[0], "--number", d[2], "--issuer", d[3],
                    "--calibrated-on", d[4], "--valid-until", d[5], "--uncertainty", d[6]},
                   0, "Certificado " + d[2] + " do padrão " + d[0] + " registrado.\n");
        }
        const QString json = dir.filePath(QStringLiteral("calibracao.json"));
        WriteFileBytes(json, CalibrationJson());
        // --issue stores the calibration as event 1 and issues certificate 1 in the same command,
        // with a JSON reply.
        Expect(url, {"store", json, "--issue", "--json"}, 0,
               "{\"event\":1,\"result\":\"aprovado\",\"certificate\":1}\n");

        // last_pass is the finished day and due adds the 12-month interval.
        Expect(url, {"due", "--today", "13/12/2026", "--json"}, 0,
               "{\"tag\":\"TT-101\",\"serial\":\"SN-1\",\"description\":\"\",\"location\":\"\","
               "\"owner\":\"Usina Norte\",\"interval_months\":12,\"last_pass\":\"2026-12-10\","
               "\"due\":\"2027-12-10\",\"status\":\"Em dia\",\"in_progress\":false}\n");
        // A --today in the due month lists TT-101 as due this month; the footnote line is printed
        // even though nothing is in progress.
        Expect(url, {"due", "--today", "01/12/2027", "--filter", "este-mes"}, 0,
               "Etiqueta       Situação                 Vencimento  Última apr. Descrição\n"
               "TT-101         Vence este mês           10/12/2027  10/12/2026\n"
               "* calibração em andamento\n");
        // Once the due day has passed, the este-mes filter shows no row, only the header and the
        // footnote.
        Expect(url, {"due", "--today", "13/12/2027", "--filter", "este-mes"}, 0,
               "Etiqueta       Situação                 Vencimento  Última apr. Descrição\n"
               "* calibração em andamento\n");

        const Result history = Records(url, {"history", "TT-101"});
        QCOMPARE(history.status, 0);
        const QStringList lines = Lines(history.out);
        // The 50 % point sits at index 3, so the five as-found points fill indexes 1 to 5 after
        // the summary line.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], Decimal("Calibração 1 de 10/12/2026 por Ana: Aprovado; maior erro como "
                                   "encontrado 0.100 %; certificado 1"));
        // 0,1 °C (k = 2) of 100 °C, 0,002 mA (k = 2) of 16 mA, 0,1 °C of resolution and
        // 0,05 °C of spread give U = 0,120 %.
        QCOMPARE(lines[3], Decimal("  como encontrado 50 %: referência 50.00 °C, leitura 50.10 °C, "
                                   "erro 0.100 %, saída 0.000 %, U 0.120 % (k=2), aprovado"));

        const QString csv = dir.filePath(QStringLiteral("registros.csv"));
        // --decimal , sets the decimal mark used in the exported file.
        Expect(url, {"export", "--output", csv, "--decimal", ","}, 0,
               "Arquivo " + csv + " salvo com sucesso.\n1 calibrações exportadas.\n");
        // The export is compared byte for byte: ';' between fields, a trailing ';' on each line
        // and the error as 0,100.
        QCOMPARE(FileBytes(csv),
                 QByteArray("Etiqueta;N\xfamero de s\xe9rie;Descri\xe7\xe3o;Local;Cliente;"
                            "Calibra\xe7\xe3o;Data;T\xe9"
                            "cnico;Resultado;Maior erro como "
                            "encontrado (% do span);Certificados;Pr\xf3xima calibra\xe7\xe3o;\n"
                            "TT-101;SN-1;;;Usina Norte;1;10/12/2026;Ana;Aprovado;0,100;1;"
                            "10/12/2027;\n"));

        const QString pdf = dir.filePath(QStringLiteral("certificado 1.pdf"));
        Expect(url, {"certificate", "1", "--output", pdf}, 0,
               "Arquivo " + pdf + " salvo com sucesso.\n");
        QProcess text;
        text.start(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        // Without pdftotext the certificate cannot be read back, so a missing tool fails with that
        // reason.
        QVERIFY2(text.waitForFinished(30000) && text.exitStatus() == QProcess::NormalExit,
                 "pdftotext (poppler-utils) is needed to read the certificate back");
        QCOMPARE(text.exitCode(), 0);
        // The PDF's text has ligatures ("ﬁ"); read as a person reads it.
        const QString shown = QString::fromUtf8(text.readAllStandardOutput())
                                  .replace(QChar(0xFB01), QStringLiteral("fi"));
        // Each phrase must appear in the text; the failing phrase is the message.
        for (const char* expected :
             {"Certificado de calibração nº 1", "Página 1 de ", "Laboratório Norvale",
              "Usina Norte", "SN-1", "Procedimento PC-07, versão 1", "23,5 °C", "C-1", "M-7",
              "31/12/2027", "Aceitação simples", "k = 2", "10/12/2027", "Calibrado por", "Ana",
              "aprovação pendente"})
            QVERIFY2(shown.contains(QString::fromUtf8(expected)), expected);
        // Every point passed, so no out-of-tolerance note may appear.
        QVERIFY(!shown.contains(QStringLiteral("fora da tolerância")));

        // KV480_USER is Ana, who was added without --approver, so approving fails with exit 1.
        Expect(url, {"approve", "1"}, 1, {},
               "Erro: Ana não tem permissão para aprovar certificados.\n");
        Expect(url, {"approve", "1", "--user", "Bruno"}, 0,
               "Certificado nº 1 aprovado por Bruno.\n");
        // Reissuing cancels certificate 1 and issues number 2.
        Expect(url, {"reissue", "1", "--reason", "Cliente corrigido", "--json"}, 0,
               "{\"cancelled\":1,\"certificate\":2}\n");
        // The cancelled certificate can still be written out, and its JSON status says cancelled.
        Expect(url, {"certificate", "1", "--output", pdf, "--json"}, 0,
               "{\"number\":1,\"status\":\"cancelado\",\"file\":\"" + pdf + "\"}\n");
        // Records faults such as a missing certificate or a duplicate serial exit with 1; the bad
        // interval and the blank tag below are usage errors and exit with 2.
        Expect(url, {"certificate", "9", "--output", pdf}, 1, {},
               "Erro: O certificado nº 9 não existe nos registros.\n");
        Expect(url, {"instrument", "--tag", "TT-102", "--serial", "SN-1"}, 1, {},
               "Erro: O número de série SN-1 já está cadastrado, no instrumento TT-101.\n");
        Expect(url, {"instrument", "--tag", "TT-102", "--serial", "SN-2", "--interval", "0"}, 2, {},
               "Erro: O intervalo de calibração do instrumento TT-102 deve ser de 1 a 120 meses, "
               "não 0.\n");
        Expect(url, {"instrument", "--tag", " ", "--serial", "SN-2"}, 2, {},
               "Erro: A etiqueta do instrumento não pode ficar vazia.\n");
        // The trace lists both certificates of the event, the cancelled 1 and its reissue 2.
        Expect(url, {"trace", "CAL-01", "--from", "01/12/2026", "--to", "31/12/2026"}, 0,
               "10/12/2026 TT-101 calibração 1, Aprovado, certificado do padrão C-1, "
               "certificados 1, 2\n");
    }

    // With no KV480_RECORDS, the store is created under XDG_DATA_HOME.
    void defaultStoreIsInTheUsersDataFolder() {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("KV480_RECORDS"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path());
        // HOME points to the same temporary folder, so nothing reaches the real user's home.
        env.insert(QStringLiteral("HOME"), dir.path());
        Ctl ctl;
        ctl.Start({"records", "user", "Ana", "--user", "Ana"}, Locale(), env);
        const Result r = ctl.Finish();
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QVERIFY(QFile::exists(
            dir.filePath(QStringLiteral("Norvale/KV-480 Terminal/registros.sqlite"))));
    }

    // The records chosen in the terminal ("Configurações dos registros...") are where
    // kv480ctl looks too, unless KV480_RECORDS says otherwise.
    void terminalsChoiceServesTheCommandLine() {
        QTemporaryDir dir;
        const QString lab = dir.filePath(QStringLiteral("lab.sqlite"));
        // Writes the terminal's settings file with a Records entry pointing to lab.sqlite.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("config/Norvale"))));
        WriteFileBytes(dir.filePath(QStringLiteral("config/Norvale/KV-480 Terminal.conf")),
                       "[Folders]\nLW=1\nRecords=sqlite:" + lab.toUtf8() + "\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("KV480_RECORDS"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        Ctl chosen;
        chosen.Start({"records", "user", "Ana", "--user", "Ana"}, Locale(), env);
        const Result r = chosen.Finish();
        QCOMPARE(r.err, QString());
        QCOMPARE(r.out, QStringLiteral("Usuário Ana cadastrado.\n"));
        QVERIFY(QFile::exists(lab));
        // The data folder is never created when the settings name the store.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("data"))));

        const QString other = dir.filePath(QStringLiteral("outro.sqlite"));
        // KV480_RECORDS overrides the settings file's choice.
        env.insert(QStringLiteral("KV480_RECORDS"), other);
        Ctl overridden;
        overridden.Start({"records", "user", "Bruno", "--user", "Ana"}, Locale(), env);
        QCOMPARE(overridden.Finish().status, 0);
        QVERIFY(QFile::exists(other));
    }

    void faultsAndWrongUsageGetTheirExitStatus() {
        // A free port has no server listening, so the connection fails with exit 1.
        const int port = PostgresCluster::FreePort();
        const QString url = QStringLiteral("postgresql://tecnico@127.0.0.1:%1/kv480").arg(port);
        const Result gone = Records(url, {"due"});
        QCOMPARE(gone.status, 1);
        QVERIFY2(gone.err.startsWith(QStringLiteral("Erro: Sem conexão com o servidor de registros "
                                                    "127.0.0.1:%1 (banco kv480): o servidor não "
                                                    "respondeu ou recusou a conexão.")
                                         .arg(port)),
                 qPrintable(gone.err));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("r.sqlite"));
        // Usage errors print the hint line and exit with 2.
        Expect(file, {}, 2, {},
               "kv480ctl records: falta o subcomando (due, history, export, certificate...)\n"
               "Use 'kv480ctl records --help' para ver as opções.\n");
        Expect(file, {"due", "--reason", "x"}, 2, {},
               "kv480ctl records: a opção --reason não vale para 'records due'\n"
               "Use 'kv480ctl records --help' para ver as opções.\n");
        // QString() as user removes KV480_USER, and no --user is given, so the user is missing.
        Expect(file, {"user", "Zé"}, 2, {},
               "kv480ctl records: falta o usuário: --user NOME ou a variável KV480_USER\n"
               "Use 'kv480ctl records --help' para ver as opções.\n",
               QString());
        // An unknown address scheme is refused with exit 2.
        Expect("mysql://x/y", {"due"}, 2, {},
               "Erro: Endereço de registros inválido \"mysql://x/y\": use postgresql://, sqlite: "
               "ou o caminho de um arquivo.\n");
    }
};

QTEST_MAIN(RecordsCtlE2ETest)
#include "RecordsCtlE2ETest.moc"
