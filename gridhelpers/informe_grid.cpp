/*
 * Prints or previews grids, tree lists, vertical grids and spreadsheet pages through one report
 * link per control. A print call fetches the control's link, which becomes the current one,
 * rebuilds its report, fills in page, fonts, header and footer, and then prints or opens the
 * preview. That order matters: the later steps work on the current link and do nothing when it has
 * no report. A grid is reported straight from its active view, while the other controls are first
 * copied as text into a table model and view held by the link. While a grid prints, a static
 * pointer names its holder, so that a change of print style reaches the right report.
 */
#include "gridhelpers/informe_grid.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QStandardItemModel>

#include "foundation/core/rutas.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/message_box.h"
#include "gridhelpers/info_cxgrid.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_report_preview.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/grid/grid_texts.h"
#include "platform/ui/grid/grid_tree_list.h"
#include "platform/ui/grid/grid_vertical.h"
#include "platform/ui/spreadsheet/spreadsheet_book.h"
#include "platform/ui/spreadsheet/spreadsheet_view.h"

namespace nrv {

using platform::ui::grid::TGrid;
using platform::ui::grid::TGridReportLink;
using platform::ui::grid::TGridTableView;
using platform::ui::grid::TGridView;
using platform::ui::grid::TReportPreview;
using platform::ui::grid::TReportSettings;
using platform::ui::grid::TTreeList;
using platform::ui::grid::TVerticalGrid;

namespace {

constexpr int kTiempoOperacionLarga = 10000;
constexpr int kTamanioTitulo = 12;
// Matches the 255 limit stated for Ultima_Carpeta in the shared state.
constexpr int kMaximoCarpeta = 255;

// The holder of the grid being printed (only while Imprimir_cxGrid runs).
tInfocxGrid*& Grid_Imprimiendo() {
  static tInfocxGrid* info = nullptr;
  return info;
}

// Scope guard around one grid print: whichever way the function is left, early return or
// exception, the pointer goes back to null. It does not restore an earlier value, and it cannot be
// copied because the copy's destructor would clear the pointer too soon.
class tOlvidarGrid {
 public:
  explicit tOlvidarGrid(tInfocxGrid* info) { Grid_Imprimiendo() = info; }
  ~tOlvidarGrid() { Grid_Imprimiendo() = nullptr; }
  tOlvidarGrid(const tOlvidarGrid&) = delete;
  tOlvidarGrid& operator=(const tOlvidarGrid&) = delete;
};

QFont Fuente_Informe() {
  QFont fuente;
  Aplicar_Registro_Fuente(Apariencia().Fuente_Informes, fuente);
  return fuente;
}

// A table of two or more columns shown by a table view, for controls that
// are printed as what they show.
void Preparar_Tabla(tEnlaceInforme& enlace, const QStringList& titulos) {
  // Columns get the internal names C0, C1 and so on, both as model header labels and as the view's
  // field names. The visible captions travel separately, so empty or repeated captions cannot
  // confuse two columns.
  enlace.Modelo = std::make_unique<QStandardItemModel>(0, static_cast<int>(titulos.size()));
  QStringList campos;
  for (int c = 0; c < titulos.size(); ++c) campos << QStringLiteral("C%1").arg(c);
  enlace.Modelo->setHorizontalHeaderLabels(campos);
  enlace.Vista = std::make_unique<TGridTableView>();
  for (int c = 0; c < titulos.size(); ++c) enlace.Vista->AddColumn(campos[c], titulos[c]);
}

// Turns each visible row into a caption and value pair. A category gives its caption with an empty
// value. The caller may have changed the header width beforehand, and the width read at the end is
// the one the report uses.
void Filas_Vertical(tEnlaceInforme& enlace, const TVerticalGrid& rejilla) {
  using platform::ui::grid::TVerticalRowKind;
  Preparar_Tabla(enlace, {QStringLiteral("Campo"), QStringLiteral("Valor")});
  const auto& filas = rejilla.Rows();
  for (int i = 0; i < static_cast<int>(filas.size()); ++i) {
    if (!rejilla.RowVisible(i)) continue;
    const auto& fila = filas[static_cast<size_t>(i)];
    if (fila.Kind == TVerticalRowKind::Category) {
      enlace.Modelo->appendRow({new QStandardItem(fila.Caption), new QStandardItem});
      continue;
    }
    // A row with several editors becomes one line: without a caption of its own, editors "Alto"
    // and "Ancho" holding 10 and 20 print as "Alto / Ancho" and "10 / 20". An editor without a
    // caption lends its field name.
    QStringList titulos, valores;
    for (const auto& editor : fila.Editors) {
      titulos << (editor.Caption.isEmpty() ? QString::fromStdString(editor.FieldName) : editor.Caption);
      valores << rejilla.EditorText(editor);
    }
    const QString titulo = fila.Caption.isEmpty() ? titulos.join(QStringLiteral(" / ")) : fila.Caption;
    enlace.Modelo->appendRow({new QStandardItem(titulo), new QStandardItem(valores.join(QStringLiteral(" / ")))});
  }
  enlace.Anchura_Cabecera = rejilla.RowHeaderWidth();
  enlace.Vista->SetColumnWidth(0, enlace.Anchura_Cabecera);
  // The value column takes what the header leaves of the visible width, but at least 100: a
  // viewport of 400 with a header of 150 gives 250, with a header of 350 it gives 100 instead of
  // 50.
  enlace.Vista->SetColumnWidth(1, std::max(100, rejilla.viewport()->width() - enlace.Anchura_Cabecera));
}

// The active page of a spreadsheet book, as the cells it uses show.
void Filas_Hoja(tEnlaceInforme& enlace, const platform::ui::spreadsheet::TSpreadSheetView& vista) {
  const auto& libro = vista.Book();
  const int hoja = libro.ActiveSheet();
  // The extent holds the last used indexes, not counts: Column 2 and Row 4 give three columns and
  // five rows, which is why the loops below run with <=.
  platform::ui::spreadsheet::TCellRef extremo = libro.UsedExtent(hoja);
  extremo.Column = std::max(extremo.Column, 0);  // an empty page prints one empty column
  QStringList columnas;
  for (int c = 0; c <= extremo.Column; ++c) {
    columnas << QString::fromStdString(platform::ui::spreadsheet::ColumnName(c));
  }
  Preparar_Tabla(enlace, columnas);
  for (int r = 0; r <= extremo.Row; ++r) {
    QList<QStandardItem*> fila;
    for (int c = 0; c <= extremo.Column; ++c) {
      fila << new QStandardItem(QString::fromStdString(libro.DisplayText(hoja, {r, c})));
    }
    enlace.Modelo->appendRow(fila);
  }
  for (int c = 0; c <= extremo.Column; ++c) enlace.Vista->SetColumnWidth(c, libro.ColumnWidth(hoja, c));
}

// Copies the visible columns of the tree, parents before their children. Branches are walked
// through the model without asking whether they are expanded, so collapsed ones are printed too.
void Filas_Arbol(tEnlaceInforme& enlace, const TTreeList& arbol) {
  QStringList titulos;
  std::vector<int> columnas;
  const auto definidas = arbol.Columns();
  for (int c = 0; c < static_cast<int>(definidas.size()); ++c) {
    if (!definidas[static_cast<size_t>(c)].Visible) continue;
    const auto& d = definidas[static_cast<size_t>(c)];
    titulos << (d.Caption.isEmpty() ? QString::fromStdString(d.FieldName) : d.Caption);
    // The original position is kept because the printed table leaves hidden columns out: with
    // column 1 of three hidden, printed columns 0 and 1 read model columns 0 and 2.
    columnas.push_back(c);
  }
  Preparar_Tabla(enlace, titulos);
  const QAbstractItemModel* modelo = arbol.model();
  // Without a model the report still gets its column headings, with no rows.
  if (!modelo) return;
  std::function<void(const QModelIndex&, int)> recorrer = [&](const QModelIndex& padre, int nivel) {
    for (int r = 0; r < modelo->rowCount(padre); ++r) {
      QList<QStandardItem*> fila;
      for (size_t i = 0; i < columnas.size(); ++i) {
        QString texto = modelo->index(r, columnas[i], padre).data().toString();
        // Only the first printed column shows the depth, two spaces a level: a node at level 2 is
        // moved four spaces to the right.
        if (i == 0) texto = QString(nivel * 2, u' ') + texto;
        fila << new QStandardItem(texto);
      }
      enlace.Modelo->appendRow(fila);
      // Children are looked up under the row's column 0, whichever columns are printed; that is
      // where Qt models keep them by convention.
      recorrer(modelo->index(r, 0, padre), nivel + 1);
    }
  };
  recorrer({}, 0);
}

void Servicio_Pdf(TReportPreview& vista, tImpresoraComponentes& impresora) {
  // A remembered folder that no longer exists is ignored and the preview starts with an empty one.
  std::string* ultima = UtilDevExpress().Ultima_Carpeta;
  vista.PdfFolder.clear();
  if (ultima && !ultima->empty() && QDir(QString::fromStdString(*ultima)).exists()) {
    vista.PdfFolder = QString::fromStdString(*ultima);
  }
  // The functions set here hold references to the preview and the printer, so the printer must
  // outlive the preview. The folder is read when the dialog opens, so a folder chosen earlier in
  // the same preview is the starting point.
  vista.ChoosePdfFile = [&vista, &impresora] {
    return impresora.Elegir_Pdf ? impresora.Elegir_Pdf(vista.PdfFolder) : QString();
  };
  vista.PdfFolderChosen = [&vista](const QString& carpeta) {
    vista.PdfFolder = carpeta;
    // The preview keeps the full path; only the copy in the shared state is cut.
    if (std::string* ultima = UtilDevExpress().Ultima_Carpeta) *ultima = carpeta.left(kMaximoCarpeta).toStdString();
  };
  // The preview passes question and title, the program's message box takes title and question,
  // hence the swap.
  vista.Confirm = [](const QString& pregunta, const QString& titulo) { return Preguntar_Aviso(titulo, pregunta, false); };
  vista.ShowMessage = [](const QString& texto) { Mostrar_Aviso(QString(), texto, taAtencion); };
}

}  // namespace

// ---- Style manager

void tGestorEstilosImpresion::Fijar_Actual(int indice) {
  // An index out of range or equal to the current one changes nothing and notifies nobody: with
  // three styles, -1 and 3 are ignored.
  if (indice < 0 || indice >= static_cast<int>(Estilos.size()) || indice == actual_) return;
  // Set before the notification, because the handler reads the new style through Estilo_Actual.
  actual_ = indice;
  if (OnCambioEstilo) OnCambioEstilo(*this);
}

tEstiloImpresion* tGestorEstilosImpresion::Estilo_Actual() {
  if (actual_ < 0 || actual_ >= static_cast<int>(Estilos.size())) return nullptr;
  return &Estilos[static_cast<size_t>(actual_)];
}

// ---- The component printer

tImpresoraComponentes::tImpresoraComponentes(QObject* owner) : QObject(owner) {
  // These three functions are defaults that the program may replace. The first one returns false
  // when the user cancels the print dialog.
  Imprimir = [](TGridReportLink& informe) {
    QPrinter impresora(QPrinter::HighResolution);
    QPrintDialog dialogo(&impresora, QApplication::activeWindow());
    if (dialogo.exec() != QDialog::Accepted) return false;
    return informe.Print(impresora);
  };
  Mostrar_Vista_Previa = [](TReportPreview& vista) { return vista.exec(); };
  Elegir_Pdf = [](const QString& carpeta) {
    QFileDialog dialogo(QApplication::activeWindow(), QString::fromUtf8(platform::ui::grid::textos::kSeleccionePdf),
                        carpeta, QStringLiteral("*.pdf"));
    // With open mode and any file allowed, the user can pick an existing file or type a new name,
    // and Qt's dialog does not ask about overwriting. A name typed without extension gets one:
    // "informe" becomes "informe.pdf". Cancelling returns an empty string.
    dialogo.setAcceptMode(QFileDialog::AcceptOpen);
    dialogo.setFileMode(QFileDialog::AnyFile);
    dialogo.setDefaultSuffix(QStringLiteral("pdf"));
    if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty()) return QString();
    return dialogo.selectedFiles().first();
  };
}

