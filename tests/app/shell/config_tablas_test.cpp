// Layouts kept in BdConfig: the design and last layouts of every view, the
// last layout skipped for the default after a column was added, named
// layouts with the overwrite question, and the automatic rows emptied.
#include "app/shell/config_tablas.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QToolBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/shell/presentador_comun.h"
#include "data/config.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_table.h"
#include "app/shell/form_config.h"
#include "gridhelpers/buscar_texto.h"
#include "gridhelpers/informe_grid.h"
#include "gridhelpers/localizar_registro.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/report/report_preview.h"
#include "platform/ui/grid/grid_tree_nodes.h"
#include "tests/data/modulo_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv::prueba {
namespace {

// A control's view: its layout text (what it shows) and its column count.
struct VistaFalsa {
  // The defaults describe a grid of three columns; cards, toolbars and charts pass their own
  // count, and a chart also sets the last flag.
  VistaFalsa(QString n, QString l, int c = 3, bool g = false)
      : nombre(std::move(n)), layout(std::move(l)), columnas(c), grafico(g) {}
  QString nombre;
  QString layout;
  int columnas = 3;
  bool grafico = false;
  bool rota = false;  // applying fails
  // Holds only the texts that were applied with success, in order, so an empty list proves that a
  // restore left the view alone, even when its layout text would look the same.
  std::vector<QString> aplicados;

