/*
 * Draws a chart from sums that the data controller works out. Setting the category groups the
 * records, and each series is installed as a group and footer summary; Points() reads those back,
 * and painting turns them into shapes. The shapes of the last paint are kept and answer hit tests
 * and hints, so these follow the picture on screen. A series is known by its place in series_ even
 * when others are hidden, which keeps values, colours and captions matched. Changes in the
 * controller just ask for a repaint, and the next paint reads the sums afresh.
 */
#include "platform/ui/grid/grid_chart_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_texts.h"

namespace platform::ui::grid {
namespace {

const QColor kColours[] = {QColor(0x4f, 0x81, 0xbd), QColor(0xc0, 0x50, 0x4d), QColor(0x9b, 0xbb, 0x59),
                           QColor(0x80, 0x64, 0xa2), QColor(0x4b, 0xac, 0xc6), QColor(0xf7, 0x96, 0x46)};

// The palette repeats after its last entry, so with six colours index 7 is drawn like index 1.
QColor Colour(int index) { return kColours[static_cast<size_t>(index) % std::size(kColours)]; }

}  // namespace

// Takes the smallest step of 1, 2, 5 or 10 times a power of ten that covers the range in about
// `wanted` steps, then moves both ends out to multiples of it. For 0 to 47 with 5 wanted: rough is
// 9.4, power is 1, even 5 is too small, so Step is 10 and Top is 50.
TAxisScale NiceScale(double low, double high, int wanted) {
  TAxisScale scale;
  low = std::min(low, 0.0);
  high = std::max(high, 0.0);
  // NaN or an infinite bound would leave no usable step, so the default axis from 0 to 1 is
  // returned.
  if (!std::isfinite(low) || !std::isfinite(high)) return scale;
  // Both bounds are 0 here, as when all values are zero; without a range the logarithm below would
  // have no finite result.
  if (high - low <= 0) high = low + 1;
  wanted = std::max(wanted, 1);
  const double rough = (high - low) / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * power;
  for (double factor : {1.0, 2.0, 5.0}) {
    // The small tolerance keeps a rough step that is 2 but for rounding from jumping on to 5.
    if (factor * power >= rough * (1 - 1e-9)) {
      step = factor * power;
      break;
    }
  }
  scale.Step = step;
  // A bound that is a multiple of the step up to rounding stays where it is, instead of gaining an
  // empty step beyond it. The line for Top does the same upwards.
  scale.Bottom = std::floor(low / step + 1e-9) * step;
  scale.Top = std::ceil(high / step - 1e-9) * step;
  // Enough decimals to tell neighbouring ticks apart: a step of 0.05 gives 1.3, rounded up to 2,
  // and a step of 0.1 gives 1.
  scale.Decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return scale;
}

// Each tick is computed from Bottom rather than from the tick before, so rounding errors don't add
// up along the axis. Both ends are included: 0 to 50 by 10 gives six ticks.
std::vector<double> TAxisScale::Ticks() const {
  std::vector<double> ticks;
  const int steps = static_cast<int>(std::llround((Top - Bottom) / Step));
  for (int i = 0; i <= steps; ++i) {
    const double tick = Bottom + i * Step;
    // A rounding residue next to zero becomes plain 0, so it can't be formatted as a tiny or
    // negative number.
    ticks.push_back(std::fabs(tick) < Step * 1e-9 ? 0.0 : tick);
  }
  return ticks;
}

namespace {

QString TickText(double value, int decimals) {
  return FormatValue(value, decimals == 0 ? QString("#,##0") : "#,##0." + QString(decimals, u'0'));
}

}  // namespace

// The drawing: where each value went is kept for hints and hit tests.
class TChartArea : public QWidget {
 public:
  explicit TChartArea(TGridChartView& view) : QWidget(&view), view_(view) {
    setMouseTracking(true);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
  }

  // One drawn value in area coordinates. Series is its place in the view's whole list of series,
  // not among those shown, and Point is the index into Points().
  struct TShape {
    QPainterPath Path;
    int Series = 0;
    int Point = 0;
  };
  const std::vector<TShape>& Shapes() const { return shapes_; }

