#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHash>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "ui/DialogParts.h"
#include "ui/Prompter.h"

namespace kv480 {

namespace {

QWidget* Parent() {
    return QApplication::activeWindow();
}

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
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const QMargins m = box.contentsMargins() + grid->contentsMargins();
    grid->addItem(new QSpacerItem(CaptionWidth(box.windowTitle()) - m.left() - m.right(), 0,
                                  QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

/// A message box with the words ours and the caption whole; `noFirst` makes "Não" the button
/// Return presses.
int RunMessageBox(QWidget* parent, const QString& text, const QString& caption, int buttons,
                  int icon, bool noFirst = false) {
    QMessageBox box(ToIcon(icon), caption, text, QMessageBox::NoButton, parent);
    // The standard buttons keep their roles (Esc, Enter, order); the words are ours, so they
    // read Portuguese whatever translation the system has.
    const auto add = [&box](QMessageBox::StandardButton which, const QString& word) {
        box.addButton(which)->setText(word);
    };
    switch (buttons) {
        case Prompter::YesNoButtons:
            add(QMessageBox::Yes, QStringLiteral("&Sim"));
            add(QMessageBox::No, QStringLiteral("&Não"));
            break;
        case Prompter::YesNoCancelButtons:
            add(QMessageBox::Yes, QStringLiteral("&Sim"));
            add(QMessageBox::No, QStringLiteral("&Não"));
            add(QMessageBox::Cancel, QStringLiteral("Cancelar"));
            break;
        default:
            add(QMessageBox::Ok, QStringLiteral("OK"));
            break;
    }
    if (noFirst)
        box.setDefaultButton(QMessageBox::No);
    FitCaption(box);
    box.exec();
    auto* pressed = box.clickedButton();
    switch (box.standardButton(pressed)) {
        case QMessageBox::Ok:
            return Prompter::OkPressed;
        case QMessageBox::Yes:
            return Prompter::YesPressed;
        case QMessageBox::No:
            return Prompter::NoPressed;
        case QMessageBox::Cancel:
            return Prompter::CancelPressed;
        default:
            return buttons == Prompter::OkButton ? Prompter::OkPressed : Prompter::CancelPressed;
    }
}

/// The kind of a file as the "Tipo" column shows it. Qt names files in the system's language
/// ("Windows BMP image", "unknown" for a sample log); the terminal speaks Portuguese.
QString FileKind(const QFileInfo& info) {
    static const QHash<QString, QString> kinds{
        {QStringLiteral("kvs"), QStringLiteral("Log de amostras do KV-480")},
        {QStringLiteral("kvj"), QStringLiteral("Diário de amostras do KV-480")},
        {QStringLiteral("csv"), QStringLiteral("Documento CSV")},
        {QStringLiteral("xlsx"), QStringLiteral("Planilha do Excel")},
        {QStringLiteral("bmp"), QStringLiteral("Imagem BMP do Windows")},
        {QStringLiteral("png"), QStringLiteral("Imagem PNG")},
        {QStringLiteral("pdf"), QStringLiteral("Documento PDF")},
        {QStringLiteral("txt"), QStringLiteral("Documento de texto")},
    };
    const QString suffix = info.suffix().toLower();
    if (const auto found = kinds.constFind(suffix); found != kinds.cend())
        return *found;
    return suffix.isEmpty() ? QStringLiteral("Arquivo")
                            : QStringLiteral("Arquivo ") + suffix.toUpper();
}

/// The file list of a file dialog with the kinds of files and the dates in Portuguese
/// (dd/MM/yyyy, as the terminal writes dates), whatever the system's language.
class PortugueseFileList : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (files && role == Qt::DisplayRole && index.isValid()) {
            const QModelIndex source = mapToSource(index);
            if (index.column() == KindColumn && !files->isDir(source))
                return FileKind(files->fileInfo(source));
            if (index.column() == DateColumn) {
                const QDateTime modified = files->lastModified(source);
                return modified.isValid() ? modified.toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                                          : QString();
            }
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    static constexpr int KindColumn = 2;
    static constexpr int DateColumn = 3;
};

/// The file dialog with its list in Portuguese and its own overwrite question: Qt's box is
/// sized to its text and cuts the dialog's title short in its caption.
class FileDialog : public QFileDialog {
public:
    FileDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title) {
        setOption(QFileDialog::DontUseNativeDialog);
        setProxyModel(new PortugueseFileList(this));
    }

    void SetConfirmOverwrite(bool confirm) { confirmOverwrite_ = confirm; }

    void accept() override {
        const QStringList files = selectedFiles();
        if (acceptMode() == AcceptSave && confirmOverwrite_ && files.size() == 1) {
            const QFileInfo info(files.constFirst());
            if (info.exists() && !info.isDir()) {
                const int answer = RunMessageBox(
                    this,
                    QStringLiteral("O arquivo %1 já existe.\nDeseja substituí-lo?")
                        .arg(info.fileName()),
                    windowTitle(), Prompter::YesNoButtons, Prompter::QuestionIcon, true);
                if (answer != Prompter::YesPressed)
                    return;
            }
        }
        QFileDialog::accept();
    }

private:
    bool confirmOverwrite_ = true;
};

std::optional<QString> RunFileDialog(const Prompter::FileDialog& d, QFileDialog::AcceptMode mode) {
    FileDialog dialog(Parent(), d.title);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                       : QFileDialog::ExistingFile);
    const QStringList filters = d.filter.split(QStringLiteral(";;"));
    dialog.setNameFilters(filters);
    if (d.filterIndex >= 0 && d.filterIndex < filters.size()) {
        dialog.selectNameFilter(filters.at(d.filterIndex));
    }
    dialog.setDefaultSuffix(d.defaultSuffix);
    // The question is the dialog's own (above); Qt's would come second.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.SetConfirmOverwrite(d.confirmOverwrite);
    if (!d.folder.isEmpty())
        dialog.setDirectory(d.folder);
    if (!d.initialName.isEmpty())
        dialog.selectFile(d.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

}  // namespace

int QtPrompter::Message(const QString& text, const QString& caption, int buttons, int icon) {
    return RunMessageBox(Parent(), text, caption, buttons, icon);
}

std::optional<QString> QtPrompter::OpenFileName(const FileDialog& dialog) {
    return RunFileDialog(dialog, QFileDialog::AcceptOpen);
}

std::optional<QString> QtPrompter::SaveFileName(const FileDialog& dialog) {
    return RunFileDialog(dialog, QFileDialog::AcceptSave);
}

std::optional<QColor> QtPrompter::PickColor(const QString& title) {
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
    if (!ok)
        return std::nullopt;
    return text;
}

}  // namespace kv480