  // The two callbacks keep a pointer to this view, so the view must outlive the item. They read
  // and write the layout when they are called, not when the item is built, so an item passed to a
  // save gives the text of that moment.
  tElementoConfig Item() {
    tElementoConfig e;
    e.Componente = nombre;
    // A chart has no columns, so it reports 0 whatever count was given; its rows are then stored
    // as "=0:".
    e.NumCampos = grafico ? 0 : columnas;
    e.Grafico = grafico;
    e.Texto = [this] { return layout; };
    e.Aplicar = [this](const QString& t) {
      // A broken view still takes texts that start with "diseño". That lets a test fail the last
      // layout, "usuario", and see the fallback to the default one succeed.
      if (rota && !t.startsWith("diseño")) return false;
      layout = t;
      aplicados.push_back(t);
      return true;
    };
    return e;
  }
};

// The chooser's rows in the order it shows them.
std::vector<std::string> Nombres(TFormConfig& elegir) {
  // Reading the rows moves the data set's cursor, so it is put back on the first row at the end.
  // Tests that act on the current row afterwards therefore act on the first one.
  std::vector<std::string> nombres;
  auto& datos = elegir.Datos();
  for (datos.First(); !datos.Eof(); datos.Next()) nombres.push_back(datos.FieldByName("sNombre").AsString());
  datos.First();
  return nombres;
}

// Gives each test a config object over a test database. The inherited "avisos" records the
// messages shown and holds the answer given to questions in "respuesta".
class ConfigTablas : public ModuloConBaseDatos {
 protected:
  ConfigTablas() : ModuloConBaseDatos("nrv_config", false) {}
  // "user/form/component/name=NumCampos:text" of every row, by Id.
  std::vector<std::string> Filas() {
    // A table opened apart from the config object, on the same session and database, so the checks
    // read the rows that were really stored.
    korvex::components::TKORVEXTable t;
    t.SetSessionName(NombreSesionBds);
    t.SetDatabaseName(NombreBaseDatosBds);
    t.SetTableName("BdConfig");
    t.Open();
    std::vector<std::string> filas;
    for (t.First(); !t.Eof(); t.Next()) {
      filas.push_back(std::to_string(t.FieldByName("pUsuario").AsInteger()) + "/" +
                      t.FieldByName("sForm").AsString() + "/" + t.FieldByName("sComponente").AsString() + "/" +
                      (t.FieldByName("fUsuario").AsBoolean() ? "*" : "") + t.FieldByName("sNombre").AsString() +
                      "=" + std::to_string(t.FieldByName("NumCampos").AsInteger()) + ":" +
                      t.FieldByName("bConfig").AsString());
    }
    return filas;
  }
  TConfigTablas config;
};

TEST_F(ConfigTablas, EveryViewKeepsItsDesignAndLastLayouts) {
  // Three kinds of view under one form: two with different column counts, 3 and 5, and a chart
  // with none, so a mix-up between their rows would show.
  VistaFalsa tabla{"tvTareas", "diseño tabla"};
  VistaFalsa tarjetas{"cvTareas", "diseño tarjetas", 5};
  VistaFalsa grafico{"chTareas", "diseño gráfico", 0, true};
  // Builds new items at each call; since they point at the same three views, every call sees the
  // layouts as they stand then.
  auto items = [&] { return std::vector<tElementoConfig>{tabla.Item(), tarjetas.Item(), grafico.Item()}; };

  // First opening: the design layouts are stored; nothing to apply yet.
  config.Restaurar_Ultima("FormTareas", items(), false, 0, "Tareas");
  // With no last layout stored yet, the views keep what they show, and the design text is not
  // applied over itself.
  EXPECT_TRUE(tabla.aplicados.empty());
  // The user changes the views (accents kept as they are), then closes.
  tabla.layout = "usuario tabla: Descripción";
  tarjetas.layout = "usuario tarjetas";
  grafico.layout = "usuario gráfico";
  config.Grabar_Ultima("FormTareas", items(), 0);
  // The rows come in the order they were added: the opening wrote the three "Defecto" rows, the
  // close added the three "Ultima" rows. The close must leave the design texts as they were,
  // although the views now show something else.
  EXPECT_EQ(Filas(), (std::vector<std::string>{
                         "0/FormTareas/tvTareas/Defecto=3:diseño tabla",
                         "0/FormTareas/cvTareas/Defecto=5:diseño tarjetas",
                         "0/FormTareas/chTareas/Defecto=0:diseño gráfico",
                         "0/FormTareas/tvTareas/Ultima=3:usuario tabla: Descripción",
                         "0/FormTareas/cvTareas/Ultima=5:usuario tarjetas",
                         "0/FormTareas/chTareas/Ultima=0:usuario gráfico",
                     }));

  // Next opening, from the design layouts again: the last ones come back.
  tabla.layout = "diseño tabla";
  // Each view goes back to its design text first; otherwise the checks below would pass without
  // anything having been restored.
  tarjetas.layout = "diseño tarjetas";
  grafico.layout = "diseño gráfico";
  config.Restaurar_Ultima("FormTareas", items(), false, 0, "Tareas");
  EXPECT_EQ(tabla.layout, "usuario tabla: Descripción");
  EXPECT_EQ(tarjetas.layout, "usuario tarjetas");
  EXPECT_EQ(grafico.layout, "usuario gráfico");
  // Other users and forms have their own rows.
  VistaFalsa otra{"tvTareas", "diseño tabla"};
  // Both calls use the component name "tvTareas", which has a last layout under user 0 and
  // FormTareas. A search that forgot the user or the form would find it and apply "usuario tabla:
  // Descripción".
  config.Restaurar_Ultima("FormTareas", {otra.Item()}, false, 7, "Tareas");
  config.Restaurar_Ultima("FormProyectos", {otra.Item()}, false, 0, "Proyectos");
  EXPECT_TRUE(otra.aplicados.empty());
}

TEST_F(ConfigTablas, AColumnAddedShowsTheDefaultUntilTheNextClose) {
  VistaFalsa vista{"tvTareas", "diseño v1"};
  config.Restaurar_Ultima("FormTareas", {vista.Item()}, false, 0, "Tareas");
  vista.layout = "usuario v1";
  config.Grabar_Ultima("FormTareas", {vista.Item()}, 0);

  // A newer program: one more column, a new design layout.
  VistaFalsa nueva{"tvTareas", "diseño v2", 4};
  // The last layout was stored with 3 columns and the view now has 4, so "usuario v1" is passed
  // over and the new design text is applied instead.
  config.Restaurar_Ultima("FormTareas", {nueva.Item()}, false, 0, "Tareas");
  EXPECT_EQ(nueva.aplicados, (std::vector<QString>{"diseño v2"}));
  EXPECT_TRUE(avisos.avisos.empty());  // no message for a count that changed
  nueva.layout = "usuario v2";
  // This close stores the count 4 with the last layout. The next opening compares 4 with 4 and
  // applies "usuario v2".
  config.Grabar_Ultima("FormTareas", {nueva.Item()}, 0);
  nueva.layout = "diseño v2";
  // The list is emptied so that the next check sees the coming restore alone.
  nueva.aplicados.clear();
  config.Restaurar_Ultima("FormTareas", {nueva.Item()}, false, 0, "Tareas");
  EXPECT_EQ(nueva.aplicados, (std::vector<QString>{"usuario v2"}));

  // Back to fewer columns: the last count is never lowered, so the default
  // shows until the automatic rows are emptied.
  VistaFalsa menos{"tvTareas", "diseño v3", 2};
  config.Restaurar_Ultima("FormTareas", {menos.Item()}, false, 0, "Tareas");
  menos.layout = "usuario v3";
  // The row keeps its count of 4 although the view now has 2. The next opening compares 4 with 2,
  // finds them different and shows "diseño v3", not "usuario v3".
  config.Grabar_Ultima("FormTareas", {menos.Item()}, 0);
  menos.aplicados.clear();
  config.Restaurar_Ultima("FormTareas", {menos.Item()}, false, 0, "Tareas");
  EXPECT_EQ(menos.aplicados, (std::vector<QString>{"diseño v3"}));
}

TEST_F(ConfigTablas, ALastLayoutThatFailsFallsBackToTheDefaultWithItsMessage) {
  VistaFalsa vista{"tvTareas", "diseño"};
  config.Restaurar_Ultima("FormTareas", {vista.Item()}, false, 0, "Tareas");
  vista.layout = "usuario";
  config.Grabar_Ultima("FormTareas", {vista.Item()}, 0);
  vista.rota = true;
  // The count is 3 on both sides, so the last layout is tried. Applying "usuario" returns false,
  // then the stored default is applied and one message is shown.
  config.Restaurar_Ultima("FormTareas", {vista.Item()}, false, 0, "Tareas");
  EXPECT_EQ(vista.layout, "diseño");
  // An ASSERT and not an EXPECT, because the next check indexes the list and must not run when it
  // is empty.
  ASSERT_EQ(avisos.avisos.size(), 1u);
  // The message ends with the title passed to the restore, "Tareas", after two carriage returns.
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(),
            "Se ha producido un error al restaurar la configuración de la siguiente tabla, por lo que se va a "
            "intentar cargar su configuración por defecto:\r\rTareas");

