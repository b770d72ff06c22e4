/*
 * Turns failed system calls into short Portuguese reasons for the operator. The int overload maps
 * common errno values to fixed phrases and falls back to qt_error_string for the rest. The text
 * overload recovers the errno by comparing the given text, ignoring case, against qt_error_string
 * of each common code, then reuses the int overload.
 */
#include "sampling/Error.h"

#include <cerrno>

namespace kv480 {

QString SystemReason(int errorNumber) {
    switch (errorNumber) {
        case ENOENT:
            return QStringLiteral("o arquivo ou a pasta não existe");
        case EACCES:
        case EPERM:
            return QStringLiteral("sem permissão de acesso");
        case EBUSY:
        case ETXTBSY:
            return QStringLiteral("em uso por outro programa");
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("espaço em disco insuficiente");
        case ENAMETOOLONG:
            return QStringLiteral("nome longo demais");
        case EROFS:
            return QStringLiteral("o sistema de arquivos só permite leitura");
        case EIO:
            return QStringLiteral("erro de leitura ou gravação no dispositivo");
        case ENOTDIR:
            return QStringLiteral("uma parte do caminho não é uma pasta");
        case EISDIR:
            return QStringLiteral("o caminho é uma pasta");
        case ELOOP:
            return QStringLiteral("links simbólicos demais no caminho");
        case EMFILE:
        case ENFILE:
            return QStringLiteral("arquivos abertos demais");
        case ENODEV:
        case ENXIO:
            return QStringLiteral("o dispositivo não existe");
        case EPIPE:
            return QStringLiteral("o outro lado fechou o canal");
        default:
            // Any code not listed returns the platform's own text, so the result is not always
            // Portuguese.
            return qt_error_string(errorNumber);
    }
}

QString SystemReason(const QString& systemText) {
    // Qt hands over the system's text, not its number; the number is found again by asking
    // for each common cause's text the same way Qt did.
    static const int common[] = {ENOENT, EACCES,       EPERM,  EBUSY,  ETXTBSY, ENOSPC,
                                 EDQUOT, ENAMETOOLONG, EROFS,  EIO,    ENOTDIR, EISDIR,
                                 ELOOP,  EMFILE,       ENFILE, ENODEV, ENXIO,   EPIPE};
    // Trimmed so that surrounding whitespace or a trailing newline does not defeat the comparison.
    const QString text = systemText.trimmed();
    // The first match wins, so if two codes produce the same system text, the earlier code's
    // phrase is used. A code handled by the switch but absent from this list can never be
    // recovered from text.
    for (int e : common) {
        if (text.compare(qt_error_string(e), Qt::CaseInsensitive) == 0)
            return SystemReason(e);
    }
    // Only unrecognised text reaches this point: empty text or the generic "Unknown error" becomes
    // "erro desconhecido", and anything else is returned trimmed but otherwise as given.
    if (text.isEmpty() || text == QLatin1String("Unknown error"))
        return QStringLiteral("erro desconhecido");
    return text;
}

}  // namespace kv480
