/*
 * Drives the planner widget from the outside: mouse events, direct drag calls, pictures compared
 * with stored images, menus, hints and PDF printing. The fixture attaches a fake source with five
 * items to a planner with a fixed font, clock and size, so results can be stated as exact cells.
 * Gestures go in at cell rectangles, the planner hands the resulting target to the source, and the
 * source's list and log show what came of it. Items are looked up by key, because an index refers
 * to the list from the latest read.
 */
#include "platform/ui/planner/planner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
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

// QApplication keeps a reference to argc and uses argv for as long as it lives, hence the statics.
// The object is created on first use, shared by the tests and never deleted, so no destructor runs
// at exit.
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
  // Ignores the layout and hands out the whole list for any period. The count shows how often the
  // planner reads.
  void ReadItems(const TPlannerLayout&, std::vector<TPlannerItem>& items) override {
    ++reads;
    items = list;
  }
  bool WriteItem(const TPlannerLayout&, const TPlannerItem& item, const TDragTarget& target) override {
    // Logged before the accept check, so a refused write still counts as an attempt.
    writes.push_back({item.Key, target});
    if (!accept) return false;
    // The change goes into the list itself, so the next read delivers the item at its new place,
    // as a real store would.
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
    // Font, pixel size and hinting are pinned because the stored pictures are compared pixel by
    // pixel.
    look.Font = QFont(QStringLiteral("DejaVu Sans"));
    look.Font.setPixelSize(11);
    look.Font.setHintingPreference(QFont::PreferNoHinting);
    look.FooterVisible = true;
    planner.SetLook(look);
    // A fixed time of day, so nothing drawn from the clock varies between runs.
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
    // Overlaps item 1 from 09:30 to 10:30, so the two share the column side by side. Tests that
    // aim at item 1 must press near the column's left edge.
    TPlannerItem second = Item("2", At(kMonday, 9, 30), At(kMonday, 11), 0, "Llamar proveedor");
    second.TrackColor = Rgb(255, 0, 255);
    second.Attachment = "*";
    second.CaptionBkg = Rgb(0xFF, 0xDD, 0xDD);
    second.CaptionBkgTo = Rgb(255, 255, 255);
    // Lies in position 3, rows 22 to 25, and can be neither moved nor resized.
    TPlannerItem fixed = Item("3", At(kMonday + 1, 11), At(kMonday + 1, 13), 1, "Auditoría");
    fixed.FixedPosition = fixed.FixedSize = true;
    fixed.TrackColor = Rgb(0, 0, 255);
    // Ends before the first shown row, so it is in the item list but outside the visible hours.
    TPlannerItem early = Item("4", At(kMonday + 1, 6), At(kMonday + 1, 7), 0, "Temprano");
    // Runs for three days, so it belongs in the header band and leaves the cells of team 1 free.
    TPlannerItem longOne = Item("5", At(kMonday - 1, 12), At(kMonday + 2, 12), 1, "Congreso");
    source.list = {first, second, fixed, early, longOne};
    TPlannerPeriod period;
    period.Day = kMonday;
    period.Days = 2;
    period.Resources = 2;
    // Position is day + team * 2: 0 and 1 are Monday and Tuesday of team 0, 2 and 3 the same days
    // of team 1.
    period.Layout = TDayLayout::DaysPerTeam;
    // With half-hour rows, row 16 starts at 08:00 and row 27 ends at 14:00.
    period.DisplayStart = 16;
    period.DisplayEnd = 27;
    period.ActiveStart = 18;
    period.ActiveEnd = 26;
    planner.SetPeriod(period);
    // Attached last, when the period is complete, so that setting up costs a single read.
    planner.SetItemSource(&source);
  }

  // The order of these members matters: the application must exist before a widget is constructed,
  // and the source must outlive the planner that points to it.
  QApplication& app = App();
  FakeSource source;
  TPlanner planner;
};

// With KORVEX_PLANNER_SHOTS set to a folder, the shown planner is saved
// there as the screen shows it (runs under Xvfb, to look at).
void Shot(QWidget& widget, const char* name) {
  if (const char* folder = std::getenv("KORVEX_PLANNER_SHOTS"))
    widget.grab().save(QString::fromUtf8(folder) + '/' + QString::fromUtf8(name));
}