tImpresoraComponentes::~tImpresoraComponentes() = default;

// Finds or creates the component's link and makes it the current one in both cases. The links are
// held by pointer, so references handed out earlier stay valid when the list grows. A new link has
// no report until Reconstruir runs.
tEnlaceInforme& tImpresoraComponentes::Enlace(QWidget* componente) {
  for (auto& enlace : enlaces_) {
    if (enlace->Componente == componente) {
      actual_ = enlace.get();
      return *enlace;
    }
  }
  enlaces_.push_back(std::make_unique<tEnlaceInforme>());
  enlaces_.back()->Componente = componente;
  enlaces_.back()->Estilos = UtilDevExpress().Estilos_Impresion;
  actual_ = enlaces_.back().get();
  return *actual_;
}

// Builds the link's report afresh from what the control shows now, carrying the settings of the
// previous report over. A grid without an active view ends up with no report; a control of another
// class raises an exception.
void tImpresoraComponentes::Reconstruir(tEnlaceInforme& enlace) {
  TReportSettings ajustes = enlace.Informe ? enlace.Informe->Settings : TReportSettings();
  // The report refers to a view that the filling below replaces, so it has to go first.
  enlace.Informe.reset();
  if (auto* grid = qobject_cast<TGrid*>(enlace.Componente)) {
    if (TGridView* vista = grid->ActiveView()) enlace.Informe = std::make_unique<TGridReportLink>(*vista);
  } else if (auto* rejilla = qobject_cast<TVerticalGrid*>(enlace.Componente)) {
    Filas_Vertical(enlace, *rejilla);
  } else if (auto* arbol = qobject_cast<TTreeList*>(enlace.Componente)) {
    Filas_Arbol(enlace, *arbol);
  } else if (auto* hoja = qobject_cast<platform::ui::spreadsheet::TSpreadSheetView*>(enlace.Componente)) {
    Filas_Hoja(enlace, *hoja);
  } else {
    throw std::runtime_error("Este componente no se puede imprimir");
  }
  // Only the copied controls have a view of their own in the link; a grid's report was already
  // made above from its active view.
  if (enlace.Vista) {
    enlace.Vista->SetModel(enlace.Modelo.get());
    enlace.Informe = std::make_unique<TGridReportLink>(*enlace.Vista);
  }
  if (enlace.Informe) enlace.Informe->Settings = ajustes;
}

