// One look for every grid, tab control and tool-bar manager of the program.
//
// Aplicar_LookAndFeel gives a component the program's flat appearance by
// kind; Configurar_BarManager sets a window's tool-bar manager up (the
// QMainWindow that holds its tool bars) the same way everywhere; the
// program's style sheets (tRepositorioEstilos) are chosen by control kind
// and applied by Aplicar_Hoja_Estilos; Estilo_cxStyle gives single cells a
// style of their own. The tool-bar layouts are kept in the layout store
// (config_grid.h) by Guardar_Config_Barras and Restaurar_Config_Barras,
// which never fail: every error of the store is swallowed.
//
// Servicio_Apariencia_Grid is the base form's look-and-feel service built
// on these routines (Instalar_Servicio_Apariencia). Main thread only.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <vector>

#include "platform/ui/grid/grid_view.h"

class QMainWindow;
class QWidget;

namespace nrv {

class tServicioApariencia;

// Kinds of style sheets, by the control they dress.
enum class tTipoHojaEstilos { Tabla, TablaBandas, Fichas, Arbol, Vertical, Pivote };

// A style sheet: the content of the records and the headers. Only sheets
// whose Tag is 1 take part.
struct tHojaEstilos {
  QString Nombre;
  tTipoHojaEstilos Tipo = tTipoHojaEstilos::Tabla;
  int Tag = 1;
  platform::ui::grid::TGridCellStyle Contenido;
  platform::ui::grid::TGridCellStyle Cabecera;
};

// The program's style sheets, examined in order.
class tRepositorioEstilos {
 public:
  std::vector<tHojaEstilos> Hojas;
};

// The style of a single cell (Estilo_cxStyle); owned by the control's window.
class tEstiloCelda : public QObject {
  Q_OBJECT

 public:
  explicit tEstiloCelda(QObject* owner) : QObject(owner) {}
  platform::ui::grid::TGridCellStyle Estilo;
};

// Property names the look leaves on a control.
inline constexpr const char* kPropiedadEstiloNativo = "NativeStyle";
inline constexpr const char* kPropiedadSkin = "SkinName";
inline constexpr const char* kPropiedadEstiloPestanas = "TabStyle";
inline constexpr const char* kPropiedadHojaEstilos = "StyleSheet";
// The pack's "Office11" tab style.
inline constexpr int kEstiloPestanasOffice11 = 8;
inline constexpr const char* kTituloMenuPrincipal = "Menú principal";

// By kind: tool-bar manager (native look, Office 11 style, its updates held
// back meanwhile), grid or vertical grid (native style), tab control (skin
// name and native style; Tag 1: the Office 11 tab style); anything else is
// left alone. Errors are ignored.
void Aplicar_LookAndFeel(QWidget* componente);
// A tool-bar manager of a window.
bool Es_Gestor_Barras(const QWidget* componente);
// Bars that cannot float (their icons as designed), the main menu bar alone on
// its row and captioned "Menú principal", every other bar closable.
void Configurar_BarManager(QMainWindow* gestor);

// The first sheet with Tag 1 whose kind matches the control: banded, table
// and card views and tree lists bound to a data set, vertical grids. Null
// (nothing changed) without a repository or a matching sheet. A table
// view's header style also becomes its grid's tab style when the grid has
// none.
const tHojaEstilos* Aplicar_Hoja_Estilos(QWidget* control, const tRepositorioEstilos* repositorio);
// The sheet applied to a control, if any.
const tHojaEstilos* Hoja_Estilos_De(const QWidget* control);

// A style for one cell: `estilo`, or a new one owned by the control's window
// when none is given; the control's content style copied in; the text and
// background colours set unless invalid (the platform's "none"); bold
// added when asked. The caller keeps it for the next call.
tEstiloCelda* Estilo_cxStyle(tEstiloCelda* estilo, QWidget* control, const QColor& texto, const QColor& fondo,
                             bool negrita);

// The tool-bar layout of the window's bar managers as the user's "Ultima"
// layout; restore-last: the user's last layout, else the design layout
// stored as "Defecto" (forced by `forzar`). Hourglass meanwhile; errors
// swallowed.
void Guardar_Config_Barras(QWidget* form, int usuario);
void Restaurar_Config_Barras(QWidget* form, bool restaurarUltima, bool forzar, int usuario);

// The base form's look-and-feel service built on the routines above.
tServicioApariencia& Servicio_Apariencia_Grid();
// At the program's start: that service, and the column visibility dialog
// of the plain data grids.
void Instalar_Ayudantes_Grid();

}  // namespace nrv
