#!/usr/bin/env python3
"""Prints what a real reader finds in an .xlsx workbook, as JSON on one line, for the draw's tests.

Usage: read_workbook.py FILE

openpyxl reads the sheets, the cells' types and values, the fonts, formats, column widths and the
frozen pane. A string cell's "text" is its shared string as Excel reads it, straight from the
file's XML: each "_xHHHH_" in it is the character U+HHHH ("_x005F_" an underscore), which openpyxl
does not undo beyond dropping "x005F_" wherever it stands.
"""
import datetime
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
from openpyxl.utils import get_column_letter

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
ESCAPED = re.compile(r"_x([0-9A-Fa-f]{4})_")


def excel_strings(archive):
    try:
        root = ET.fromstring(archive.read("xl/sharedStrings.xml"))
    except KeyError:
        return []
    strings = []
    for item in root.iter(MAIN + "si"):
        raw = "".join(t.text or "" for t in item.iter(MAIN + "t"))
        strings.append(ESCAPED.sub(lambda m: chr(int(m.group(1), 16)), raw))
    return strings


def excel_texts(archive, sheet_file, strings):
    """(row, column) -> the text of each shared-string cell of the sheet."""
    texts = {}
    root = ET.fromstring(archive.read(sheet_file))
    for c in root.iter(MAIN + "c"):
        if c.get("t") != "s":
            continue
        ref = re.fullmatch(r"([A-Z]+)([0-9]+)", c.get("r"))
        column = 0
        for letter in ref.group(1):
            column = column * 26 + ord(letter) - ord("A") + 1
        texts[(int(ref.group(2)), column)] = strings[int(c.find(MAIN + "v").text)]
    return texts


def describe(cell, texts):
    value = cell.value
    if cell.data_type == "f":
        return {"type": "formula", "value": str(value)}
    if value is None:
        return {"type": "empty"}
    if isinstance(value, bool):
        return {"type": "bool", "value": value}
    if isinstance(value, (int, float)):
        return {"type": "number", "value": value}
    if isinstance(value, datetime.datetime):
        return {"type": "datetime", "value": value.isoformat(timespec="microseconds")}
    if isinstance(value, (datetime.date, datetime.time)):
        return {"type": type(value).__name__, "value": value.isoformat()}
    described = {"type": "string", "value": value}
    if (cell.row, cell.column) in texts:
        described["text"] = texts[(cell.row, cell.column)]
    return described


def main():
    path = sys.argv[1]
    book = openpyxl.load_workbook(path)
    sheet = book.worksheets[0]
    with zipfile.ZipFile(path) as archive:
        texts = excel_texts(archive, "xl/worksheets/sheet1.xml", excel_strings(archive))
    rows = []
    for row in sheet.iter_rows(min_row=1, max_row=sheet.max_row, max_col=sheet.max_column):
        rows.append([dict(describe(cell, texts), bold=bool(cell.font and cell.font.b),
                          format=cell.number_format) for cell in row])
    widths = {}
    for index in range(1, sheet.max_column + 1):
        letter = get_column_letter(index)
        dimension = sheet.column_dimensions.get(letter)
        widths[letter] = dimension.width if dimension is not None and dimension.customWidth else None
    print(json.dumps({"sheets": book.sheetnames, "freeze": sheet.freeze_panes, "rows": rows,
                      "widths": widths}, ensure_ascii=True))


if __name__ == "__main__":
    main()