// Differences a font's rendering may bring stay small; a moved line,
// colour or item does not.
void ExpectLooksLike(const QImage& picture, const QString& name) {
  QString path = QStringLiteral(KORVEX_PLANNER_TEST_DATA) + '/' + name;
  // With this variable set the picture becomes the new reference. It is then loaded back and
  // compared like any other, so a failed save or an unreadable file still shows.
  if (std::getenv("KORVEX_PLANNER_WRITE_PICTURES")) {
    ASSERT_TRUE(picture.save(path));
  }
  QImage stored(path);
  ASSERT_FALSE(stored.isNull()) << path.toStdString();
  // The sizes must agree before the loop, which reads both images at the same coordinates.
  ASSERT_EQ(stored.size(), picture.size());
  // The stored file may load in another pixel format, so both are brought to one before comparing.
  QImage a = picture.convertToFormat(QImage::Format_RGB32), b = stored.convertToFormat(QImage::Format_RGB32);
  int different = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > 48 || std::abs(qGreen(p) - qGreen(q)) > 48 || std::abs(qBlue(p) - qBlue(q)) > 48)
        ++different;
    }
  // A pixel counts when any channel differs by more than 48, and one pixel in a hundred may do so:
  // a 600 by 400 picture allows 2400.
  EXPECT_LE(different, a.width() * a.height() / 100) << name.toStdString() << ": " << different << " pixels differ";
}

TEST_F(PlannerFixture, DayPictureMatchesTheStoredOne) {
  EXPECT_EQ(source.reads, 1);
  ASSERT_EQ(planner.Items().size(), 5u);
  planner.SelectItem(planner.FindItem("1"));
  ExpectLooksLike(planner.Picture(), QStringLiteral("planner_day.png"));
}

TEST_F(PlannerFixture, DragMovesThroughTheSourceAndAsksAtEveryCell) {
  // Lets the first press both select and take the item; without it this gesture would only select.
  planner.SetDirectMove(true);
  planner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&planner));
  std::vector<TDragTarget> asked;
  planner.OnItemMoving = [&](const TPlannerItem& item, const TDragTarget& target, bool& allow) {
    EXPECT_EQ(item.Key, "1");
    asked.push_back(target);
    // Refusing a cell does not end the drag: the next cell is asked about again and can be
    // accepted.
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
  // Fifteen pixels in from the left hits item 1 and not item 2 beside it, and the middle of row 18
  // stays clear of the edge that would resize.
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(from.left() + 15, from.center().y()));
  EXPECT_EQ(planner.SelectedItem(), planner.FindItem("1"));
  QTest::mouseMove(view, planner.CellRect(2, 18).center());
  // From position 0, row 18 to position 1, row 20 is one day and two half hours: 09:00 becomes
  // 10:00 on Tuesday, and the length of an hour and a half is kept.
  QTest::mouseMove(view, planner.CellRect(1, 20).center());
  Shot(planner, "planner_drag.png");
  QTest::mouseRelease(view, Qt::LeftButton, {}, planner.CellRect(1, 20).center());
  // Two questions for two cells entered: releasing in the cell already asked about adds no third.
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

TEST_F(PlannerFixture, WithoutDirectMoveTheFirstPressOnlySelects) {
  planner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&planner));
  ASSERT_FALSE(planner.DirectMove());
  QWidget* view = planner.viewport();
  const QRect from = planner.CellRect(0, 18);
  // Computed once and used for both gestures, which differ only in whether item 1 is already
  // selected.
  const QPoint press(from.left() + 15, from.center().y());
  auto drag = [&] {
    QTest::mousePress(view, Qt::LeftButton, {}, press);
    QTest::mouseMove(view, planner.CellRect(1, 20).center());
    QTest::mouseRelease(view, Qt::LeftButton, {}, planner.CellRect(1, 20).center());
  };
  drag();
  EXPECT_EQ(planner.SelectedItem(), planner.FindItem("1"));
  EXPECT_TRUE(source.writes.empty());
  drag();  // now selected: the press takes it
  ASSERT_EQ(source.writes.size(), 1u);
  EXPECT_NEAR(source.writes[0].second.Start, At(kMonday + 1, 10), 1e-9);
}

