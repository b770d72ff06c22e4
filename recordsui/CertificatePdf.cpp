#include "recordsui/CertificatePdf.h"

#include <QBuffer>
#include <QJsonArray>
#include <QPdfWriter>
#include <QTextDocument>

#include "device/CalibrationReportPdf.h"
#include "records/RecordsStore.h"
#include "sampling/Clock.h"
#include "sampling/NumberPicture.h"

namespace kv480 {

namespace {

using namespace kv480::records;

const QChar Comma = QLatin1Char(',');

QString E(const QString& text) {
    return text.toHtmlEscaped();
}

QString Num(const QJsonValue& v, int decimals) {
    return Picture(v.toDouble(), 1, decimals, Comma);
}

QString Day(const QJsonValue& iso) {
    const QDate day = QDate::fromString(iso.toString(), Qt::ISODate);
    return day.isValid() ? day.toString(QStringLiteral("dd/MM/yyyy")) : QStringLiteral("—");
}

QString Row(const QStringList& cells, bool header = false) {
    const QString tag = header ? QStringLiteral("th") : QStringLiteral("td");
    QString html = QStringLiteral("<tr>");
    for (const QString& c : cells)
        html += QStringLiteral("<%1>%2</%1>").arg(tag, E(c));
    return html + QStringLiteral("</tr>");
}

QString Table(const QStringList& header, const QList<QStringList>& rows) {
    QString html = QStringLiteral(
        "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
        "style=\"border-collapse:collapse; border-color:#8a8f96; font-size:7.5pt\">");
    html += Row(header, true);
    for (const QStringList& r : rows)
        html += Row(r);
    return html + QStringLiteral("</table>");
}

QString Fields(const QList<std::pair<QString, QString>>& fields) {
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\">");
    for (const auto& [label, value] : fields) {
        html += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(E(label), E(value));
    }
    return html + QStringLiteral("</table>");
}

QString Points(const QString& title, const QJsonArray& points, const QString& unit) {
    QString html = QStringLiteral("<h3>%1</h3>").arg(E(title));
    if (points.isEmpty())
        return html + QStringLiteral("<p>Não realizada.</p>");
    QList<QStringList> rows;
    for (const QJsonValue& v : points) {
        const QJsonObject p = v.toObject();
        rows.append({ShortNumber(p.value(QStringLiteral("percent")).toDouble(), 2, Comma),
                     Num(p.value(QStringLiteral("reference")), 2),
                     Num(p.value(QStringLiteral("reading")), 2),
                     Num(p.value(QStringLiteral("input_error_pct")), 3),
                     Num(p.value(QStringLiteral("measured")), 3),
                     Num(p.value(QStringLiteral("expected")), 3),
                     Num(p.value(QStringLiteral("output_error_pct")), 3),
                     Num(p.value(QStringLiteral("uncertainty")), 3),
                     p.value(QStringLiteral("accepted")).toBool() ? QStringLiteral("Aprovado")
                                                                  : QStringLiteral("Reprovado")});
    }
    return html + Table({QStringLiteral("Ponto (% da faixa)"), QStringLiteral("Referência (°C)"),
                         QStringLiteral("Leitura (°C)"), QStringLiteral("Erro (% do span)"),
                         QStringLiteral("Saída medida (%1)").arg(unit),
                         QStringLiteral("Saída esperada (%1)").arg(unit),
                         QStringLiteral("Erro da saída (% do span)"),
                         QStringLiteral("U (% do span, k = 2)"), QStringLiteral("Decisão")},
                        rows);
}

QString Title(const CertificateRecord& c) {
    return QStringLiteral("Certificado de calibração nº %1").arg(c.number);
}

}  // namespace

