/*
 * Adds one worksheet to an existing .xlsx package and leaves the rest of the package as it was.
 * The constructor opens the zip read-only with libzip. It reads [Content_Types].xml, the root
 * relationships, the workbook part, the workbook's relationships and its styles, and it
 * immediately edits the styles text in memory to add a date style and a time style. DateStyle,
 * TimeStyle and FreeSheetName then report what the new sheet needs. WriteWithSheet splices new
 * elements into the kept texts at offsets found by FindElement, and writes a fresh archive that
 * copies every other entry unchanged. Problems showing the file is not a workbook are thrown
 * internally as NotWorkbook; the constructor turns them into a single Error.
 */
#include "files/WorkbookPackage.h"

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>
#include <map>
#include <optional>

#include "sampling/Error.h"

namespace kv480 {

namespace {

// This URI is the namespace of the r:id attribute on sheet elements as well as the prefix of the
// relationship types below.
const QString RelationshipsNs =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString OfficeDocumentType = RelationshipsNs + QStringLiteral("/officeDocument");
const QString WorksheetType = RelationshipsNs + QStringLiteral("/worksheet");
const QString StylesType = RelationshipsNs + QStringLiteral("/styles");
const QString WorksheetContentType =
    QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
const QString StylesContentType =
    QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
const QString DateFormat = QStringLiteral("dd/mm/yyyy");
const QString TimeFormat = QStringLiteral("hh:mm:ss");
// The parts edited here are small; a larger one is not a workbook worth trusting.
constexpr zip_uint64_t MaxEditedPartSize = 64u << 20;

// Thrown inside this file when the package is not a workbook; the constructor turns it into
// the operator's message.
struct NotWorkbook {};

// Where an element sits in a document's text, with what is needed to add children to it.
struct XmlElement {
    qsizetype startBegin = -1;  // '<' of the start tag
    qsizetype startEnd = -1;    // after the start tag's '>'
    qsizetype endBegin = -1;    // "</" of the end tag; startBegin for an empty element
    QString qualifiedName;
    QString prefix;
    QXmlStreamNamespaceDeclarations namespaces;  // declared on the document's root
    // These two lists are filled only for the first matching element, and only with its direct
    // children, not deeper descendants.
    QList<QXmlStreamAttributes> children;        // attributes of the direct children
    QStringList childNames;                      // their local names
};

// The element found by following `path` (local names from the root); the whole document is
// parsed, so malformed XML is refused.
std::optional<XmlElement> FindElement(const QString& xml, const QStringList& path) {
    QXmlStreamReader reader(xml);
    QStringList stack;
    std::optional<XmlElement> found;
    QXmlStreamNamespaceDeclarations rootNamespaces;
    bool inside = false;
    // Reading continues to the end even after the element is found, so a syntax error anywhere in
    // the document still fails.
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Only the root element's own declarations are kept. Prefixes declared deeper are not
            // seen.
            if (stack.isEmpty())
                rootNamespaces = reader.namespaceDeclarations();
            // The stack still equals `path` here, so this start tag is a direct child of the found
            // element. For path {workbook, sheets}, each <sheet> is seen with a stack of size 2;
            // its own children see size 3 and are skipped.
            if (inside && stack.size() == path.size()) {
                found->children.append(reader.attributes());
                found->childNames.append(reader.name().toString());
            }
            stack.append(reader.name().toString());
            // Only the first element on `path` is taken; later elements with the same path are
            // ignored.
            if (!found && stack == path) {
                XmlElement e;
                // After a start tag the offset sits just past its '>'. XML forbids a raw '<'
                // inside attribute values, so the last '<' before that offset opens this tag.
                e.startEnd = reader.characterOffset();
                e.startBegin = xml.lastIndexOf(QLatin1Char('<'), e.startEnd - 1);
                e.qualifiedName = reader.qualifiedName().toString();
                e.prefix = reader.prefix().toString();
                e.namespaces = rootNamespaces;
                found = e;
                inside = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (inside && stack == path) {
                inside = false;
                const qsizetype end = reader.characterOffset();
                // For a self-closing element the end offset equals startEnd, and endBegin =
                // startBegin is how AppendChildren recognises "<tag/>".
                found->endBegin = end == found->startEnd
                                      ? found->startBegin
                                      : xml.lastIndexOf(QLatin1String("</"), end - 1);
            }
            stack.removeLast();
        }
    }
    // A parse error anywhere fails, even when the element was already found.
    if (reader.hasError())
        throw NotWorkbook();
    return found;
}

XmlElement RequireElement(const QString& xml, const QStringList& path) {
    auto e = FindElement(xml, path);
    if (!e)
        throw NotWorkbook();
    return *e;
}

// toHtmlEscaped escapes &, <, > and ". This is enough for the double-quoted attribute values it is
// used in.
QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// New children reuse the parent's prefix so they land in the parent's namespace. With prefix "x"
// the name "xf" becomes "x:xf".
QString ChildTag(const XmlElement& parent, const QString& localName) {
    return parent.prefix.isEmpty() ? localName : parent.prefix + QLatin1Char(':') + localName;
}

// `xml` with `children` added as the last children of `e`; its "count" attribute, when it
// has one, becomes `count`.
QString AppendChildren(const QString& xml, const XmlElement& e, const QString& children,
                       int count = -1) {
    QString startTag = xml.mid(e.startBegin, e.startEnd - e.startBegin);
    if (count >= 0) {
        // This replaces only the value of a whitespace-led count attribute in the start tag and
        // rewrites its quotes as double quotes. For example, ` count='3'` with count 5 becomes `
        // count="5"`. Without such an attribute the tag is left unchanged.
        static const QRegularExpression countAttribute(
            QStringLiteral("(\\scount\\s*=\\s*)([\"'])[^\"']*\\2"));
        startTag.replace(countAttribute, QStringLiteral("\\1\"%1\"").arg(count));
    }
    // A self-closing tag loses its "/>" and trailing spaces and gets an explicit end tag. For
    // example, <numFmts count="0"/> becomes <numFmts count="2">…</numFmts>.
    if (e.endBegin == e.startBegin) {  // <tag ... />
        startTag.chop(2);
        while (startTag.endsWith(QLatin1Char(' ')))
            startTag.chop(1);
        return xml.left(e.startBegin) + startTag + QLatin1Char('>') + children +
               QStringLiteral("</") + e.qualifiedName + QLatin1Char('>') + xml.mid(e.startEnd);
    }
    // Otherwise the existing content is kept and the new children go just before the end tag.
    return xml.left(e.startBegin) + startTag + xml.mid(e.startEnd, e.endBegin - e.startEnd) +
           children + xml.mid(e.endBegin);
}

// A part named by a relationship target, relative to `baseDir` ("xl/") or absolute.
QString ResolvePart(const QString& baseDir, const QString& target) {
    // The target is percent-decoded. A leading '/' makes it relative to the package root;
    // otherwise it is joined to baseDir. Then "." is dropped and ".." removes one level, never
    // going above the root. The result has no leading slash, like zip entry names. For example,
    // "xl/" with "../docProps/app.xml" gives "docProps/app.xml".
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    const QString joined = decoded.startsWith(QLatin1Char('/')) ? decoded : baseDir + decoded;
    QStringList parts;
    for (const QString& p : joined.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String("."))
            continue;
        if (p == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(p);
    }
    return parts.join(QLatin1Char('/'));
}

// "xl/workbook.xml" gives "xl/". A name with no slash gives an empty string, meaning the root.
QString DirectoryOf(const QString& part) {
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and a root-level "a.xml" gives
// "_rels/a.xml.rels".
QString RelationshipsPartOf(const QString& part) {
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    return DirectoryOf(part) + QStringLiteral("_rels/") + part.mid(slash + 1) +
           QStringLiteral(".rels");
}

// libzip's texts are English: a failed system call is told by the system's reason.
QString ZipReason(const zip_error_t* error) {
    // The system's reason is used only when libzip recorded a nonzero errno; otherwise libzip's
    // own text is used.
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        return SystemReason(zip_error_code_system(error));
    return QString::fromLocal8Bit(zip_error_strerror(const_cast<zip_error_t*>(error)));
}

// For an error code that a failed zip_open gave, read before errno changes.
QString ZipReason(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString reason = ZipReason(&error);
    zip_error_fini(&error);
    return reason;
}

// The errno behind a failed zip_open's code when the system refused, 0 otherwise; read before
// errno changes.
int ZipSystemError(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const int system =
        zip_error_system_type(&error) == ZIP_ET_SYS ? zip_error_code_system(&error) : 0;
    zip_error_fini(&error);
    return system;
}

struct ZipArchive {
    zip_t* z = nullptr;
    ZipArchive() = default;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    // zip_discard closes the archive without writing anything. An output archive that was never
    // closed successfully therefore leaves no finished file behind.
    ~ZipArchive() {
        if (z)
            zip_discard(z);
    }
};

// A missing entry gives nullopt so that callers can decide. A damaged entry, an unknown size or
// one over MaxEditedPartSize throws instead.
std::optional<QString> ReadPart(zip_t* z, const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    const zip_int64_t index = zip_name_locate(z, utf8.constData(), 0);
    if (index < 0)
        return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size > MaxEditedPartSize) {
        throw NotWorkbook();
    }
    // The buffer is sized from the checked header size, so the 64 MiB bound also caps this
    // allocation.
    QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(index), 0);
    if (!f)
        throw NotWorkbook();
    const zip_int64_t got = zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    // A short read counts as a damaged package, not as truncated text.
    if (got < 0 || zip_uint64_t(got) != st.size)
        throw NotWorkbook();
    // Only UTF-8 parts are edited: the text is written back in the same encoding.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        throw NotWorkbook();
    return QString::fromUtf8(bytes);
}

