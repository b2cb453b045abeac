/*
 * Lets the user list, add, change and delete the rows of a table through one text field. The list
 * window fills its grid by walking the table from first to last, so grid row n stands for the nth
 * record. To change or delete a row it first moves the table's cursor there, and the edit dialog
 * works on whatever record the cursor is on. Both windows hold the table by reference, so it must
 * outlive them.
 */
#include "app/shell/ventana_bd_aux.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/ajustes_instalacion.h"
#include "foundation/core/textos.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/utiles_ventana.h"
#include "platform/dataset/fields.h"

namespace nrv {

using korvex::components::TKORVEXTable;

// ---- Edit dialog

TFormEditarBdAux::TFormEditarBdAux(TKORVEXTable& tabla, int modo, const std::string& titulo, QWidget* owner)
    : tFormBase(owner, kFlagsDialogo), tabla_(tabla), modo_(modo), nombres_(Nombres_Bd_Aux(tabla.TableName())) {
  setObjectName("FormEditarBdAux");
  setWindowTitle(Q(titulo));
  Centrado_Fijo = true;
  Contexto_Ayuda = 515;
  EditDato = new QLineEdit(this);
  EditDato->setObjectName("EditDato");
  // The field's size limits the text, and the box gets room for two letters more: a size of 30
  // gives the width of 32 'S'. The floor of 1 keeps a size of 0 from blocking all input.
  if (platform::dataset::TField* campo = tabla_.FindField(nombres_.Campo)) {
    const int n = std::max(1, campo->Size());
    EditDato->setMaxLength(n);
    EditDato->setMinimumWidth(EditDato->fontMetrics().horizontalAdvance(QString(n + 2, 'S')));
  }
  LblDato = new QLabel(Q(nombres_.Singular), this);
  LblDato->setObjectName("LblDato");
  LblDato->setBuddy(EditDato);
  BtnAceptar = Boton(this, "BtnAceptar", "&Aceptar", "Aceptar los datos y cerrar el diálogo");
  BtnCancelar = Boton(this, "BtnCancelar", "&Cancelar", "Rechazar los datos y cerrar el diálogo");
  BtnAceptar->setDefault(true);
  auto* fila = new QHBoxLayout;
  fila->addStretch();
  fila->addWidget(LblDato);
  fila->addSpacing(15);
  fila->addWidget(EditDato);
  fila->addStretch();
  auto* botones = new QHBoxLayout;
  botones->addStretch();
  botones->addWidget(BtnAceptar);
  botones->addSpacing(30);
  botones->addWidget(BtnCancelar);
  botones->addStretch();
  auto* raiz = new QVBoxLayout(this);
  raiz->addLayout(fila);
  raiz->addLayout(botones);
  setMinimumWidth(300);
  // Modes 1 and 2 read the current record, so the caller must have placed the cursor before
  // building the dialog.
  if (modo_ != 0) EditDato->setText(Q(tabla_.FieldByName(nombres_.Campo).AsString()));
  EditDato->setEnabled(modo_ != 2);
  // Set by hand because textChanged is connected only below and misses the text just loaded. Empty
  // text blocks the button except in mode 2, where a row with an empty value can still be deleted.
  BtnAceptar->setEnabled(modo_ == 2 || !EditDato->text().isEmpty());
  connect(EditDato, &QLineEdit::textChanged, this,
          [this](const QString& t) { BtnAceptar->setEnabled(modo_ == 2 || !t.isEmpty()); });
  connect(BtnAceptar, &QPushButton::clicked, this, [this] { Aceptar(); });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { reject(); });
}

// Only a finished change ends in accept(); a failure or a refused deletion ends in reject(), which
// is how TFormBdAux::Editar knows whether to count a change.
void TFormEditarBdAux::Aceptar() {
  const std::string texto = EditDato->text().toStdString();
  try {
    switch (modo_) {
      case 0:
        Anadir_Fila_Bd_Aux(tabla_, nombres_.Campo, texto);
        break;
      case 1:
        tabla_.Edit();
        tabla_.FieldByName(nombres_.Campo).SetAsString(texto);
        tabla_.Post();
        break;
      default:
        if (!Confirmar_Eliminacion(texto)) {
          reject();
          return;
        }
        tabla_.Delete();
        break;
    }
  } catch (const std::exception&) {
    // Drops a pending edit before the error is shown. A second error from Cancel is swallowed, and
    // once that inner handler is left current_exception gives the first error again, which is the
    // one reported.
    try {
      tabla_.Cancel();
    } catch (...) {
    }
    const char* texto = modo_ == 0 ? "Error al añadir un registro" : modo_ == 1 ? "Error al modificar un registro"
                                                                                : "Error al eliminar un registro";
    Manejar_Excepcion(std::current_exception(), QString::fromUtf8(texto));
    reject();
    return;
  }
  accept();
}

