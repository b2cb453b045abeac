// Reads the cells of an .xlsx workbook's sheet back for tests: the parts
// come out of the zip through `unzip -p`, and each cell gives its type as
// the file stores it ("n" number, "s" shared text, "inlineStr" text, "b"
// yes/no, "str" formula text, "e" error), its value (texts resolved), its
// formula and the number format of its style.
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace testing_support {

struct XlsxCell {
  QString Type = "n";
  QString Value;
  QString Formula;
  QString NumberFormat;  // "General" when the style sets none
};

inline QByteArray XlsxPart(const QString& file, const QString& part) {
  QProcess unzip;
  unzip.start("unzip", {"-p", file, part});
  if (!unzip.waitForFinished(30000)) return {};
  return unzip.readAllStandardOutput();
}

// Cells by reference ("A1"); empty when the sheet cannot be read.
inline QMap<QString, XlsxCell> ReadXlsxSheet(const QString& file, int sheet = 1) {
  QStringList shared;
  {
    QXmlStreamReader xml(XlsxPart(file, "xl/sharedStrings.xml"));
    QString text;
    while (!xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement() && xml.name() == u"si") text.clear();
      if (xml.isStartElement() && xml.name() == u"t") text += xml.readElementText();
      if (xml.isEndElement() && xml.name() == u"si") shared << text;
    }
  }
  // Styles: cellXfs index -> number format code.
  QMap<int, QString> codes{{0, "General"}, {14, "m/d/yyyy"}, {22, "m/d/yyyy h:mm"}, {20, "h:mm"}, {21, "h:mm:ss"}};
  QStringList styles;
  {
    QXmlStreamReader xml(XlsxPart(file, "xl/styles.xml"));
    bool inXfs = false;
    while (!xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement() && xml.name() == u"numFmt")
        codes[xml.attributes().value("numFmtId").toInt()] = xml.attributes().value("formatCode").toString();
      if (xml.isStartElement() && xml.name() == u"cellXfs") inXfs = true;
      if (xml.isEndElement() && xml.name() == u"cellXfs") inXfs = false;
      if (inXfs && xml.isStartElement() && xml.name() == u"xf")
        styles << codes.value(xml.attributes().value("numFmtId").toInt(), "General");
    }
  }
  QMap<QString, XlsxCell> cells;
  QXmlStreamReader xml(XlsxPart(file, QString("xl/worksheets/sheet%1.xml").arg(sheet)));
  QString reference;
  XlsxCell cell;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"c") {
      reference = xml.attributes().value("r").toString();
      cell = XlsxCell();
      if (xml.attributes().hasAttribute("t")) cell.Type = xml.attributes().value("t").toString();
      const int style = xml.attributes().value("s").toInt();
      cell.NumberFormat = style < styles.size() ? styles[style] : "General";
    } else if (xml.isStartElement() && xml.name() == u"v") {
      cell.Value = xml.readElementText();
      if (cell.Type == "s") cell.Value = shared.value(cell.Value.toInt());
    } else if (xml.isStartElement() && xml.name() == u"f") {
      cell.Formula = xml.readElementText();
    } else if (xml.isStartElement() && xml.name() == u"t" && cell.Type == "inlineStr") {
      cell.Value += xml.readElementText();
    } else if (xml.isEndElement() && xml.name() == u"c") {
      cells[reference] = cell;
    }
  }
  return cells;
}

}  // namespace testing_support