QString RequirePart(zip_t* z, const QString& name) {
    auto text = ReadPart(z, name);
    if (!text)
        throw NotWorkbook();
    return *text;
}

// This builds the styles part for a workbook that had none. Its cellXfs holds a default style at
// index 0 and then the date and time styles at 1 and 2, the same indices ReadStyles reports when
// there are no styles.
QString MinimalStyles(int dateFormatId, int timeFormatId) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<styleSheet "
               "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
               "<numFmts count=\"2\"><numFmt numFmtId=\"%1\" formatCode=\"%3\"/>"
               "<numFmt numFmtId=\"%2\" formatCode=\"%4\"/></numFmts>"
               "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/>"
               "<family val=\"2\"/></font></fonts>"
               "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
               "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
               "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/>"
               "</border></borders>"
               "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
               "borderId=\"0\"/></cellStyleXfs>"
               "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
               "borderId=\"0\" xfId=\"0\"/>"
               "<xf numFmtId=\"%1\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
               "applyNumberFormat=\"1\"/>"
               "<xf numFmtId=\"%2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
               "applyNumberFormat=\"1\"/></cellXfs>"
               "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
               "</cellStyles></styleSheet>")
        .arg(dateFormatId)
        .arg(timeFormatId)
        .arg(DateFormat, TimeFormat);
}

}  // namespace