  // The value under a point of the area: (series, point), or (-1, -1).
  std::pair<int, int> ValueAt(const QPointF& at) const {
    // Shapes are stored in painting order, so the search runs backwards and finds the one on top
    // where they overlap.
    for (auto shape = shapes_.rbegin(); shape != shapes_.rend(); ++shape) {
      if (shape->Path.contains(at)) return {shape->Series, shape->Point};
    }
    return {-1, -1};
  }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      auto [series, point] = ValueAt(help->pos());
      if (series >= 0) {
        QToolTip::showText(help->globalPos(), view_.ValueHint(series, point), this);
      } else {
        QToolTip::hideText();
      }
      return true;
    }
    return QWidget::event(event);
  }

 private:
  // `colours`: the colour index of each name (none: its place).
  void Legend(QPainter& painter, QRect& plot, const QStringList& names, const std::vector<int>& colours = {});
  TGridChartView& view_;
  // Filled by paintEvent; before the first paint, or when just a message is drawn, it is empty and
  // ValueAt finds nothing.
  mutable std::vector<TShape> shapes_;
};

// Draws the names at the right edge and then cuts that strip off `plot`, so it has to run before
// any measure is taken from the plot. The 24 pixels beyond the widest name are 16 for the colour
// square and its gap and 8 of slack in the text box.
void TChartArea::Legend(QPainter& painter, QRect& plot, const QStringList& names, const std::vector<int>& colours) {
  const QFontMetrics metrics = fontMetrics();
  int width = 0;
  for (const QString& name : names) width = std::max(width, metrics.horizontalAdvance(name));
  const int left = plot.right() - width - 24;
  int y = plot.top();
  for (int i = 0; i < names.size(); ++i) {
    painter.fillRect(QRect(left, y + 3, 10, 10), Colour(colours.empty() ? i : colours[static_cast<size_t>(i)]));
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRect(left + 16, y, width + 8, metrics.height() + 2), Qt::AlignVCenter, names[i]);
    y += metrics.height() + 4;
  }
  plot.setRight(left - 12);
}

