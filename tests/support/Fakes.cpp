/*
 * Implements the test doubles and helpers: ScriptedPrompter answers each prompt from the front of
 * its queue and records what was asked; FakeSerialLink keeps what was written and can be set to
 * fail Open; MainFormFixture builds a TMainForm over its temporary settings file and log folder
 * using these fakes. Create waits for the interrupted-run scan to finish, so a test starts from
 * the window as the operator meets it.
 */
#include "support/Fakes.h"

#include <QFile>
#include <QTest>

#include "sampling/Error.h"
#include "sampling/NumberPicture.h"

namespace kv480::test {

int ScriptedPrompter::Message(const QString& text, const QString& caption, int buttons, int icon) {
    const Asked asked{text, caption, buttons, icon};
    messages.append(asked);
    if (onMessage)
        onMessage(asked);
    if (answers.empty())
        return buttons == OkButton ? OkPressed : CancelPressed;
    const int a = answers.front();
    answers.pop_front();
    return a;
}

std::optional<QString> ScriptedPrompter::OpenFileName(const FileDialog& dialog) {
    fileDialogs.append(dialog);
    // An empty queue, or a queued nullopt, stands for the operator cancelling.
    if (fileNames.empty())
        return std::nullopt;
    auto a = fileNames.front();
    fileNames.pop_front();
    return a;
}

std::optional<QString> ScriptedPrompter::SaveFileName(const FileDialog& dialog) {
    // Save dialogs share the open dialogs' queue and record, so a script lists their answers in
    // call order.
    return OpenFileName(dialog);
}

std::optional<QColor> ScriptedPrompter::PickColor(const QString&) {
    if (colors.empty())
        return std::nullopt;
    auto a = colors.front();
    colors.pop_front();
    return a;
}

std::optional<QString> ScriptedPrompter::AskText(const QString& title, const QString& label,
                                                 const QString& initial) {
    textRequests.append({title, label, initial});
    if (texts.empty())
        return std::nullopt;
    auto a = texts.front();
    texts.pop_front();
    return a;
}

void FakeSerialLink::SetPortName(const QString& name) {
    // Renaming an open port closes it and reopens it under the new name. That raises openCount,
    // and a set failOpenWith throws from here too.
    const bool wasOpen = open;
    open = false;
    portName = name;
    if (wasOpen)
        Open();
}

void FakeSerialLink::Open() {
    if (failOpenWith) {
        const QString message =
            QStringLiteral("Não foi possível abrir a porta %1: %2.").arg(portName, *failOpenWith);
        // The message names the port and the reason; failOpenDenied only chooses which exception
        // type carries it.
        if (failOpenDenied)
            throw PortAccessDenied(message);
        throw Error(message);
    }
    open = true;
    ++openCount;
}

void FakeSerialLink::Write(const QByteArray& bytes) {
    // Bytes written while the port is closed are dropped.
    if (open)
        written.append(bytes);
}

MainFormFixture::MainFormFixture() {
    settings = std::make_unique<Settings>(SettingsPath());
}

MainFormFixture::~MainFormFixture() {
    // The window is destroyed first, while the settings, fakes and folder it was given still
    // exist.
    form.reset();
}

TMainForm& MainFormFixture::Create(quint32 capacity) {
    form = std::make_unique<TMainForm>(Services(serial, capacity));
    // As the operator meets it: the window up, then what the look for interrupted runs found.
    WaitForJournalScan(*form);
    return *form;
}

void WaitForJournalScan(TMainForm& form) {
    // A timeout only warns, and the test goes on.
    if (!QTest::qWaitFor([&] { return form.JournalScanDone(); }, 30000))
        qWarning("the interrupted runs were not offered within 30 s");
}

MainFormServices MainFormFixture::Services(SerialLink& link, quint32 capacity) {
    MainFormServices services{prompter, clock, *settings, link, LogFolder(), capacity};
    // The list is read on each call, so ports set after Create are still seen.
    services.listPorts = [this] { return ports; };
    return services;
}

void MainFormFixture::WriteSettings(const QByteArray& ini) {
    QFile f(SettingsPath());
    // qFatal stops the whole test run, not only this test.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write settings");
    f.write(ini);
}

QString ConsoleRow(TMainForm& form, qsizetype row) {
    return form.Console().RowText(row);
}

QStringList ConsoleRows(TMainForm& form) {
    QStringList rows;
    for (qsizetype i = 0; i < form.Console().RowCount(); ++i)
        rows << form.Console().RowText(i);
    return rows;
}

QString Decimal(QString text) {
    // Under pt_BR, for example, "12.5" becomes "12,5".
    return text.replace(QLatin1Char('.'), SystemDecimalSeparator());
}

QStringList Decimal(QStringList texts) {
    for (QString& text : texts)
        text = Decimal(text);
    return texts;
}

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    // A readable marker instead of empty bytes, so a missing file is not mistaken for an empty one
    // in a failed comparison.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteFileBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

}  // namespace kv480::test