  // On the first run the design rows are rewritten even with the same count.
  vista.rota = false;
  vista.layout = "diseño nuevo";
  // Without the force flag a design row whose count is still 3 is left alone, even though the
  // view's text has changed. The next call passes true and the same row is rewritten in place, so
  // it is still the first one.
  config.Grabar_Defecto("FormTareas", {vista.Item()}, false, 0);
  EXPECT_EQ(Filas()[0], "0/FormTareas/tvTareas/Defecto=3:diseño");
  config.Grabar_Defecto("FormTareas", {vista.Item()}, true, 0);
  EXPECT_EQ(Filas()[0], "0/FormTareas/tvTareas/Defecto=3:diseño nuevo");
}

TEST_F(ConfigTablas, NamedLayoutsAskBeforeOverwriting) {
  VistaFalsa vista{"tvTareas", "por equipos"};
  // The naming dialog: the user types these names in turn until one is
  // accepted; none left is a cancel.
  std::vector<std::string> tecleados;
  // One list of names for each time the dialog was asked for, in the order the names were offered.
  std::vector<std::vector<std::string>> vistos;
  // Replaces the dialog for the whole test. It holds references to "tecleados" and "vistos", so
  // each step only refills the names to type before it saves.
  config.Dialogos().Nombrar = [&](const std::vector<tConfigNombrada>& existentes,
                                  const tDialogosConfig::tConfirmar& confirmar)
      -> std::optional<std::pair<std::string, std::string>> {
    std::vector<std::string> nombres;
    for (const auto& n : existentes) nombres.push_back(n.Nombre);
    vistos.push_back(nombres);
    while (!tecleados.empty()) {
      const std::string nombre = tecleados.front();
      tecleados.erase(tecleados.begin());
      // The confirmation decides whether the dialog ends. A refused name goes on to the next one,
      // as a user would who stays in the dialog; an accepted one is returned with notes made from
      // it.
      if (confirmar(nombre)) return std::pair{nombre, "notas de " + nombre};
    }
    return std::nullopt;
  };
  tecleados = {"Por equipos"};
  // The name is new, so it is accepted without a question; the empty list of messages is checked
  // after the second save.
  EXPECT_TRUE(config.Grabar_Con_Nombre("FormTareas", vista.Item(), 0));
  vista.layout = "por fechas";
  tecleados = {"Ultima"};  // a name of the user's: no clash with the automatic row
  EXPECT_TRUE(config.Grabar_Con_Nombre("FormTareas", vista.Item(), 0));
  EXPECT_TRUE(avisos.avisos.empty());

  // An existing name asks; "No" keeps the dialog, another name is taken.
  vista.layout = "por clientes";
  avisos.respuesta = false;
  // "POR EQUIPOS" meets the stored "Por equipos" because case is ignored. The question quotes the
  // stored name, not the typed one. The answer is no, so the second name is tried; it is new and
  // goes in without another question.
  tecleados = {"POR EQUIPOS", "Por clientes"};
  EXPECT_TRUE(config.Grabar_Con_Nombre("FormTareas", vista.Item(), 0));
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(),
            "Se va a guardar la configuración de la tabla en el siguiente registro:\r\r\"Por equipos\"\r\r¿Desea "
            "sobreescribirlo?");
  // "Sí" overwrites.
  avisos.respuesta = true;
  vista.layout = "por equipos 2";
  // Only the case differs from the stored name, so this overwrites that row. The row keeps its
  // place but takes the name as typed now, "por equipos".
  tecleados = {"por equipos"};
  EXPECT_TRUE(config.Grabar_Con_Nombre("FormTareas", vista.Item(), 0));
  // A cancel stores nothing.
  tecleados = {};
  // With no names to type the dialog returns nothing, the save returns false, and the rows checked
  // below are still three.
  EXPECT_FALSE(config.Grabar_Con_Nombre("FormTareas", vista.Item(), 0));
  // The dialog gets the names in alphabetical order with case ignored. In byte order "Ultima"
  // would come before "por equipos", since capitals sort first.
  EXPECT_EQ(vistos.back(), (std::vector<std::string>{"Por clientes", "por equipos", "Ultima"}));
  // These follow the order of Id, not of name. Four saves gave three rows because the last one
  // reused the first row.
  EXPECT_EQ(Filas(), (std::vector<std::string>{"0/FormTareas/tvTareas/*por equipos=3:por equipos 2",
                                               "0/FormTareas/tvTareas/*Ultima=3:por fechas",
                                               "0/FormTareas/tvTareas/*Por clientes=3:por clientes"}));

  // The chooser applies the one picked.
  std::string titulo;
  // The chooser returns an Id, not a name. It picks the user's \"Ultima\", which also shows that
  // an automatic row's name does not hide it from the list.
  config.Dialogos().Elegir = [&](const std::string& t, const std::vector<tConfigNombrada>& existentes)
      -> std::optional<int32_t> {
    titulo = t;
    for (const auto& n : existentes) {
      if (n.Nombre == "Ultima") return n.Id;
    }
    return std::nullopt;
  };
  // The view was showing "por equipos 2", so "por fechas" below can only come from the chosen row.
  EXPECT_TRUE(config.Restaurar_Con_Nombre("FormTareas", vista.Item(), 0, "Tareas"));
  EXPECT_EQ(titulo, "Configuraciones de la tabla: Tareas");
  EXPECT_EQ(vista.layout, "por fechas");
}

