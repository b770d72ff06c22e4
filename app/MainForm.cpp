/*
 * Main window of the terminal. The constructor builds the control panel, the data area (a console
 * over the run log, the trend chart and the curve chooser), a 13-panel status bar and the menus.
 * It also takes pointers to the session's timers, shows the disconnected state, runs the SetUp
 * steps and then FormCreate. FormCreate restores stored settings, claims a uniquely named run-log
 * file and starts the journal scan. Connecting goes through session_, and the window then reads
 * state_ to decide what to show. Closing asks about unsaved samples, then ends the journal, closes
 * the serial port and stops sampling.
 */
#include "app/MainForm.h"

#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

#include "app/ConsoleView.h"
#include "app/Splash.h"
#include "files/UniqueFile.h"
#include "sampling/NumberPicture.h"
#include "ui/ExportForm.h"
#include "ui/RadioGroup.h"
#include "ui/Themes.h"
#include "ui/TrendChart.h"

namespace kv480 {

namespace {

// Every control gets an object name and a tooltip.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                        const QString& hint) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    return b;
}

// Large read-out panel: 42 px high with heavy 24 px black text, centred.
QLabel* MakeValuePanel(QWidget* parent, const char* name, const QString& text,
                       const QString& hint) {
    auto* panel = new QLabel(text, parent);
    panel->setObjectName(QLatin1String(name));
    panel->setToolTip(hint);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFixedHeight(42);
    QFont font(QStringLiteral("Arial Black"));
    font.setPixelSize(24);
    font.setWeight(QFont::Black);
    panel->setFont(font);
    panel->setStyleSheet(QStringLiteral("color: black;"));
    return panel;
}

// The default empty key sequence leaves the action without a shortcut.
QAction* MakeAction(QMenu* menu, const char* name, const QString& caption,
                    const QKeySequence& shortcut = {}) {
    auto* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    a->setShortcut(shortcut);
    return a;
}

}  // namespace

