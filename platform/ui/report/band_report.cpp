/*
 * Lays a report's bands down the pages as positioned items, in millimetres from the sheet's top
 * left corner. Generate builds an engine whose Run walks the rows, compares group keys to choose
 * footers and headers, and sends bands through PrintBand to Place. Place moves the cursor y_ down
 * and starts new pages, whose headers and footers take the same path with fixed_ set, so they
 * cannot break the page again. Expressions read the shared context, so its row and page must be
 * right before a band prints. The total page count is filled in after the last page.
 */
#include "platform/ui/report/band_report.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace platform::ui::report {
namespace {

// Tolerance for sums of fractions, so that a rounding error does not push a band that just fits to
// the next page.
constexpr double kEpsilonMm = 0.01;
constexpr double kContinuationTopMm = 0.5;  // where a split text goes on in its next part

// The total, [Páginas #], is left in the text on purpose: it is unknown until the last page is
// done, and Run replaces it then.
QString FillPageFields(QString text, const TReportContext& context) {
  if (!text.contains('[')) return text;
  text.replace("[Página #]", QString::number(context.Page));
  text.replace("[Fecha]", context.Now.date().toString("dd/MM/yyyy"));
  text.replace("[Hora]", context.Now.time().toString("hh:mm"));
  return text;
}

// FontInTenths gives a font measured in tenths of a millimetre, hence the division here and the
// factor 10 on the width in WrapText.
double LineHeightMm(const TFontSpec& font) { return QFontMetricsF(FontInTenths(font)).lineSpacing() / 10.0; }

// The text broken into lines that fit the width (paragraphs kept).
QStringList WrapText(const QString& text, const TFontSpec& spec, double widthMm) {
  QStringList lines;
  const QFont font = FontInTenths(spec);
  QString normalised = text;
  // The pair is replaced first; the other way round a CR LF would become two line breaks.
  normalised.replace("\r\n", "\n").replace('\r', '\n');
  for (const QString& paragraph : normalised.split('\n')) {
    if (paragraph.isEmpty()) {
      lines << QString();
      continue;
    }
    QTextLayout layout(paragraph, font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(std::max(1.0, widthMm * 10));
      lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
  }
  // A closing line break ends the last line and does not open a new one: "a\n" gives one line,
  // "a\n\n" gives "a" and a blank one. An empty text keeps its single blank line.
  if (!lines.isEmpty() && lines.back().isEmpty() && normalised.endsWith('\n')) lines.removeLast();
  return lines;
}

// Good for one Run, which moves the document out. The engine holds pointers into report.Bands, so
// handlers must not add or remove top-level bands while it runs.
class TEngine {
 public:
  TEngine(TBandReport& report, TDestination destination, QDateTime now) : report_(report) {
    context_.Destination = destination;
    context_.Now = now.isValid() ? now : QDateTime::currentDateTime();
    context_.Data = report.Data;
    // Points to millimetres: a width of 595 points becomes about 209.9 mm.
    const QSizeF sheet = report.Page.SizePoints() * (25.4 / 72.0);
    document_.Title = report.Title;
    document_.SheetMm = sheet;
    left_ = report.Page.MarginsMm.left();
    top_ = report.Page.MarginsMm.top();
    context_.LeftMm = left_;
    width_ = std::max(10.0, sheet.width() - left_ - report.Page.MarginsMm.right());
    // The lambda holds this, so the engine must stay where it was built. It lets the report's
    // handlers add items to the current page.
    context_.Emit = [this](const TPageItem& item) { Emit(item); };
    // The first band of a kind wins and later ones are ignored, except group headers, which are
    // collected in order, outermost first.
    for (TBand& band : report.Bands) {
      switch (band.Kind) {
        case TBandKind::PageHeader: pageHeader_ = pageHeader_ ? pageHeader_ : &band; break;
        case TBandKind::Title: title_ = title_ ? title_ : &band; break;
        case TBandKind::ColumnHeader: columnHeader_ = columnHeader_ ? columnHeader_ : &band; break;
        case TBandKind::GroupHeader: groups_.push_back({&band, nullptr}); break;
        case TBandKind::Detail: detail_ = detail_ ? detail_ : &band; break;
        case TBandKind::Summary: summary_ = summary_ ? summary_ : &band; break;
        case TBandKind::PageFooter: pageFooter_ = pageFooter_ ? pageFooter_ : &band; break;
        default: break;
      }
    }
    // A second pass, so that a footer may stand before its header in the list.
    for (TBand& band : report.Bands) {
      if (band.Kind != TBandKind::GroupFooter) continue;
      for (TGroup& group : groups_) {
        if (group.Header->Name == band.Group && !group.Footer) group.Footer = &band;
      }
    }
    // The footer's height is reserved on the last page too, even when its footer is not printed
    // there. A 297 mm sheet with a 10 mm margin and a 12 mm footer leaves the body down to 275.
    footerTop_ = sheet.height() - report.Page.MarginsMm.bottom() - (pageFooter_ ? pageFooter_->HeightMm : 0);
    bodyBottom_ = footerTop_;
  }

  TReportDocument Run() {
    if (report_.BeforePrint) report_.BeforePrint(report_, context_);
    const int rows = report_.Data ? report_.Data->RowCount() : 0;
    if (rows == 0 && !report_.PrintIfEmpty) return std::move(document_);
    // The first page's headers see the first row, as every later page's
    // see the row that starts it.
    if (rows > 0) context_.Row = 0;
    NewPage();
    std::vector<QString> keys(groups_.size());
    for (int row = 0; row < rows; ++row) {
      context_.Row = row;
      // Index of the outermost group whose key changed; the number of groups means none did. Going
      // from (A, x) to (A, y) gives 1 and reopens just the inner group; going to (B, x) gives 0
      // and reopens both, although the inner key is the same.
      size_t changed = groups_.size();
      std::vector<QString> now(groups_.size());
      for (size_t g = 0; g < groups_.size(); ++g) {
        now[g] = EvaluateReportExpression(groups_[g].Header->GroupExpression, context_);
        if (changed == groups_.size() && (row == 0 || now[g] != keys[g])) changed = g;
      }
      if (row > 0 && changed < groups_.size()) {
        // Footers belong to the group that ends, so they see its last row and not the one that
        // starts the next group.
        context_.Row = row - 1;
        CloseGroups(changed);
        context_.Row = row;
      }
      for (size_t g = changed; g < groups_.size(); ++g) PrintBand(*groups_[g].Header);
      keys = now;
      if (detail_) PrintBand(*detail_);
    }
    // The last row closes the groups still open, and the summary sees that row too.
    if (rows > 0) {
      context_.Row = rows - 1;
      CloseGroups(0);
    }
    if (summary_) PrintBand(*summary_);
    EndPage(true);
    const QString pages = QString::number(document_.PageCount());
    for (TReportPage& page : document_.Pages) {
      for (TPageItem& item : page.Items) item.Text.replace("[Páginas #]", pages);
    }
    return std::move(document_);
  }

 private:
  struct TGroup {
    TBand* Header;
    TBand* Footer;
  };
  // A text's wrapped lines, kept while its band runs over several pages; Next is the first line
  // not yet placed.
  struct TGrowing {
    const TBandElement* Element;
    QStringList Lines;
    double LineHeight;
    int Next = 0;
  };

  void Emit(const TPageItem& item) { document_.Pages.back().Items.push_back(item); }

  void CloseGroups(size_t from) {
    // Counts down without going below zero in an unsigned type. With three groups and from 1 it
    // visits 2, then 1, so inner footers come before outer ones.
    for (size_t g = groups_.size(); g-- > from;) {
      if (groups_[g].Footer) PrintBand(*groups_[g].Footer);
    }
  }

  void NewPage() {
    // The old page gets its footer before the new page is added and the number goes up; otherwise
    // the footer would land on the new page with the new number.
    if (!document_.Pages.empty()) EndPage(false);
    document_.Pages.emplace_back();
    ++context_.Page;
    if (report_.PageStarted) report_.PageStarted(context_.Page);
    y_ = top_;
    fixed_ = true;
    if (pageHeader_ && (context_.Page > 1 || report_.FirstPageHeader)) PrintBand(*pageHeader_);
    if (title_ && !titlePrinted_) {
      titlePrinted_ = true;
      PrintBand(*title_);
    }
    if (columnHeader_) PrintBand(*columnHeader_);
    fixed_ = false;
    // Taken after the headers, so that BodyUsed can tell a page holding nothing but headers from
    // one with body bands.
    bodyTop_ = y_;
  }

  void EndPage(bool last) {
    if (!pageFooter_ || (last && !report_.LastPageFooter)) return;
    y_ = footerTop_;
    fixed_ = true;
    PrintBand(*pageFooter_);
    fixed_ = false;
  }

  // Page breaks ask this first: a band too tall for a whole page would otherwise leave an empty
  // page behind and still not fit.
  bool BodyUsed() const { return y_ > bodyTop_ + kEpsilonMm; }

  QString ElementText(const TBandElement& element) {
    return element.Expression.isEmpty() ? FillPageFields(element.Text, context_)
                                        : EvaluateReportExpression(element.Expression, context_);
  }

  TFontSpec FontOf(const TBandElement& element) const {
    TFontSpec font = element.Font;
    if (font.Family.isEmpty()) font.Family = report_.Font.Family;
    return font;
  }

  // BeforePrint may alter the band, since measuring comes after it. When it answers false the band
  // and its AfterPrint are skipped, but the children still print.
  void PrintBand(TBand& band) {
    context_.YMm = y_;
    const bool prints = !band.BeforePrint || band.BeforePrint(band, context_);
    if (prints) {
      if (band.ForceNewPage && !fixed_ && BodyUsed()) NewPage();
      Place(band);
      context_.YMm = y_;
      if (band.AfterPrint) band.AfterPrint(band, context_);
    }
    for (TBand& child : band.Children) PrintBand(child);
  }

  // Measures the band, breaks the page if needed, then emits it in one or more parts. Only growing
  // texts are split; a band without them goes out whole, even if it runs past the body.
  void Place(const TBand& band) {
    std::vector<TGrowing> growing;
    double height = band.HeightMm, growingBottom = 0, growingTop = band.HeightMm;
    for (const TBandElement& element : band.Elements) {
      if (!element.Visible || !element.Grows || element.Kind != TBandElement::TKind::Text) continue;
      const TFontSpec font = FontOf(element);
      TGrowing grows{&element, WrapText(ElementText(element), font, element.RectMm.width()), LineHeightMm(font)};
      // The band grows by what the text needs beyond its designed height: an 8 mm band with a 5 mm
      // text of four 4 mm lines becomes 8 + 16 - 5 = 19 mm. The neediest text decides.
      height = std::max(height, band.HeightMm + grows.Lines.size() * grows.LineHeight - element.RectMm.height());
      growingBottom = std::max(growingBottom, element.RectMm.bottom());
      growingTop = std::min(growingTop, element.RectMm.top());
      growing.push_back(std::move(grows));
    }
    const double bottomPad = std::max(0.0, band.HeightMm - growingBottom);
    const double continuationTop = std::min(growingTop, kContinuationTopMm);

    // A band whose design does not fit goes to the next page; one that
    // only grows beyond the page is split there.
    if (!fixed_ && height > bodyBottom_ - y_ + kEpsilonMm && BodyUsed() &&
        (growing.empty() || band.HeightMm > bodyBottom_ - y_ + kEpsilonMm))
      NewPage();

    // One pass per page part. A later part is sized from the lines still waiting, plus the space
    // the design leaves below its growing texts.
    for (bool first = true;; first = false) {
      double needed = height;
      if (!first) {
        needed = 0;
        for (const TGrowing& grows : growing)
          needed = std::max(needed, continuationTop + (grows.Lines.size() - grows.Next) * grows.LineHeight);
        needed += bottomPad;
      }
      const double room = bodyBottom_ - y_;
      // With 20 mm of room, a text at 1 mm with four 5 mm lines needs 21 and does not fit. The
      // part then takes the full 20 mm and floor(19.01 / 5) = 3 lines, and one line goes to the
      // next page.
      bool textsFit = true;
      for (const TGrowing& grows : growing) {
        const double offset = first ? grows.Element->RectMm.top() : continuationTop;
        textsFit = textsFit && offset + (grows.Lines.size() - grows.Next) * grows.LineHeight <= room + kEpsilonMm;
      }
      // When every text fits, the part is the last even if its padding is cut.
      const bool last = fixed_ || growing.empty() || textsFit;
      const double partHeight = last ? (fixed_ || growing.empty() ? needed : std::min(needed, std::max(room, 0.0))) : room;
      const double top = y_;
      // Emitted before the band's other items, so it lies beneath them when a page is drawn in
      // list order.
      if (band.Background.isValid()) {
        TPageItem fill;
        fill.Kind = TPageItem::TKind::Box;
        fill.RectMm = QRectF(left_, top, width_, partHeight);
        fill.Fill = band.Background;
        fill.PenMm = 0;
        Emit(fill);
      }
      if (first) {
        for (const TBandElement& element : band.Elements) {
          if (element.Visible && !(element.Grows && element.Kind == TBandElement::TKind::Text)) EmitElement(element, top);
        }
      }
      bool progress = false;
      for (TGrowing& grows : growing) {
        const double offset = first ? grows.Element->RectMm.top() : continuationTop;
        int count = static_cast<int>(grows.Lines.size()) - grows.Next;
        // May come out zero or negative when the text starts below the room left. In a first part
        // that is fine, as the whole text then moves on to the next page.
        if (!last) count = std::min(count, static_cast<int>(std::floor((partHeight - offset + kEpsilonMm) / grows.LineHeight)));
        // A page that cannot hold one line still takes one, so that the text ends.
        if (!first && count <= 0 && !progress && grows.Next < grows.Lines.size()) count = 1;
        for (int i = 0; i < count; ++i) {
          TPageItem item = TextItem(*grows.Element, grows.Lines[grows.Next + i]);
          item.RectMm = QRectF(left_ + grows.Element->RectMm.left(), top + offset + i * grows.LineHeight,
                               grows.Element->RectMm.width(), grows.LineHeight);
          // Each line has a box of its own height, so just the element's horizontal alignment
          // still has a meaning.
          item.Flags = (grows.Element->Align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
          Emit(item);
        }
        grows.Next += std::max(0, count);
        progress = progress || count > 0;
      }
      EmitFrame(band.Frame, top, partHeight, first, last);
      y_ = top + partHeight;
      if (last) break;
      // Prints the headers through Place again while this call is unfinished. The growing texts
      // are local to this call, so their progress is kept, and y_ then stands below the new
      // headers.
      NewPage();
    }
  }

  TPageItem TextItem(const TBandElement& element, const QString& text) const {
    TPageItem item;
    item.Kind = TPageItem::TKind::Text;
    item.Text = text;
    item.Font = FontOf(element);
    item.Color = element.Color;
    item.Fill = element.Fill;
    item.Flags = static_cast<int>(element.Align);
    return item;
  }

  void EmitElement(const TBandElement& element, double top) {
    const QRectF rect(left_ + element.RectMm.left(), top + element.RectMm.top(), element.RectMm.width(),
                      element.RectMm.height());
    TPageItem item;
    switch (element.Kind) {
      case TBandElement::TKind::Text:
        item = TextItem(element, ElementText(element));
        item.RectMm = rect;
        break;
      case TBandElement::TKind::Line:
      case TBandElement::TKind::Box:
        item.Kind = element.Kind == TBandElement::TKind::Line ? TPageItem::TKind::Line : TPageItem::TKind::Box;
        item.RectMm = rect;
        item.Color = element.Color;
        item.Fill = element.Fill;
        item.PenMm = element.PenMm;
        break;
      case TBandElement::TKind::Picture: {
        if (element.Picture.isNull()) return;
        QSizeF size = element.Picture.size();
        // Keeps the proportions and the top left corner: a 400 by 200 picture in a 30 by 30 mm
        // element becomes 30 by 15.
        size.scale(rect.size(), Qt::KeepAspectRatio);
        item.Kind = TPageItem::TKind::Picture;
        item.RectMm = QRectF(rect.topLeft(), size);
        item.Picture = element.Picture;
        break;
      }
    }
    Emit(item);
  }

  // The top line belongs to the first part and the bottom line to the last, while the sides are
  // drawn on each part, so a split band looks open at the break.
  void EmitFrame(const TBandFrame& frame, double top, double height, bool first, bool last) {
    auto line = [&](QPointF from, QPointF to) {
      TPageItem item;
      item.Kind = TPageItem::TKind::Line;
      // The rectangle's corners are the line's two ends, so a width or height of zero is normal
      // here.
      item.RectMm = QRectF(from, to);
      item.PenMm = frame.PenMm;
      Emit(item);
    };
    const double right = left_ + width_, bottom = top + height;
    if (frame.Top && first) line({left_, top}, {right, top});
    if (frame.Bottom && last) line({left_, bottom}, {right, bottom});
    if (frame.Left) line({left_, top}, {left_, bottom});
    if (frame.Right) line({right, top}, {right, bottom});
  }

  TBandReport& report_;
  TReportDocument document_;
  TReportContext context_;
  TBand *pageHeader_ = nullptr, *title_ = nullptr, *columnHeader_ = nullptr, *detail_ = nullptr, *summary_ = nullptr,
        *pageFooter_ = nullptr;
  std::vector<TGroup> groups_;
  double left_ = 0, top_ = 0, width_ = 0, footerTop_ = 0, bodyBottom_ = 0, bodyTop_ = 0, y_ = 0;
  bool fixed_ = false;  // placing page headers or footers: no page breaks
  bool titlePrinted_ = false;
};

}  // namespace

// Names match without regard to case, and the first match wins. An unknown field, a row out of
// range or a row shorter than the field list gives an invalid value, which ReportValueText prints
// as empty text.
QVariant TReportTable::Value(int row, const QString& field) const {
  qsizetype column = -1;
  for (qsizetype c = 0; c < Fields.size() && column < 0; ++c) {
    if (Fields[c].compare(field, Qt::CaseInsensitive) == 0) column = c;
  }
  if (row < 0 || row >= RowCount() || column < 0 || column >= Rows[row].size()) return {};
  return Rows[row][column];
}

TBandElement* TBand::Element(const QString& name) {
  for (TBandElement& element : Elements) {
    if (element.Name == name) return &element;
  }
  return nullptr;
}

// The reference holds until the next element is added, since the vector may then move its
// contents.
TBandElement& TBand::Add(TBandElement element) {
  Elements.push_back(std::move(element));
  return Elements.back();
}

void TReportContext::DrawLine(QPointF fromMm, QPointF toMm, double penMm, QColor color) {
  // Before the first page there is nothing to draw on, and Emit would reach for a page that does
  // not exist.
  if (!Emit || Page == 0) return;
  TPageItem item;
  item.Kind = TPageItem::TKind::Line;
  // The horizontal position counts from the left margin, the vertical one from the top of the
  // sheet, as YMm does.
  item.RectMm = QRectF(fromMm + QPointF(LeftMm, 0), toMm + QPointF(LeftMm, 0));
  item.PenMm = penMm;
  item.Color = color;
  Emit(item);
}

QString ReportValueText(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QDate: return value.toDate().toString("dd/MM/yyyy");
    case QMetaType::QTime: return value.toTime().toString("hh:mm");
    case QMetaType::QDateTime: {
      const QDateTime moment = value.toDateTime();
      // Midnight is taken as a date without a time.
      return moment.time() == QTime(0, 0) ? moment.date().toString("dd/MM/yyyy") : moment.toString("dd/MM/yyyy hh:mm");
    }
    case QMetaType::Double:
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0,3.
    case QMetaType::Float: return QString::number(value.toDouble(), 'g', 15).replace('.', ',');
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("Sí") : QStringLiteral("No");
    default: return value.isValid() ? value.toString() : QString();
  }
}

QString EvaluateReportExpression(const QString& expression, const TReportContext& context) {
  QString result;
  qsizetype at = 0;
  const qsizetype size = expression.size();
  bool expectTerm = true;
  while (at < size) {
    const QChar c = expression[at];
    if (c.isSpace()) {
      ++at;
    } else if (c == '+' && !expectTerm) {
      expectTerm = true;
      ++at;
    } else if (c == '\'' && expectTerm) {
      ++at;
      for (;;) {
        if (at >= size) return FillPageFields(expression, context);  // unterminated: a plain text
        if (expression[at] == '\'') {
          // A doubled quote stands for one quote inside the text: 'a''b' gives a'b.
          if (at + 1 < size && expression[at + 1] == '\'') {
            result += '\'';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        result += expression[at++];
      }
      expectTerm = false;
    } else if (c == '[' && expectTerm) {
      const qsizetype end = expression.indexOf(']', at);
      if (end < 0) return FillPageFields(expression, context);
      const QString name = expression.mid(at + 1, end - at - 1).trimmed();
      // These names are tested before the data, so a data field spelled the same is not reached
      // from an expression.
      if (name == "Página #" || name == "Fecha" || name == "Hora") {
        result += FillPageFields('[' + name + ']', context);
      } else if (name == "Páginas #") {
        result += "[Páginas #]";
      } else {
        result += ReportValueText(context.Value(name));
      }
      at = end + 1;
      expectTerm = false;
    } else {
      return FillPageFields(expression, context);  // not an expression: the text itself
    }
  }
  return result;
}

TBand& TBandReport::AddBand(TBand band) {
  Bands.push_back(std::move(band));
  return Bands.back();
}

namespace {
// Searches depth first, a band before its children, and returns the first match.
TBand* FindBand(std::vector<TBand>& bands, const QString& name) {
  for (TBand& band : bands) {
    if (band.Name == name) return &band;
    if (TBand* child = FindBand(band.Children, name)) return child;
  }
  return nullptr;
}
}  // namespace

TBand* TBandReport::Band(const QString& name) { return FindBand(Bands, name); }

// Unlike the engine's width this has no lower limit of 10 mm, so wide margins can make it
// negative.
double TBandReport::PrintableWidthMm() const {
  return Page.SizePoints().width() * 25.4 / 72.0 - Page.MarginsMm.left() - Page.MarginsMm.right();
}

// A new engine for each call starts page numbers and the title afresh, but it works on this report
// itself, so what handlers change in the bands stays for the next call.
TReportDocument TBandReport::Generate(TDestination destination, QDateTime now) {
  return TEngine(*this, destination, std::move(now)).Run();
}

}  // namespace platform::ui::report
