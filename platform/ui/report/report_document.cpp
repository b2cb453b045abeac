/*
 * Draws, saves, loads and exports generated pages. RenderPage turns each item into painter calls
 * in tenths of a millimetre. Save collects the whole file in memory through TWriter before
 * touching the disk, and Load reads the same fields in the same order through TReader, so the two
 * must change together. ExportText works from TextLines, which rebuilds rows of text from item
 * positions, and Export writes its result as UTF-8.
 */
#include "platform/ui/report/report_document.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::ui::report {
namespace {

constexpr char kMagic[8] = {'K', 'V', 'X', 'P', 'A', 'G', 'E', 'S'};
// Load accepts this number alone, so a change to the field order needs a new one, and files saved
// before it are then refused.
constexpr quint32 kFormatVersion = 1;
constexpr double kPointsPerMm = 72.0 / 25.4;

class TWriter {
 public:
  void Bytes(const void* data, size_t size) { out_.append(static_cast<const char*>(data), static_cast<qsizetype>(size)); }
  void U8(quint8 value) { Bytes(&value, 1); }
  void U32(quint32 value) {
    const quint32 le = qToLittleEndian(value);
    Bytes(&le, 4);
  }
  void I32(qint32 value) { U32(static_cast<quint32>(value)); }
  void F64(double value) {
    quint64 bits;
    std::memcpy(&bits, &value, 8);
    bits = qToLittleEndian(bits);
    Bytes(&bits, 8);
  }
  // The length goes first, then the bytes. An empty blob is just four zero bytes, which is how an
  // item without a picture is stored.
  void Blob(const QByteArray& bytes) {
    U32(static_cast<quint32>(bytes.size()));
    out_.append(bytes);
  }
  // The length counts UTF-8 bytes, not characters: "año" is stored with length 4.
  void Text(const QString& text) { Blob(text.toUtf8()); }
  const QByteArray& Result() const { return out_; }

 private:
  QByteArray out_;
};

// Reads from a buffer; every read checks the bytes left, and a failed read
// leaves the reader failed for good.
class TReader {
 public:
  explicit TReader(const QByteArray& in) : in_(in) {}
  bool Ok() const { return ok_; }
  size_t Left() const { return ok_ ? static_cast<size_t>(in_.size()) - at_ : 0; }
  // Copies nothing when too few bytes are left, so the caller's variable keeps its preset zero.
  // Comparing the size with what is left, instead of adding it to the position, cannot overflow.
  bool Take(void* to, size_t size) {
    if (!ok_ || size > Left()) return ok_ = false;
    std::memcpy(to, in_.constData() + at_, size);
    at_ += size;
    return true;
  }
  quint8 U8() {
    quint8 v = 0;
    Take(&v, 1);
    return v;
  }
  quint32 U32() {
    quint32 v = 0;
    Take(&v, 4);
    return qFromLittleEndian(v);
  }
  qint32 I32() { return static_cast<qint32>(U32()); }
  // NaN and infinity fail the reader like a short read, so coordinates and sizes taken from a file
  // are finite.
  double F64() {
    quint64 bits = 0;
    Take(&bits, 8);
    bits = qFromLittleEndian(bits);
    double v;
    std::memcpy(&v, &bits, 8);
    return std::isfinite(v) ? v : (ok_ = false, 0.0);
  }
  // The length is checked before the array is made, so a huge length in a short file allocates
  // nothing.
  QByteArray Blob() {
    const quint32 size = U32();
    if (!ok_ || size > Left()) {
      ok_ = false;
      return {};
    }
    QByteArray bytes(in_.constData() + at_, size);
    at_ += size;
    return bytes;
  }
  QString Text() { return QString::fromUtf8(Blob()); }

 private:
  // A reference, not a copy: the buffer must outlive the reader.
  const QByteArray& in_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The smallest number of bytes one saved item takes: a bound for counts.
constexpr size_t kSmallestItem = 1 + 4 * 8 + 4 + 4 + 8 + 1 + 4 + 4 + 4 + 8 + 4;

// Quotes a field only when it holds a comma, a quote or a line feed, doubling inner quotes: a"b
// becomes "a""b".
QString CsvField(const QString& text) {
  if (!text.contains(',') && !text.contains('"') && !text.contains('\n')) return text;
  return '"' + QString(text).replace("\"", "\"\"") + '"';
}

}  // namespace

// An inch is 72 points or 254 tenths of a millimetre, so 8 points give 28.2, rounded to 28. The
// lower bound of 1 is there because Qt needs a positive pixel size.
QFont FontInTenths(const TFontSpec& spec) {
  QFont font = spec.Family.isEmpty() ? QFont() : QFont(spec.Family);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(spec.Points * 254.0 / 72.0))));
  font.setBold(spec.Bold);
  font.setItalic(spec.Italic);
  font.setUnderline(spec.Underline);
  // Hinting would fit glyph widths to one device's pixels; without it they keep their proportions
  // when the painter is scaled.
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

