// The configuration menu's export step: the save dialog of each format, the
// file written and opened, a cancelled dialog, a failed export and a file
// that does not show up at once.
#include <QDir>
#include <QFile>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "gridhelpers/exportar_grid.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using platform::ui::grid::TGridTableView;

class ExportarGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::AplicacionQt();
    modelo.setHorizontalHeaderLabels({"Nombre", "Importe"});
    modelo.appendRow({new QStandardItem("Álvarez"), new QStandardItem("12,5")});
    modelo.appendRow({new QStandardItem("Peña"), new QStandardItem("3")});
    vista = std::make_unique<TGridTableView>();
    vista->AddColumn("Nombre");
    vista->AddColumn("Importe");
    vista->SetModel(&modelo);
    servicios.Elegir_Fichero = [this](const tDialogoExportacion& d) {
      dialogos.push_back(d);
      return elegido;
    };
    servicios.Existe = [this](const QString& f) { return existe && QFile::exists(f); };
    servicios.Esperar = [this](int ms) { esperas.push_back(ms); };
    servicios.Abrir = [this](const QString& f) { abiertos << f; };
    servicios.Error = [this](const QString& t) { errores << t; };
  }
  QStandardItemModel modelo;
  std::unique_ptr<TGridTableView> vista;
  QTemporaryDir carpeta;
  tServiciosExportacion servicios;
  QString elegido;
  bool existe = true;
  std::vector<tDialogoExportacion> dialogos;
  std::vector<int> esperas;
  QStringList abiertos, errores;
};

TEST_F(ExportarGrid, EachTagHasItsDialogAndTheFileIsWrittenAndOpened) {
  struct Caso {
    int tag;
    const char* filtro;
    const char* extension;
  };
  const Caso casos[] = {
      {0, "Ficheros de texto (*.txt)|*.txt", ".txt"},
      {1, "Ficheros Html (*.html;*.htm)|*.html;*.htm", ".html"},
      {2, "Ficheros XML (*.xml)|*.xml", ".xml"},
      {3, "Ficheros Excel (*.xlsx)|*.xlsx", ".xlsx"},
      {7, "Todos los ficheros (*.*)|*.*", ""},
  };
  for (const Caso& caso : casos) {
    tDialogoExportacion d = Dialogo_Exportacion(caso.tag);
    EXPECT_EQ(d.Filtro, caso.filtro);
    EXPECT_EQ(d.Extension, caso.extension);
    EXPECT_EQ(d.Titulo, "Seleccione el fichero de exportación");
  }
  elegido = carpeta.filePath("tareas");
  ASSERT_TRUE(Exportar_cxGrid(vista.get(), 0, servicios));
  ASSERT_EQ(dialogos.size(), 1u);
  EXPECT_EQ(dialogos[0].Extension, ".txt");
  EXPECT_EQ(abiertos, QStringList({carpeta.filePath("tareas.txt")}));
  QFile escrito(carpeta.filePath("tareas.txt"));
  ASSERT_TRUE(escrito.open(QIODevice::ReadOnly));
  EXPECT_TRUE(escrito.readAll().contains("\"Pe\xf1" "a\""));  // Windows-1252
  EXPECT_TRUE(esperas.empty());
  EXPECT_TRUE(errores.isEmpty());
  // No view, or a Tag the menu does not have: nothing at all.
  EXPECT_FALSE(Exportar_cxGrid(nullptr, 0, servicios));
  EXPECT_FALSE(Exportar_cxGrid(vista.get(), 7, servicios));
  EXPECT_EQ(dialogos.size(), 1u);
}

TEST_F(ExportarGrid, ACancelledDialogAFailureAndALateFile) {
  elegido.clear();
  EXPECT_FALSE(Exportar_cxGrid(vista.get(), 3, servicios));
  EXPECT_TRUE(abiertos.isEmpty());
  // A folder that does not exist: the error handler hears of it.
  elegido = carpeta.filePath("no/existe/tareas");
  EXPECT_FALSE(Exportar_cxGrid(vista.get(), 3, servicios));
  ASSERT_EQ(errores.size(), 1);
  EXPECT_TRUE(errores[0].startsWith("No se puede crear el fichero de exportación"));
  EXPECT_TRUE(abiertos.isEmpty());
  // A file not seen yet: ten checks a second apart, then it is opened anyway.
  existe = false;
  elegido = carpeta.filePath("tareas.xlsx");
  EXPECT_TRUE(Exportar_cxGrid(vista.get(), 3, servicios));
  EXPECT_EQ(esperas, std::vector<int>(10, 1000));
  EXPECT_EQ(abiertos, QStringList({carpeta.filePath("tareas.xlsx")}));
}

}  // namespace
}  // namespace nrv