TEST_F(PlannerFixture, TheSelectedItemTakesTheLooksColours) {
  TPlannerLook look = planner.Look();
  look.SelectedItemColor = QColor(0xFF, 0xFF, 0x88);
  look.SelectedItemFontColor = QColor(0x00, 0x00, 0x80);
  planner.SetLook(look);
  // Masks out alpha and counts exact matches, so blended edge pixels of text are not counted.
  auto count = [](const QImage& picture, QRgb colour) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) n += (picture.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
  };
  const QImage plain = planner.Picture();
  planner.SelectItem(planner.FindItem("1"));
  const QImage selected = planner.Picture();
  EXPECT_EQ(count(plain, qRgb(0xFF, 0xFF, 0x88)), 0);
  EXPECT_GT(count(selected, qRgb(0xFF, 0xFF, 0x88)), 500);
  // Compared with the plain picture instead of zero, as this dark blue might be drawn elsewhere
  // too.
  EXPECT_GT(count(selected, qRgb(0x00, 0x00, 0x80)), count(plain, qRgb(0x00, 0x00, 0x80)));
  // Unset, the item keeps its own colour when selected.
  planner.SetLook(TPlannerLook{});
  EXPECT_EQ(count(planner.Picture(), qRgb(0xFF, 0xFF, 0x88)), 0);
}

TEST_F(PlannerFixture, RefusedWritesFixedItemsAndReadOnlyChangeNothing) {
  int index = planner.FindItem("1");
  int moves = 0;
  planner.OnItemMove = [&](const std::string&) { ++moves; };
  source.accept = false;
  // Item 1 covers rows 18 to 20, so row 19 is inside it. The drag to row 23 asks for a move of two
  // hours.
  ASSERT_TRUE(planner.BeginDrag(index, TDragKind::Move, 0, 19));
  planner.DragTo(0, 23);
  planner.EndDrag(true);
  // The source was asked once and said no: no move is announced and the item keeps its old start.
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
  // Takes the end at row 20, the last row of item 1. The target returns to the original end, so
  // the log still holds just the refused write from above.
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
  // Position 1 has no item in these rows, so the press starts a cell selection. Rows 24 to 26 run
  // from 12:00 to 13:30, because the end is that of the last row.
  QTest::mousePress(view, Qt::LeftButton, {}, planner.CellRect(1, 24).center());
  QTest::mouseMove(view, planner.CellRect(1, 26).center());
  QTest::mouseRelease(view, Qt::LeftButton, {}, planner.CellRect(1, 26).center());
  Shot(planner, "planner_cells.png");
  EXPECT_EQ(planner.SelectionPosition(), 1);
  EXPECT_NEAR(planner.SelectionStart(), At(kMonday + 1, 12), 1e-9);
  EXPECT_NEAR(planner.SelectionEnd(), At(kMonday + 1, 13, 30), 1e-9);
  // A period change reads once per update bracket and keeps the selected item.
  planner.SelectItem(planner.FindItem("2"));
  int reads = source.reads;
  // Both setters would change what is shown; inside the bracket the reading waits for EndUpdate,
  // which does it once.
  planner.BeginUpdate();
  planner.SetNumberOfDays(3);
  planner.SetDisplayRows(0, -1);
  planner.EndUpdate();
  EXPECT_EQ(source.reads, reads + 1);
  EXPECT_EQ(planner.Items()[planner.SelectedItem()].Key, "2");
  // Three days by two teams.
  EXPECT_EQ(planner.Layout().PositionCount(), 6);
  // Scroll to the earliest item's row.
  planner.SetTopRow(12);
  EXPECT_EQ(planner.TopRow(), 12);
  // The display unit keeps the shown moments: 30 to 60 minutes halves the rows.
  planner.SetDisplayRows(16, 35);
  planner.SetDisplayUnit(60);
  // Rows 16 to 35 of half an hour cover 08:00 to 18:00. In hours that is rows 8 to 17, the last
  // one ending at 18:00.
  EXPECT_EQ(planner.DisplayStart(), 8);
  EXPECT_EQ(planner.DisplayEnd(), 17);
  // Fitted height: every shown row inside the window.
  planner.SetScaleToFit(true);
  EXPECT_EQ(planner.verticalScrollBar()->maximum(), 0);
  // With a width of 0 the columns have to fit the window, so there is nothing left to scroll
  // sideways.
  planner.SetPositionWidth(0);
  EXPECT_EQ(planner.horizontalScrollBar()->maximum(), 0);
}