// Needs a current link with a report, otherwise it does nothing. The result of the print and
// preview functions is not passed on to the caller.
void tImpresoraComponentes::Imprimir_O_Ver(bool imprimir) {
  if (!actual_ || !actual_->Informe) return;
  TGridReportLink& informe = *actual_->Informe;
  informe.Build();
  if (imprimir) {
    Imprimir(informe);
    return;
  }
  TReportPreview vista(informe, {}, QApplication::activeWindow());
  if (Vista_Previa_Maximizada) vista.setWindowState(vista.windowState() | Qt::WindowMaximized);
  // The PDF services go in before the caller's hook, so the hook can still change them.
  Anadir_Pdf_Vista_Previa(vista, *this, informe);
  if (Antes_Vista_Previa) Antes_Vista_Previa(vista);
  Mostrar_Vista_Previa(vista);
}

// ---- Set-up

void Preparar_Impresora(tInfocxGrid& info) {
  tImpresoraComponentes* impresora = info.Impresora;
  tGestorEstilosImpresion* estilos = UtilDevExpress().Estilos_Impresion;
  // The style manager is shared by all holders, so the handler is installed once and captures none
  // of them. It looks up the grid being printed when a style changes, and does nothing outside
  // Imprimir_cxGrid.
  if (estilos && !estilos->OnCambioEstilo) {
    estilos->OnCambioEstilo = [](tGestorEstilosImpresion& gestor) {
      tInfocxGrid* info = Grid_Imprimiendo();
      tEstiloImpresion* estilo = gestor.Estilo_Actual();
      if (!info || !info->Impresora || !estilo) return;
      tEnlaceInforme* enlace = info->Impresora->Enlace_Actual();
      if (!enlace || !enlace->Informe) return;
      enlace->Informe->Settings.Page = estilo->Pagina;
      // Header and footer are written again after the page, from the holder's current texts.
      Cabecera_Pie_Informe(*info, enlace->Informe->Settings);
    };
  }
  if (!impresora || !info.Control()) return;
  impresora->Enlace(info.Control()).Estilos = estilos;
}

