/*
 * Builds the About dialog. AboutLines assembles six Portuguese lines, one of which carries the
 * build date. The TAboutForm constructor places those lines as mouse-selectable labels inside one
 * framed panel and keeps each label in Lines. The global AboutForm pointer is defined here and
 * starts null.
 */
#include "app/AboutForm.h"

#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "ui/DialogParts.h"

namespace kv480 {

// Starts null, and nothing in this file assigns it.
TAboutForm* AboutForm = nullptr;

namespace {

const QString WebAddress = QStringLiteral("www.norvale.example");
const QString SupportAddress = QStringLiteral("suporte@norvale.example");

/// The day this program was built, as the operator writes dates.
QString BuildDate() {
    // __DATE__ pads a one-digit day with an extra space, and simplified() collapses it so the text
    // matches "MMM d yyyy". The C locale is used so the English month abbreviation parses whatever
    // the system language is.
    const QDate d = QLocale::c().toDate(QString::fromLatin1(__DATE__).simplified(),
                                        QStringLiteral("MMM d yyyy"));
    // If the compiler's text cannot be parsed, it is shown as it stands rather than leaving the
    // line without a date.
    return d.isValid() ? d.toString(QStringLiteral("dd/MM/yyyy")) : QString::fromLatin1(__DATE__);
}

}  // namespace

// The order matters, because the constructor gives entry i the object name
// AboutFormLine(i+1)Label.
QStringList AboutLines() {
    return {
        QStringLiteral("Norvale KV-480 Terminal v1.0"),
        QStringLiteral("Terminal do transmissor de temperatura KV-480."),
        QStringLiteral("Versão 1.0.0, compilação de ") + BuildDate() + QLatin1Char('.'),
        QStringLiteral("Software proprietário, licenciado aos clientes Norvale."),
        QStringLiteral("acesse ") + WebAddress + QLatin1Char('.'),
        QStringLiteral("Para suporte técnico entre em contato através do e-mail ") + SupportAddress,
    };
}

// A tool window whose frame shows only a title and a close button.
TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("Sobre"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    AboutFormPanel = new QFrame(this);
    AboutFormPanel->setObjectName(QStringLiteral("AboutFormPanel"));
    AboutFormPanel->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(AboutFormPanel);
    auto* v = new QVBoxLayout(AboutFormPanel);
    v->setContentsMargins(8, 6, 8, 6);
    v->setSpacing(1);
    const QStringList lines = AboutLines();
    // Relies on AboutLines returning at least six entries, one for each of the six slots in Lines.
    for (int i = 0; i < 6; ++i) {
        auto* label = new QLabel(lines[i], AboutFormPanel);
        label->setObjectName(QStringLiteral("AboutFormLine%1Label").arg(i + 1));
        label->setForegroundRole(QPalette::WindowText);
        // Selectable so the operator can copy the web and support addresses from the window.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(label);
        Lines[std::size_t(i)] = label;
    }
    KeepAtLeast(this, outer, QSize(392, 86));
}

}  // namespace kv480