QString CertificateHtml(const CertificateRecord& c) {
    const QJsonObject& o = c.content;
    const QJsonObject lab = o.value(QStringLiteral("lab")).toObject();
    const QJsonObject item = o.value(QStringLiteral("instrument")).toObject();
    const QJsonObject config = o.value(QStringLiteral("configuration")).toObject();
    const QJsonObject procedure = o.value(QStringLiteral("procedure")).toObject();
    const QString unit = o.value(QStringLiteral("output_unit")).toString();
    const QDateTime issued = InstantFromStored(o.value(QStringLiteral("issued_at")).toString());

    QString html = QStringLiteral("<h2>%1</h2>").arg(E(Title(c)));
    if (c.status == CertificateStatus::Cancelled) {
        html += QStringLiteral("<p style=\"color:#b01c1c\"><b>%1</b></p>")
                    .arg(E(QStringLiteral("CANCELADO: substituído pelo certificado nº %1.")
                               .arg(c.replacedBy.value_or(0))));
    }
    html += QStringLiteral("<p><b>%1</b><br/>%2</p>")
                .arg(E(lab.value(QStringLiteral("name")).toString()),
                     E(lab.value(QStringLiteral("address")).toString()));
    if (o.contains(QStringLiteral("replaces"))) {
        html +=
            QStringLiteral("<p>%1</p>")
                .arg(E(QStringLiteral("Este certificado substitui o nº %1, cancelado. Motivo: %2")
                           .arg(o.value(QStringLiteral("replaces")).toInteger())
                           .arg(o.value(QStringLiteral("reason")).toString())));
    }
    QString ambient = QStringLiteral("—");
    if (o.value(QStringLiteral("ambient_c")).isDouble())
        ambient = ShortNumber(o.value(QStringLiteral("ambient_c")).toDouble(), 1, Comma) +
                  QStringLiteral(" °C");
    if (o.value(QStringLiteral("humidity_pct")).isDouble())
        ambient += QStringLiteral(", umidade relativa ") +
                   ShortNumber(o.value(QStringLiteral("humidity_pct")).toDouble(), 0, Comma) +
                   QStringLiteral(" %");
    QStringList points;
    for (const QJsonValue& v : procedure.value(QStringLiteral("test_points")).toArray())
        points << ShortNumber(v.toDouble(), 2, Comma);
    html += Fields({
        {QStringLiteral("Data de emissão"), DateText(issued)},
        {QStringLiteral("Data da calibração"), Day(o.value(QStringLiteral("calibrated_on")))},
        {QStringLiteral("Cliente"), o.value(QStringLiteral("customer")).toString()},
        {QStringLiteral("Etiqueta"), item.value(QStringLiteral("tag")).toString()},
        {QStringLiteral("Número de série"), item.value(QStringLiteral("serial")).toString()},
        {QStringLiteral("Modelo"), item.value(QStringLiteral("model")).toString()},
        {QStringLiteral("Descrição"), item.value(QStringLiteral("description")).toString()},
        {QStringLiteral("Local"), item.value(QStringLiteral("location")).toString()},
        {QStringLiteral("Configuração lida"),
         QStringLiteral("%1; faixa %2 a %3 °C; saída %4")
             .arg(o.value(QStringLiteral("sensor")).toString())
             .arg(config.value(QStringLiteral("range_zero")).toInt())
             .arg(config.value(QStringLiteral("range_span")).toInt())
             .arg(o.value(QStringLiteral("output")).toString())},
        {QStringLiteral("Método"),
         QStringLiteral("Procedimento %1, versão %2: pontos %3 % da faixa; tolerância ±%4 % do "
                        "span na entrada e ±%5 % na saída; estabilidade em %6 s")
             .arg(procedure.value(QStringLiteral("name")).toString())
             .arg(procedure.value(QStringLiteral("version")).toInt())
             .arg(points.join(QStringLiteral("; ")))
             .arg(ShortNumber(procedure.value(QStringLiteral("input_tolerance")).toDouble(), 3,
                              Comma))
             .arg(ShortNumber(procedure.value(QStringLiteral("output_tolerance")).toDouble(), 3,
                              Comma))
             .arg(procedure.value(QStringLiteral("stability_seconds")).toInt())},
        {QStringLiteral("Condições ambientais"), ambient},
    });
    html += Points(QStringLiteral("Resultados como encontrado"),
                   o.value(QStringLiteral("as_found")).toArray(), unit);
    html += Points(QStringLiteral("Resultados como deixado"),
                   o.value(QStringLiteral("as_left")).toArray(), unit);
    if (o.value(QStringLiteral("found_out_of_tolerance")).toBool()) {
        html += QStringLiteral("<p><b>%1</b></p>")
                    .arg(E(QStringLiteral("O instrumento foi encontrado fora da tolerância antes "
                                          "do ajuste.")));
    }
    html += QStringLiteral("<h3>Incerteza de medição e regra de decisão</h3><p>%1</p><p>%2</p>")
                .arg(E(o.value(QStringLiteral("uncertainty_method")).toString()),
                     E(o.value(QStringLiteral("decision_rule")).toString()));
    QList<QStringList> standards;
    for (const QJsonValue& v : o.value(QStringLiteral("standards")).toArray()) {
        const QJsonObject s = v.toObject();
        standards.append(
            {s.value(QStringLiteral("kind")).toString(),
             s.value(QStringLiteral("serial")).toString(),
             s.value(QStringLiteral("description")).toString(),
             s.value(QStringLiteral("certificate")).toString(),
             s.value(QStringLiteral("issuer")).toString(),
             Day(s.value(QStringLiteral("valid_until"))),
             QStringLiteral("%1 (k = %2)")
                 .arg(ShortNumber(s.value(QStringLiteral("uncertainty")).toDouble(), 4, Comma),
                      ShortNumber(s.value(QStringLiteral("k")).toDouble(), 2, Comma))});
    }
    html += QStringLiteral("<h3>Padrões utilizados</h3>") +
            Table({QStringLiteral("Tipo"), QStringLiteral("Série"), QStringLiteral("Descrição"),
                   QStringLiteral("Certificado"), QStringLiteral("Emissor"),
                   QStringLiteral("Válido até"), QStringLiteral("U")},
                  standards) +
            QStringLiteral("<p>%1</p>").arg(E(o.value(QStringLiteral("traceability")).toString()));
    const bool pass = o.value(QStringLiteral("result")).toString() == QLatin1String("aprovado");
    html += Fields({
        {QStringLiteral("Resultado"), ResultText(pass)},
        {QStringLiteral("Próxima calibração"), Day(o.value(QStringLiteral("next_due")))},
        {QStringLiteral("Calibrado por"), o.value(QStringLiteral("technician")).toString()},
        {QStringLiteral("Aprovado por"),
         c.approvedBy.isEmpty()
             ? QStringLiteral("aprovação pendente")
             : QStringLiteral("%1 em %2").arg(c.approvedBy, DateText(c.approvedAt))},
    });
    return html;
}

QByteArray CertificatePdf(const CertificateRecord& c) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&buffer);
        QTextDocument doc;
        SetUpReportPdf(pdf, doc, Title(c));
        doc.setHtml(CertificateHtml(c));
        PrintPages(pdf, doc, Title(c));
    }
    return bytes;
}

}  // namespace kv480
