// The vertical grid of a list window: its set-up (holder, read-only,
// important rows), the rows with data, and its menu: report only with a
// printer, copy only on a value cell, protected fields checked first.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <gtest/gtest.h>

#include "gridhelpers/info_cxgrid.h"
#include "gridhelpers/informe_grid.h"
#include "gridhelpers/vertical_cxgrid.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/ui/grid/grid_report_preview.h"
#include "platform/ui/grid/grid_vertical.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using namespace platform::dataset;
using platform::ui::grid::TVerticalEditor;
using platform::ui::grid::TVerticalGrid;

TVerticalEditor Editor(const char* campo) {
  TVerticalEditor editor;
  editor.FieldName = campo;
  return editor;
}

// A grid over one record, with two categories: General holds the name and the key, Otros holds
// just the notes. The grid is a child of form, which deletes it. The row numbers returned while
// building are kept, since the tests address rows by them. datos is declared before fuente, which
// takes its address.
class RejillaVertical : public ::testing::Test, public platform::ui::grid::ConAplicacion {
 protected:
  void SetUp() override {
    testing_support::AplicacionQt();
    datos.FieldDefs() = {{"sNombre", ftString, 30}, {"mNotas", ftMemo}, {"sClave", ftString, 20}};
    datos.Open();
    // The notes are left empty on purpose, so that one row, and with it the whole category Otros,
    // has nothing to show.
    datos.AppendRecord({std::string("Revisar caldera"), std::string(""), std::string("secreta")});
    datos.First();
    rejilla = new TVerticalGrid(&form);
    rejilla->setObjectName("VerticalGrid");
    general = rejilla->AddCategory("General");
    nombre = rejilla->AddEditorRow(Editor("sNombre"), general);
    clave = rejilla->AddEditorRow(Editor("sClave"), general);
    otros = rejilla->AddCategory("Otros");
    notas = rejilla->AddEditorRow(Editor("mNotas"), otros);
    rejilla->SetDataSource(&fuente);
    rejilla->resize(420, 220);
    form.resize(440, 240);
  }
  tParametrosVertical Parametros() {
    tParametrosVertical p;
    p.Titulo = "Detalle";
    // Both field lists are written in a different case from the field definitions, so the tests
    // pass only if names are compared ignoring case.
    p.Campos_Busqueda = "SNOMBRE";
    p.Campos_Protegidos = "sclave";
    // Counts how often the window is asked and answers with permitir, which a test can change
    // between two copies.
    p.Comprobar_Copia = [this] {
      ++comprobaciones;
      return permitir;
    };
    return p;
  }
  // Pending events are processed first so that the layout is up to date before the cell is
  // measured. The centre of the value cell is well clear of the row header.
  QPoint Valor(int fila) {
    QApplication::processEvents();
    return rejilla->EditorRect(fila, 0).center();
  }
  TMemoryDataSet datos;
  TDataSource fuente{&datos};
  QWidget form;
  TVerticalGrid* rejilla = nullptr;
  int general = 0, nombre = 0, clave = 0, otros = 0, notas = 0;
  int comprobaciones = 0;
  bool permitir = false;
};

TEST_F(RejillaVertical, PreparingGivesAHolderAReadOnlyGridAndImportantRows) {
  tInfocxGrid* info = Preparar_cxVerticalGrid(*rejilla, form, Parametros());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->objectName(), "InfoVerticalGridVerticalGrid");
  // The holder can be found again from the grid alone, and the title is reached the same way.
  EXPECT_EQ(Info_cxGrid(rejilla), info);
  EXPECT_EQ(info->DataSet(), &datos);
  EXPECT_EQ(Titulo_cxGrid(rejilla), "Detalle");
  EXPECT_TRUE(rejilla->ReadOnly());
  EXPECT_EQ(rejilla->RowHeaderWidth(), 150);
  // A Tag of 1 marks a row whose field is in Campos_Busqueda; other rows keep 0. The numbers
  // returned by AddEditorRow index Rows directly.
  EXPECT_EQ(rejilla->Rows()[static_cast<size_t>(nombre)].Tag, 1);
  EXPECT_EQ(rejilla->Rows()[static_cast<size_t>(clave)].Tag, 0);
}