TEST_F(ConfigTablas, EmptyingRemovesTheAutomaticRowsOnly) {
  VistaFalsa vista{"tvTareas", "diseño"};
  // Each user gets three rows: the design layout, the last layout and a named one. Three users
  // make the nine rows counted below.
  for (int usuario : {0, 3, 4}) {
    config.Restaurar_Ultima("FormTareas", {vista.Item()}, false, usuario, "Tareas");
    config.Grabar_Ultima("FormTareas", {vista.Item()}, usuario);
    // Answers at once without calling the confirmation, since each user saves the name "mía" only
    // once.
    config.Dialogos().Nombrar = [](const std::vector<tConfigNombrada>&, const tDialogosConfig::tConfirmar&) {
      return std::optional<std::pair<std::string, std::string>>({"mía", ""});
    };
    config.Grabar_Con_Nombre("FormTareas", vista.Item(), usuario);
  }
  ASSERT_EQ(Filas().size(), 9u);
  // A user empties only his own automatic rows.
  Vaciar_BdConfig_NoUsuario(3);
  std::vector<std::string> filas = Filas();
  // Two of the nine rows go, user 3's "Defecto" and "Ultima"; the other users' automatic rows
  // stay.
  EXPECT_EQ(filas.size(), 7u);
  for (const std::string& f : filas) EXPECT_FALSE(f.starts_with("3/") && f.find("/*") == std::string::npos) << f;
  // User 0 empties every user's; named rows survive.
  Vaciar_BdConfig_NoUsuario(0);
  EXPECT_EQ(Filas(), (std::vector<std::string>{"0/FormTareas/tvTareas/*mía=3:diseño",
                                               "3/FormTareas/tvTareas/*mía=3:diseño",
                                               "4/FormTareas/tvTareas/*mía=3:diseño"}));
}