// ---- List window

TFormBdAux::TFormBdAux(TKORVEXTable& tabla, tHechosBdAux hechos, QWidget* owner)
    : tFormBase(owner, kFlagsDialogo | Qt::WindowMaximizeButtonHint),
      tabla_(tabla),
      hechos_(hechos),
      nombres_(Nombres_Bd_Aux(tabla.TableName())) {
  setObjectName("FormBdAux");
  setWindowTitle(Q(nombres_.Plural));
  Contexto_Ayuda = 515;
  setMinimumSize(330, 400);
  LblContador = new QLabel(this);
  LblContador->setObjectName("LblContador");
  LblContador->setToolTip("Número de registros");
  LblContador->setStyleSheet("background-color: #FFFFE3; font-weight: bold; padding: 2px 6px;");
  auto* barra = new QHBoxLayout;
  barra->addWidget(LblContador);
  const char* navegador[][3] = {{"BtnPrimero", "|<", "Primer registro"},
                                {"BtnAnterior", "<", "Registro anterior"},
                                {"BtnSiguiente", ">", "Registro siguiente"},
                                {"BtnUltimo", ">|", "Ultimo registro"}};
  for (int i = 0; i < 4; ++i) {
    QPushButton* b = Boton(this, navegador[i][0], navegador[i][1], navegador[i][2]);
    b->setFixedWidth(32);
    barra->addWidget(b);
    // The index is captured by value, since the loop variable is gone when a button is clicked.
    // Targets stay inside the grid: with 5 rows and row 4 current, next gives min(4, 5) = 4.
    connect(b, &QPushButton::clicked, this, [this, i] {
      const int filas = Grid->rowCount();
      if (filas == 0) return;
      int actual = std::max(0, Grid->currentRow());
      const int destino = i == 0 ? 0 : i == 1 ? std::max(0, actual - 1) : i == 2 ? std::min(filas - 1, actual + 1)
                                                                                 : filas - 1;
      Grid->selectRow(destino);
    });
  }
  BtnEditar = Boton(this, "AccEditar", "&Editar registro", "Modificar el registro actual");
  BtnAnadir = Boton(this, "AccAnadir", "&Añadir registro", "Añadir un nuevo registro");
  BtnEliminar = Boton(this, "AccEliminar", "E&liminar registro", "Eliminar el registro actual");
  BtnCerrar = Boton(this, "AccCerrar", "Cerrar la ventana", "Cerrar la ventana");
  barra->addStretch();
  for (QPushButton* b : {BtnEditar, BtnAnadir, BtnEliminar, BtnCerrar}) barra->addWidget(b);
  Grid = new QTableWidget(this);
  Grid->setObjectName("Grid");
  Grid->setColumnCount(1);
  Grid->setHorizontalHeaderLabels({Q(nombres_.Plural)});
  Grid->horizontalHeader()->setStretchLastSection(true);
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* raiz = new QVBoxLayout(this);
  raiz->addLayout(barra);
  raiz->addWidget(Grid);
  connect(BtnEditar, &QPushButton::clicked, this, [this] { Editar(1); });
  connect(BtnAnadir, &QPushButton::clicked, this, [this] { Editar(0); });
  connect(BtnEliminar, &QPushButton::clicked, this, [this] { Eliminar(); });
  connect(BtnCerrar, &QPushButton::clicked, this, [this] { reject(); });
  // Double clicks and shortcuts do not pass through the buttons, so here and below the button's
  // enabled state is tested first.
  connect(Grid, &QTableWidget::cellDoubleClicked, this, [this] {
    if (BtnEditar->isEnabled()) Editar(1);
  });
  new QShortcut(QKeySequence(Qt::Key_Insert), this, [this] {
    if (BtnAnadir->isEnabled()) Editar(0);
  });
  new QShortcut(QKeySequence(Qt::Key_Delete), this, [this] {
    if (BtnEliminar->isEnabled()) Eliminar();
  });
  new QShortcut(QKeySequence(Qt::Key_Return), this, [this] {
    if (BtnEditar->isEnabled()) Editar(1);
  });
  Leer_Filas();
}

