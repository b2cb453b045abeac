/*
 * Dresses grids, tab controls and tool-bar windows by leaving properties and palette colours on
 * the widgets. The kind of a control is decided with qobject_cast, and a view or tree list without
 * a data set gets no style sheet. Aplicar_Hoja_Estilos records the chosen sheet as a raw pointer
 * in a property, which Hoja_Estilos_De reads back and Estilo_cxStyle takes as the base for a
 * single cell. tServicioGrid forwards the base form's calls to the free functions here, and
 * Instalar_Ayudantes_Grid registers it.
 */
#include "gridhelpers/apariencia_grid.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <exception>

#include "foundation/ui/appearance.h"
#include "foundation/ui/form_base.h"
#include "foundation/ui/screen_utils.h"
#include "gridhelpers/config_dbgrid.h"
#include "gridhelpers/config_grid.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_tree_list.h"
#include "platform/ui/grid/grid_vertical.h"

namespace nrv {

using platform::ui::grid::TGrid;
using platform::ui::grid::TGridCellStyle;
using platform::ui::grid::TGridView;
using TKind = TGridView::TKind;

namespace {

bool Con_Datos(const QAbstractItemModel* modelo) {
  return qobject_cast<const platform::ui::DataSetTableModel*>(modelo) != nullptr;
}

// A view counts as bound to a data set when its grid's model (or its own)
// reads one: only the active level's view is bound at a time.
bool Vista_Con_Datos(const TGridView& vista) {
  if (Con_Datos(vista.Model())) return true;
  const auto* nivel = vista.Level();
  return nivel && nivel->Grid && Con_Datos(nivel->Grid->Model());
}

// The sheet kind a control takes; false when it takes none.
bool Tipo_Hoja(const QWidget* control, tTipoHojaEstilos& tipo) {
  // `tipo` is written only on the paths that return true, so the caller must not read it after a
  // false.
  if (const auto* vista = qobject_cast<const TGridView*>(control)) {
    // An unbound view stops here with no sheet; the later casts are for widgets that are not grid
    // views.
    if (!Vista_Con_Datos(*vista)) return false;
    switch (vista->Kind()) {
      case TKind::Table: tipo = tTipoHojaEstilos::Tabla; return true;
      case TKind::Banded: tipo = tTipoHojaEstilos::TablaBandas; return true;
      case TKind::Card: tipo = tTipoHojaEstilos::Fichas; return true;
      case TKind::Chart: return false;
    }
  }
  if (const auto* arbol = qobject_cast<const platform::ui::grid::TTreeList*>(control)) {
    if (!arbol->DataSource()) return false;
    tipo = tTipoHojaEstilos::Arbol;
    return true;
  }
  if (qobject_cast<const platform::ui::grid::TVerticalGrid*>(control)) {
    tipo = tTipoHojaEstilos::Vertical;
    return true;
  }
  return false;
}

void Colorear(QWidget* control, QPalette::ColorRole fondoRol, QPalette::ColorRole textoRol, const TGridCellStyle& estilo) {
  QPalette paleta = control->palette();
  // An invalid colour in the sheet means "not set": the control keeps the colour its palette
  // already had for that role.
  if (estilo.Background.isValid()) paleta.setColor(fondoRol, estilo.Background);
  if (estilo.TextColor.isValid()) paleta.setColor(textoRol, estilo.TextColor);
  control->setPalette(paleta);
}

// Content style of a control: its sheet's, else its palette's colours.
TGridCellStyle Estilo_Contenido(const QWidget* control) {
  // The sheet wins even where its colours are invalid; the palette is read only for a control that
  // has no sheet.
  if (const tHojaEstilos* hoja = Hoja_Estilos_De(control)) return hoja->Contenido;
  TGridCellStyle estilo;
  if (control) {
    estilo.TextColor = control->palette().color(QPalette::Text);
    estilo.Background = control->palette().color(QPalette::Base);
  }
  return estilo;
}

class tServicioGrid : public tServicioApariencia {
 public:
  // The nrv:: prefix is needed in these overrides: inside the class the plain name finds the
  // member first, and the call would recurse into itself.
  void Aplicar_LookAndFeel(QWidget* componente) override { nrv::Aplicar_LookAndFeel(componente); }
  bool Es_Gestor_Barras(const QWidget* componente) const override { return nrv::Es_Gestor_Barras(componente); }
  void Configurar_BarManager(QWidget* gestor) override {
    // A widget that is not a QMainWindow casts to null, which the free function ignores.
    nrv::Configurar_BarManager(qobject_cast<QMainWindow*>(gestor));
  }
  void Restaurar_Config_Barras(QWidget* form, bool restaurarUltima, bool forzar, int usuario) override {
    nrv::Restaurar_Config_Barras(form, restaurarUltima, forzar, usuario);
  }
  void Guardar_Config_Barras(QWidget* form, int usuario) override { nrv::Guardar_Config_Barras(form, usuario); }
};

// The window's bar managers whose Tag is 0: the window itself when it is
// one, and those inside it.
std::vector<QMainWindow*> Gestores_Barras(QWidget* form) {
  std::vector<QMainWindow*> gestores;
  if (!form) return gestores;
  auto anadir = [&](QMainWindow* gestor) {
    // A window without a "Tag" property reads as 0 and so takes part; any other number keeps its
    // bars out of saving and restoring.
    if (gestor && gestor->property("Tag").toInt() == 0) gestores.push_back(gestor);
  };
  // findChildren does not return the form itself, so it is added separately, and first.
  anadir(qobject_cast<QMainWindow*>(form));
  for (QMainWindow* gestor : form->findChildren<QMainWindow*>()) anadir(gestor);
  return gestores;
}

}  // namespace

void Aplicar_LookAndFeel(QWidget* componente) {
  if (!componente) return;
  try {
    const QString skin = Apariencia().Nombre_Skin;
    if (auto* gestor = qobject_cast<QMainWindow*>(componente)) {
      gestor->setUpdatesEnabled(false);
      gestor->setProperty(kPropiedadEstiloNativo, true);
      // Tool-bar windows get this fixed style name here, not the configured skin that tab controls
      // receive; Configurar_BarManager is what writes the configured skin on them.
      gestor->setProperty(kPropiedadSkin, QStringLiteral("Office11"));
      gestor->setUpdatesEnabled(true);
    } else if (qobject_cast<TGrid*>(componente) || qobject_cast<platform::ui::grid::TVerticalGrid*>(componente) ||
               qobject_cast<platform::ui::grid::TTreeList*>(componente)) {
      componente->setProperty(kPropiedadEstiloNativo, true);
    } else if (auto* pestanas = qobject_cast<QTabWidget*>(componente)) {
      pestanas->setProperty(kPropiedadSkin, skin);
      pestanas->setProperty(kPropiedadEstiloNativo, true);
      if (pestanas->property("Tag").toInt() == 1) {
        pestanas->setProperty(kPropiedadEstiloPestanas, kEstiloPestanasOffice11);
        pestanas->setDocumentMode(true);
      }
    }
  } catch (const std::exception&) {
  }
}

bool Es_Gestor_Barras(const QWidget* componente) { return qobject_cast<const QMainWindow*>(componente) != nullptr; }

void Configurar_BarManager(QMainWindow* gestor) {
  if (!gestor) return;
  gestor->setContextMenuPolicy(Qt::NoContextMenu);  // no customising of the manager itself
  gestor->setAnimated(true);
  gestor->setProperty(kPropiedadSkin, Apariencia().Nombre_Skin);
  // menuWidget() is asked because menuBar() would create an empty menu bar in a window that has
  // none.
  if (QMenuBar* menu = gestor->menuWidget() ? qobject_cast<QMenuBar*>(gestor->menuWidget()) : nullptr) {
    menu->setWindowTitle(QString::fromUtf8(kTituloMenuPrincipal));
  }
  // Direct children only: the bars of another QMainWindow nested inside this one belong to that
  // window and are left as they are.
  for (QToolBar* barra : gestor->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly)) {
    QFont fuente = barra->font();
    fuente.setBold(false);
    barra->setFont(fuente);
    barra->setFloatable(false);
    if (barra->property("MenuPrincipal").toBool()) {
      // The main menu as a bar: alone on its row, where it was designed.
      barra->setWindowTitle(QString::fromUtf8(kTituloMenuPrincipal));
      barra->setMovable(false);
      // The allowed areas shrink to the one the bar is in now, so this must run after the bar has
      // been placed in the window.
      barra->setAllowedAreas(gestor->toolBarArea(barra));
      gestor->insertToolBarBreak(barra);
    } else {
      barra->toggleViewAction()->setVisible(true);
    }
  }
}