TEST_F(ConfigTablas, ToolBarsApplyTheirLastLayoutWhateverTheirCount) {
  VistaFalsa barras{"BarManager", "diseño barras", 2};
  config.Restaurar_Ultima_Barras("FormTareas", barras.Item(), false, 0);
  barras.layout = "usuario barras";
  config.Grabar_Ultima("FormTareas", {barras.Item()}, 0);
  VistaFalsa mas{"BarManager", "diseño barras 2", 3};
  // The bars were stored with a count of 2 and now have 3. A table would fall back to its default
  // here; the bars apply the last layout all the same.
  config.Restaurar_Ultima_Barras("FormTareas", mas.Item(), false, 0);
  EXPECT_EQ(mas.layout, "usuario barras");
  EXPECT_EQ(Filas()[0], "0/FormTareas/BarManager/Defecto=2:diseño barras");  // not rewritten without force
  mas.rota = true;
  // The design row is written from what the bars show, so the text is set back before the forced
  // call. The restore above had left "usuario barras" there.
  mas.layout = "diseño barras 2";
  // The force flag first rewrites the design row with the new text and count. The last layout then
  // fails because the bars are marked as broken, and the design just stored is applied, with one
  // message.
  config.Restaurar_Ultima_Barras("FormTareas", mas.Item(), true, 0);
  EXPECT_EQ(Filas()[0], "0/FormTareas/BarManager/Defecto=3:diseño barras 2");
  EXPECT_EQ(mas.layout, "diseño barras 2");
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(), kErrorRestaurarBarras);
}

TEST_F(ConfigTablas, TheToolBarsResetStateTakesTheCurrentCaptions) {
  // Qt needs its application object before the first widget is built.
  testing_support::AplicacionQt();
  QMainWindow gestor;
  // The object name becomes the middle part of each section name; Bar0 and Bar1 follow the order
  // in which the bars are added.
  gestor.setObjectName("BarManager");
  auto* principal = new QToolBar("Principal", &gestor);
  gestor.addToolBar(principal);
  gestor.addToolBar(new QToolBar("Filtros", &gestor));
  tAlmacenConfigBd almacen;
  // Restoring the bars ends by writing their captions, keyed by the form.
  almacen.Restaurar_Config_Barras_Ultima(&gestor, false, 0);
  // The first "BarManager" is the key the store used and the second is the window's object name.
  // The call with "F" at the end tells the two apart, as only the first part changes.
  EXPECT_EQ(gestor.property(kEstadoReinicioBarras).toString(),
            "[BarManager.BarManager.Bar0]\nCaption=Principal\n[BarManager.BarManager.Bar1]\nCaption=Filtros\n");
  // Captions are read from the bars at each call, so the new title appears at once.
  principal->setWindowTitle("Otra");
  EXPECT_TRUE(Guardar_Titulos_Barras(&gestor, "F").contains("[F.BarManager.Bar0]\nCaption=Otra\n"));
}