TEST_F(RejillaVertical, RowsWithoutDataAndCategoriesWithoutRowsAreHidden) {
  form.show();
  Mostrar_Filas_Con_Datos(rejilla);
  EXPECT_TRUE(rejilla->RowVisible(nombre));
  EXPECT_FALSE(rejilla->RowVisible(notas));  // empty notes
  EXPECT_FALSE(rejilla->RowVisible(otros));  // and their category
  EXPECT_TRUE(rejilla->RowVisible(general));
  // With the only record gone no row has data, so the rows and categories that were visible a
  // moment ago must be hidden as well.
  datos.Delete();
  Mostrar_Filas_Con_Datos(rejilla);
  for (int fila : {general, nombre, clave, otros, notas}) EXPECT_FALSE(rejilla->RowVisible(fila));
  Mostrar_Filas_Con_Datos(nullptr);  // anything else: nothing happens
}

TEST_F(RejillaVertical, TheMenuReportsOnlyWithAPrinterAndCopiesValues) {
  form.show();
  Preparar_cxVerticalGrid(*rejilla, form, Parametros());
  tMenucxVerticalGrid* menu = Menu_cxVerticalGrid(rejilla);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->OpcInforme->text(), "Informe del registro actual");
  EXPECT_EQ(menu->Abrir(Valor(nombre), false), menu->MenucxVerticalGrid());
  // No printer has been assigned to the menu yet, so the report entry is hidden rather than just
  // disabled.
  EXPECT_FALSE(menu->OpcInforme->isVisible());
  EXPECT_EQ(menu->Texto(), "Revisar caldera");
  EXPECT_TRUE(menu->OpcCopiar->isEnabled());
  // A different text is put on the clipboard first, so that the copy is seen to replace it.
  QApplication::clipboard()->setText("antes");
  menu->Copiar();
  EXPECT_EQ(QApplication::clipboard()->text(), "Revisar caldera");
  EXPECT_EQ(comprobaciones, 0);
  // A protected field: the window's check says no.
  menu->Abrir(Valor(clave), false);
  // The refusal leaves the clipboard as the earlier copy left it.
  menu->Copiar();
  EXPECT_EQ(comprobaciones, 1);
  EXPECT_EQ(QApplication::clipboard()->text(), "Revisar caldera");
  permitir = true;
  // The menu is not opened again: the window is asked anew for each copy, so the changed answer
  // counts at once.
  menu->Copiar();
  EXPECT_EQ(QApplication::clipboard()->text(), "secreta");
  // A row header is not a value: nothing to copy.
  QPoint cabecera = Valor(nombre);
  // The header is 150 wide after the preparation, so x = 5 lands on it while y stays on the same
  // row.
  cabecera.setX(5);
  menu->Abrir(cabecera, false);
  EXPECT_FALSE(menu->OpcCopiar->isEnabled());
  // With a printer the report entry shows, enabled while there are records.
  tImpresoraComponentes impresora;
  int impresos = 0;
  // Stands in for the preview window: it counts the call and returns at once, so no dialog waits
  // for a user.
  impresora.Mostrar_Vista_Previa = [&](platform::ui::report::TReportPreview&) {
    ++impresos;
    return 0;
  };
  // The menu holds just a pointer, so the printer has to live until the entry has been triggered.
  menu->Impresora = &impresora;
  menu->Titulo_Informe = [] { return QString("Tarea 7"); };
  menu->Abrir(Valor(nombre), false);
  EXPECT_TRUE(menu->OpcInforme->isVisible());
  EXPECT_TRUE(menu->OpcInforme->isEnabled());
  menu->OpcInforme->trigger();
  EXPECT_EQ(impresos, 1);
}

TEST(CampoProtegido, TheFieldAndItsSemicolonMustOccurInTheList) {
  struct Caso {
    const char* campo;
    const char* lista;
    bool protegido;
  };
  // An entry must match whole. "sClav" fails because an "e" follows instead of the end of the
  // entry, and "Clave" fails although it ends "sClave", so the match must also begin where an
  // entry begins. The last entry needs no semicolon, an empty field is not protected, and case is
  // ignored for ñ as well.
  const Caso casos[] = {{"sClave", "sClave", true},     {"SCLAVE", "sNombre;sclave", true},
                        {"sClav", "sClave", false},     {"Clave", "sClave", false},
                        {"sClave", "", false},          {"", "sClave", false},
                        {"Niño", "NIÑO;otro", true}};
  for (const Caso& c : casos) EXPECT_EQ(Campo_Protegido(c.campo, c.lista), c.protegido) << c.campo << " " << c.lista;
}

}  // namespace
}  // namespace nrv