// The widgets must exist before DisconnectedPresentation disables them. FormCreate runs last
// because it writes to the console and the chart.
TMainForm::TMainForm(MainFormServices services, QWidget* parent)
    : QMainWindow(parent),
      services_(std::move(services)),
      session_(services_.serial, services_.clock, services_.capacity, SystemDecimalSeparator(),
               this),
      state_(session_.State()),
      runLog_(services_.logFolder) {
    setObjectName(QStringLiteral("MainForm"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    auto* data = new QGroupBox(QStringLiteral("Dados"), central);
    data->setObjectName(QStringLiteral("MainFormMainGroupBox"));
    auto* control = new QGroupBox(QStringLiteral("Panel de controle"), central);
    control->setObjectName(QStringLiteral("MainFormControlGroupBox"));
    control->setFixedWidth(189);
    layout->addWidget(data, 1);
    layout->addWidget(control, 0);
    setCentralWidget(central);

    BuildControlPanel(control);
    BuildDataArea(data);
    BuildStatusBar();
    BuildMenus();
    BuildTimers();
    DisconnectedPresentation();
    SetUpLink();
    SetUpReception();
    SetUpDevice();

    // 500 px of content plus the menu bar, which exists by now, so its height is known.
    resize(1022, 500 + menuBar()->sizeHint().height());
    CentreOnScreen();
    FormCreate();
}

// Centres the frame in the available area. For example, 1024×540 in a 1920×1040 area at the origin
// gives (448, 250). A larger frame gets 0 offset on that axis.
QPoint CentredFramePosition(const QSize& frame, const QRect& available) {
    // A window larger than the screen keeps its title bar on it, at the top left.
    const int x = available.left() + std::max(0, (available.width() - frame.width()) / 2);
    const int y = available.top() + std::max(0, (available.height() - frame.height()) / 2);
    return {x, y};
}

void TMainForm::CentreOnScreen() {
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    // The frame is not known before the window is first shown; its title bar is about one
    // title bar high, its borders thin.
    const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    // Estimated frame: the larger of the size and the minimum size hint, plus 1 px borders and one
    // title bar.
    const QSize frame = size().expandedTo(minimumSizeHint()) + QSize(2, title + 2);
    move(CentredFramePosition(frame, screen->availableGeometry()));
}

TMainForm::~TMainForm() {
    // The journal-scan thread must finish before the members it may use are destroyed.
    if (journalScan_.joinable())
        journalScan_.join();
}

void TMainForm::BuildControlPanel(QWidget* panel) {
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(3, 3, 3, 3);
    v->setSpacing(3);
    MainFormConnectButton = MakeButton(panel, "MainFormConnectButton", QStringLiteral("Conectar"),
                                       QStringLiteral("Conecta ao KV-480"));
    MainFormTemperatureButton =
        MakeButton(panel, "MainFormTemperatureButton", QStringLiteral("Ler Temperatura"),
                   QStringLiteral("Recebe uma amostra"));
    MainFormSamplesButton = MakeButton(panel, "MainFormSamplesButton", QStringLiteral("Amostras"),
                                       QStringLiteral("Visualiza a tabela de amostras"));
    MainFormConfigButton = MakeButton(panel, "MainFormConfigButton", QStringLiteral("Configurar"),
                                      QStringLiteral("Configura o KV-480"));
    MainFormLogSampleCheckBox = new QCheckBox(QStringLiteral("Amostras no console"), panel);
    MainFormLogSampleCheckBox->setObjectName(QStringLiteral("MainFormLogSampleCheckBox"));
    MainFormLogSampleCheckBox->setToolTip(
        QStringLiteral("Plota as amostras recebidas no console."));

    auto label = [panel](const char* name, const QString& text) {
        auto* l = new QLabel(text, panel);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    MainFormTemperaturePanel =
        MakeValuePanel(panel, "MainFormTemperaturePanel", QStringLiteral("000.0 °C"),
                       QStringLiteral("Temperatura atual"));
    MainFormOutputSignalPanel =
        MakeValuePanel(panel, "MainFormOutputSignalPanel", QStringLiteral("00.0"),
                       QStringLiteral("Sinal de saída atual"));
    MainFormOutputLevelPanel =
        MakeValuePanel(panel, "MainFormOutputLevelPanel", QStringLiteral("00.0%"),
                       QStringLiteral("Nível do sinal de saída"));

    GroupBox3 = new QGroupBox(QStringLiteral("Amostragem"), panel);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox3->setFixedHeight(106);
    auto* g = new QVBoxLayout(GroupBox3);
    g->setContentsMargins(6, 4, 6, 6);
    auto* intervalLabel = new QLabel(QStringLiteral("Intervalo (ms)"), GroupBox3);
    intervalLabel->setObjectName(QStringLiteral("MainFormSampleIntervalLabel"));
    // Defaults to 1000 ms. The validator accepts only up to five digits, so 0–99999 or an empty
    // field.
    MainFormSampleIntervalLabeledEdit = new QLineEdit(QStringLiteral("1000"), GroupBox3);
    MainFormSampleIntervalLabeledEdit->setObjectName(
        QStringLiteral("MainFormSampleIntervalLabeledEdit"));
    MainFormSampleIntervalLabeledEdit->setAlignment(Qt::AlignCenter);
    MainFormSampleIntervalLabeledEdit->setMaxLength(5);
    MainFormSampleIntervalLabeledEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,5}")), MainFormSampleIntervalLabeledEdit));
    MainFormSampleIntervalLabeledEdit->setToolTip(
        QStringLiteral("Intervalo entre amostras em milisegundos"));
    intervalLabel->setBuddy(MainFormSampleIntervalLabeledEdit);
    MainFormLogButton = MakeButton(GroupBox3, "MainFormLogButton", QStringLiteral("Iniciar"),
                                   QStringLiteral("Inicia a amostragem em tempo real"));
    g->addWidget(intervalLabel);
    g->addWidget(MainFormSampleIntervalLabeledEdit);
    g->addWidget(MainFormLogButton);

    v->addWidget(MainFormConnectButton);
    v->addWidget(MainFormTemperatureButton);
    v->addWidget(MainFormSamplesButton);
    v->addWidget(MainFormConfigButton);
    v->addWidget(MainFormLogSampleCheckBox);
    v->addWidget(label("Label1", QStringLiteral("Temperatura Atual")));
    v->addWidget(MainFormTemperaturePanel);
    v->addWidget(label("Label2", QStringLiteral("Sinal de Saída")));
    v->addWidget(MainFormOutputSignalPanel);
    v->addWidget(label("Label3", QStringLiteral("Nível da Saída")));
    v->addWidget(MainFormOutputLevelPanel);
    // The stretch pushes the sampling group to the bottom of the panel.
    v->addStretch(1);
    v->addWidget(GroupBox3);

    connect(MainFormConnectButton, &QPushButton::clicked, this,
            &TMainForm::MainFormConnectButtonClick);
    connect(MainFormTemperatureButton, &QPushButton::clicked, this,
            &TMainForm::MainFormTemperatureButtonClick);
    connect(MainFormSamplesButton, &QPushButton::clicked, this,
            &TMainForm::MainFormSamplesButtonClick);
    connect(MainFormConfigButton, &QPushButton::clicked, this,
            &TMainForm::MainFormConfigButtonClick);
    connect(MainFormLogButton, &QPushButton::clicked, this, &TMainForm::MainFormLogButtonClick);
}

void TMainForm::BuildDataArea(QWidget* area) {
    auto* v = new QVBoxLayout(area);
    v->setContentsMargins(3, 3, 3, 3);
    v->setSpacing(3);
    MainFormConsole = new ConsoleView(runLog_, area);
    MainFormConsole->setObjectName(QStringLiteral("MainFormConsole"));
    MainFormConsole->setToolTip(QStringLiteral("Log de eventos"));
    // The console keeps a fixed 175 px, and the chart takes the rest of the height.
    MainFormConsole->setFixedHeight(175);
    MainFormChart = new TrendChart(area);
    MainFormDataRadioGroup =
        new RadioGroup(QStringLiteral("Curvas"),
                       {QStringLiteral("Temperatura Atual"), QStringLiteral("Sinal de Saída"),
                        QStringLiteral("Nível da Saída")},
                       3, area);
    MainFormDataRadioGroup->setObjectName(QStringLiteral("MainFormDataRadioGroup"));
    MainFormDataRadioGroup->setToolTip(
        QStringLiteral("Seleciona qual sinal será plotado no gráfico."));
    MainFormDataRadioGroup->setFixedHeight(42);
    // The first curve, current temperature, is selected at start.
    MainFormDataRadioGroup->SetItemIndex(0);
    v->addWidget(MainFormConsole);
    v->addWidget(MainFormChart, 1);
    v->addWidget(MainFormDataRadioGroup);
    connect(MainFormDataRadioGroup, &RadioGroup::Click, this,
            &TMainForm::MainFormDataRadioGroupClick);
}

void TMainForm::BuildStatusBar() {
    MainFormStatusBar = new QStatusBar(this);
    MainFormStatusBar->setObjectName(QStringLiteral("MainFormStatusBar"));
    MainFormStatusBar->setToolTip(QStringLiteral("Barra de status"));
    MainFormStatusBar->setSizeGripEnabled(false);
    struct PanelSpec {
        const char* text;
        int width;
    };
    // Label/value pairs. Index 11 is the Online/Offline text that the presentation methods set.
    // Index 12 is left-aligned and alone has stretch 1, so it fills the rest of the bar.
    static const PanelSpec panels[13] = {
        {"Sensor:", 60}, {"TCJ", 45},        {"Amostras:", 65}, {"0000000", 90},
        {"Mínima:", 55}, {"0000.00 °C", 70}, {"Média:", 50},    {"0000.00 °C", 75},
        {"Máxima:", 55}, {"0000.00 °C", 75}, {"Status:", 50},   {"Offline", 50},
        {"", 50},
    };
    for (int i = 0; i < 13; ++i) {
        auto* l = new QLabel(QString::fromUtf8(panels[i].text), MainFormStatusBar);
        l->setObjectName(QStringLiteral("MainFormStatusBarPanel%1").arg(i));
        l->setMinimumWidth(panels[i].width);
        l->setAlignment(i == 12 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
        l->setFrameShape(QFrame::StyledPanel);
        MainFormStatusBar->addWidget(l, i == 12 ? 1 : 0);
        statusPanels_[std::size_t(i)] = l;
    }
    setStatusBar(MainFormStatusBar);
}

void TMainForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainFormMainMenu"));

    FileMenu = bar->addMenu(QStringLiteral("Arquivo"));
    FileMenu->setObjectName(QStringLiteral("FileMenu"));
    NewLogMenu = MakeAction(FileMenu, "NewLogMenu", QStringLiteral("Novo log"),
                            QKeySequence(Qt::CTRL | Qt::Key_N));
    LoadLogMenu = MakeAction(FileMenu, "LoadLogMenu", QStringLiteral("Carregar log"),
                             QKeySequence(Qt::CTRL | Qt::Key_O));
    SaveLogMenu = MakeAction(FileMenu, "SaveLogMenu", QStringLiteral("Salvar log"),
                             QKeySequence(Qt::CTRL | Qt::Key_S));
    ExportLogMenu = MakeAction(FileMenu, "ExportLogMenu", QStringLiteral("Exportar..."),
                               QKeySequence(Qt::CTRL | Qt::Key_E));
    FileMenu->addSeparator();
    QuitMenu = MakeAction(FileMenu, "QuitMenu", QStringLiteral("Sair"),
                          QKeySequence(Qt::CTRL | Qt::Key_Q));

    Editar1 = bar->addMenu(QStringLiteral("Editar"));
    Editar1->setObjectName(QStringLiteral("Editar1"));
    ChartConfigMenu = MakeAction(Editar1, "ChartConfigMenu", QStringLiteral("Gráfico"));
    Aparncia1 = MakeAction(Editar1, "Aparncia1", QStringLiteral("Aparência"));

    LoggerMenu = bar->addMenu(QStringLiteral("KV-480"));
    LoggerMenu->setObjectName(QStringLiteral("LoggerMenu"));
    ConnectMenu = MakeAction(LoggerMenu, "ConnectMenu", QStringLiteral("Conectar"));
    TemperatureMenu = MakeAction(LoggerMenu, "TemperatureMenu", QStringLiteral("Ler Temperatura"),
                                 QKeySequence(Qt::Key_F5));
    AmostrasMenu = MakeAction(LoggerMenu, "AmostrasMenu", QStringLiteral("Amostras"));
    ConfigMenu = MakeAction(LoggerMenu, "ConfigMenu", QStringLiteral("Configurar"));
    LoggerMenu->addSeparator();
    Selecionarportaserial1 =
        MakeAction(LoggerMenu, "Selecionarportaserial1", QStringLiteral("Selecionar Porta"));
    LoggerMenu->addSeparator();
    AjustarSada1 = MakeAction(LoggerMenu, "AjustarSada1", QStringLiteral("Ajustar Saída"));
    CalibrationAssistantMenu = MakeAction(LoggerMenu, "CalibrationAssistantMenu",
                                          QStringLiteral("Assistente de calibração..."));

    HelpMenu = bar->addMenu(QStringLiteral("Help"));
    HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    // A menu hides a separator at its top unless told not to; this one shows it, with room
    // above it so that it does not melt into the menu's frame.
    HelpMenu->setSeparatorsCollapsible(false);
    HelpMenu->setStyleSheet(QStringLiteral(
        "QMenu::separator { height: 1px; margin: 4px 6px; background: palette(mid); }"));
    HelpMenu->addSeparator();
    AboutMenu = MakeAction(HelpMenu, "AboutMenu", QStringLiteral("Sobre"));

    connect(NewLogMenu, &QAction::triggered, this, &TMainForm::NewLogMenuClick);
    connect(LoadLogMenu, &QAction::triggered, this, &TMainForm::LoadLogMenuClick);
    // The save and export actions go to slots named Salvarlog1Click and Exportarlog1Click.
    connect(SaveLogMenu, &QAction::triggered, this, &TMainForm::Salvarlog1Click);
    connect(ExportLogMenu, &QAction::triggered, this, &TMainForm::Exportarlog1Click);
    connect(QuitMenu, &QAction::triggered, this, &TMainForm::QuitMenuClick);
    connect(ChartConfigMenu, &QAction::triggered, this, &TMainForm::ChartConfigMenuClick);
    connect(Aparncia1, &QAction::triggered, this, &TMainForm::Aparncia1Click);
    connect(ConnectMenu, &QAction::triggered, this, &TMainForm::ConnectMenuClick);
    connect(TemperatureMenu, &QAction::triggered, this, &TMainForm::TemperatureMenuClick);
    connect(AmostrasMenu, &QAction::triggered, this, &TMainForm::AmostrasMenuClick);
    connect(ConfigMenu, &QAction::triggered, this, &TMainForm::ConfigMenuClick);
    connect(Selecionarportaserial1, &QAction::triggered, this,
            &TMainForm::Selecionarportaserial1Click);
    connect(AjustarSada1, &QAction::triggered, this, &TMainForm::AjustarSada1Click);
    connect(CalibrationAssistantMenu, &QAction::triggered, this,
            &TMainForm::CalibrationAssistantMenuClick);
    connect(AboutMenu, &QAction::triggered, this, &TMainForm::AboutMenuClick);
}

void TMainForm::BuildTimers() {
    // The session runs them; the window tells only the connect time-out, in a box.
    MainFormTimeoutTimer = &session_.ConnectTimeoutTimer();
    MainFormGetConfigTimer = &session_.ConfigTimer();
    MainFormDisconnectTimer = &session_.LinkWatchTimer();
    MainFormSampleTimer = &session_.SampleTimer();
    MainFormSampleWatchdogTimer = &session_.SampleWatchdogTimer();
    MainFormAnswerTimer = &session_.AnswerTimer();
    connect(MainFormTimeoutTimer, &QTimer::timeout, this, &TMainForm::MainFormTimeoutTimerTimer);
}

Prompter::FileDialog TMainForm::MainFormDataOpenDialog() {
    return {QStringLiteral("Abrir log de amostras"),
            QStringLiteral("Log (*.kvs)"),
            0,
            QStringLiteral("kvs"),
            QStringLiteral("0"),
            false,
            {}};
}

Prompter::FileDialog TMainForm::MainFormDataSaveDialog() {
    return {QStringLiteral("Salvar log de amostras"),
            QStringLiteral("log (*.kvs)"),
            0,
            QStringLiteral("kvs"),
            QStringLiteral("kv480_samples"),
            true,
            {}};
}

Prompter::FileDialog TMainForm::MainFormExportSaveDialog() {
    // The export and image dialogs come from TExportForm, so both windows use the same settings.
    return TExportForm::ExportSaveDialog();
}

Prompter::FileDialog TMainForm::MainFormImageSaveDialog() {
    return TExportForm::ImageSaveDialog();
}

void TMainForm::FormCreate() {
    // The splash comes first, before anything is written to the console.
    if (services_.showSplash)
        TSplash::ShowModal(*this, *this);
    // Extremes start inverted so the first reading replaces both. For example, 25.0 is below 500
    // and above -10.
    state_.MinTemperature = 500.0;
    state_.MaxTemperature = -10.0;
    setWindowTitle(AppTitle);
    WriteLog(AppTitle + QStringLiteral(" - Console de operações."), clBlack);
    // Stored settings: a value that cannot be read ends this block quietly; the steps
    // already done stay done.
    bool curveChecked = false;
    try {
        Settings& s = services_.settings;
        if (auto lw = s.ReadInteger(QStringLiteral("LW"))) {
            // Stored widths are clamped to 1–10. For example, 15 becomes 10 and 0 becomes 1.
            MainFormChart->SetLineWidth(std::clamp(*lw, 1, 10));
        }
        if (auto lc = s.ReadInteger(QStringLiteral("LC"))) {
            MainFormChart->SetLineColor(ColorFromValue(*lc));
        }
        if (auto bc = s.ReadInteger(QStringLiteral("BC"))) {
            MainFormChart->SetBackgroundColor(ColorFromValue(*bc));
        }
        // Set before the check runs, so a failure inside KeepCurveVisible does not make the catch
        // call it a second time.
        curveChecked = true;
        KeepCurveVisible();
        if (auto sk = s.ReadInteger(QStringLiteral("SK"))) {
            // A theme index outside the table is ignored silently. A known theme that fails to
            // apply is reported by its style name.
            if (*sk >= 0 && *sk < int(ThemeTable.size()) && !ApplyTheme(*sk)) {
                Prompts().Message(
                    ThemeFailureMessage(QString::fromUtf8(ThemeTable[std::size_t(*sk)].style)),
                    AppTitle, Prompter::OkButton, Prompter::ErrorIcon);
            }
        }
        RestoreSerialPort();
        // The folder first: a run's name is taken by creating its file, so that a second
        // terminal started in the same second gets a name of its own. A folder made now is
        // made durable, or a power cut could take it with the journal synced into it.
        try {
            // A folder that cannot be made is ignored here, and claiming the file below still
            // runs.
            MakeFolderDurably(services_.logFolder);
        } catch (const Error&) {
        }
        const QDateTime named = services_.clock.Now();
        // Names the file log_ plus the time stamp. A suffix is added when that name is already
        // taken.
        const ClaimedFile claimed = ClaimUniqueFile(
            services_.logFolder, QStringLiteral("log_") + FileNameStamp(named), RunLogExtension);
        // Only the name is kept. A negative descriptor means there is nothing to close.
        if (claimed.fd >= 0)
            ::close(claimed.fd);
        state_.RunLogName = claimed.name;
        runLog_.SetName(state_.RunLogName);
        runNamed_ = named;
        runSuffix_ = claimed.suffix;
        // The console message shows the name with ".txt" appended.
        WriteLog(
            QStringLiteral("Arquivo de log ") + state_.RunLogName + QStringLiteral(".txt criado."),
            clBlack);
    } catch (...) {
        // A colour read before the bad value must still leave the curve visible.
        if (!curveChecked)
            KeepCurveVisible();
    }
    // Outside the try, so the journal scan starts even when reading the settings failed.
    StartJournalScan();
}

void TMainForm::KeepCurveVisible() {
    // Colours stored before "Gráfico" refused a hidden curve: the stored values stay, the
    // curve is drawn in the colour of the scale instead.
    TrendChart& chart = *MainFormChart;
    if (CurveVisibleOn(chart.LineColor(), chart.BackgroundColor()))
        return;
    // The replacement is white on a dark background and black on a light one.
    const bool dark = IsDarkColor(chart.BackgroundColor());
    chart.SetLineColor(dark ? QColor(Qt::white) : QColor(Qt::black));
    WriteLog(QStringLiteral("A cor da curva guardada não se destaca do fundo do gráfico: a curva "
                            "é desenhada em %1.")
                 .arg(dark ? QStringLiteral("branco") : QStringLiteral("preto")),
             clBlack);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // showEvent runs on every show, and shown_ limits FormShow to the first one.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TMainForm::FormShow() {
    ErrorGuard([&] { MainFormConnectButton->setFocus(Qt::OtherFocusReason); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool close = true;
    ErrorGuard([&] {
        // Without unsaved samples, the question is skipped and closing goes straight on.
        if (state_.SamplesUnsaved) {
            const int answer =
                Prompts().Message(QStringLiteral("Existem amostras não salvas. Deseja salva-las?"),
                                  AppTitle, Prompter::YesNoCancelButtons, Prompter::QuestionIcon);
            // Only an explicit Yes or No lets the samples go; anything else keeps the window.
            if (answer != Prompter::YesPressed && answer != Prompter::NoPressed) {
                close = false;
                return;
            }
            if (answer == Prompter::YesPressed) {
                SaveData();
                // A save that was cancelled or failed would take the samples along: the
                // window stays, with everything running as before the question.
                if (state_.SamplesUnsaved) {
                    close = false;
                    return;
                }
            }
        }
        // Past the question the samples are saved or were let go: the journal is clean.
        EndJournal(true);
        // The port is closed only if it is open.
        if (services_.serial.IsOpen())
            services_.serial.Close();
        MainFormSampleTimer->stop();
    });
    if (close) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TMainForm::QuitMenuClick() {
    close();
}

void TMainForm::WriteLog(const QString& text, TColor colour) {
    runLog_.WriteLog(text, colour, services_.clock.Now());
}

int TMainForm::DisplayMessage(const QString& text, int buttons, int icon) {
    // Stays Failed unless the prompt returns an answer.
    int result = Prompter::Failed;
    ErrorGuard([&] { result = Prompts().Message(text, AppTitle, buttons, icon); });
    return result;
}

void TMainForm::ReportError(const QString& message) {
    const QString text = QStringLiteral("Erro: ") + message;
    // A failing prompt is swallowed so the error still reaches the console in red.
    try {
        Prompts().Message(text, AppTitle, Prompter::OkButton, Prompter::NoIcon);
    } catch (...) {
    }
    WriteLog(text, clRed);
}

QString TMainForm::StatusPanel(int index) const {
    // at() throws for any index outside 0–12.
    return statusPanels_.at(std::size_t(index))->text();
}

void TMainForm::SetStatusPanel(int index, const QString& text) {
    statusPanels_.at(std::size_t(index))->setText(text);
}

void TMainForm::ConnectedPresentation() {
    ConnectMenu->setText(QStringLiteral("Desconectar"));
    MainFormConnectButton->setText(QStringLiteral("Desconectar"));
    SetStatusPanel(11, QStringLiteral("Online"));
    // These controls only make sense with a device connected. DisconnectedPresentation disables
    // the same list.
    for (QAction* a : {TemperatureMenu, ConfigMenu, AjustarSada1, CalibrationAssistantMenu})
        a->setEnabled(true);
    for (QWidget* w :
         {static_cast<QWidget*>(MainFormTemperatureButton),
          static_cast<QWidget*>(MainFormConfigButton), static_cast<QWidget*>(GroupBox3),
          static_cast<QWidget*>(MainFormLogButton)}) {
        w->setEnabled(true);
    }
}

void TMainForm::DisconnectedPresentation() {
    ConnectMenu->setText(QStringLiteral("Conectar"));
    MainFormConnectButton->setText(QStringLiteral("Conectar"));
    SetStatusPanel(11, QStringLiteral("Offline"));
    for (QAction* a : {TemperatureMenu, ConfigMenu, AjustarSada1, CalibrationAssistantMenu})
        a->setEnabled(false);
    for (QWidget* w :
         {static_cast<QWidget*>(MainFormTemperatureButton),
          static_cast<QWidget*>(MainFormConfigButton), static_cast<QWidget*>(GroupBox3),
          static_cast<QWidget*>(MainFormLogButton)}) {
        w->setEnabled(false);
    }
}

void TMainForm::Connect() {
    // Asks the session for the opposite state, then presents from state_.Connected rather than
    // from the value requested.
    session_.SetConnected(!state_.Connected);
    ShowConnection();
}

void TMainForm::ShowConnection() {
    if (!state_.Connected) {
        DisconnectedPresentation();
    } else {
        ConnectedPresentation();
        // The success box appears on every call made while connected, including a repeated call.
        Prompts().Message(QStringLiteral("KV-480 conectado com sucesso."), AppTitle,
                          Prompter::OkButton, Prompter::InformationIcon);
    }
}

void TMainForm::ApplySerialPortIndex(qint32 index) {
    // Indexes 0–7 map to COM1–COM8. Any other value leaves the port name unchanged.
    if (index >= 0 && index <= 7) {
        services_.serial.SetPortName(QStringLiteral("COM%1").arg(index + 1));
    }
}

}  // namespace kv480