std::vector<QStringList> TReportPage::TextLines() const {
  std::vector<const TPageItem*> texts;
  for (const TPageItem& item : Items) {
    if (item.Kind == TPageItem::TKind::Text && !item.Text.trimmed().isEmpty()) texts.push_back(&item);
  }
  std::stable_sort(texts.begin(), texts.end(), [](const TPageItem* a, const TPageItem* b) {
    if (std::abs(a->RectMm.top() - b->RectMm.top()) >= 1.0) return a->RectMm.top() < b->RectMm.top();
    return a->RectMm.left() < b->RectMm.left();
  });
  std::vector<QStringList> lines;
  double lineTop = -1e9;
  for (const TPageItem* item : texts) {
    // A row is measured from its first item, not from the previous one: tops of 10.0, 10.6 and
    // 11.2, met in that order, give two rows, because 11.2 is 1.2 below the first.
    if (lines.empty() || std::abs(item->RectMm.top() - lineTop) >= 1.0) {
      lines.emplace_back();
      lineTop = item->RectMm.top();
    }
    lines.back() << item->Text.trimmed();
  }
  return lines;
}

// The sheet's width and height are taken as they stand, hence Portrait without a further turn: 297
// by 210 stays wider than high.
QPageLayout TReportDocument::SheetLayout() const {
  const QPageSize size(SheetMm, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
  return QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

void TReportDocument::RenderPage(QPainter& painter, int page) const {
  if (page < 0 || page >= PageCount()) return;
  painter.save();
  // Points to tenths of a millimetre.
  painter.scale(kPointsPerMm / 10, kPointsPerMm / 10);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const TPageItem& item : Pages[page].Items) {
    // An item 12.5 mm from the left lands at 125 units, which the scale above turns into 35.4
    // points.
    const QRectF rect(item.RectMm.topLeft() * 10, item.RectMm.size() * 10);
    switch (item.Kind) {
      case TPageItem::TKind::Text:
        if (item.Fill.isValid()) painter.fillRect(rect, item.Fill);
        painter.setPen(item.Color);
        painter.setFont(FontInTenths(item.Font));
        painter.drawText(rect, item.Flags, item.Text);
        break;
      case TPageItem::TKind::Line:
        // The pen is at least 0.05 mm wide, because Qt draws a width of 0 as one device pixel
        // whatever the scale.
        painter.setPen(QPen(item.Color, std::max(0.5, item.PenMm * 10), Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(rect.topLeft(), rect.bottomRight());
        break;
      case TPageItem::TKind::Box:
        // Unlike a line, a box with no pen width gets no outline, which leaves a plain filled
        // area.
        painter.setPen(item.PenMm > 0 ? QPen(item.Color, item.PenMm * 10) : QPen(Qt::NoPen));
        painter.setBrush(item.Fill.isValid() ? QBrush(item.Fill) : QBrush(Qt::NoBrush));
        painter.drawRect(rect);
        painter.setBrush(Qt::NoBrush);
        break;
      case TPageItem::TKind::Picture:
        // The picture is stretched to the rectangle, so the rectangle itself must have the
        // picture's proportions if they are to be kept.
        if (!item.Picture.isNull()) painter.drawImage(rect, item.Picture);
        break;
    }
  }
  painter.restore();
}

// Takes texts in drawing order, untrimmed and with empty ones included, unlike TextLines.
QStringList TReportDocument::AllTexts() const {
  QStringList texts;
  for (const TReportPage& page : Pages) {
    for (const TPageItem& item : page.Items) {
      if (item.Kind == TPageItem::TKind::Text) texts << item.Text;
    }
  }
  return texts;
}

bool TReportDocument::Save(const QString& path, QString* error) const {
  TWriter out;
  out.Bytes(kMagic, sizeof kMagic);
  out.U32(kFormatVersion);
  out.Text(Title);
  out.F64(SheetMm.width());
  out.F64(SheetMm.height());
  out.U32(static_cast<quint32>(Pages.size()));
  for (const TReportPage& page : Pages) {
    out.U32(static_cast<quint32>(page.Items.size()));
    for (const TPageItem& item : page.Items) {
      out.U8(static_cast<quint8>(item.Kind));
      out.F64(item.RectMm.x());
      out.F64(item.RectMm.y());
      out.F64(item.RectMm.width());
      out.F64(item.RectMm.height());
      out.Text(item.Text);
      out.Text(item.Font.Family);
      out.F64(item.Font.Points);
      out.U8((item.Font.Bold ? 1 : 0) | (item.Font.Italic ? 2 : 0) | (item.Font.Underline ? 4 : 0));
      out.U32(item.Color.rgba());
      // 0 marks no fill. A fill that is fully transparent black also becomes 0 and loads as none,
      // which looks the same.
      out.U32(item.Fill.isValid() ? item.Fill.rgba() : 0);
      out.I32(item.Flags);
      out.F64(item.PenMm);
      QByteArray png;
      if (!item.Picture.isNull()) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        item.Picture.save(&buffer, "PNG");
      }
      out.Blob(png);
    }
  }
  // QSaveFile writes to a temporary file and replaces the old one at commit, so a failed open,
  // write or commit leaves the previous file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(out.Result()) != out.Result().size() || !file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

std::optional<TReportDocument> TReportDocument::Load(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString();
    return std::nullopt;
  }
  // A file over 1 GiB is not read; it becomes an empty buffer, which the check of the first bytes
  // then refuses.
  constexpr qint64 kLargestFile = qint64(1) << 30;
  const QByteArray bytes = file.size() <= kLargestFile ? file.readAll() : QByteArray();
  auto refuse = [&] {
    if (error) *error = QStringLiteral("el fichero no contiene un informe válido");
    return std::nullopt;
  };
  TReader in(bytes);
  char magic[sizeof kMagic];
  if (!in.Take(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0 || in.U32() != kFormatVersion)
    return refuse();
  TReportDocument document;
  document.Title = in.Text();
  const double width = in.F64(), height = in.F64();
  // Limits each side to between 10 mm and 5 m, so code that divides by the sheet's size does not
  // meet zero in a loaded document.
  if (!in.Ok() || !(width >= 10 && width <= 5000 && height >= 10 && height <= 5000)) return refuse();
  document.SheetMm = QSizeF(width, height);
  const quint32 pages = in.U32();
  // A page takes at least the four bytes of its item count, so 100 bytes left allow no more than
  // 25 pages. This must come before the resize.
  if (!in.Ok() || pages > in.Left() / 4) return refuse();
  document.Pages.resize(pages);
  for (TReportPage& page : document.Pages) {
    const quint32 items = in.U32();
    // The smallest item is 74 bytes, so 740 bytes left allow at most 10 items.
    if (!in.Ok() || items > in.Left() / kSmallestItem) return refuse();
    page.Items.resize(items);
    for (TPageItem& item : page.Items) {
      // After a failed read this is 0, a valid kind; the Ok test at the end of the item catches
      // it.
      const quint8 kind = in.U8();
      if (kind > static_cast<quint8>(TPageItem::TKind::Picture)) return refuse();
      item.Kind = static_cast<TPageItem::TKind>(kind);
      const double x = in.F64(), y = in.F64(), w = in.F64(), h = in.F64();
      item.RectMm = QRectF(x, y, w, h);
      item.Text = in.Text();
      item.Font.Family = in.Text();
      item.Font.Points = in.F64();
      const quint8 style = in.U8();
      item.Font.Bold = style & 1;
      item.Font.Italic = style & 2;
      item.Font.Underline = style & 4;
      // fromRgba keeps the alpha that Save wrote; building a QColor straight from the number would
      // drop it.
      item.Color = QColor::fromRgba(in.U32());
      const quint32 fill = in.U32();
      item.Fill = fill == 0 ? QColor() : QColor::fromRgba(fill);
      item.Flags = in.I32();
      item.PenMm = in.F64();
      const QByteArray png = in.Blob();
      // One test covers the whole item, because reads after a failure give zeros and empty blobs.
      if (!in.Ok() || !(item.Font.Points > 0 && item.Font.Points < 1000)) return refuse();
      if (!png.isEmpty() && !item.Picture.loadFromData(png, "PNG")) return refuse();
    }
  }
  // Bytes left over after the last page also count as damage.
  if (!in.Ok() || in.Left() != 0) return refuse();
  return document;
}

QString TReportDocument::ExportText(TExportKind kind) const {
  QString out;
  if (kind == TExportKind::Html) {
    out += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Title.toHtmlEscaped() + "</title></head><body>\n";
  }
  for (size_t p = 0; p < Pages.size(); ++p) {
    if (kind == TExportKind::Html) out += "<table border=\"1\" cellspacing=\"0\">\n";
    for (const QStringList& line : Pages[p].TextLines()) {
      switch (kind) {
        case TExportKind::Text: out += line.join(' ') + '\n'; break;
        case TExportKind::Csv: {
          QStringList fields;
          for (const QString& text : line) fields << CsvField(text);
          out += fields.join(',') + '\n';
          break;
        }
        case TExportKind::Html: {
          out += "<tr>";
          for (const QString& text : line) out += "<td>" + text.toHtmlEscaped() + "</td>";
          out += "</tr>\n";
          break;
        }
      }
    }
    if (kind == TExportKind::Html) out += "</table>\n<hr>\n";
    // The form feed stands between pages, not after the last: three pages have two.
    if (kind == TExportKind::Text && p + 1 < Pages.size()) out += '\f';
  }
  if (kind == TExportKind::Html) out += "</body></html>\n";
  return out;
}

bool TReportDocument::Export(TExportKind kind, const QString& path, QString* error) const {
  const QByteArray bytes = ExportText(kind).toUtf8();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace platform::ui::report