const tHojaEstilos* Hoja_Estilos_De(const QWidget* control) {
  if (!control) return nullptr;
  // A control that never received a sheet has an invalid property, which converts to a null
  // pointer.
  return static_cast<const tHojaEstilos*>(control->property(kPropiedadHojaEstilos).value<const void*>());
}

const tHojaEstilos* Aplicar_Hoja_Estilos(QWidget* control, const tRepositorioEstilos* repositorio) {
  if (!repositorio || !control) return nullptr;
  // Left unset on purpose of the contract with Tipo_Hoja, which fills it whenever it returns true.
  tTipoHojaEstilos tipo;
  if (!Tipo_Hoja(control, tipo)) return nullptr;
  for (const tHojaEstilos& hoja : repositorio->Hojas) {
    // The first match ends the search: with sheets Arbol, Tabla, Tabla, all with Tag 1, a table
    // view takes the second and the third is not reached.
    if (hoja.Tag != 1 || hoja.Tipo != tipo) continue;
    // The property holds the address of an element of repositorio->Hojas. The repository must
    // outlive the control, and its vector must not grow or be reordered afterwards, or the pointer
    // goes stale.
    control->setProperty(kPropiedadHojaEstilos, QVariant::fromValue(static_cast<const void*>(&hoja)));
    Colorear(control, QPalette::Base, QPalette::Text, hoja.Contenido);
    Colorear(control, QPalette::Button, QPalette::ButtonText, hoja.Cabecera);
    auto* vista = qobject_cast<TGridView*>(control);
    if (vista && vista->Kind() == TKind::Table && vista->Level() && vista->Level()->Grid) {
      QTabBar& pestanas = vista->Level()->Grid->Tabs();
      // The tab bar is shared by the whole grid, so the first table view dressed decides its
      // colours and later ones leave them alone.
      if (!pestanas.property(kPropiedadHojaEstilos).isValid()) {
        pestanas.setProperty(kPropiedadHojaEstilos, QVariant::fromValue(static_cast<const void*>(&hoja)));
        Colorear(&pestanas, QPalette::Button, QPalette::ButtonText, hoja.Cabecera);
      }
    }
    return &hoja;
  }
  return nullptr;
}