QString RunTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  // A tool that cannot start or takes over 30 seconds gives an empty string, which makes the
  // caller's text checks fail.
  if (!process.waitForFinished(30000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

TEST_F(PlannerFixture, MonthAndMultiMonthPicturesMatchTheStoredOnes) {
  planner.SetRowHeight(14);
  // Mode and month change together, so the planner does not read for a half-set period in between.
  planner.BeginUpdate();
  planner.SetMode(TPlannerMode::Month);
  planner.SetMonth(2026, 12);
  planner.EndUpdate();
  EXPECT_EQ(planner.Layout().RowsPerDay(), 31);
  ASSERT_EQ(planner.Items().size(), 5u);
  ExpectLooksLike(planner.Picture(), QStringLiteral("planner_month.png"));

  planner.BeginUpdate();
  planner.SetMode(TPlannerMode::MultiMonth);
  planner.SetMonth(2026, 11);
  planner.SetNumberOfMonths(3);
  planner.EndUpdate();
  // Position 1 of the three months from November 2026 is December.
  planner.OnHeaderBold = [](int position) { return position == 1; };  // the current month
  ExpectLooksLike(planner.Picture(), QStringLiteral("planner_months.png"));
}

TEST(PlannerTexts, SideBarAndHeaderCaptions) {
  TPlannerLook look;
  TPlannerPeriod period;
  period.Day = kMonday;
  TPlannerLayout day(period);
  struct Case {
    int row;
    bool use24;
    const char* text;
    bool major;
  };
  // Rows are half hours: row 0 is midnight, "0" or "12" by clock style, and row 26 is 13:00, "13"
  // or "1". Row 1 falls inside an hour, so it shows its minutes and is not major.
  const Case cases[] = {{0, true, "0", true},   {0, false, "12", true}, {1, true, "30", false},
                        {26, true, "13", true}, {26, false, "1", true}, {16, false, "8", true}};
  for (const Case& c : cases) {
    look.Use24Hours = c.use24;
    bool major = false;
    EXPECT_EQ(SideText(day, look, c.row, major).toStdString(), c.text) << c.row << c.use24;
    EXPECT_EQ(major, c.major) << c.row;
  }
  EXPECT_EQ(PositionCaption(day, look, 0).toStdString(), "lun 14/12/2026");
  period.Mode = TPlannerMode::Month;
  period.Year = 2026;
  period.Month = 12;
  TPlannerLayout month(period);
  bool major = false;
  // Day rows count from 0, so row 13 is the 14th.
  EXPECT_EQ(SideText(month, look, 13, major).toStdString(), "14/12 lun");
  period.Mode = TPlannerMode::MultiMonth;
  period.Months = 2;
  TPlannerLayout months(period);
  // Two months from December 2026: position 1 crosses into the next year.
  EXPECT_EQ(PositionCaption(months, look, 1).toStdString(), "Enero 2027");
  EXPECT_EQ(SideText(months, look, 30, major).toStdString(), "31");
}

TEST_F(PlannerFixture, RightClicksPrepareTheirMenusAndHintsDescribeTheItem) {
  planner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&planner));
  QMenu itemMenu, cellMenu;
  itemMenu.addAction(QStringLiteral("Editar tarea"));
  cellMenu.addAction(QStringLiteral("Añadir tarea"));
  planner.ItemPopupMenu = &itemMenu;
  planner.PopupMenu = &cellMenu;
  // Starts at -2 because -1 already means no item; a hook that was never called stays
  // distinguishable from one called without an item.
  int prepared = -2;
  bool cellsPrepared = false;
  planner.OnItemPopupPrepare = [&](int item) {
    prepared = item;
    EXPECT_EQ(planner.SelectedItem(), item);  // selected before the menu opens
  };
  planner.OnPopupPrepare = [&] {
    cellsPrepared = true;
    EXPECT_EQ(planner.SelectionPosition(), 1);
  };
  QWidget* view = planner.viewport();
  auto rightClick = [&](QPoint point) {
    // Sent straight to the viewport. The menu must open without blocking, since the checks that
    // follow run while it is still visible.
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, view->mapToGlobal(point));
    QApplication::sendEvent(view, &event);
  };
  rightClick(planner.CellRect(3, 23).center());  // "Auditoría", team 1 day 2
  EXPECT_EQ(prepared, planner.FindItem("3"));
  EXPECT_TRUE(itemMenu.isVisible());
  Shot(planner, "planner_item_selected.png");
  // Closed by hand, so the second click does not arrive while the first menu is open.
  itemMenu.hide();
  // Row 25 of Tuesday, team 0, is an empty cell at 12:30, so the click selects that cell and opens
  // the other menu.
  rightClick(planner.CellRect(1, 25).center());
  EXPECT_TRUE(cellsPrepared);
  EXPECT_TRUE(cellMenu.isVisible());
  cellMenu.hide();
  EXPECT_NEAR(planner.SelectionStart(), At(kMonday + 1, 12, 30), 1e-9);
  // An item within one day shows its date once; item 5 crosses days and shows both dates, and
  // having no text it gets no third line.
  EXPECT_EQ(planner.ItemHint(planner.FindItem("1")).toStdString(),
            "Revisar caldera\n14/12/2026 09:00 - 10:30\nPlanta 2, sala de máquinas");
  EXPECT_EQ(planner.ItemHint(planner.FindItem("5")).toStdString(),
            "Congreso\n13/12/2026 12:00 - 16/12/2026 12:00");
}

