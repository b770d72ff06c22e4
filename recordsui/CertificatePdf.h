#pragma once

#include <QByteArray>
#include <QString>

#include "records/Records.h"

namespace kv480 {

/// The calibration certificate as PDF, A4, rendered in memory from what was frozen when it
/// was issued, so a reprint says what the original said. Numbers always take the decimal
/// comma of the certificate's language, whatever the system that reprints it. Every page
/// carries the number and "Página x de y".
QByteArray CertificatePdf(const records::CertificateRecord& certificate);

/// The certificate's body as HTML (what the PDF lays out), for tests and previews.
QString CertificateHtml(const records::CertificateRecord& certificate);

}  // namespace kv480
