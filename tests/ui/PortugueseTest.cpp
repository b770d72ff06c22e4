// Every word the operator reads is Portuguese, also the ones Qt writes itself (buttons of the
// message boxes, file and colour dialogs, the typed-path prompt, the menus of edit fields),
// on a system whose language is not Portuguese: this test runs under LANG=C.

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <algorithm>

#include "app/Language.h"
#include "support/DialogProbes.h"
#include "support/Fakes.h"
#include "ui/DialogParts.h"

using namespace kv480;
using namespace kv480::test;

namespace {

/// The buttons' texts as they stand, left to right.
QStringList ButtonTexts(const QWidget& dialog) {
    // Buttons from every QDialogButtonBox in the dialog are sorted by the global x of their
    // top-left corner, so the order follows the screen and not the order the box holds them in.
    // For example, Cancelar at x 170, Sim at x 10 and Não at x 90 give "&Sim", "&Não", "Cancelar".
    // Buttons that sit outside a button box are never collected.
    QList<QAbstractButton*> buttons;
    for (auto* box : dialog.findChildren<QDialogButtonBox*>())
        buttons += box->buttons();
    // std::sort is not stable, so two buttons with the same x come out in an unspecified order.
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    QStringList texts;
    for (QAbstractButton* b : buttons) {
        // Hidden buttons are dropped only after sorting, so a box's hidden standard buttons never
        // show up in the texts.
        if (b->isVisible())
            texts << b->text();
    }
    return texts;
}

/// The texts of the dialog's labels, in the order they were made.
QStringList LabelTexts(const QWidget& dialog) {
    QStringList texts;
    // Labels whose text is empty or only whitespace are skipped, as are hidden ones. Spacer and
    // icon labels therefore add nothing to the list the tests compare against.
    for (const QLabel* l : dialog.findChildren<QLabel*>()) {
        if (l->isVisible() && !l->text().trimmed().isEmpty())
            texts << l->text();
    }
    return texts;
}

// Returns the first visible button anywhere in the dialog whose text matches exactly, '&' mnemonic
// included, and nullptr if none matches. Callers call click() on the result without a check, so
// the text they pass must be on screen.
QAbstractButton* ButtonReading(const QWidget& dialog, const QString& text) {
    for (auto* b : dialog.findChildren<QAbstractButton*>()) {
        if (b->text() == text && b->isVisible())
            return b;
    }
    return nullptr;
}

}  // namespace

class PortugueseTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs private slots in the order they are declared, so this check comes first. Both
    // the environment and the locale Qt resolved from it must be "C".
    void theSystemLanguageIsNotPortuguese() {
        // Otherwise the rest proves nothing.
        QCOMPARE(qgetenv("LANG"), QByteArray("C"));
        QCOMPARE(QLocale::system().name(), QStringLiteral("C"));
    }

    // Uses the real QtPrompter so Qt's own message box appears and its texts can be read. The
    // question is answered with Cancelar, and the form must still be visible afterwards.
    void closeQuestionAnswersInPortugueseAndCancelKeepsTheWindow() {
        MainFormFixture f;
        QtPrompter prompter;
        MainFormServices services = f.Services(f.serial);
        // Copies the fixture's services and replaces only the prompter. The braces follow the
        // order of MainFormServices' fields, so that order must not change.
        MainFormServices real{prompter,        services.clock,     services.settings,
                              services.serial, services.logFolder, services.capacity};
        TMainForm form(real);
        form.show();
        // Unsaved samples are what make the Quit command ask the save question checked below.
        form.State().SamplesUnsaved = true;
        QStringList buttons;
        QString caption, text;
        int width = 0;
        QVERIFY(WhenModal<QMessageBox>([&] { form.QuitMenuClick(); },
                                       [&](QMessageBox& box) {
                                           // The short wait lets the box lay out. Button
                                           // positions, which ButtonTexts sorts by, and the width
                                           // are only meaningful after that.
                                           QTest::qWait(50);
                                           buttons = ButtonTexts(box);
                                           caption = box.windowTitle();
                                           text = box.text();
                                           width = box.width();
                                           ButtonReading(box, QStringLiteral("Cancelar"))->click();
                                       }));
        // The expected texts keep the '&' mnemonic markers because the texts are read as stored.
        QCOMPARE(buttons, (QStringList{"&Sim", "&Não", "Cancelar"}));
        QCOMPARE(caption, QStringLiteral("KV-480 Terminal v1.0"));
        QCOMPARE(text, QStringLiteral("Existem amostras não salvas. Deseja salva-las?"));
        // The box is wide enough for its whole caption in the title bar.
        QVERIFY2(width >= CaptionWidth(caption),
                 qPrintable(QStringLiteral("%1 < %2").arg(width).arg(CaptionWidth(caption))));
        QVERIFY(form.isVisible());
        // Clears the flag again before the form is destroyed at the end of the scope.
        form.State().SamplesUnsaved = false;
    }

    // Each row gives the button set passed to Message, the texts expected from left to right, the
    // text of the button to press, and the value Message must return.
    void everyButtonSetReadsPortugueseAndAnswersWhatWasPressed_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << int(Prompter::OkButton) << QStringList{"OK"} << "OK"
                            << int(Prompter::OkPressed);
        QTest::newRow("Yes/No, Sim") << int(Prompter::YesNoButtons) << QStringList{"&Sim", "&Não"}
                                     << "&Sim" << int(Prompter::YesPressed);
        QTest::newRow("Yes/No, Não") << int(Prompter::YesNoButtons) << QStringList{"&Sim", "&Não"}
                                     << "&Não" << int(Prompter::NoPressed);
        QTest::newRow("Yes/No/Cancel, Sim")
            << int(Prompter::YesNoCancelButtons) << QStringList{"&Sim", "&Não", "Cancelar"}
            << "&Sim" << int(Prompter::YesPressed);
        QTest::newRow("Yes/No/Cancel, Cancelar")
            << int(Prompter::YesNoCancelButtons) << QStringList{"&Sim", "&Não", "Cancelar"}
            << "Cancelar" << int(Prompter::CancelPressed);
    }
    void everyButtonSetReadsPortugueseAndAnswersWhatWasPressed() {
        QFETCH(int, buttons);
        QFETCH(QStringList, texts);
        QFETCH(QString, press);
        QFETCH(int, result);
        QtPrompter prompter;
        QStringList shown;
        int answer = -1;
        // Message blocks inside the modal box. The second lambda reads the box and presses a
        // button, and only then is answer assigned.
        QVERIFY(WhenModal<QMessageBox>(
            [&] {
                answer = prompter.Message(QStringLiteral("Porta serial selecionada."),
                                          QStringLiteral("KV-480 Terminal v1.0"), buttons,
                                          Prompter::InformationIcon);
            },
            [&](QMessageBox& box) {
                QTest::qWait(20);
                shown = ButtonTexts(box);
                ButtonReading(box, press)->click();
            }));
        QCOMPARE(shown, texts);
        QCOMPARE(answer, result);
    }

    // which selects the dialog: 0 is the data save dialog and 1 the image save dialog. typed is
    // what the name field shows at first, without the extension for the sample log but with it for
    // the bitmap.
    void saveDialogAndItsOverwriteQuestionSpeakPortuguese_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("sample log")
            << 0 << "Salvar log de amostras"
            << "kv480_samples.kvs"
            << "kv480_samples"
            << "&Salvar" << QStringList{"Procurar em:", "&Nome do arquivo:", "Arquivos do tipo:"};
        QTest::newRow("chart bitmap")
            << 1 << "Exportar o gráfico em formato bitmap"
            << "grafico.bmp"
            << "grafico.bmp"
            << "&Salvar" << QStringList{"Procurar em:", "&Nome do arquivo:", "Arquivos do tipo:"};
    }
    void saveDialogAndItsOverwriteQuestionSpeakPortuguese() {
        QFETCH(int, which);
        QFETCH(QString, title);
        QFETCH(QString, existing);
        QFETCH(QString, typed);
        QFETCH(QString, button);
        QFETCH(QStringList, labels);
        // The temporary folder is removed when the test ends. The pre-existing file in it is what
        // makes Save ask the overwrite question.
        QTemporaryDir folder;
        const QString path = folder.filePath(existing);
        WriteFileBytes(path, "KVS");
        // The folder is overridden so the dialog opens in the temporary folder and not in whatever
        // the real dialog description names.
        Prompter::FileDialog asked =
            which == 0 ? TMainForm::MainFormDataSaveDialog() : TMainForm::MainFormImageSaveDialog();
        asked.folder = folder.path();
        QtPrompter prompter;
        QString shownTitle, directory, name;
        QStringList shownLabels, buttons, overwriteButtons;
        QString overwriteText, overwriteCaption, defaultButton;
        int overwriteWidth = 0;
        std::optional<QString> chosen;
        // Clicks the dialog's save button, which opens the overwrite question as a modal box. It
        // records that box's text, caption, width, buttons and default button, then presses the
        // given answer. A failing QVERIFY only leaves this lambda; the failure is still recorded.
        // The values compared later come from the last call.
        const auto answerOverwrite = [&](QFileDialog& d, const QString& press) {
            QVERIFY(WhenModal<QMessageBox>([&] { ButtonReading(d, button)->click(); },
                                           [&](QMessageBox& box) {
                                               QTest::qWait(20);
                                               overwriteText = box.text();
                                               overwriteCaption = box.windowTitle();
                                               overwriteWidth = box.width();
                                               overwriteButtons = ButtonTexts(box);
                                               defaultButton = box.defaultButton()
                                                                   ? box.defaultButton()->text()
                                                                   : QString();
                                               ButtonReading(box, press)->click();
                                           }));
        };
        // First answers Não and checks the dialog stays open for another name. Then it answers
        // Sim, which accepts the dialog, so SaveFileName returns the existing file's path.
        QVERIFY(WhenModal<QFileDialog>([&] { chosen = prompter.SaveFileName(asked); },
                                       [&](QFileDialog& d) {
                                           QTest::qWait(50);
                                           shownTitle = d.windowTitle();
                                           directory = d.directory().absolutePath();
                                           // Relies on the widget-based file dialog, whose name
                                           // field carries this object name. findChild would
                                           // return null otherwise.
                                           name = d.findChild<QLineEdit*>("fileNameEdit")->text();
                                           shownLabels = LabelTexts(d);
                                           buttons = ButtonTexts(d);
                                           // "Não" keeps the dialog open for another name.
                                           answerOverwrite(d, QStringLiteral("&Não"));
                                           QVERIFY(d.isVisible());
                                           // "Sim" replaces the file.
                                           answerOverwrite(d, QStringLiteral("&Sim"));
                                       }));
        QCOMPARE(shownTitle, title);
        QCOMPARE(directory, QDir(folder.path()).absolutePath());
        QCOMPARE(name, typed);
        QCOMPARE(shownLabels, labels);
        QCOMPARE(buttons, (QStringList{button, "Cancelar"}));
        QCOMPARE(overwriteText,
                 QStringLiteral("O arquivo %1 já existe.\nDeseja substituí-lo?").arg(existing));
        QCOMPARE(overwriteButtons, (QStringList{"&Sim", "&Não"}));
        // Não is the default, so pressing Enter keeps the existing file.
        QCOMPARE(defaultButton, QStringLiteral("&Não"));
        // The question carries the dialog's title, whole.
        QCOMPARE(overwriteCaption, title);
        QVERIFY2(
            overwriteWidth >= CaptionWidth(title),
            qPrintable(QStringLiteral("%1 < %2").arg(overwriteWidth).arg(CaptionWidth(title))));
        QCOMPARE(chosen, std::optional<QString>(path));
    }

    // The folder holds a subfolder with a non-ASCII name and six files, all given the same
    // modification time so the date column can be checked. That makes 7 rows: one folder and six
    // files.
    void fileDialogsNameKindsAndDatesInPortuguese() {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("medições")));
        const QDateTime when(QDate(2024, 3, 5), QTime(14, 25));
        const QStringList files{"a.kvs", "b.bmp", "c.csv", "d.xlsx", "e.dat", "f"};
        for (const QString& name : files) {
            WriteFileBytes(folder.filePath(name), "x");
            // setFileTime needs an open file, so each file is reopened after it is written.
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
        }
        QtPrompter prompter;
        // Only the title, the filter and the starting folder matter here; the dialog opens in the
        // temporary folder.
        const Prompter::FileDialog asked{QStringLiteral("Abrir"),
                                         QStringLiteral("Todos (*)"),
                                         0,
                                         QString(),
                                         QString(),
                                         false,
                                         folder.path()};
        QMap<QString, QStringList> rows;
        QStringList header;
        QVERIFY(WhenModal<QFileDialog>(
            [&] { prompter.OpenFileName(asked); },
            [&](QFileDialog& d) {
                // "treeView" is the detail view of Qt's widget file dialog; it has the name, size,
                // kind and date columns.
                auto* view = d.findChild<QTreeView*>(QStringLiteral("treeView"));
                QVERIFY(view);
                QAbstractItemModel* model = view->model();
                // The file system model loads in the background, so the row count is polled for up
                // to 5000 ms while events run until all 7 entries are listed.
                QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(view->rootIndex()), 7, 5000);
                // The file system fills in kinds and dates as it goes.
                QTest::qWait(300);
                // Headers come from columns 0 to 3. Each row is keyed by its name in column 0 and
                // stores its kind (column 2) and date (column 3).
                for (int c = 0; c < 4; ++c)
                    header << model->headerData(c, Qt::Horizontal).toString();
                for (int r = 0; r < 7; ++r) {
                    const QModelIndex at = model->index(r, 0, view->rootIndex());
                    rows[at.data().toString()] =
                        QStringList{model->index(r, 2, view->rootIndex()).data().toString(),
                                    model->index(r, 3, view->rootIndex()).data().toString()};
                }
            }));
        QCOMPARE(header, (QStringList{"Nome", "Tamanho", "Tipo", "Data de modificação"}));
        // Only the folder's kind is checked, because the folder's date was never set.
        QCOMPARE(rows.value(QStringLiteral("medições")).value(0), QStringLiteral("Pasta"));
        const QMap<QString, QString> kinds{{"a.kvs", "Log de amostras do KV-480"},
                                           {"b.bmp", "Imagem BMP do Windows"},
                                           {"c.csv", "Documento CSV"},
                                           {"d.xlsx", "Planilha do Excel"},
                                           {"e.dat", "Arquivo DAT"},
                                           {"f", "Arquivo"}};
        for (auto it = kinds.begin(); it != kinds.end(); ++it) {
            // Every file expects its Portuguese kind and the same day-first date, with the time to
            // the minute.
            QCOMPARE(rows.value(it.key()), (QStringList{it.value(), "05/03/2024 14:25"}));
        }
    }

    void openDialogSpeaksPortuguese() {
        QtPrompter prompter;
        QStringList buttons;
        QVERIFY(WhenModal<QFileDialog>(
            [&] { prompter.OpenFileName(TMainForm::MainFormDataOpenDialog()); },
            [&](QFileDialog& d) {
                QTest::qWait(50);
                buttons = ButtonTexts(d);
            }));
        QCOMPARE(buttons, (QStringList{"&Abrir", "Cancelar"}));
    }

    void colourDialogSpeaksPortuguese() {
        QtPrompter prompter;
        QStringList labels, buttons;
        // picked starts with a colour, so the final nullopt check shows that PickColor really
        // returned no colour. The handler presses no button.
        std::optional<QColor> picked = QColor(Qt::red);
        QVERIFY(WhenModal<QColorDialog>([&] { picked = prompter.PickColor("Cor do fundo"); },
                                        [&](QColorDialog& d) {
                                            QTest::qWait(50);
                                            labels = LabelTexts(d);
                                            buttons = ButtonTexts(d);
                                        }));
        QVERIFY(labels.contains(QStringLiteral("Cores &básicas")));
        QVERIFY(labels.contains(QStringLiteral("&Cores personalizadas")));
        // Fails if Qt's English text survived next to the Portuguese one.
        QVERIFY(!labels.contains(QStringLiteral("&Basic colors")));
        QCOMPARE(buttons, (QStringList{"OK", "Cancelar"}));
        QCOMPARE(picked, std::nullopt);
    }

    void typedPathPromptSpeaksPortuguese() {
        QtPrompter prompter;
        QStringList buttons;
        QVERIFY(WhenModal<QInputDialog>(
            [&] {
                prompter.AskText(QStringLiteral("Comunicação"),
                                 QStringLiteral("Caminho do dispositivo (por exemplo /dev/pts/3):"),
                                 QStringLiteral("COM1"));
            },
            [&](QInputDialog& d) {
                QTest::qWait(20);
                buttons = ButtonTexts(d);
            }));
        QCOMPARE(buttons, (QStringList{"OK", "Cancelar"}));
    }

    void editFieldsOfferTheirMenuInPortuguese() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        // createStandardContextMenu hands back a new menu that the caller owns, so unique_ptr
        // deletes it.
        std::unique_ptr<QMenu> menu(
            form.MainFormSampleIntervalLabeledEdit->createStandardContextMenu());
        QStringList texts;
        // Separators carry no text and are skipped. The remaining texts keep the tab and shortcut
        // that Qt appends.
        for (const QAction* a : menu->actions()) {
            if (!a->isSeparator())
                texts << a->text();
        }
        QCOMPARE(texts, (QStringList{"&Desfazer\tCtrl+Z", "&Refazer\tCtrl+Y", "Recor&tar\tCtrl+X",
                                     "&Copiar\tCtrl+C", "C&olar\tCtrl+V", "Excluir",
                                     "Selecionar tudo\tCtrl+A"}));
    }
};

// A custom main is used in place of QTEST_MAIN because the environment must be set before
// QApplication reads the system locale.
int main(int argc, char* argv[]) {
    // The system's language as a machine set up in English has it.
    qputenv("LANG", "C");
    // LC_ALL overrides LANG, and LANGUAGE is read by gettext-style lookups, so all three are
    // forced to C.
    qputenv("LC_ALL", "C");
    qputenv("LANGUAGE", "C");
    QApplication app(argc, argv);
    // Loading the texts needs the QApplication that exists at this point. Without them every
    // Portuguese check would fail, so the run aborts here instead.
    if (!InstallPortugueseTexts(app))
        qFatal("the Portuguese texts could not be loaded");
    PortugueseTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PortugueseTest.moc"