void TChartArea::paintEvent(QPaintEvent*) {
  // Cleared ahead of the early returns, so that an empty chart doesn't answer for shapes of the
  // previous paint.
  shapes_.clear();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto points = view_.Points();
  const auto diagram = view_.Diagram();
  const std::vector<int> shown = view_.ShownSeries();
  const int series = static_cast<int>(shown.size());
  QRect plot = rect().adjusted(10, 10, -10, -10);
  const QColor ink = palette().color(QPalette::Text);
  if (points.empty() || series == 0 || diagram == TGridChartView::TDiagram::None) {
    painter.setPen(ink);
    painter.drawText(rect(), Qt::AlignCenter, points.empty() ? textos::kSinDatos : textos::kSinDiagrama);
    return;
  }
  const QFontMetrics metrics = fontMetrics();
  if (diagram == TGridChartView::TDiagram::Pie) {
    // The first series shown: a sector per category, its legend the categories.
    const size_t first = static_cast<size_t>(shown.front());
    QStringList names;
    double total = 0;
    for (const auto& point : points) {
      names << point.Category;
      // A sector can't have a negative size, so negative sums count as 0 both here and in the
      // spans below; that way the spans still add up to 360 degrees.
      total += std::max(0.0, point.Values[first]);
    }
    Legend(painter, plot, names);
    const int side = std::min(plot.width(), plot.height());
    const QRectF circle(plot.left() + (plot.width() - side) / 2.0, plot.top() + (plot.height() - side) / 2.0, side, side);
    // Qt measures angles counter-clockwise from three o'clock: 90 starts at the top and the
    // negative spans run clockwise. Sums of 30 and 10 give spans of 270 and 90 degrees, the second
    // starting at -180.
    double angle = 90;
    // With a total of 0 there is nothing to divide by, so the legend is drawn without sectors.
    for (size_t p = 0; p < points.size() && total > 0; ++p) {
      const double span = 360.0 * std::max(0.0, points[p].Values[first]) / total;
      QPainterPath slice(circle.center());
      slice.arcTo(circle, angle, -span);
      slice.closeSubpath();
      painter.fillPath(slice, Colour(static_cast<int>(p)));
      painter.setPen(palette().color(QPalette::Base));
      painter.drawPath(slice);
      shapes_.push_back({slice, shown.front(), static_cast<int>(p)});
      angle -= span;
    }
    return;
  }
  QStringList names;
  for (int s : shown) names << view_.SeriesCaption(s);
  // The series numbers go along as colour indexes, so a series keeps its colour when one before it
  // is hidden.
  Legend(painter, plot, names, shown);
  double high = 0, low = 0;
  for (const auto& point : points) {
    for (int s : shown) {
      high = std::max(high, point.Values[static_cast<size_t>(s)]);
      low = std::min(low, point.Values[static_cast<size_t>(s)]);
    }
  }
  const bool bars = diagram == TGridChartView::TDiagram::Bar;
  // About one tick per 40 pixels along the value axis.
  const int axisLength = bars ? plot.width() : plot.height();
  // An axis of 240 pixels asks for 6 steps; very short or long ones are held between 2 and 10.
  const TAxisScale axis = NiceScale(low, high, std::clamp(axisLength / 40, 2, 10));
  const double top = axis.Top, bottom = axis.Bottom;
  const std::vector<double> ticks = axis.Ticks();
  // Axis texts: the categories along one side, the scale along the other.
  int tickWidth = 0;
  for (double tick : ticks) tickWidth = std::max(tickWidth, metrics.horizontalAdvance(TickText(tick, axis.Decimals)));
  // Category names may take a third of the width at most; longer ones are elided when drawn.
  const int labelWidth = bars ? std::min(plot.width() / 3, [&] {
    int w = 0;
    for (const auto& point : points) w = std::max(w, metrics.horizontalAdvance(point.Category));
    return w + 8;
  }()) : tickWidth + 8;
  // Leaves room for the texts on the left and for one line below. With bars, the right end also
  // gives up half a tick text, because the last one is centred on the plot's edge.
  plot.adjust(labelWidth, 0, bars ? -tickWidth / 2 : 0, -(metrics.height() + 6));
  const int count = static_cast<int>(points.size());
  // Maps a value linearly onto `length` pixels: on an axis from 0 to 50 over 200 pixels, 10 lies
  // 40 pixels from the start. Vertical uses subtract the result from plot.bottom(), since y grows
  // downwards.
  auto scale = [&](double value, int from, int length) { return from + (value - bottom) / (top - bottom) * length; };
  // Grid lines and texts at the ticks.
  QColor gridColour = palette().color(QPalette::Mid);
  gridColour.setAlpha(90);
  for (double tick : ticks) {
    const QString text = TickText(tick, axis.Decimals);
    painter.setPen(gridColour);
    if (bars) {
      const double x = scale(tick, plot.left(), plot.width());
      painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
      painter.setPen(ink);
      painter.drawText(QRectF(x - tickWidth, plot.bottom() + 3, 2.0 * tickWidth, metrics.height()), Qt::AlignCenter, text);
    } else {
      const double y = plot.bottom() - scale(tick, 0, plot.height());
      painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
      painter.setPen(ink);
      painter.drawText(QRectF(plot.left() - labelWidth, y - metrics.height() / 2.0, labelWidth - 4, metrics.height()),
                       Qt::AlignRight | Qt::AlignVCenter, text);
    }
  }
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(plot.adjusted(0, 0, -1, -1));
  painter.setPen(ink);
  for (int p = 0; p < count; ++p) {
    const QString& category = points[static_cast<size_t>(p)].Category;
    if (bars) {
      const double band = plot.height() / double(count);
      painter.drawText(QRectF(plot.left() - labelWidth, plot.top() + p * band, labelWidth - 4, band),
                       Qt::AlignRight | Qt::AlignVCenter, metrics.elidedText(category, Qt::ElideRight, labelWidth - 4));
    } else {
      const double band = plot.width() / double(count);
      painter.drawText(QRectF(plot.left() + p * band, plot.bottom() + 3, band, metrics.height()), Qt::AlignCenter,
                       metrics.elidedText(category, Qt::ElideRight, int(band)));
    }
  }
  for (int k = 0; k < series; ++k) {
    const int s = shown[static_cast<size_t>(k)];  // k: its place among the drawn series
    QPolygonF line;
    for (int p = 0; p < count; ++p) {
      const double value = points[static_cast<size_t>(p)].Values[static_cast<size_t>(s)];
      QPainterPath shape;
      if (diagram == TGridChartView::TDiagram::Column) {
        // Each category has an equal band, with a tenth left free at either side. For a band of
        // 100 pixels and two series, the columns are 40 wide and start at 10 and 50.
        const double band = plot.width() / double(count), width = band * 0.8 / series;
        const double x = plot.left() + p * band + band * 0.1 + k * width;
        const double y0 = plot.bottom() - scale(0, 0, plot.height()), y1 = plot.bottom() - scale(value, 0, plot.height());
        // A negative value puts y1 below the zero line, so the corners are ordered to keep the
        // rectangle's height positive.
        shape.addRect(QRectF(QPointF(x, std::min(y0, y1)), QPointF(x + width, std::max(y0, y1))));
      } else if (bars) {
        const double band = plot.height() / double(count), height = band * 0.8 / series;
        const double y = plot.top() + p * band + band * 0.1 + k * height;
        const double x0 = scale(0, plot.left(), plot.width()), x1 = scale(value, plot.left(), plot.width());
        shape.addRect(QRectF(QPointF(std::min(x0, x1), y), QPointF(std::max(x0, x1), y + height)));
      } else {
        const double band = plot.width() / double(count);
        const QPointF at(plot.left() + (p + 0.5) * band, plot.bottom() - scale(value, 0, plot.height()));
        line << at;
        // The area that answers to the mouse is a little larger than the marker of radius 3 drawn
        // below. In line and area diagrams just these points give hints, not the line between
        // them.
        shape.addEllipse(at, 4, 4);
      }
      if (diagram == TGridChartView::TDiagram::Column || bars) painter.fillPath(shape, Colour(s));
      shapes_.push_back({shape, s, p});
    }
    if (!line.isEmpty()) {
      if (diagram == TGridChartView::TDiagram::Area) {
        QPolygonF area = line;
        const double base = plot.bottom() - scale(0, 0, plot.height());
        // Closes the outline along the zero line rather than the plot's bottom, so negative values
        // fill downwards from zero.
        area << QPointF(line.last().x(), base) << QPointF(line.first().x(), base);
        QColor fill = Colour(s);
        fill.setAlpha(140);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPolygon(area);
      }
      painter.setPen(QPen(Colour(s), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawPolyline(line);
      painter.setBrush(Colour(s));
      // With a single category the polyline has no length, and this marker is all that shows.
      for (const QPointF& at : line) painter.drawEllipse(at, 3, 3);
    }
  }
}

TGridChartView::TGridChartView(QWidget* parent) : TGridView(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* tools = new QHBoxLayout;
  tools->setContentsMargins(4, 2, 4, 2);
  selector_ = new QComboBox(this);
  // The order has to match the numbers of TDiagram, because the selector's index is cast straight
  // to it.
  for (const char* text : {textos::kSinDiagrama, textos::kDiagramaColumnas, textos::kDiagramaBarras, textos::kDiagramaLineas,
                           textos::kDiagramaAreas, textos::kDiagramaSectores})
    selector_->addItem(text);
  selector_->setCurrentIndex(static_cast<int>(diagram_));
  customize_ = new QToolButton(this);
  customize_->setText(textos::kPersonalizarGrafico);
  customize_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(customize_);
  customize_->setMenu(menu);
  customize_->hide();
  // The menu is refilled whenever it opens, so its ticks follow the current series and their
  // column visibility.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    menu->clear();
    menu->addSection(textos::kSeriesGrafico);
    for (int s = 0; s < SeriesCount(); ++s) {
      QAction* action = menu->addAction(SeriesCaption(s));
      action->setCheckable(true);
      action->setChecked(Column(series_[static_cast<size_t>(s)]).Visible);
      // Connected after setChecked, so that filling the menu doesn't itself toggle a series.
      connect(action, &QAction::toggled, this, [this, s](bool on) { SetSeriesVisible(s, on); });
    }
  });
  tools->addWidget(customize_);
  tools->addWidget(selector_);
  tools->addStretch();
  layout->addLayout(tools);
  area_ = new TChartArea(*this);
  layout->addWidget(area_, 1);
  connect(selector_, &QComboBox::currentIndexChanged, this, [this](int index) { SetDiagram(static_cast<TDiagram>(index)); });
  connect(&DataController(), &TGridDataController::Changed, area_, qOverload<>(&QWidget::update));
  connect(&DataController(), &TGridDataController::SourceDataChanged, area_, qOverload<>(&QWidget::update));
}