TEST_F(PlannerFixture, PrintsTheWholeGridWithItsHeaderToPdf) {
  QTemporaryDir folder;
  const QString pdf = folder.filePath(QStringLiteral("planificador.pdf"));
  // A PDF output needs no real printer, and the file disappears with the temporary folder.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  TPlannerPrintOptions options;
  options.Header = {QString(), QString(), QString(), QStringLiteral("Planificador diario [lunes, 14 de diciembre de 2026]")};
  options.JobName = QStringLiteral("Planificador diario");
  // Scrolled and with a selection, the print still shows every row from the top.
  planner.SetTopRow(24);
  planner.SelectCells({1, 20, 22});
  ASSERT_TRUE(planner.Print(printer, options));
  // The PDF's fonts may join "fi" into one glyph.
  const QString text = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")})
                           .replace(QChar(0xFB01), QStringLiteral("fi"));
  EXPECT_TRUE(text.contains(QStringLiteral("Planificador diario [lunes, 14 de diciembre de 2026]"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Mantenimiento")));
  EXPECT_TRUE(text.contains(QStringLiteral("Auditoría")));
  EXPECT_TRUE(text.contains(QStringLiteral("lun 14/12/2026")));
  const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b")))) << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("Planificador diario")));
  // Captures width and height from a line such as "Page size: 842 x 595"; the width must be the
  // larger.
  QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+)")).match(info);
  ASSERT_TRUE(size.hasMatch());
  EXPECT_GT(size.captured(1).toDouble(), size.captured(2).toDouble());  // landscape
}

TEST(PlannerSourceLife, ASourceDestroyedFirstLeavesThePlannerEmpty) {
  // There is no fixture here, so the application has to be created before the widget.
  App();
  TPlanner planner;
  {
    FakeSource source;
    source.list = {Item("1", At(kMonday, 9), At(kMonday, 10), 0, "Revisar caldera")};
    planner.SetDay(kMonday);
    planner.SetItemSource(&source);
    ASSERT_EQ(planner.Items().size(), 1u);
    planner.SelectItem(0);
  }
  // The source died at the closing brace while still attached. FakeSource declares no destructor,
  // so the base class has to detach it, clearing the items and the selection with it.
  EXPECT_EQ(planner.ItemSource(), nullptr);
  EXPECT_TRUE(planner.Items().empty());
  EXPECT_EQ(planner.SelectedItem(), -1);
  // Refreshing and drawing must also work with no source at all.
  planner.Refresh();
  EXPECT_TRUE(planner.Picture().width() > 0);
}

}  // namespace
}  // namespace platform::ui::planner