TEST_F(ConfigTablas, TheChooserIsTheActiveWindowAndRenamesOrDeletesThroughTheSharedActions) {
  testing_support::AplicacionQt();
  VistaFalsa vista{"tvTareas", "diseño"};
  for (const char* nombre : {"Por equipos", "Por fechas"}) {
    // The name is captured by value, and the function is replaced for each name, so it never
    // refers to a loop variable that has gone.
    config.Dialogos().Nombrar = [nombre](const std::vector<tConfigNombrada>&, const tDialogosConfig::tConfirmar&) {
      return std::make_optional(std::pair<std::string, std::string>{nombre, "notas"});
    };
    ASSERT_TRUE(config.Grabar_Con_Nombre("FormTareas", vista.Item(), 0));
  }
  // The chooser starts from a copy of the query's result given as rows, and takes the config
  // object through which it edits and deletes them.
  TFormConfig elegir("Configuraciones de la tabla: Tareas", config.Nombradas("FormTareas", "tvTareas", 0), &config);
  // Kept to check at the end that closing the chooser gives the active place back to whatever had
  // it.
  iVentanaRegistro* antes = Formulario_Activo();
  elegir.show();
  EXPECT_EQ(Formulario_Activo(), &elegir);

  // "Editar registro": the naming dialog in its edit mode, on the row.
  std::string titulo;
  // Takes the place of running the dialog. It works on the real form: an empty name must turn the
  // accept button off, and returning true counts as accepting.
  elegir.Ejecutar_Dialogo = [&](TFormEditarConfig& d) {
    titulo = d.windowTitle().toStdString();
    EXPECT_EQ(d.edNombre->text(), "Por equipos");
    d.edNombre->setText("");
    EXPECT_FALSE(d.BtnAceptar->isEnabled());
    d.edNombre->setText("Equipos");
    d.mNotas->setPlainText("nuevas");
    return true;
  };
  EXPECT_TRUE(elegir.Mensaje({wmAccionRegistro, arEditar, 0}));
  EXPECT_EQ(titulo, "Editar configuración de tabla");
  std::vector<std::string> nombres;
  // The names are asked for again from the config object, which shows that the edit was stored;
  // the check after it looks at the chooser's own rows, which must follow.
  for (const auto& n : config.Nombradas("FormTareas", "tvTareas", 0)) nombres.push_back(n.Nombre + ":" + n.Notas);
  EXPECT_EQ(nombres, (std::vector<std::string>{"Equipos:nuevas", "Por fechas:notas"}));
  // This also leaves the cursor on "Equipos", the row that the deletion below acts on.
  EXPECT_EQ(Nombres(elegir), (std::vector<std::string>{"Equipos", "Por fechas"}));

  // "Eliminar registro": after the confirmation, the row goes.
  Config().Fijar(cfg::ConfirmarBorrar, true);
  Config().Fijar(cfg::VerRegBorrar, false);
  avisos.respuesta = false;
  // True means that the message was handled, not that a row was deleted: the answer was no and
  // both rows are still there.
  EXPECT_TRUE(elegir.Mensaje({wmAccionRegistro, arEliminar, 0}));
  EXPECT_EQ(config.Nombradas("FormTareas", "tvTareas", 0).size(), 2u);
  avisos.respuesta = true;
  EXPECT_TRUE(elegir.Mensaje({wmAccionRegistro, arEliminar, 0}));
  ASSERT_EQ(config.Nombradas("FormTareas", "tvTareas", 0).size(), 1u);
  EXPECT_EQ(Nombres(elegir), std::vector<std::string>{"Por fechas"});
  // A message the chooser does not deal with returns false.
  EXPECT_FALSE(elegir.Mensaje({wmDespuesBorrar, 0, 0}));

  elegir.reject();
  EXPECT_EQ(Formulario_Activo(), antes);
}

