/*
 * Implements Prompter with Qt dialogs: message boxes, open and save file pickers, a colour picker
 * and a text prompt, each modal over the active window. Prompter's button and icon codes are
 * mapped onto QMessageBox values, and the pressed button is mapped back to Prompter's result
 * codes. The pickers and prompt return an empty optional when the operator cancels.
 */
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/Prompter.h"
#include "ui/DialogParts.h"

namespace kv480 {

namespace {

// Null when no application window is active, and the dialogs then open without a parent.
QWidget* Parent() {
    return QApplication::activeWindow();
}

// Unknown icon codes show no icon.
QMessageBox::Icon ToIcon(int icon) {
    switch (icon) {
        case Prompter::ErrorIcon:
            return QMessageBox::Critical;
        case Prompter::QuestionIcon:
            return QMessageBox::Question;
        case Prompter::InformationIcon:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// A box sizes itself to its text; a short text would leave the caption cut in the title bar.
void FitCaption(QMessageBox& box) {
    // Adds a full-width spacer row as wide as the caption less the margins; if the layout is not a
    // grid, nothing changes.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const QMargins m = box.contentsMargins() + grid->contentsMargins();
    grid->addItem(new QSpacerItem(CaptionWidth(box.windowTitle()) - m.left() - m.right(), 0,
                                  QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

std::optional<QString> RunFileDialog(const Prompter::FileDialog& d, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(Parent(), d.title);
    dialog.setAcceptMode(mode);
    // Saving accepts a new name; opening needs an existing file.
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                       : QFileDialog::ExistingFile);
    // Entries are separated by ";;": filterIndex 1 of "A (*.a);;B (*.b)" preselects "B (*.b)", and
    // an out-of-range index keeps the default.
    const QStringList filters = d.filter.split(QStringLiteral(";;"));
    dialog.setNameFilters(filters);
    if (d.filterIndex >= 0 && d.filterIndex < filters.size()) {
        dialog.selectNameFilter(filters.at(d.filterIndex));
    }
    dialog.setDefaultSuffix(d.defaultSuffix);
    if (!d.confirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!d.folder.isEmpty())
        dialog.setDirectory(d.folder);
    if (!d.initialName.isEmpty())
        dialog.selectFile(d.initialName);
    // Only the first selected path is returned; an accepted dialog with no selection counts as
    // cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

}  // namespace

int QtPrompter::Message(const QString& text, const QString& caption, int buttons, int icon) {
    QMessageBox box(ToIcon(icon), caption, text, QMessageBox::NoButton, Parent());
    // The standard buttons keep their roles (Esc, Enter, order); the words are ours, so they
    // read Portuguese whatever translation the system has.
    const auto add = [&box](QMessageBox::StandardButton which, const QString& word) {
        box.addButton(which)->setText(word);
    };
    switch (buttons) {
        case YesNoButtons:
            add(QMessageBox::Yes, QStringLiteral("&Sim"));
            add(QMessageBox::No, QStringLiteral("&Não"));
            break;
        case YesNoCancelButtons:
            add(QMessageBox::Yes, QStringLiteral("&Sim"));
            add(QMessageBox::No, QStringLiteral("&Não"));
            add(QMessageBox::Cancel, QStringLiteral("Cancelar"));
            break;
        default:
            add(QMessageBox::Ok, QStringLiteral("OK"));
            break;
    }
    FitCaption(box);
    box.exec();
    // When no standard button was clicked, an OK-only box reports OkPressed and the others
    // CancelPressed.
    auto* pressed = box.clickedButton();
    switch (box.standardButton(pressed)) {
        case QMessageBox::Ok:
            return OkPressed;
        case QMessageBox::Yes:
            return YesPressed;
        case QMessageBox::No:
            return NoPressed;
        case QMessageBox::Cancel:
            return CancelPressed;
        default:
            return buttons == OkButton ? OkPressed : CancelPressed;
    }
}

std::optional<QString> QtPrompter::OpenFileName(const FileDialog& dialog) {
    return RunFileDialog(dialog, QFileDialog::AcceptOpen);
}

std::optional<QString> QtPrompter::SaveFileName(const FileDialog& dialog) {
    return RunFileDialog(dialog, QFileDialog::AcceptSave);
}

std::optional<QColor> QtPrompter::PickColor(const QString& title) {
    // White is the starting colour; cancelling yields an invalid colour, turned into no value.
    const QColor c = QColorDialog::getColor(Qt::white, Parent(), title);
    if (!c.isValid())
        return std::nullopt;
    return c;
}

std::optional<QString> QtPrompter::AskText(const QString& title, const QString& label,
                                           const QString& initial) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(Parent(), title, label, QLineEdit::Normal, initial, &ok);
    // ok tells cancelling apart from an accepted empty text.
    if (!ok)
        return std::nullopt;
    return text;
}

}  // namespace kv480