// Starts from empty header and footer, so nothing from an earlier print remains. The left header
// is the active level's caption for a grid, or the holder's title when there is no level or the
// control is not a grid.
void Cabecera_Pie_Informe(const tInfocxGrid& info, TReportSettings& pagina) {
  pagina.Header = {};
  pagina.Footer = {};
  const TGrid* grid = info.Grid();
  if (grid && grid->ActiveLevel()) pagina.Header.Left = grid->ActiveLevel()->Caption;
  else pagina.Header.Left = info.Titulo;
  if (info.Texto_Cabecera) pagina.Header.Right = info.Texto_Cabecera();
  if (info.Texto_Pie) pagina.Footer.Left = info.Texto_Pie();
  pagina.Footer.Center = QString::fromUtf8(platform::ui::grid::kTextoPaginaDe);
  pagina.Footer.Right = QString::fromUtf8(platform::ui::grid::kTextoFechaHora);
}

// Run it after Enlace and Reconstruir: it writes into the current link's report. With
// `mantenerTitulo` false the title moves into the page header.
void Preparar_Informe(tImpresoraComponentes* impresora, QWidget* control, const QString& titulo, bool mantenerTitulo) {
  if (!impresora) return;
  impresora->Tiempo_Operacion_Larga = kTiempoOperacionLarga;
  impresora->Vista_Previa_Maximizada = true;
  impresora->Titulo_Impresion = QString::fromStdString(Nombre_Programa(false));
  tEnlaceInforme* enlace = impresora->Enlace_Actual();
  if (!enlace || !enlace->Informe) return;
  TReportSettings& s = enlace->Informe->Settings;
  // A4 portrait is the starting point; the page of the current print style, if there is one,
  // replaces it below.
  s.Page.Paper = QPageSize::A4;
  s.Page.Orientation = QPageLayout::Portrait;
  s.Font = Fuente_Informe();
  s.TitleFont = Fuente_Informe();
  s.TitleFont.setBold(false);
  s.TitleFont.setPointSize(kTamanioTitulo);
  tInfocxGrid* info = Info_cxGrid(control ? control : enlace->Componente.data());
  // Without a holder there are no header texts or styles to apply, so only the title is set.
  if (!info) {
    s.Title = titulo;
    return;
  }
  if (tGestorEstilosImpresion* estilos = enlace->Estilos) {
    // When parameters are not remembered, printing starts from the first style again. If that
    // style is already current no notification runs, which is why its page is also copied
    // explicitly below.
    if (!Recordar_Parametros_Basicos()) estilos->Fijar_Actual(0);
    for (tEstiloImpresion& estilo : estilos->Estilos) {
      estilo.Fuente_Cabecera = Fuente_Informe();
      estilo.Fuente_Pie = Fuente_Informe();
    }
    if (const tEstiloImpresion* estilo = estilos->Estilo_Actual()) s.Page = estilo->Pagina;
  }
  Cabecera_Pie_Informe(*info, s);
  s.Title = titulo.isEmpty() ? info->Titulo : titulo;
  // This must follow Cabecera_Pie_Informe, which would overwrite the left header. A title
  // "Clientes" then appears at the left of the header, and the report's own title is empty.
  if (!mantenerTitulo && !s.Title.isEmpty()) {
    s.Header.Left = s.Title;
    s.Title.clear();
  }
}