TGridChartView::~TGridChartView() = default;

QWidget& TGridChartView::Area() const { return *area_; }

// Drops the grouping of the previous category first, so the two don't nest. An empty name leaves
// the view ungrouped, and an existing column of that field is reused.
void TGridChartView::SetCategoryField(const QString& fieldName, const QString& caption) {
  if (category_ >= 0) Ungroup(category_);
  category_ = -1;
  if (fieldName.isEmpty()) return;
  category_ = FindColumn(fieldName);
  if (category_ < 0) category_ = AddColumn(fieldName, caption);
  GroupBy(category_);
  Summaries();
}

// The series' number is its place in order of adding. Adding a field again makes a second series
// on the same column, and the two are then shown and hidden together.
void TGridChartView::AddSeries(const QString& fieldName, const QString& caption) {
  int column = FindColumn(fieldName);
  if (column < 0) column = AddColumn(fieldName, caption);
  series_.push_back(column);
  Summaries();
}

// Installs one sum per series in the order of series_; Points() relies on that order to match
// values with series. The group sums serve the categories, the footer sums the single point used
// without a category.
void TGridChartView::Summaries() {
  std::vector<TGridSummaryItem> sums;
  for (int column : series_) sums.push_back({Column(column).FieldName, TSummaryKind::Sum, {}, TSummaryPosition::GroupRow});
  SetGroupSummaries(sums);
  SetFooterSummaries(sums);
  area_->update();
}

