#include "records/StoreAddress.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include "records/RecordsError.h"

namespace kv480::records {

QString StoreAddress::Description() const {
    if (dialect == Dialect::Sqlite)
        return QStringLiteral("o arquivo de registros %1").arg(QDir::toNativeSeparators(path));
    return QStringLiteral("o servidor de registros %1:%2 (banco %3)")
        .arg(host)
        .arg(port)
        .arg(database);
}

QString StoreAddress::Url() const {
    if (dialect == Dialect::Sqlite)
        return QStringLiteral("sqlite:") + path;
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(user);
    url.setHost(host);
    url.setPort(port);
    url.setPath(QLatin1Char('/') + database);
    return url.toString();
}

StoreAddress ParseStoreAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    auto invalid = [&](const QString& why) {
        return RecordsError(
            RecordsError::Invalid,
            QStringLiteral("Endereço de registros inválido \"%1\": %2.").arg(text, why));
    };
    if (trimmed.isEmpty())
        throw invalid(QStringLiteral("está vazio"));
    StoreAddress address;
    if (trimmed.startsWith(QLatin1String("postgresql://")) ||
        trimmed.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(trimmed, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            throw invalid(QStringLiteral("falta o servidor (postgresql://usuário@servidor/banco)"));
        address.dialect = Dialect::Postgres;
        address.host = url.host();
        address.port = url.port(5432);
        address.user = url.userName();
        address.password = url.password();
        address.database = url.path().mid(1);
        if (address.database.isEmpty() || address.database.contains(QLatin1Char('/')))
            throw invalid(QStringLiteral("falta o nome do banco depois do servidor"));
        return address;
    }
    if (trimmed.startsWith(QLatin1String("sqlite://")))
        address.path = trimmed.mid(9);
    else if (trimmed.startsWith(QLatin1String("sqlite:")))
        address.path = trimmed.mid(7);
    else if (trimmed.contains(QLatin1String("://")))
        throw invalid(QStringLiteral("use postgresql://, sqlite: ou o caminho de um arquivo"));
    else
        address.path = trimmed;
    if (address.path.isEmpty())
        throw invalid(QStringLiteral("falta o caminho do arquivo"));
    return address;
}

QString DefaultStorePath() {
    // Named here rather than by the application's name, so the terminal and kv480ctl share it.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("Norvale/KV-480 Terminal/registros.sqlite"));
}

}  // namespace kv480::records
