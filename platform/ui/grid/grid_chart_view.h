// TGridChartView: a chart of the view's data. The records are grouped by
// the category field (the data group; without one every record is one
// category, "Datos") and each series is the sum of a numeric field over a
// category's records. The tool box on top chooses the diagram (columns,
// bars, lines, areas or sectors); a hint over a value reads "Serie para
// Categoría es valor". The sums come from the view's data controller (its
// grouping and group summaries), so filters apply and only the grouped and
// summed columns are read.
#pragma once

#include <QString>
#include <vector>

#include "platform/ui/grid/grid_view.h"

class QComboBox;
class QToolButton;

namespace platform::ui::grid {

class TChartArea;

// The value axis: round ticks (1, 2 or 5 times a power of ten apart) from
// Bottom, at or below the lowest value and 0, to Top, at or above the
// highest value and 0; about `wanted` steps.
struct TAxisScale {
  double Bottom = 0, Top = 1, Step = 1;
  int Decimals = 0;  // of the tick texts
  std::vector<double> Ticks() const;
};
TAxisScale NiceScale(double low, double high, int wanted = 5);

class TGridChartView : public TGridView {
  Q_OBJECT

 public:
  // Numbers keep the order of the diagram selector.
  enum class TDiagram { None = 0, Column = 1, Bar = 2, Line = 3, Area = 4, Pie = 5 };

  explicit TGridChartView(QWidget* parent = nullptr);
  ~TGridChartView() override;
  TKind Kind() const override { return TKind::Chart; }

  // The field whose values are the categories; empty for none.
  void SetCategoryField(const QString& fieldName, const QString& caption = {});
  // A series: the sum of a field per category.
  void AddSeries(const QString& fieldName, const QString& caption = {});
  int SeriesCount() const { return static_cast<int>(series_.size()); }
  // Series the diagram draws (hidden ones keep their sums and hints).
  std::vector<int> ShownSeries() const;
  void SetSeriesVisible(int series, bool visible);
  // The tool box: the customise button (a tick per series) and the
  // diagram selector.
  void SetToolBox(bool customizeButton, bool diagramSelector);
  QToolButton& CustomizeButton() const { return *customize_; }
  void SetDiagram(TDiagram diagram);
  TDiagram Diagram() const { return diagram_; }

  struct TPoint {
    QString Category;
    std::vector<double> Values;  // one per series
  };
  // The categories in order with their sums.
  std::vector<TPoint> Points() const;
  QString SeriesCaption(int series) const;
  // The hint of a value: "%s para %s es %s".
  QString ValueHint(int series, int point) const;
  // The value drawn under a point of Area() as it was last painted:
  // (series, category), or (-1, -1).
  std::pair<int, int> ValueAt(const QPoint& areaPos) const;

  int FocusedSourceRow() const override { return -1; }
  void SetFocusedSourceRow(int) override {}
  void MoveFocus(TMove) override {}
  THit HitTest(const QPoint& globalPos) const override;
  QComboBox& DiagramSelector() const { return *selector_; }
  QWidget& Area() const;

 signals:
  void DiagramChanged();

 protected:
  void ApplyOptions() override;
  void ApplyColumns() override;

 private:
  void Summaries();

  int category_ = -1;
  std::vector<int> series_;  // view columns
  TDiagram diagram_ = TDiagram::Column;
  QComboBox* selector_ = nullptr;
  QToolButton* customize_ = nullptr;
  TChartArea* area_ = nullptr;
};

}  // namespace platform::ui::grid