TEST_F(ConfigTablas, TheChoosersReportFindAndLocateWorkOnItsRows) {
  testing_support::AplicacionQt();
  VistaFalsa vista{"tvTareas", "diseño"};
  VistaFalsa otra{"tvProyectos", "diseño"};
  // ASSERT needs a function that returns void, which this lambda is. A failure leaves the lambda
  // only, not the test.
  auto nombrar = [this](VistaFalsa& v, const char* form, const char* nombre) {
    config.Dialogos().Nombrar = [nombre](const std::vector<tConfigNombrada>&, const tDialogosConfig::tConfirmar&) {
      return std::make_optional(std::pair<std::string, std::string>{nombre, "notas"});
    };
    ASSERT_TRUE(config.Grabar_Con_Nombre(form, v.Item(), 0));
  };
  for (const char* nombre : {"Por equipos", "Por fechas", "Urgentes"}) nombrar(vista, "FormTareas", nombre);
  // A row of another form whose name also contains "fech". Without the chooser's restriction,
  // locate would offer 4 rows and not 3.
  nombrar(otra, "FormProyectos", "Por fechas de proyecto");
  TFormConfig elegir("Configuraciones de la tabla: Tareas", config.Nombradas("FormTareas", "tvTareas", 0), &config);
  elegir.show();

  // Locate: the program's dialog over BdConfig offers only the chooser's
  // rows, and the chosen one becomes the selected row. Its query's answer
  // goes to the session's private folder, as the program's does.
  modulo->SesionBds->SetPrivateDir(carpeta.string());
  // Stays at -1 if the dialog never opened or its query did not, so the check below tells that
  // from an empty list.
  int ofrecidas = -1;
  // The message opens a modal dialog and does not return until it closes. The timer is therefore
  // set first, and fires inside the dialog's own event loop.
  QTimer::singleShot(0, [&ofrecidas] {
    auto* dialogo = qobject_cast<TFormLocalizarRegistro*>(QApplication::activeModalWidget());
    if (!dialogo) return;
    QEvent activar(QEvent::WindowActivate);
    // The query opens when the window is activated, which may not have happened yet, so the event
    // is sent by hand. If the query is still closed the dialog is rejected, or the test would wait
    // for ever.
    if (!dialogo->Query().Active()) QCoreApplication::sendEvent(dialogo, &activar);
    if (!dialogo->Query().Active()) return dialogo->reject();
    ofrecidas = dialogo->Query().RecordCount();
    dialogo->edTexto->setText("fech");
    // The timer's handler is called directly, so the search runs at once without waiting for the
    // typing delay.
    dialogo->Timer_Timer();
    dialogo->BtnAceptar->click();
  });
  EXPECT_TRUE(elegir.Mensaje({wmLocalizarRegistro, 0, 0}));
  EXPECT_EQ(ofrecidas, 3);
  EXPECT_EQ(elegir.Datos().FieldByName("sNombre").AsString(), "Por fechas");
  // Rows count from 0: "Por equipos" is 0, "Por fechas" 1 and "Urgentes" 2. The grid's focus must
  // follow the data set's cursor.
  EXPECT_EQ(elegir.Vista->FocusedSourceRow(), 1);

  // Find: the find dialog over the rows moves to the match.
  QString tituloBuscar;
  // Again set before the call that blocks. Typing "urg" must find "Urgentes", so case is ignored,
  // and closing the dialog lets the message return.
  QTimer::singleShot(0, [&tituloBuscar] {
    auto* dialogo = qobject_cast<TFormBuscarTexto*>(QApplication::activeModalWidget());
    if (!dialogo) return;
    tituloBuscar = dialogo->windowTitle();
    dialogo->cbTextoBuscado->setEditText("urg");
    dialogo->BtnAceptar_Click();
    dialogo->close();
  });
  EXPECT_TRUE(elegir.Mensaje({wmBuscarTexto, 0, 0}));
  EXPECT_EQ(tituloBuscar, "Buscar en configuración de tabla");
  EXPECT_EQ(elegir.Datos().FieldByName("sNombre").AsString(), "Urgentes");
  EXPECT_TRUE(elegir.Hay_Texto_Busqueda());

  // The report: the grid's rows in the preview.
  int paginas = 0;
  // Counts the pages and returns without showing the preview, which would otherwise wait for a
  // user. The three rows fit on one page.
  elegir.Impresora->Mostrar_Vista_Previa = [&paginas](platform::ui::report::TReportPreview& vista) {
    paginas = vista.PageCount();
    return 0;
  };
  EXPECT_TRUE(elegir.Mensaje({wmAccionRegistro, arInforme, 0}));
  EXPECT_EQ(paginas, 1);

  // Without rows, find and locate say so.
  TFormConfig vacia("Configuraciones de la tabla: Clientes", {}, &config);
  // Emptied so that the two messages counted below are those of the two calls that follow.
  avisos.avisos.clear();
  EXPECT_TRUE(vacia.Mensaje({wmBuscarTexto, 0, 0}));
  EXPECT_TRUE(vacia.Mensaje({wmLocalizarRegistro, 0, 0}));
  ASSERT_EQ(avisos.avisos.size(), 2u);
  EXPECT_EQ(avisos.avisos[1].Mensaje.toStdString(), "No hay registros disponibles en esta base de datos");
  elegir.reject();
}