// ---- Printing

void Imprimir_cxGrid(TGrid* grid, tImpresoraComponentes* impresora, const QString& titulo, bool imprimir) {
  if (!grid) return;
  tInfocxGrid* info = Info_cxGrid(grid);
  tOlvidarGrid olvidar(info);
  if (!impresora && info) impresora = info->Impresora;
  if (!impresora) return;
  TGridView* vista = grid->ActiveView();
  if (!vista) return;
  const bool grafico = vista->Kind() == TGridView::TKind::Chart;
  // A chart counts as 0 records, so it never triggers the question about large reports.
  const int registros = grafico ? 0 : Contar_Registros(*vista);
  if (registros > kMaximoRegistrosInforme &&
      !Preguntar_Aviso(QString(),
                       QStringLiteral("Esta base de datos tiene actualmente %1 registros disponibles.\r\r"
                                      "¿Desea generar el informe ahora?")
                           .arg(registros),
                       false)) {
    return;
  }
  platform::dataset::TDataSet* datos = info && !grafico ? info->DataSet() : nullptr;
  platform::dataset::TDataSet::TDataSetNotifyEvent afterScroll;
  // The scroll handler is taken off while the report is built and shown, so moving through the
  // records does not run it. The guard below puts it back on every way out, and the saved handler
  // is declared before the guard because the guard refers to it.
  if (datos) afterScroll = std::exchange(datos->AfterScroll, nullptr);
  struct tDevolver {
    platform::dataset::TDataSet* datos;
    platform::dataset::TDataSet::TDataSetNotifyEvent& evento;
    ~tDevolver() {
      if (datos) datos->AfterScroll = evento;
    }
  } devolver{datos, afterScroll};
  tEnlaceInforme& enlace = impresora->Enlace(grid);
  impresora->Reconstruir(enlace);
  Preparar_Informe(impresora, grid, titulo, true);
  impresora->Imprimir_O_Ver(imprimir);
}