struct WorkbookPackage::Impl {
    QString path;
    ZipArchive archive;
    // Names are stored lower case so that a new part cannot differ from an existing entry only by
    // case.
    QSet<QString> entryNames;  // lower case, to find free part names

    QString workbookPart;
    QString workbookRelsPart;
    QString contentTypes;
    QString workbook;
    QString workbookRels;
    // When this is empty, `styles` is unused until WriteWithSheet creates a part for it.
    QString stylesPart;  // empty when the workbook has none
    QString styles;

    QStringList sheetNames;
    int nextSheetId = 1;
    QSet<QString> relationshipIds;
    // These are cellXfs indices of the two styles added in `styles`, for the new sheet's date and
    // time cells.
    int dateStyle = 0;
    int timeStyle = 0;

    bool HasEntry(const QString& name) const { return entryNames.contains(name.toLower()); }

    // This returns the lowest free number from 1 upward. With sheet1.xml and sheet2.xml present,
    // dir "xl/worksheets/" and stem "sheet" give "xl/worksheets/sheet3.xml".
    QString FreePartName(const QString& dir, const QString& stem) const {
        for (int k = 1;; ++k) {
            const QString name = dir + stem + QString::number(k) + QStringLiteral(".xml");
            if (!HasEntry(name))
                return name;
        }
    }

