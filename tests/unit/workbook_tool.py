"""Reads and makes workbooks for the workbook export tests: python3 workbook_tool.py COMMAND PATH."""
import datetime
import json
import sys
import zipfile


def dump(path):
    """Prints what a spreadsheet shows: every sheet with its cells (type, value, number
    format, bold, fill), column widths, selection and merges, and the CRC of every part."""
    import openpyxl
    from openpyxl.utils import get_column_letter
    wb = openpyxl.load_workbook(path)
    out = {"sheets": []}
    for ws in wb.worksheets:
        rows = []
        for row in ws.iter_rows():
            cells = []
            for c in row:
                v = c.value
                if v is None: t, s = "empty", ""
                elif isinstance(v, bool): t, s = "bool", str(v)
                elif isinstance(v, (int, float)): t, s = "number", repr(v)
                elif isinstance(v, datetime.datetime): t, s = "datetime", v.isoformat()
                elif isinstance(v, datetime.time): t, s = "time", v.isoformat()
                elif isinstance(v, datetime.date): t, s = "date", v.isoformat()
                else: t, s = "text", str(v)
                fill = c.fill.fgColor.rgb if c.fill is not None and c.fill.fill_type else ""
                cells.append({"t": t, "v": s, "f": c.number_format, "b": bool(c.font.b),
                              "fill": str(fill)})
            rows.append(cells)
        widths = {}
        for dim in ws.column_dimensions.values():
            if dim.customWidth and dim.min:
                for col in range(dim.min, dim.max + 1):
                    widths[get_column_letter(col)] = dim.width
        out["sheets"].append({"name": ws.title, "rows": rows, "widths": widths,
                              "selected": bool(ws.sheet_view.tabSelected),
                              "merged": [str(r) for r in ws.merged_cells.ranges]})
    z = zipfile.ZipFile(path)
    if z.testzip() is not None:
        raise SystemExit("corrupt part")
    out["parts"] = {i.filename: i.CRC for i in z.infolist()}
    print(json.dumps(out))


def operator_workbook(path):
    """Two sheets with formatting of their own, as an operator's workbook would have."""
    import openpyxl
    from openpyxl.styles import Font, PatternFill
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Dados"
    ws["A1"] = "Nome"
    ws["A1"].font = Font(bold=True)
    ws["B1"] = 0.25
    ws["B1"].number_format = "0.00%"
    ws["C1"] = "x"
    ws["C1"].fill = PatternFill("solid", fgColor="FFFFFF00")
    ws.merge_cells("A3:B3")
    ws["A3"] = "junto"
    ws.column_dimensions["A"].width = 30
    r = wb.create_sheet("Resumo")
    r["A1"] = 42
    r["A2"] = "=Dados!B1*2"
    wb.save(path)


def bare_workbook(path):
    """A small workbook made by another tool: a prefixed main namespace, parts with names of
    its own and no styles part."""
    M = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    P = "http://schemas.openxmlformats.org/package/2006/relationships"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/main.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/first.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '</Types>')
        z.writestr("_rels/.rels",
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
            '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/main.xml"/>'
            '</Relationships>' % (P, R))
        z.writestr("xl/main.xml",
            '<?xml version="1.0" encoding="UTF-8"?><x:workbook xmlns:x="%s" xmlns:rel="%s">'
            '<x:sheets><x:sheet name="Plan1" sheetId="4" rel:id="rId1"/></x:sheets></x:workbook>' % (M, R))
        z.writestr("xl/_rels/main.xml.rels",
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
            '<Relationship Id="rId1" Type="%s/worksheet" Target="first.xml"/>'
            '</Relationships>' % (P, R))
        z.writestr("xl/first.xml",
            '<?xml version="1.0" encoding="UTF-8"?><x:worksheet xmlns:x="%s"><x:sheetData>'
            '<x:row r="1"><x:c r="A1"><x:v>7</x:v></x:c></x:row></x:sheetData></x:worksheet>' % M)


def other_zip(path):
    """A zip package that holds no workbook."""
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("leia-me.txt", "nada de planilha")


def numbers(path):
    """Prints every number the worksheets' XML holds as text (cell values and column widths),
    as a JSON list, whatever a spreadsheet would make of them."""
    import re
    z = zipfile.ZipFile(path)
    found = []
    for name in sorted(z.namelist()):
        if name.startswith("xl/worksheets/") and name.endswith(".xml"):
            xml = z.read(name).decode("utf-8")
            found += re.findall(r"<v>([^<]*)</v>", xml)
            found += re.findall(r'width="([^"]*)"', xml)
    print(json.dumps(found))


def check():
    import openpyxl
    print(openpyxl.__version__)


if __name__ == "__main__":
    commands = {"dump": dump, "operator": operator_workbook, "bare": bare_workbook,
                "zip": other_zip, "numbers": numbers}
    if sys.argv[1] == "check":
        check()
    else:
        commands[sys.argv[1]](sys.argv[2])