tEstiloCelda* Estilo_cxStyle(tEstiloCelda* estilo, QWidget* control, const QColor& texto, const QColor& fondo,
                             bool negrita) {
  // Without a control the new style has no parent, and the caller has to delete it.
  if (!estilo) estilo = new tEstiloCelda(control ? static_cast<QObject*>(control->window()) : nullptr);
  // This overwrites whatever a reused style held, bold and colours from the previous call
  // included. It has to come before the overrides below; without a control the earlier values stay
  // and the overrides add to them.
  if (control) estilo->Estilo = Estilo_Contenido(control);
  if (texto.isValid()) estilo->Estilo.TextColor = texto;
  if (negrita) estilo->Estilo.Bold = true;
  if (fondo.isValid()) estilo->Estilo.Background = fondo;
  return estilo;
}

void Guardar_Config_Barras(QWidget* form, int usuario) {
  Sin_Errores([&] {
    // Without a layout store there is nowhere to keep layouts, and the call does nothing.
    tAlmacenConfig* almacen = Almacen_Config();
    if (!almacen) return;
    for (QMainWindow* gestor : Gestores_Barras(form)) almacen->Grabar_Config_Barras_Ultima(gestor, usuario);
  });
}

void Restaurar_Config_Barras(QWidget* form, bool restaurarUltima, bool forzar, int usuario) {
  Sin_Errores([&] {
    tAlmacenConfig* almacen = Almacen_Config();
    if (!almacen) return;
    for (QMainWindow* gestor : Gestores_Barras(form)) {
      if (restaurarUltima) almacen->Restaurar_Config_Barras_Ultima(gestor, forzar, usuario);
      else almacen->Grabar_Config_Barras_Defecto(gestor, forzar, usuario);
    }
  });
}

tServicioApariencia& Servicio_Apariencia_Grid() {
  // Built on the first call and kept until the program ends, so the address passed to
  // Instalar_Servicio_Apariencia stays valid while forms use it.
  static tServicioGrid servicio;
  return servicio;
}

void Instalar_Ayudantes_Grid() {
  Instalar_Servicio_Apariencia(&Servicio_Apariencia_Grid());
  Fijar_Dialogo_Columnas_Visibles([](QTableView* grid) { Configurar_Columnas_DbGrid(grid); });
}

}  // namespace nrv