    // The search starts at size+1, so ids rId1 to rId3 give rId4 at once. With ids {rId1, rId5} it
    // tries rId3, which is free.
    QString FreeRelationshipId() const {
        for (int k = int(relationshipIds.size()) + 1;; ++k) {
            const QString id = QStringLiteral("rId%1").arg(k);
            if (!relationshipIds.contains(id))
                return id;
        }
    }

    void Open();
    void ReadStyles();
};

void WorkbookPackage::Impl::Open() {
    int error = 0;
    // The package is only read here. Changes are written to another file by WriteWithSheet.
    archive.z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive.z) {
        // A file that cannot be read says so; only what was read can be no workbook.
        const int systemError = ZipSystemError(error);
        // Only a failure to open or read with a system errno is reported as the file's own error.
        // A file that was read but is not a zip becomes NotWorkbook.
        if ((error == ZIP_ER_OPEN || error == ZIP_ER_READ) && systemError != 0) {
            throw Error(QStringLiteral("Não foi possível abrir o arquivo %1: %2.")
                            .arg(QDir::toNativeSeparators(path), SystemReason(systemError)));
        }
        throw NotWorkbook();
    }
    const zip_int64_t count = zip_get_num_entries(archive.z, 0);
    // All entry names are recorded, so that the new sheet and a new styles part never reuse a name
    // in any case form.
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = zip_get_name(archive.z, zip_uint64_t(i), 0))
            entryNames.insert(QString::fromUtf8(name).toLower());
    }

    contentTypes = RequirePart(archive.z, QStringLiteral("[Content_Types].xml"));
    RequireElement(contentTypes, {QStringLiteral("Types")});

    const QString rootRels = RequirePart(archive.z, QStringLiteral("_rels/.rels"));
    const XmlElement rootRelationships =
        RequireElement(rootRels, {QStringLiteral("Relationships")});
    // The first officeDocument relationship names the workbook part. Its target is resolved
    // against the package root.
    for (const QXmlStreamAttributes& a : rootRelationships.children) {
        if (a.value(QLatin1String("Type")) == OfficeDocumentType) {
            workbookPart = ResolvePart(QString(), a.value(QLatin1String("Target")).toString());
            break;
        }
    }
    if (workbookPart.isEmpty())
        throw NotWorkbook();
    workbook = RequirePart(archive.z, workbookPart);
    const XmlElement sheets =
        RequireElement(workbook, {QStringLiteral("workbook"), QStringLiteral("sheets")});
    int maxSheetId = 0;
    // A missing or non-numeric sheetId counts as 0 here.
    for (const QXmlStreamAttributes& a : sheets.children) {
        sheetNames.append(a.value(QLatin1String("name")).toString());
        maxSheetId = std::max(maxSheetId, a.value(QLatin1String("sheetId")).toInt());
    }
    // For example, sheetIds 1, 2 and 5 give 6 for the added sheet.
    nextSheetId = maxSheetId + 1;

    workbookRelsPart = RelationshipsPartOf(workbookPart);
    workbookRels = RequirePart(archive.z, workbookRelsPart);
    const XmlElement rels = RequireElement(workbookRels, {QStringLiteral("Relationships")});
    const QString dir = DirectoryOf(workbookPart);
    // Every id is recorded so new relationships avoid them. Only the first styles relationship is
    // used, resolved against the workbook's folder.
    for (const QXmlStreamAttributes& a : rels.children) {
        relationshipIds.insert(a.value(QLatin1String("Id")).toString());
        if (stylesPart.isEmpty() && a.value(QLatin1String("Type")) == StylesType)
            stylesPart = ResolvePart(dir, a.value(QLatin1String("Target")).toString());
    }
    // A styles relationship whose part is absent is treated as if the workbook had no styles.
    if (!stylesPart.isEmpty()) {
        if (auto text = ReadPart(archive.z, stylesPart)) {
            styles = *text;
        } else {
            stylesPart.clear();
        }
    }
    // This must run last, because it needs stylesPart and styles as read above.
    ReadStyles();
}

