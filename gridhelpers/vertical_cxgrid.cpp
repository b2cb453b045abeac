/*
 * Sets up a vertical grid that shows one record and gives it a pop-up menu.
 * Preparar_cxVerticalGrid replaces the grid's settings holder, styles the grid, tags the search
 * rows and finishes through Crear_Menu_cxVerticalGrid. A menu request reaches Abrir, which stores
 * the text and field under the mouse; Copiar later works from that stored pair, not from where the
 * mouse is by then. The menu object has the form as parent and is found again by an object name
 * built from the grid's name.
 */
#include "gridhelpers/vertical_cxgrid.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <exception>

#include "foundation/core/cursor_espera.h"
#include "gridhelpers/apariencia_grid.h"
#include "gridhelpers/info_cxgrid.h"
#include "gridhelpers/informe_grid.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/grid/grid_vertical.h"

namespace nrv {

using platform::ui::grid::TVerticalGrid;

namespace {

constexpr int kAnchuraValores = 250;
constexpr int kAnchuraCabecera = 150;

platform::dataset::TDataSet* Datos_De(const TVerticalGrid* rejilla) {
  platform::dataset::TDataSource* fuente = rejilla ? rejilla->DataSource() : nullptr;
  return fuente ? fuente->DataSet() : nullptr;
}

}  // namespace

// Framing both sides with ";" makes only whole names match: in "NIF;CUENTA" the field "cuenta" is
// found as ";CUENTA;", while "CUE" is not. An empty field or an empty list counts as not
// protected.
bool Campo_Protegido(const QString& campo, const QString& protegidos) {
  if (campo.isEmpty() || protegidos.isEmpty()) return false;
  return (u';' + protegidos.toUpper() + u';').contains(u';' + campo.toUpper() + u';');
}

tMenucxVerticalGrid::tMenucxVerticalGrid(QWidget* form, TVerticalGrid* rejilla) : QObject(form), rejilla_(rejilla) {
  // Menu_cxVerticalGrid builds this same name to find the object, so both must change together and
  // the grid needs its object name before this runs.
  setObjectName(QStringLiteral("FormMenucxVerticalGrid") + (rejilla ? rejilla->objectName() : QString()));
  menu_ = new QMenu(form);
  menu_->setObjectName(QStringLiteral("MenucxVerticalGrid"));
  OpcInforme = menu_->addAction(QStringLiteral("Informe del registro actual"));
  OpcInforme->setObjectName(QStringLiteral("OpcInforme"));
  OpcInforme->setToolTip(QStringLiteral("Presentar un informe con los datos del registro actual"));
  OpcInforme->setStatusTip(OpcInforme->toolTip());
  menu_->addSeparator();
  OpcExpandir = menu_->addAction(QStringLiteral("Expandir todos los grupos"));
  OpcExpandir->setObjectName(QStringLiteral("OpcExpandir"));
  OpcContraer = menu_->addAction(QStringLiteral("Contraer todos los grupos"));
  OpcContraer->setObjectName(QStringLiteral("OpcContraer"));
  menu_->addSeparator();
  OpcCopiar = menu_->addAction(QStringLiteral("Copiar"));
  OpcCopiar->setObjectName(QStringLiteral("OpcCopiar"));
  connect(OpcInforme, &QAction::triggered, this, &tMenucxVerticalGrid::Informe);
  connect(OpcExpandir, &QAction::triggered, this, [this] {
    // Exceptions must not pass through Qt's signal delivery, so a failure ends quietly here.
    try {
      rejilla_->ExpandAllCategories();
    } catch (const std::exception&) {
    }
  });
  connect(OpcContraer, &QAction::triggered, this, [this] {
    try {
      rejilla_->CollapseAllCategories();
    } catch (const std::exception&) {
    }
  });
  connect(OpcCopiar, &QAction::triggered, this, &tMenucxVerticalGrid::Copiar);
}

QMenu* tMenucxVerticalGrid::Abrir(const QPoint& puntoVisor, bool mostrar) {
  // The window's own menu takes over completely: the cell under the mouse is not looked up, so
  // texto_ and campo_ keep their earlier values. The QPointer reads null once that menu is
  // destroyed.
  if (Menu_Propio) {
    if (mostrar) Menu_Propio->popup(rejilla_->viewport()->mapToGlobal(puntoVisor));
    return Menu_Propio;
  }
  bool hayRegistros = false;
  // A data set that throws when asked counts as having no records; the menu still opens, with the
  // report disabled.
  try {
    platform::dataset::TDataSet* datos = Datos_De(rejilla_);
    hayRegistros = datos && datos->Active() && !datos->IsEmpty();
  } catch (const std::exception&) {
    hayRegistros = false;
  }
  OpcInforme->setEnabled(hayRegistros);
  OpcInforme->setVisible(Impresora != nullptr);
  const TVerticalGrid::THit hit = rejilla_->HitTest(puntoVisor);
  // Cleared before the hit is examined, so a click outside a value cell leaves nothing to copy.
  texto_.clear();
  campo_.clear();
  if (hit.Row >= 0 && hit.ValueCell) {
    texto_ = hit.DisplayText;
    campo_ = hit.FieldName;
  }
  OpcCopiar->setEnabled(!texto_.isEmpty());
  if (mostrar) menu_->popup(rejilla_->viewport()->mapToGlobal(puntoVisor));
  return menu_;
}

void tMenucxVerticalGrid::Informe() {
  try {
    const QString titulo = Titulo_Informe ? Titulo_Informe() : QString();
    Imprimir_cxVerticalGrid(rejilla_, Impresora, titulo, false);
  } catch (const std::exception&) {
  }
}

void tMenucxVerticalGrid::Copiar() {
  if (texto_.isEmpty()) return;
  // The order of the conditions matters: the callback is asked only for a field on the protected
  // list, and its refusal leaves the clipboard untouched.
  if (Comprobar_Copia && Campo_Protegido(QString::fromStdString(campo_), Campos_Protegidos) && !Comprobar_Copia()) {
    return;
  }
  QApplication::clipboard()->setText(texto_);
}

tMenucxVerticalGrid* Menu_cxVerticalGrid(const TVerticalGrid* rejilla) {
  if (!rejilla) return nullptr;
  return Buscar_Companero<tMenucxVerticalGrid>(rejilla, QStringLiteral("FormMenucxVerticalGrid") + rejilla->objectName(),
                                               [](const tMenucxVerticalGrid&) { return true; });
}

tMenucxVerticalGrid* Crear_Menu_cxVerticalGrid(QWidget& form, TVerticalGrid& rejilla, const tParametrosVertical& p) {
  // The earlier menu object is the context of its connection to the grid, so deleting it also ends
  // that connection; otherwise one request would open two menus. Deleting null does nothing.
  delete Menu_cxVerticalGrid(&rejilla);
  auto* menu = new tMenucxVerticalGrid(&form, &rejilla);
  menu->Usuario = p.Usuario;
  menu->Impresora = p.Impresora;
  menu->Titulo_Informe = p.Titulo_Informe;
  menu->Comprobar_Copia = p.Comprobar_Copia;
  menu->Campos_Protegidos = p.Campos_Protegidos;
  menu->Menu_Propio = p.Menu_Propio;
  rejilla.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(&rejilla, &QWidget::customContextMenuRequested, menu,
                   [menu, &rejilla](const QPoint& punto) { menu->Abrir(rejilla.viewport()->mapFrom(&rejilla, punto)); });
  return menu;
}

tInfocxGrid* Preparar_cxVerticalGrid(TVerticalGrid& rejilla, QWidget& form, const tParametrosVertical& p) {
  tInfocxGrid* info = nullptr;
  {
    tCursorEspera espera;
    if (tInfocxGrid* anterior = Info_cxGrid(&rejilla)) delete anterior;
    info = new tInfocxGrid(&form);
    info->setObjectName(Nombre_Info(rejilla));
    info->Asociar_Control(&form, rejilla, p.Titulo, rejilla.DataSource());
    Aplicar_Hoja_Estilos(&rejilla, p.Estilos);
  }
  info->Usuario = p.Usuario;
  info->Impresora = p.Impresora;
  info->Texto_Cabecera = p.Texto_Cabecera;
  info->Texto_Pie = p.Texto_Pie;
  Preparar_Impresora(*info);

  Aplicar_LookAndFeel(&rejilla);
  rejilla.header()->setStretchLastSection(true);
  rejilla.SetRowHeaderWidth(kAnchuraCabecera);
  rejilla.setProperty("ValueWidth", kAnchuraValores);
  rejilla.setWordWrap(true);
  rejilla.setTextElideMode(Qt::ElideRight);
  QPalette paleta = rejilla.palette();
  paleta.setColor(QPalette::Mid, QColor(192, 192, 192));  // silver grid lines
  rejilla.setPalette(paleta);
  rejilla.SetReadOnly(p.Solo_Lectura);

  // Framed like the list in Campo_Protegido, but in lower case. An empty list becomes ";;", which
  // an empty field name would match, hence the isEmpty test below.
  const QString lista = u';' + p.Campos_Busqueda.toLower() + u';';
  for (int fila = 0; fila < rejilla.RowCount(); ++fila) {
    const auto& editores = rejilla.Rows()[static_cast<size_t>(fila)].Editors;
    // A tag belongs to the whole row, so rows with no editor or with several are left untagged.
    if (editores.size() != 1) continue;
    const QString campo = QString::fromStdString(editores[0].FieldName).toLower();
    if (!campo.isEmpty() && lista.contains(u';' + campo + u';')) rejilla.SetRowTag(fila, 1);
  }
  Crear_Menu_cxVerticalGrid(form, rejilla, p);
  return info;
}

void Mostrar_Filas_Con_Datos(QWidget* control) {
  auto* rejilla = qobject_cast<TVerticalGrid*>(control);
  if (!rejilla || !rejilla->DataSource()) return;
  try {
    rejilla->setUpdatesEnabled(false);
    rejilla->ShowRowsWithData();
  } catch (const std::exception&) {
  }
  // Also reached after a caught exception, so the grid does not stay frozen.
  rejilla->setUpdatesEnabled(true);
}

}  // namespace nrv
