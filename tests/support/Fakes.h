#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "app/MainForm.h"
#include "files/Settings.h"
#include "link/SerialLink.h"
#include "sampling/Clock.h"
#include "sampling/NumberPicture.h"
#include "ui/Prompter.h"

namespace kv480::test {

/// A clock the test sets and moves.
class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime now = QDateTime(QDate(2024, 3, 5), QTime(14, 25, 1)))
        : now_(std::move(now)) {}
    QDateTime Now() const override { return now_; }
    void Set(const QDateTime& now) { now_ = now; }
    void Advance(int ms) { now_ = now_.addMSecs(ms); }

private:
    QDateTime now_;
};

/// Answers prompts from a script and records what was asked.
class ScriptedPrompter final : public Prompter {
public:
    struct Asked {
        QString text;
        QString caption;
        int buttons;
        int icon;
    };
    QList<Asked> messages;
    QList<FileDialog> fileDialogs;
    std::deque<int> answers;                       ///< next message box answers
    std::deque<std::optional<QString>> fileNames;  ///< next file dialog answers
    std::deque<std::optional<QColor>> colors;
    std::deque<std::optional<QString>> texts;
    /// What each free-text question showed: title, label, initial text.
    QList<QStringList> textRequests;
    /// Runs while a message box is "open" (to act during a modal wait).
    std::function<void(const Asked&)> onMessage;

    int Message(const QString& text, const QString& caption, int buttons, int icon) override;
    std::optional<QString> OpenFileName(const FileDialog& dialog) override;
    std::optional<QString> SaveFileName(const FileDialog& dialog) override;
    std::optional<QColor> PickColor(const QString& title) override;
    std::optional<QString> AskText(const QString& title, const QString& label,
                                   const QString& initial) override;
};

/// A serial link that records what was written and delivers bytes on demand.
class FakeSerialLink final : public SerialLink {
    Q_OBJECT
public:
    QString PortName() const override { return portName; }
    void SetPortName(const QString& name) override;
    void Open() override;
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    void Write(const QByteArray& bytes) override;

    void Deliver(const QByteArray& bytes) { emit BytesReceived(bytes); }
    /// The device went away: the port closes by itself.
    void Lose() { open = false; }

    QString portName = QStringLiteral("COM1");
    bool open = false;
    std::optional<QString> failOpenWith;  ///< Open() throws this reason
    bool failOpenDenied = false;          ///< ... as a refusal for the user's permissions
    QByteArray written;
    int openCount = 0;
};

/// A main window on a temporary folder: settings file, log folder, fakes.
struct MainFormFixture {
    MainFormFixture();
    ~MainFormFixture();

    /// Creates the window (after the test has written any settings).
    TMainForm& Create(quint32 capacity = 1000);
    QString SettingsPath() const { return dir.path() + QStringLiteral("/settings.ini"); }
    QString LogFolder() const { return dir.path() + QStringLiteral("/log"); }
    /// The fixture's services around another serial link (a real port, the simulator).
    MainFormServices Services(SerialLink& link, quint32 capacity = 1000);
    /// Writes raw INI text to the settings file.
    void WriteSettings(const QByteArray& ini);

    QTemporaryDir dir;
    FixedClock clock;
    ScriptedPrompter prompter;
    std::unique_ptr<Settings> settings;
    FakeSerialLink serial;
    /// The serial ports the system lists to the window.
    QList<PortInfo> ports;
    std::unique_ptr<TMainForm> form;
};

/// Waits until the window has offered what it found of interrupted runs at start.
void WaitForJournalScan(TMainForm& form);

/// Console row i as the operator reads it.
QString ConsoleRow(TMainForm& form, qsizetype row);
/// All console rows that are not the start-up lines.
QStringList ConsoleRows(TMainForm& form);

/// `text` with every decimal point written as the system's regional setting writes it in
/// panels, labels and the console (a comma under pt_BR).
QString Decimal(QString text);
QStringList Decimal(QStringList texts);

/// The bytes of a file, "<missing>" when it cannot be read.
QByteArray FileBytes(const QString& path);
/// Writes a whole file; stops the test run when it cannot.
void WriteFileBytes(const QString& path, const QByteArray& bytes);

}  // namespace kv480::test