// Two number formats after the highest id in use (custom ids start at 164) and two cell
// styles after the existing ones, so nothing already in the workbook changes meaning.
void WorkbookPackage::Impl::ReadStyles() {
    // These indices match the cellXfs of MinimalStyles, which WriteWithSheet writes when no styles
    // part exists.
    if (stylesPart.isEmpty()) {
        dateStyle = 1;
        timeStyle = 2;
        return;
    }
    const XmlElement root = RequireElement(styles, {QStringLiteral("styleSheet")});
    const XmlElement cellXfs =
        RequireElement(styles, {QStringLiteral("styleSheet"), QStringLiteral("cellXfs")});
    const auto numFmts =
        FindElement(styles, {QStringLiteral("styleSheet"), QStringLiteral("numFmts")});
    // The floor of 163 keeps new ids at 164 or above. For example, ids 164 and 170 in use give 171
    // for the date format and 172 for the time format.
    int maxFormatId = 163;
    if (numFmts) {
        for (const QXmlStreamAttributes& a : numFmts->children)
            maxFormatId = std::max(maxFormatId, a.value(QLatin1String("numFmtId")).toInt());
    }
    const int dateFormatId = maxFormatId + 1;
    const int timeFormatId = maxFormatId + 2;
    // Only children named xf are counted. With three existing xf, the new styles are at indices 3
    // and 4, appended after them.
    const int existingStyles = int(cellXfs.childNames.count(QStringLiteral("xf")));
    dateStyle = existingStyles;
    timeStyle = existingStyles + 1;

    auto xf = [&](int formatId) {
        return QStringLiteral(
                   "<%1 numFmtId=\"%2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                   "applyNumberFormat=\"1\"/>")
            .arg(ChildTag(cellXfs, QStringLiteral("xf")))
            .arg(formatId);
    };
    auto numFmt = [&](const XmlElement& parent, int formatId, const QString& code) {
        return QStringLiteral("<%1 numFmtId=\"%2\" formatCode=\"%3\"/>")
            .arg(ChildTag(parent, QStringLiteral("numFmt")))
            .arg(formatId)
            .arg(Escaped(code));
    };
    // The later element first, so the earlier one's offsets still hold.
    QString edited =
        AppendChildren(styles, cellXfs, xf(dateFormatId) + xf(timeFormatId), existingStyles + 2);
    // The count becomes the number of direct children plus the two new ones.
    if (numFmts) {
        edited = AppendChildren(
            edited, *numFmts,
            numFmt(*numFmts, dateFormatId, DateFormat) + numFmt(*numFmts, timeFormatId, TimeFormat),
            int(numFmts->children.size()) + 2);
    } else {
        // With no numFmts, a new list goes right after the styleSheet start tag. That offset lies
        // before cellXfs, so the edit above has not moved it.
        const QString tag = ChildTag(root, QStringLiteral("numFmts"));
        const QString list =
            QStringLiteral("<%1 count=\"2\">").arg(tag) + numFmt(root, dateFormatId, DateFormat) +
            numFmt(root, timeFormatId, TimeFormat) + QStringLiteral("</%1>").arg(tag);
        edited.insert(root.startEnd, list);
    }
    // The edited text stays in memory and is written only by WriteWithSheet.
    styles = edited;
}

WorkbookPackage::WorkbookPackage(const QString& path) : d(std::make_unique<Impl>()) {
    d->path = path;
    try {
        // An Error from Open, such as an unreadable file, passes through unchanged. Only
        // NotWorkbook is rewritten here.
        d->Open();
    } catch (const NotWorkbook&) {
        throw Error(QStringLiteral("O arquivo %1 não é uma planilha do Excel (.xlsx).")
                        .arg(QDir::toNativeSeparators(path)));
    }
}

WorkbookPackage::~WorkbookPackage() = default;

int WorkbookPackage::DateStyle() const {
    return d->dateStyle;
}

int WorkbookPackage::TimeStyle() const {
    return d->timeStyle;
}