// Rebuilds the grid and leaves the table's cursor at the end, so Ir_A_Fila must run before a
// record is used again. The current row is noted first because emptying the grid loses it.
void TFormBdAux::Leer_Filas() {
  const int actual = Grid->currentRow();
  Grid->setRowCount(0);
  int fila = 0;
  for (tabla_.First(); !tabla_.Eof(); tabla_.Next()) {
    Grid->insertRow(fila);
    Grid->setItem(fila++, 0, new QTableWidgetItem(Q(tabla_.FieldByName(nombres_.Campo).AsString())));
  }
  // Keeps the selection near its old place: after deleting row 4 of rows 0 to 4, clamp(4, 0, 3)
  // selects row 3. An empty grid must skip this, as the upper bound would be -1, below the lower
  // one.
  if (fila > 0) Grid->selectRow(std::clamp(actual, 0, fila - 1));
  LblContador->setText(QString::number(fila));
  Actualizar_Acciones();
}

// Finds the record of the selected row by counting: row 3 is First and three Next. This relies on
// the order Leer_Filas saw, and gives false with no current row or when the records run out.
bool TFormBdAux::Ir_A_Fila() {
  const int fila = Grid->currentRow();
  if (fila < 0) return false;
  tabla_.First();
  for (int i = 0; i < fila && !tabla_.Eof(); ++i) tabla_.Next();
  return !tabla_.Eof();
}

void TFormBdAux::Actualizar_Acciones() {
  hechos_.HayFilas = Grid->rowCount() > 0;
  const tAccionesBdAux a = Acciones_Bd_Aux(hechos_);
  BtnAnadir->setEnabled(a.Anadir);
  BtnEditar->setEnabled(a.Editar);
  BtnEliminar->setEnabled(a.Eliminar);
}

void TFormBdAux::Editar(int modo) {
  if (modo != 0 && (!Avisar_Sin_Registros(Grid->rowCount() > 0) || !Ir_A_Fila())) return;
  const std::string titulo =
      std::string(modo == 0 ? "Añadir " : modo == 1 ? "Editar " : "Eliminar ") + Minusculas(nombres_.Plural);
  TFormEditarBdAux dialogo(tabla_, modo, titulo, this);
  if (dialogo.exec() == QDialog::Accepted) {
    // A deletion outranks the rest: once cambios_ is 2, a later add or edit leaves it at 2.
    if (modo == 2)
      cambios_ = 2;
    else if (cambios_ == 0)
      cambios_ = 1;
  }
  Leer_Filas();
}

// Either way the user is asked once: with VerRegBorrar set the dialog shows the row and its
// Aceptar asks, otherwise the question is put here.
void TFormBdAux::Eliminar() {
  if (!Avisar_Sin_Registros(Grid->rowCount() > 0) || !Ir_A_Fila()) return;
  if (Config().Leer(cfg::VerRegBorrar)) {
    Editar(2);
    return;
  }
  if (!Confirmar_Eliminacion(tabla_.FieldByName(nombres_.Campo).AsString())) return;
  try {
    tabla_.Delete();
    cambios_ = 2;
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception(), QString::fromUtf8("Error al eliminar un registro"));
  }
  Leer_Filas();
}

int Mostrar_Bd_Aux(TKORVEXTable& tabla, TFormModuloDatos& datos, QWidget* owner) {
  TKORVEXTable privada;
  privada.SetSessionName(tabla.SessionName());
  privada.SetDatabaseName(tabla.DatabaseName());
  privada.SetTableName(tabla.TableName());
  privada.SetIndexName(tabla.IndexName());
  privada.Open();
  tHechosBdAux hechos;
  hechos.Multiusuario = Es_Multiusuario();
  hechos.SesionRemota = Sesion_Remota_Activa();
  if (hechos.SesionRemota) hechos.Derechos = datos.Derechos_Usuario(UsuarioRed);
  int cambios = 0;
  {
    // The inner block destroys the window before the table it refers to is closed.
    TFormBdAux ventana(privada, hechos, owner);
    ventana.exec();
    cambios = ventana.Cambios();
  }
  privada.Close();
  // The changes went through the other component, so `tabla` is reopened to read them; one that
  // was closed stays closed.
  if (cambios != 0 && tabla.Active()) {
    tabla.Close();
    tabla.Open();
  }
  return cambios;
}

}  // namespace nrv
