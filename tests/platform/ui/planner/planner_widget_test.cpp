#include "platform/ui/planner/planner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <cstdlib>

#include "platform/os/calendar.h"

namespace platform::ui::planner {
namespace {

double Date(int year, int month, int day) { return static_cast<double>(platform::os::DaysFromCivil(year, month, day)); }
double At(double day, int hour, int minute = 0) { return day + (hour * 60 + minute) / 1440.0; }

const double kMonday = Date(2026, 12, 14);

QApplication& App() {
  static int argc = 1;
  static char name[] = "test_platform_ui_planner";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TPlannerItem Item(const std::string& key, double start, double end, int resource, const std::string& caption) {
  TPlannerItem item;
  item.Key = key;
  item.Start = start;
  item.End = end;
  item.Resource = resource;
  item.CaptionText = caption;
  return item;
}

// A source that hands out its list and records what the planner writes.
struct FakeSource : TPlannerItemSource {
  bool Active() const override { return true; }
  void ReadItems(const TPlannerLayout&, std::vector<TPlannerItem>& items) override {
    ++reads;
    items = list;
  }
  bool WriteItem(const TPlannerLayout&, const TPlannerItem& item, const TDragTarget& target) override {
    writes.push_back({item.Key, target});
    if (!accept) return false;
    for (TPlannerItem& own : list)
      if (own.Key == item.Key) {
        own.Start = target.Start;
        own.End = target.End;
        own.Resource = target.Resource;
      }
    return true;
  }
  std::string ResourceName(int resource) override { return resource == 0 ? "Mantenimiento" : "Oficina"; }
  std::vector<TPlannerItem> list;
  std::vector<std::pair<std::string, TDragTarget>> writes;
  bool accept = true;
  int reads = 0;
};

// A small day planner: two days of two teams, working hours 08-14 shown.
class PlannerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TPlannerLook look = planner.Look();
    look.Font = QFont(QStringLiteral("DejaVu Sans"));
    look.Font.setPixelSize(11);
    look.Font.setHintingPreference(QFont::PreferNoHinting);
    look.FooterVisible = true;
    planner.SetLook(look);
    planner.Clock = [] { return At(kMonday, 10, 15); };
    planner.SetPositionWidth(110);
    planner.SetRowHeight(18);
    planner.resize(500, 420);
    TPlannerItem first = Item("1", At(kMonday, 9), At(kMonday, 10, 30), 0, "Revisar caldera");
    first.Text = "Planta 2, sala de máquinas";
    first.TrackColor = Rgb(0, 128, 0);
    first.CompletionDisplay = TCompletionDisplay::Vertical;
    first.Completion = 40;
    first.CaptionBkg = Rgb(0xD5, 0xFF, 0xFF);
    TPlannerItem second = Item("2", At(kMonday, 9, 30), At(kMonday, 11), 0, "Llamar proveedor");
    second.TrackColor = Rgb(255, 0, 255);
    second.Attachment = "*";
    second.CaptionBkg = Rgb(0xFF, 0xDD, 0xDD);
    second.CaptionBkgTo = Rgb(255, 255, 255);
    TPlannerItem fixed = Item("3", At(kMonday + 1, 11), At(kMonday + 1, 13), 1, "Auditoría");
    fixed.FixedPosition = fixed.FixedSize = true;
    fixed.TrackColor = Rgb(0, 0, 255);
    TPlannerItem early = Item("4", At(kMonday + 1, 6), At(kMonday + 1, 7), 0, "Temprano");
    TPlannerItem longOne = Item("5", At(kMonday - 1, 12), At(kMonday + 2, 12), 1, "Congreso");
    source.list = {first, second, fixed, early, longOne};
    TPlannerPeriod period;
    period.Day = kMonday;
    period.Days = 2;
    period.Resources = 2;
    period.Layout = TDayLayout::DaysPerTeam;
    period.DisplayStart = 16;
    period.DisplayEnd = 27;
    period.ActiveStart = 18;
    period.ActiveEnd = 26;
    planner.SetPeriod(period);
    planner.SetItemSource(&source);
  }

  QApplication& app = App();
  FakeSource source;
  TPlanner planner;
};

// Differences a font's rendering may bring stay small; a moved line,
// colour or item does not.
void ExpectLooksLike(const QImage& picture, const QString& name) {
  QString path = QStringLiteral(KORVEX_PLANNER_TEST_DATA) + '/' + name;
  if (std::getenv("KORVEX_PLANNER_WRITE_PICTURES")) {
    ASSERT_TRUE(picture.save(path));
  }
  QImage stored(path);
  ASSERT_FALSE(stored.isNull()) << path.toStdString();
  ASSERT_EQ(stored.size(), picture.size());
  QImage a = picture.convertToFormat(QImage::Format_RGB32), b = stored.convertToFormat(QImage::Format_RGB32);
  int different = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > 48 || std::abs(qGreen(p) - qGreen(q)) > 48 || std::abs(qBlue(p) - qBlue(q)) > 48)
        ++different;
    }
  EXPECT_LE(different, a.width() * a.height() / 100) << name.toStdString() << ": " << different << " pixels differ";
}

TEST_F(PlannerFixture, DayPictureMatchesTheStoredOne) {
  EXPECT_EQ(source.reads, 1);
  ASSERT_EQ(planner.Items().size(), 5u);
  planner.SelectItem(planner.FindItem("1"));
  ExpectLooksLike(planner.Picture(), QStringLiteral("planner_day.png"));
}