// The comparison ignores case. If "Amostras" is taken this tries "Amostras 2", then "Amostras 3",
// and so on.
QString WorkbookPackage::FreeSheetName(const QString& base) const {
    auto taken = [&](const QString& name) {
        for (const QString& existing : d->sheetNames) {
            if (existing.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    QString name = base;
    for (int k = 2; taken(name); ++k)
        name = base + QLatin1Char(' ') + QString::number(k);
    return name;
}

void WorkbookPackage::WriteWithSheet(const QString& outPath, const QString& sheetSource,
                                     const QString& entry, const QString& name) {
    Impl& p = *d;
    const QString dir = DirectoryOf(p.workbookPart);
    // The sheet part goes in the worksheets folder beside the workbook part, under the lowest free
    // sheetN.xml name.
    const QString sheetPart = p.FreePartName(dir + QStringLiteral("worksheets/"), "sheet");
    const QString sheetId = p.FreeRelationshipId();
    // The id is reserved before a styles relationship asks for one, so the two ids differ.
    p.relationshipIds.insert(sheetId);

    QString rels;
    QString types;
    {
        const XmlElement relationships =
            RequireElement(p.workbookRels, {QStringLiteral("Relationships")});
        const QString tag = ChildTag(relationships, QStringLiteral("Relationship"));
        // The relationship target is relative to the workbook's folder. For example,
        // "xl/worksheets/sheet3.xml" with dir "xl/" becomes "worksheets/sheet3.xml".
        QString added = QStringLiteral("<%1 Id=\"%2\" Type=\"%3\" Target=\"%4\"/>")
                            .arg(tag, sheetId, WorksheetType, Escaped(sheetPart.mid(dir.size())));
        QString stylesOverride;
        if (p.stylesPart.isEmpty()) {
            // A workbook without styles gets styles.xml, or stylesN.xml when styles.xml is taken
            // but not linked. The minimal content uses format ids 164 and 165.
            p.stylesPart = p.HasEntry(dir + QStringLiteral("styles.xml"))
                               ? p.FreePartName(dir, "styles")
                               : dir + QStringLiteral("styles.xml");
            p.styles = MinimalStyles(164, 165);
            added += QStringLiteral("<%1 Id=\"%2\" Type=\"%3\" Target=\"%4\"/>")
                         .arg(tag, p.FreeRelationshipId(), StylesType,
                              Escaped(p.stylesPart.mid(dir.size())));
            // Content-type overrides name parts absolutely, with a leading '/'.
            stylesOverride = QStringLiteral("/") + p.stylesPart;
        }
        rels = AppendChildren(p.workbookRels, relationships, added);

        const XmlElement typesRoot = RequireElement(p.contentTypes, {QStringLiteral("Types")});
        const QString overrideTag = ChildTag(typesRoot, QStringLiteral("Override"));
        QString overrides = QStringLiteral("<%1 PartName=\"/%2\" ContentType=\"%3\"/>")
                                .arg(overrideTag, Escaped(sheetPart), WorksheetContentType);
        if (!stylesOverride.isEmpty()) {
            overrides += QStringLiteral("<%1 PartName=\"%2\" ContentType=\"%3\"/>")
                             .arg(overrideTag, Escaped(stylesOverride), StylesContentType);
        }
        types = AppendChildren(p.contentTypes, typesRoot, overrides);
    }

    QString workbook;
    {
        const XmlElement sheets =
            RequireElement(p.workbook, {QStringLiteral("workbook"), QStringLiteral("sheets")});
        QString idAttribute;
        // The prefix the root already uses for the relationships namespace is reused. Without one,
        // the new sheet element declares its own "kvr" prefix. The result looks like <sheet
        // name="Amostras" sheetId="6" r:id="rId4"/>.
        for (const QXmlStreamNamespaceDeclaration& ns : sheets.namespaces) {
            if (ns.namespaceUri() == RelationshipsNs && !ns.prefix().isEmpty()) {
                idAttribute = ns.prefix().toString() + QStringLiteral(":id");
                break;
            }
        }
        if (idAttribute.isEmpty())
            idAttribute = QStringLiteral("xmlns:kvr=\"%1\" kvr:id").arg(RelationshipsNs);
        workbook = AppendChildren(p.workbook, sheets,
                                  QStringLiteral("<%1 name=\"%2\" sheetId=\"%3\" %4=\"%5\"/>")
                                      .arg(ChildTag(sheets, QStringLiteral("sheet")), Escaped(name))
                                      .arg(p.nextSheetId)
                                      .arg(idAttribute, sheetId));
    }

    // Kept until the archive is closed: libzip reads the buffers then.
    std::map<QString, QByteArray> parts;
    // These parts are keyed by their entry names, so the copy loop below can swap each of them in
    // place of the old entry.
    parts[QStringLiteral("[Content_Types].xml")] = types.toUtf8();
    parts[p.workbookRelsPart] = rels.toUtf8();
    parts[p.workbookPart] = workbook.toUtf8();
    parts[p.stylesPart] = p.styles.toUtf8();

    // The lambda throws with libzip's error for the archive given.
    auto fail = [&](zip_t* z) {
        throw Error(QStringLiteral("Não foi possível montar a planilha: %1.")
                        .arg(ZipReason(zip_get_error(z))));
    };

    ZipArchive source;
    int error = 0;
    source.z = zip_open(QFile::encodeName(sheetSource).constData(), ZIP_RDONLY, &error);
    const zip_int64_t sheetIndex =
        source.z ? zip_name_locate(source.z, entry.toUtf8().constData(), 0) : -1;
    // A missing archive and a missing entry are both reported here. The archive's own error is
    // used when the archive opened; otherwise the zip_open code is used.
    if (sheetIndex < 0) {
        throw Error(QStringLiteral("Não foi possível ler a planilha temporária: %1.")
                        .arg(source.z ? ZipReason(zip_get_error(source.z)) : ZipReason(error)));
    }

    ZipArchive out;
    // ZIP_TRUNCATE replaces anything already at outPath.
    out.z = zip_open(QFile::encodeName(outPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!out.z) {
        throw Error(QStringLiteral("Não foi possível criar a planilha temporária: %1.")
                        .arg(ZipReason(error)));
    }

    auto add = [&](const char* partName, zip_source_t* data, time_t mtime) {
        if (!data)
            fail(out.z);
        const zip_int64_t index = zip_file_add(out.z, partName, data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // After a failed zip_file_add the source still belongs to the caller and must be freed
            // here.
            zip_source_free(data);
            fail(out.z);
        }
        zip_file_set_mtime(out.z, zip_uint64_t(index), mtime, 0);
    };
    auto addPart = [&](const char* partName, const QByteArray& bytes, time_t mtime) {
        // freep is 0, so libzip neither copies nor frees the bytes. They must stay alive until
        // zip_close, which is why `parts` lives to the end of the function.
        add(partName, zip_source_buffer(out.z, bytes.constData(), zip_uint64_t(bytes.size()), 0),
            mtime);
    };

    QSet<QString> written;
    const zip_int64_t count = zip_get_num_entries(p.archive.z, 0);
    // Entries are written in their original order. Edited parts replace the old ones; every other
    // entry is copied as stored and is not recompressed.
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(p.archive.z, zip_uint64_t(i), 0);
        if (!raw)
            fail(p.archive.z);
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(p.archive.z, zip_uint64_t(i), 0, &st);
        // An entry without a stored time gets the current time.
        const time_t mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : time(nullptr);
        const QString partName = QString::fromUtf8(raw);
        if (auto edited = parts.find(partName); edited != parts.end()) {
            addPart(raw, edited->second, mtime);
            written.insert(partName);
        } else {
            add(raw, zip_source_zip(out.z, p.archive.z, zip_uint64_t(i), ZIP_FL_COMPRESSED, 0, -1),
                mtime);
        }
    }
    // A part that replaced nothing is new: the styles, when the workbook had none.
    for (const auto& [partName, bytes] : parts) {
        // Any part not found in the package is new. Only a created styles part can be in that
        // case.
        if (!written.contains(partName))
            addPart(partName.toUtf8().constData(), bytes, time(nullptr));
    }
    const QByteArray sheetName = sheetPart.toUtf8();
    // The new sheet is copied last and still compressed from the temporary workbook, under its
    // free name in this package.
    add(sheetName.constData(),
        zip_source_zip(out.z, source.z, zip_uint64_t(sheetIndex), ZIP_FL_COMPRESSED, 0, -1),
        time(nullptr));

    // The archive is written only here. On failure out.z stays set, so the destructor discards the
    // partial output.
    if (zip_close(out.z) != 0)
        fail(out.z);
    out.z = nullptr;
}

}  // namespace kv480