TEST_F(ConfigTablas, TreeListOptionsTravelWithTheirConfigUsrSection) {
  using platform::ui::grid::ConfigUsrText;
  using platform::ui::grid::ReadConfigUsr;
  using platform::ui::grid::TTreeListOptions;
  TTreeListOptions opciones;
  opciones.GridLines = 1;
  opciones.PreviewField = "mNotas";
  opciones.PreviewMaxLineCount = 4;
  opciones.InvertSelect = false;
  // The options' section comes after another one, so reading it back must find it inside a longer
  // text.
  VistaFalsa arbol{"cxTreeList", "[Columnas]\n" + ConfigUsrText(opciones)};
  config.Restaurar_Ultima("FormProyectos", {arbol.Item()}, false, 0, "Proyectos");
  config.Grabar_Ultima("FormProyectos", {arbol.Item()}, 0);
  // With the view's text cleared, the options read below can only come from the stored layout.
  arbol.layout.clear();
  config.Restaurar_Ultima("FormProyectos", {arbol.Item()}, false, 0, "Proyectos");
  EXPECT_EQ(ReadConfigUsr(arbol.layout), opciones);
  // The section's keys, as the program's own format has them.
  const QString texto = ConfigUsrText(TTreeListOptions{});
  for (const char* clave : {"CellAutoHeight", "CellTextMaxLineCount", "ColumnAutoWidth", "CellSelect", "GridLines",
                            "Headers", "Footer", "CellEndEllipsis", "Indicator", "CellHints", "PreviewField",
                            "SummaryIgnoreNulls", "InvertSelect"}) {
    EXPECT_TRUE(texto.contains(QString(clave) + "=")) << clave;
  }
  EXPECT_TRUE(texto.startsWith("[ConfigUsr]"));
  // A section without keys reads as the default options, so a missing key is no error.
  EXPECT_EQ(ReadConfigUsr("[ConfigUsr]\n"), TTreeListOptions{});
}

TEST_F(ConfigTablas, DialogsAskBeforeOverwritingAndRestoring) {
  testing_support::AplicacionQt();
  const std::vector<tConfigNombrada> existentes = {{1, "Por equipos", "", 0, 0}, {2, "Por fechas", "", 0, 0}};
  std::vector<std::string> preguntados;
  bool respuesta = false;
  // The answer is captured by reference, so the test can refuse the first attempt and accept the
  // second with the same dialog.
  TFormEditarConfig nombrar(existentes, [&](const std::string& n) {
    preguntados.push_back(n);
    return respuesta;
  });
  EXPECT_EQ(nombrar.windowTitle(), "Añadir configuración de tabla");
  EXPECT_EQ(nombrar.luNombre->count(), 2);
  // The two existing names are offered but none is chosen, so there is no name to accept yet.
  EXPECT_FALSE(nombrar.BtnAceptar->isEnabled());
  nombrar.luNombre->setEditText("Por fechas");
  EXPECT_TRUE(nombrar.BtnAceptar->isEnabled());
  nombrar.Aceptar();  // refused: the dialog stays
  // Rejected is also the result of a dialog that has not ended, so this only shows that it was not
  // accepted; the second attempt shows that it could still go on.
  EXPECT_EQ(nombrar.result(), QDialog::Rejected);
  respuesta = true;
  nombrar.mNotas->setPlainText("mis notas");
  nombrar.Aceptar();
  EXPECT_EQ(nombrar.result(), QDialog::Accepted);
  EXPECT_EQ(nombrar.Eleccion(), (std::pair<std::string, std::string>{"Por fechas", "mis notas"}));
  // The question is put again at each attempt, even for the same name.
  EXPECT_EQ(preguntados, (std::vector<std::string>{"Por fechas", "Por fechas"}));

  TFormConfig elegir("Configuraciones de la tabla: Tareas", existentes, &config);
  EXPECT_EQ(elegir.windowTitle(), "Configuraciones de la tabla: Tareas");
  // Restoring acts on the data set's current row, so the cursor is moved off the first one
  // beforehand.
  elegir.Datos().Locate("sNombre", {platform::dataset::TFieldValue(std::string("Por fechas"))});
  avisos.respuesta = false;
  elegir.Restaurar();
  EXPECT_EQ(elegir.result(), QDialog::Rejected);
  avisos.respuesta = true;
  elegir.Restaurar();
  EXPECT_EQ(elegir.result(), QDialog::Accepted);
  // The result is the Id of the row, 2 for "Por fechas", as in the list above.
  EXPECT_EQ(elegir.Elegida(), 2);
  ASSERT_EQ(avisos.avisos.size(), 2u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(),
            "¿Desea restaurar la siguiente configuración de tabla?\r\r\"Por fechas\"");
}

}  // namespace
}  // namespace nrv::prueba