void TGridChartView::SetDiagram(TDiagram diagram) {
  if (diagram == diagram_) return;
  diagram_ = diagram;
  // Moving the selector calls this method again through its signal. diagram_ is already set by
  // then, so that call returns at once and DiagramChanged is emitted once.
  selector_->setCurrentIndex(static_cast<int>(diagram));
  area_->update();
  emit DiagramChanged();
}

std::vector<int> TGridChartView::ShownSeries() const {
  std::vector<int> shown;
  for (size_t s = 0; s < series_.size(); ++s)
    if (Column(series_[s]).Visible) shown.push_back(static_cast<int>(s));
  return shown;
}

void TGridChartView::SetSeriesVisible(int series, bool visible) {
  if (series < 0 || series >= SeriesCount()) return;
  SetColumnVisible(series_[static_cast<size_t>(series)], visible);
  area_->update();
}

void TGridChartView::SetToolBox(bool customizeButton, bool diagramSelector) {
  customize_->setVisible(customizeButton);
  selector_->setVisible(diagramSelector);
}

QString TGridChartView::SeriesCaption(int series) const { return CaptionOf(series_.at(static_cast<size_t>(series))); }

// Gives one point per top group, or a single point from the footer sums when no category is set. A
// category without groups, or no records at all, gives an empty list.
std::vector<TGridChartView::TPoint> TGridChartView::Points() const {
  std::vector<TPoint> points;
  if (!Model() || series_.empty()) return points;
  auto& controller = const_cast<TGridChartView*>(this)->DataController();
  auto number = [](const QVariant& value) { return value.isValid() ? value.toDouble() : 0.0; };
  if (category_ < 0 || controller.Groups().empty()) {
    if (category_ >= 0 || controller.RecordCount() == 0) return points;
    TPoint all{textos::kDatosCategorias, {}};
    for (const QVariant& value : controller.FooterValues()) all.Values.push_back(number(value));
    // Missing sums become 0, so each point has a value for every series and painting can index
    // them without a check.
    all.Values.resize(series_.size());
    points.push_back(std::move(all));
    return points;
  }
  for (int g : controller.TopGroups()) {
    const auto& group = controller.Groups()[static_cast<size_t>(g)];
    TPoint point{group.DisplayText, {}};
    for (const QVariant& value : group.Summaries) point.Values.push_back(number(value));
    point.Values.resize(series_.size());
    points.push_back(std::move(point));
  }
  return points;
}

QString TGridChartView::ValueHint(int series, int point) const {
  const auto points = Points();
  // The indexes may come from an earlier paint while the data has since shrunk, so they are
  // checked against the current points; out of range gives an empty text.
  if (series < 0 || series >= SeriesCount() || point < 0 || point >= static_cast<int>(points.size())) return {};
  const auto& p = points[static_cast<size_t>(point)];
  return QString(textos::kHintValor).arg(SeriesCaption(series), p.Category, FormatValue(p.Values[static_cast<size_t>(series)], {}));
}

std::pair<int, int> TGridChartView::ValueAt(const QPoint& areaPos) const { return area_->ValueAt(areaPos); }

THit TGridChartView::HitTest(const QPoint&) const { return {}; }

void TGridChartView::ApplyOptions() {
  // area_ is null until the constructor has built it.
  if (area_) area_->update();
}

void TGridChartView::ApplyColumns() {
  if (area_) area_->update();
}

}  // namespace platform::ui::grid
