// The main window over the program's data module and a new program
// database: the first showing opens the data, the demonstration tasks show
// on the task page and the counter, closing closes the tables. With
// TAREASNRV_CAPTURA set to a file name, the window is saved there as a
// picture.
#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QTabBar>
#include <QTableView>

#include "app/shell/form_principal.h"
#include "data/config.h"
#include "data/globales.h"
#include "tests/data/modulo_prueba.h"
#include "tests/foundation/core/carpeta_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv::prueba {
namespace {

class FormPrincipalDatos : public ModuloConBaseDatos {
 protected:
  FormPrincipalDatos() : ModuloConBaseDatos("nrv_principal") {}
  void SetUp() override {
    testing_support::AplicacionQt();
    ModuloConBaseDatos::SetUp();
    Iniciar_Globales();
    tEntornoConfig entorno;
    entorno.Directorio_Config = [this] { return opciones.Ruta(); };
    entorno.Directorio_Datos = [this] { return carpeta.string(); };
    configuracion = std::make_unique<tConfiguracion>(opciones / "Tareasnrv.opc", entorno);
    bool cambiada = false;
    configuracion->Leer_Config(cambiada);
    configuracion->Registro().Fijar(cfg::NumEjecuciones, 2);
    configuracion->Registro().Fijar(cfg::VentanaIni, pgTareas);
    tServiciosPrincipal s;
    s.Avisos = &avisos;
    s.Directorio_Datos_Defecto = carpeta.string();
    s.Borrar_Directorio_Temp = [] {};
    s.Borrar_Directorio_DatosTemp = [] {};
    s.Crear_Directorio_DatosTemp = [] {};
    s.Borrar_Copias_Obsoletas = [](const std::string&) {};
    s.Aplicar_Config_Globales = [] {};
    s.Aplicar_Inicio_Programa = [](int) { return true; };
    s.Registrar_Inicio_Una_Vez = [] { return true; };
    ventana = std::make_unique<TFormPrincipal>(*modulo, *configuracion, s);
  }
  void TearDown() override {
    ventana.reset();
    ModuloConBaseDatos::TearDown();
  }
  void Eventos() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }

  CarpetaPrueba opciones;
  std::unique_ptr<tConfiguracion> configuracion;
  std::unique_ptr<TFormPrincipal> ventana;
};

TEST_F(FormPrincipalDatos, FirstShowingOpensTheDataAndShowsTheDemonstrationTasks) {
  ventana->Arrancar("Tareas NRV");
  Eventos();
  ASSERT_TRUE(modulo->Bds_Permanentes_Abiertas());
  EXPECT_TRUE(ventana->Presentador().Arranque_Terminado());
  EXPECT_EQ(ventana->TabControl()->currentIndex(), pgTareas);
  EXPECT_EQ(ventana->PanelNumReg()->text(), "9");
  QAbstractItemModel* modelo = ventana->Rejilla_Tareas()->model();
  ASSERT_EQ(modelo->rowCount(), 9);
  QStringList descripciones;
  for (int fila = 0; fila < modelo->rowCount(); ++fila) {
    for (int columna = 0; columna < modelo->columnCount(); ++columna) {
      if (ventana->Rejilla_Tareas()->isColumnHidden(columna)) continue;
      descripciones << modelo->index(fila, columna).data().toString();
    }
  }
  EXPECT_TRUE(descripciones.contains("Reunión de seguimiento"));
  EXPECT_TRUE(descripciones.contains("Comprar repuestos"));
  // The module's hooks reach the window.
  EXPECT_TRUE(modulo->EnlacePrincipal.Vistas_Preparadas());
  EXPECT_TRUE(modulo->EnlacePrincipal.Arranque_Terminado());

  const QString captura = qEnvironmentVariable("TAREASNRV_CAPTURA");
  if (!captura.isEmpty()) {
    ventana->resize(1150, 720);
    Eventos();
    ventana->grab().save(captura);
  }

  avisos.respuesta = true;
  ventana->close();
  EXPECT_FALSE(modulo->Bds_Permanentes_Abiertas());
  EXPECT_TRUE(std::filesystem::exists(opciones / "Tareasnrv.opc"));
}

}  // namespace
}  // namespace nrv::prueba