// Prints a vertical grid with its row header temporarily scaled; the guard gives back the header
// width and the link's shrink setting even if the rebuild throws.
void Imprimir_cxVerticalGrid(TVerticalGrid* rejilla, tImpresoraComponentes* impresora, const QString& titulo,
                             bool imprimir) {
  if (!rejilla || !impresora) return;
  const int anchura = rejilla->RowHeaderWidth();
  tEnlaceInforme& enlace = impresora->Enlace(rejilla);
  const bool encoger = enlace.Encoger_Al_Ancho;
  struct tDevolver {
    TVerticalGrid* rejilla;
    int anchura;
    tImpresoraComponentes* impresora;
    bool encoger;
    ~tDevolver() {
      rejilla->SetRowHeaderWidth(anchura);
      if (tEnlaceInforme* actual = impresora->Enlace_Actual()) actual->Encoger_Al_Ancho = encoger;
    }
  } devolver{rejilla, anchura, impresora, encoger};
  // Must come before Reconstruir, which reads the header width to size the two printed columns.
  rejilla->SetRowHeaderWidth(static_cast<int>(std::lround(anchura * kFactorCabeceraVertical)));
  impresora->Reconstruir(enlace);
  Preparar_Informe(impresora, rejilla, titulo, true);
  enlace.Encoger_Al_Ancho = false;
  impresora->Imprimir_O_Ver(imprimir);
}

// The general route, without record question or handler changes. Unlike the grid routes, it lets
// the title move into the page header.
void Imprimir_Componente(QWidget* control, tImpresoraComponentes* impresora, const QString& titulo, bool imprimir) {
  if (!control || !impresora) return;
  tEnlaceInforme& enlace = impresora->Enlace(control);
  impresora->Reconstruir(enlace);
  Preparar_Informe(impresora, control, titulo, false);
  impresora->Imprimir_O_Ver(imprimir);
}

// ---- PDF

void Anadir_Pdf_Vista_Previa(TReportPreview& vista, tImpresoraComponentes& impresora, TGridReportLink&) {
  // The preview has its PDF command already: it takes the program's dialog
  // and folder, once.
  if (vista.property("PdfPrograma").toBool()) return;
  vista.setProperty("PdfPrograma", true);
  Servicio_Pdf(vista, impresora);
}

// Saves from the preview without showing it first; the PDF services must be in place before
// SavePdf is called.
void Grabar_Pdf(TReportPreview& vista, tImpresoraComponentes& impresora, TGridReportLink& informe) {
  Anadir_Pdf_Vista_Previa(vista, impresora, informe);
  vista.SavePdf();
}

}  // namespace nrv
