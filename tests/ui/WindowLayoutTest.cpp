// Where the windows stand and how large they are, on a 1280 by 800 screen.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/AboutForm.h"
#include "device/ConfigForm.h"
#include "device/OutputAdjustForm.h"
#include "support/DialogProbes.h"
#include "support/Fakes.h"
#include "ui/ChartConfigForm.h"
#include "ui/CommForm.h"
#include "ui/DialogParts.h"
#include "ui/ExportForm.h"
#include "ui/SampleForm.h"
#include "ui/SkinsForm.h"

using namespace kv480;
using namespace kv480::test;

namespace {

enum DialogKind { Config, OutputAdjust, ChartConfig, Skins, Export, Comm, About, Samples };

// Builds the dialog of the given kind with the main form as its parent. OutputAdjust has no case
// here, so it and any unknown kind get nullptr, and the test then takes the OutputAdjustForm
// pointer instead.
std::unique_ptr<QDialog> MakeDialog(int kind, TMainForm& form) {
    switch (kind) {
        case Config:
            return std::make_unique<TConfigForm>(form.Session(), form, &form);
        case ChartConfig:
            return std::make_unique<TChartConfigForm>(form, form.Chart(), form.Store(), &form);
        case Skins:
            return std::make_unique<TSkinsForm>(form, form.Store(), &form);
        case Export:
            return std::make_unique<TExportForm>(form, form.State(), form.Chart(), &form);
        case Comm:
            return std::make_unique<TCommForm>(form, form, &form);
        case About:
            return std::make_unique<TAboutForm>(&form);
        case Samples:
            return std::make_unique<TSampleForm>(form, form.State(), form.Chart(), &form);
        default:
            return nullptr;
    }
}

/// Controls whose text would be cut: narrower than their text needs, or not wholly inside
/// the dialog.
QStringList CutControls(const QWidget& dialog) {
    QStringList cut;
    // Every descendant widget is checked, not only direct children.
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        // Only labels, buttons and combo boxes are checked for text; other widgets and those whose
        // shown text is empty are skipped.
        const bool text = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                          qobject_cast<QComboBox*>(w);
        if (!text || ShownText(w).isEmpty())
            continue;
        // The widget's rectangle is mapped into the dialog's coordinates so it can be tested
        // against the dialog's own rect.
        const QRect inDialog(w->mapTo(&dialog, QPoint(0, 0)), w->size());
        // A control is cut when it is narrower than its minimum size hint or reaches past the
        // dialog's edge. Each entry gives its name, its text and both widths for the failure
        // message.
        if (w->width() < w->minimumSizeHint().width() || !dialog.rect().contains(inDialog))
            cut << w->objectName() + QLatin1Char(' ') + ShownText(w) +
                       QStringLiteral(" (%1 wide, %2 needed)")
                           .arg(w->width())
                           .arg(w->minimumSizeHint().width());
    }
    return cut;
}

}  // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void theScreenIsTheOneOfTheTest() {
        // Confirms that main's offscreen screen configuration took effect, since the other tests
        // rely on a 1280 by 800 screen.
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1280, 800));
    }

    void mainWindowOpensInTheMiddleOfTheScreen() {
        MainFormFixture f;
        TMainForm& form = f.Create();
        form.show();
        // Waiting for exposure lets the window system settle the frame before its geometry is
        // read.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QRect screen = form.screen()->availableGeometry();
        const QRect frame = form.frameGeometry();
        QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                        .arg(frame.x())
                                                        .arg(frame.y())
                                                        .arg(frame.width())
                                                        .arg(frame.height())));
        // Within a title bar's height: the frame is only guessed before the first showing.
        QVERIFY(std::abs(frame.center().x() - screen.center().x()) <= 2);
        QVERIFY(std::abs(frame.center().y() - screen.center().y()) <= 20);
        // The status bar is on the screen with the rest.
        const QRect status(form.MainFormStatusBar->mapToGlobal(QPoint(0, 0)),
                           form.MainFormStatusBar->size());
        QVERIFY(screen.contains(status));
    }

    void aFrameIsCentredOnTheAvailableArea_data() {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("position");
        // Each position is the area's origin plus half the room left over: (1280-1024)/2 = 128 and
        // (800-560)/2 = 120. With a panel, 32 + (768-560)/2 = 136. On the second screen, 1920 +
        // (1920-1024)/2 = 2368. A frame larger than the area goes to the area's top-left corner.
        QTest::newRow("1280 by 800")
            << QSize(1024, 560) << QRect(0, 0, 1280, 800) << QPoint(128, 120);
        QTest::newRow("a panel at the top")
            << QSize(1024, 560) << QRect(0, 32, 1280, 768) << QPoint(128, 136);
        QTest::newRow("a second screen on the right")
            << QSize(1024, 560) << QRect(1920, 0, 1920, 1080) << QPoint(2368, 260);
        QTest::newRow("larger than the screen")
            << QSize(1024, 560) << QRect(0, 0, 800, 480) << QPoint(0, 0);
    }
    void aFrameIsCentredOnTheAvailableArea() {
        QFETCH(QSize, frame);
        QFETCH(QRect, available);
        QFETCH(QPoint, position);
        QCOMPARE(CentredFramePosition(frame, available), position);
    }

    void dialogsKeepTheirDesignedSizeAndShowTheirCaptionAndTextsWhole_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("designed");
        QTest::newRow("Configuração") << int(Config) << "Configuração" << QSize(184, 248);
        QTest::newRow("Ajustar Saída") << int(OutputAdjust) << "Ajustar Saída" << QSize(184, 286);
        QTest::newRow("Gráfico") << int(ChartConfig) << "Gráfico" << QSize(184, 216);
        QTest::newRow("Aparência") << int(Skins) << "Aparência" << QSize(184, 89);
        QTest::newRow("Exportar log") << int(Export) << "Exportar log" << QSize(184, 141);
        QTest::newRow("Comunicação") << int(Comm) << "Comunicação" << QSize(184, 58);
        QTest::newRow("Sobre") << int(About) << "Sobre" << QSize(392, 86);
        QTest::newRow("Tabela de Amostras")
            << int(Samples) << "Tabela de Amostras" << QSize(619, 562);
    }
    void dialogsKeepTheirDesignedSizeAndShowTheirCaptionAndTextsWhole() {
        QFETCH(int, kind);
        QFETCH(QString, caption);
        QFETCH(QSize, designed);
        MainFormFixture f;
        TMainForm& form = f.Create();
        std::unique_ptr<QDialog> made = MakeDialog(kind, form);
        // made owns any dialog MakeDialog built; the fallback dialog is not deleted by this test.
        QDialog* dialog = made ? made.get() : OutputAdjustForm;
        QVERIFY(dialog);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->windowTitle(), caption);
        const QSize size = dialog->size();
        // The dialog may grow beyond its designed size but must not be smaller in either
        // direction.
        QVERIFY2(size.width() >= designed.width() && size.height() >= designed.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        // The width must also fit the caption, as measured by CaptionWidth.
        QVERIFY2(
            size.width() >= CaptionWidth(caption),
            qPrintable(QStringLiteral("%1 < %2").arg(size.width()).arg(CaptionWidth(caption))));
        // Comparing the joined list with an empty string makes a failure print every cut control.
        QCOMPARE(CutControls(*dialog).join(QStringLiteral(" | ")), QString());
        dialog->close();
    }
};

int main(int argc, char* argv[]) {
    // The offscreen platform with one 1280 by 800 screen, as a small laptop has.
    QTemporaryDir dir;
    // The temporary directory lives until main returns, so the configuration file exists for the
    // whole run.
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens": [{"name": "S", "x": 0, "y": 0, "width": 1280, "height": 800,
                       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0) {
        // Without the file the screen would not be the expected one, so the run stops.
        qFatal("cannot write the screen configuration");
    }
    file.close();
    // The platform variable must be set before QApplication is constructed, since that is when the
    // platform plugin is loaded.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
    QApplication app(argc, argv);
    WindowLayoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowLayoutTest.moc"
