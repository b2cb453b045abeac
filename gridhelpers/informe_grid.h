// Printed reports of the list windows' grids, with the program's common page
// set-up, title, page header and footer, a question before very large
// lists, print or preview, and the preview's PDF command.
//
// A list window has one component printer (tImpresoraComponentes) holding a
// report link per printable control: a grid's link reports its active view;
// a vertical grid or tree list is reported as a two-level table of what it
// shows. Page set-ups come from the program's print style manager
// (tGestorEstilosImpresion), shared by every printer. Printing, the modal
// preview and the PDF file dialog are replaceable calls of the printer, so
// tests run without a printer or a display.
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/grid/grid_report.h"

class QStandardItemModel;
class QWidget;

namespace platform::ui::grid {
class TGrid;
class TGridTableView;
class TTreeList;
class TVerticalGrid;
}  // namespace platform::ui::grid
namespace platform::ui::report {
class TReportPreview;
}

namespace nrv {

class tInfocxGrid;

// Records above which a report asks first.
inline constexpr int kMaximoRegistrosInforme = 4000;
// The vertical grid's row header is printed this much wider.
inline constexpr double kFactorCabeceraVertical = 1.15;

// A page style of the print style manager.
struct tEstiloImpresion {
  QString Nombre;
  platform::ui::grid::TPageSetup Pagina;
  platform::ui::grid::THeaderFooterParts Cabecera, Pie;
  QFont Fuente_Cabecera, Fuente_Pie;
};

// The program's print style manager: its styles carry page set-ups; the
// current one is what reports use.
class tGestorEstilosImpresion {
 public:
  std::vector<tEstiloImpresion> Estilos;
  int Actual() const { return actual_; }
  // Changes the current style and tells OnCambioEstilo.
  void Fijar_Actual(int indice);
  tEstiloImpresion* Estilo_Actual();
  std::function<void(tGestorEstilosImpresion& gestor)> OnCambioEstilo;

 private:
  int actual_ = 0;
};

// A report link: the control it prints and the grid report that does it.
struct tEnlaceInforme {
  QPointer<QWidget> Componente;
  std::unique_ptr<platform::ui::grid::TGridReportLink> Informe;
  // Vertical grids and tree lists: the table they are printed as.
  std::unique_ptr<QStandardItemModel> Modelo;
  std::unique_ptr<platform::ui::grid::TGridTableView> Vista;
  tGestorEstilosImpresion* Estilos = nullptr;  // none: the link's own page
  bool Encoger_Al_Ancho = true;               // shrink to the page width
  int Anchura_Cabecera = 0;                   // vertical grids: the printed row header
};

class tImpresoraComponentes : public QObject {
  Q_OBJECT

 public:
  explicit tImpresoraComponentes(QObject* owner = nullptr);
  ~tImpresoraComponentes() override;

  // Long operations (ms), the preview maximised, the print title.
  int Tiempo_Operacion_Larga = 0;
  bool Vista_Previa_Maximizada = false;
  QString Titulo_Impresion;

  // The link of a control (made on first use); becomes the current link.
  tEnlaceInforme& Enlace(QWidget* componente);
  tEnlaceInforme* Enlace_Actual() const { return actual_; }
  // The link takes its settings again from its control (a grid: its active
  // view; a vertical grid or tree list: what it shows now).
  void Reconstruir(tEnlaceInforme& enlace);

  // Replaceable: print every page ("1-" and the page count), the modal
  // preview, the PDF file chosen (empty: cancelled).
  std::function<bool(platform::ui::grid::TGridReportLink& informe)> Imprimir;
  std::function<int(platform::ui::report::TReportPreview& vista)> Mostrar_Vista_Previa;
  std::function<QString(const QString& carpetaInicial)> Elegir_Pdf;
  // Called when a preview is built, before it shows.
  std::function<void(platform::ui::report::TReportPreview& vista)> Antes_Vista_Previa;

  // Print or preview the current link.
  void Imprimir_O_Ver(bool imprimir);

 private:
  std::vector<std::unique_ptr<tEnlaceInforme>> enlaces_;
  tEnlaceInforme* actual_ = nullptr;
};

// At preparation: the holder's printer takes the shared style manager and
// its previews get the PDF command.
void Preparar_Impresora(tInfocxGrid& info);

// Sets the printer's current link up (paper A4 portrait, title on the
// first page in the report font, size 12, not bold, header and footer);
// without `mantenerTitulo` a title moves to the left of the page header.
void Preparar_Informe(tImpresoraComponentes* impresora, QWidget* control, const QString& titulo, bool mantenerTitulo);
// The page header and footer of a holder's control: left of the header the
// grid's active level caption (else the holder's title), right its header
// routine; left of the footer its footer routine, centre the page number
// and count, right the date and time.
void Cabecera_Pie_Informe(const tInfocxGrid& info, platform::ui::grid::TReportSettings& pagina);

// Print (or preview) a grid's active view; above 4000 records the user is
// asked first. Without a printer nothing happens.
void Imprimir_cxGrid(platform::ui::grid::TGrid* grid, tImpresoraComponentes* impresora, const QString& titulo,
                     bool imprimir);
void Imprimir_cxVerticalGrid(platform::ui::grid::TVerticalGrid* rejilla, tImpresoraComponentes* impresora,
                             const QString& titulo, bool imprimir);
void Imprimir_Componente(QWidget* control, tImpresoraComponentes* impresora, const QString& titulo, bool imprimir);

// The preview's PDF command: the file chosen through the printer's dialog
// (starting in the last-used folder when it still exists, which is stored
// back), an existing file only after a yes, then the report written.
void Grabar_Pdf(platform::ui::report::TReportPreview& vista, tImpresoraComponentes& impresora,
                platform::ui::grid::TGridReportLink& informe);
// The preview's PDF command takes the printer's dialog, the last-used
// folder and the program's questions and messages (once per preview).
void Anadir_Pdf_Vista_Previa(platform::ui::report::TReportPreview& vista, tImpresoraComponentes& impresora,
                             platform::ui::grid::TGridReportLink& informe);

}  // namespace nrv