TEST_F(PlannerFixture, DragMovesThroughTheSourceAndAsksAtEveryCell) {
  planner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&planner));
  std::vector<TDragTarget> asked;
  planner.OnItemMoving = [&](const TPlannerItem& item, const TDragTarget& target, bool& allow) {
    EXPECT_EQ(item.Key, "1");
    asked.push_back(target);
    allow = target.Resource == 0;  // the window keeps the task in its team
  };
  std::string moved;
  planner.OnItemMove = [&](const std::string& key) {
    moved = key;
    // Called once the items were read again.
    EXPECT_NEAR(planner.Items()[planner.FindItem(key)].Start, At(kMonday + 1, 10), 1e-9);
  };
  // Press in the middle of item 1 (09:00-10:30, day 1 of team 0), drag to
  // the second team (refused), then to day 2 one hour later.
  QRect from = planner.CellRect(0, 18);
  QWidget* view = planner.viewport();
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(from.left() + 15, from.center().y()));
  EXPECT_EQ(planner.SelectedItem(), planner.FindItem("1"));
  QTest::mouseMove(view, planner.CellRect(2, 18).center());
  QTest::mouseMove(view, planner.CellRect(1, 20).center());
  QTest::mouseRelease(view, Qt::LeftButton, {}, planner.CellRect(1, 20).center());
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].Resource, 1);
  ASSERT_EQ(source.writes.size(), 1u);
  EXPECT_EQ(source.writes[0].first, "1");
  EXPECT_NEAR(source.writes[0].second.Start, At(kMonday + 1, 10), 1e-9);
  EXPECT_NEAR(source.writes[0].second.End, At(kMonday + 1, 11, 30), 1e-9);
  EXPECT_EQ(moved, "1");
  // Still selected by key after the re-read.
  EXPECT_EQ(planner.SelectedItem(), planner.FindItem("1"));
}

TEST_F(PlannerFixture, RefusedWritesFixedItemsAndReadOnlyChangeNothing) {
  int index = planner.FindItem("1");
  int moves = 0;
  planner.OnItemMove = [&](const std::string&) { ++moves; };
  source.accept = false;
  ASSERT_TRUE(planner.BeginDrag(index, TDragKind::Move, 0, 19));
  planner.DragTo(0, 23);
  planner.EndDrag(true);
  EXPECT_EQ(source.writes.size(), 1u);
  EXPECT_EQ(moves, 0);
  EXPECT_EQ(planner.Items()[index].Start, At(kMonday, 9));

  EXPECT_FALSE(planner.BeginDrag(planner.FindItem("3"), TDragKind::Move, 3, 22));
  EXPECT_FALSE(planner.BeginDrag(planner.FindItem("3"), TDragKind::SizeEnd, 3, 25));
  planner.SetReadOnly(true);
  EXPECT_FALSE(planner.BeginDrag(index, TDragKind::Move, 0, 19));
  // A drag dropped where it began writes nothing.
  planner.SetReadOnly(false);
  source.accept = true;
  ASSERT_TRUE(planner.BeginDrag(index, TDragKind::SizeEnd, 0, 20));
  planner.DragTo(0, 23);
  planner.DragTo(0, 20);
  planner.EndDrag(true);
  EXPECT_EQ(source.writes.size(), 1u);
}

TEST_F(PlannerFixture, CellSelectionPeriodChangesAndScrolling) {
  planner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&planner));
  QWidget* view = planner.viewport();
  QTest::mousePress(view, Qt::LeftButton, {}, planner.CellRect(1, 24).center());
  QTest::mouseMove(view, planner.CellRect(1, 26).center());
  QTest::mouseRelease(view, Qt::LeftButton, {}, planner.CellRect(1, 26).center());
  EXPECT_EQ(planner.SelectionPosition(), 1);
  EXPECT_NEAR(planner.SelectionStart(), At(kMonday + 1, 12), 1e-9);
  EXPECT_NEAR(planner.SelectionEnd(), At(kMonday + 1, 13, 30), 1e-9);
  // A period change reads once per update bracket and keeps the selected item.
  planner.SelectItem(planner.FindItem("2"));
  int reads = source.reads;
  planner.BeginUpdate();
  planner.SetNumberOfDays(3);
  planner.SetDisplayRows(0, -1);
  planner.EndUpdate();
  EXPECT_EQ(source.reads, reads + 1);
  EXPECT_EQ(planner.Items()[planner.SelectedItem()].Key, "2");
  EXPECT_EQ(planner.Layout().PositionCount(), 6);
  // Scroll to the earliest item's row.
  planner.SetTopRow(12);
  EXPECT_EQ(planner.TopRow(), 12);
  // The display unit keeps the shown moments: 30 to 60 minutes halves the rows.
  planner.SetDisplayRows(16, 35);
  planner.SetDisplayUnit(60);
  EXPECT_EQ(planner.DisplayStart(), 8);
  EXPECT_EQ(planner.DisplayEnd(), 17);
  // Fitted height: every shown row inside the window.
  planner.SetScaleToFit(true);
  EXPECT_EQ(planner.verticalScrollBar()->maximum(), 0);
  planner.SetPositionWidth(0);
  EXPECT_EQ(planner.horizontalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace platform::ui::planner
