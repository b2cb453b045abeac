/*
 * Keeps the event types in three places in step: the table, a shared in-memory list with icons,
 * and the windows that edit them. Cargar_Iconos_Eventos reads the table into the list, which other
 * windows get through Tipos_Evento. The list window mirrors TblEventosEdit in its grid and moves
 * the dataset to the selected row. Its one record dialog then works on that current row: Preparar
 * puts it into edit or append state, Aceptar posts or deletes, and done cancels what is left
 * pending. After each dialog the grid is refilled from the dataset, and closing the list window
 * rebuilds the shared list.
 */
#include "app/tasks/eventos_img.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <QAction>
#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/posicion_dialogo.h"
#include "app/tasks/fila_botones.h"
#include "app/tasks/reglas_tarea.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/ajustes_instalacion.h"
#include "foundation/core/avisos.h"
#include "foundation/core/textos.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/screen_utils.h"
#include "foundation/ui/utiles_ventana.h"
#include "platform/dataset/fields.h"

namespace nrv {

namespace {

using platform::dataset::TDataSet;

// The one copy of the shared list, created on first use. Cargar_Iconos_Eventos replaces its
// contents as a whole, so pointers or iterators into its elements must not be kept across a
// reload.
std::vector<tTipoEvento>& Lista() {
  static std::vector<tTipoEvento> lista;
  return lista;
}

// Gives a null image both for a null field and for bytes Qt cannot decode, so the callers treat an
// unreadable icon as no icon.
QImage Imagen_Campo(const TDataSet& d) {
  const platform::dataset::TField& icono = d.FieldByName("Icono");
  if (icono.IsNull()) return {};
  const std::string bytes = icono.AsString();
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
}

// True while the row has a pending edit or insert; done uses it to decide whether there is
// something to cancel.
bool Editando(const TDataSet& d) {
  return d.State() == platform::dataset::dsEdit || d.State() == platform::dataset::dsInsert;
}

}  // namespace

// The bit 0x0002 is a precondition for each of the other rights. With 3 rows, derechos 0x0006
// gives add but neither edit nor delete, while 0x0004 alone gives nothing. With 0 rows, 0x001E
// still allows adding but not editing or deleting.
tAccionesEventos Acciones_Eventos(bool multiusuario, bool conectado, uint16_t derechos, int filas) {
  if (!multiusuario) return {true, filas > 0, filas > 0};
  if (!conectado) return {};
  const bool aux = (derechos & 0x0002) != 0;
  return {aux && (derechos & 0x0004), filas > 0 && aux && (derechos & 0x0008), filas > 0 && aux && (derechos & 0x0010)};
}

std::string Titulo_Editor_Evento(int modo) {
  switch (modo) {
    case meEditar: return "Editar tipo de evento";
    case meAnadir: return "Añadir tipo de evento";
    case meEliminar: return "Eliminar tipo de evento";
    default: return "Tipo de evento";
  }
}

// The aspect ratio is given up on purpose of a fixed size: a 64 x 32 picture also comes out as 16
// x 16, squeezed horizontally.
QImage Icono_Evento(const QImage& imagen) {
  if (imagen.isNull()) return {};
  return imagen.convertToFormat(QImage::Format_ARGB32)
      .scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The buffer writes straight into `bytes`, which must therefore outlive it; being declared first,
// it does.
QByteArray Bytes_Icono(const QImage& icono) {
  QByteArray bytes;
  if (icono.isNull()) return bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  icono.save(&buffer, "BMP");
  return bytes;
}

// Works through a table object of its own, so the position of the datasets in `modulo` is not
// moved by the loop. The new list is built in a local vector and swapped in after the last row,
// which is why a failure halfway keeps the old list; IndIcono values posted before the failure
// stay posted.
void Cargar_Iconos_Eventos(TFormModuloDatos& modulo) {
  try {
    korvex::components::TKORVEXTable tabla;
    tabla.SetSessionName(NombreSesionBds);
    tabla.SetDatabaseName(NombreBaseDatosBds);
    tabla.SetTableName("BdEventosImg");
    tabla.SetIndexName("IndEvento");
    tabla.Open();
    std::vector<tTipoEvento> tipos;
    // Counts the rows with an icon, not all rows. With icon, without, with icon, the three rows
    // get 0, a cleared field and 1.
    int indice = 0;
    for (tabla.First(); !tabla.Eof(); tabla.Next()) {
      tTipoEvento tipo{static_cast<int32_t>(tabla.FieldByName("IdRegistro").AsInteger()),
                       tabla.FieldByName("sEvento").AsString(), Imagen_Campo(tabla)};
      auto& ind = tabla.FieldByName("IndIcono");
      const bool conIcono = !tipo.Icono.isNull();
      // A row is written only when its stored number differs: with an icon, when the field is null
      // or holds another number; without one, when it still holds any number. A reload with no
      // changes therefore posts nothing.
      const bool cambia = conIcono ? ind.IsNull() || ind.AsInteger() != indice : !ind.IsNull();
      if (cambia) {
        tabla.Edit();
        if (conIcono) {
          tabla.FieldByName("IndIcono").SetAsInteger(indice);
        } else {
          tabla.FieldByName("IndIcono").Clear();
        }
        tabla.Post();
      }
      // Advanced after the row has used the number, and only for rows with an icon, so the numbers
      // stay consecutive from 0.
      if (conIcono) ++indice;
      tipos.push_back(std::move(tipo));
    }
    tabla.Close();
    Lista() = std::move(tipos);
    // Rebuilt from the new list, as name and key pairs, so that both lists hold the same types in
    // the same order.
    ListaEventos.clear();
    for (const tTipoEvento& tipo : Lista()) ListaEventos.emplace_back(tipo.Nombre, tipo.Clave);
    // The rows were changed through another table object, so an open TblEventosImg is refreshed to
    // pick them up.
    if (modulo.TblEventosImg->Active()) modulo.TblEventosImg->Refresh();
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception(), "Error al leer los tipos de eventos");
  }
}

const std::vector<tTipoEvento>& Tipos_Evento() { return Lista(); }

// ---- The record dialog

TFormEventosImgEditar::TFormEventosImgEditar(TFormModuloDatos& modulo, QWidget* owner)
    : tFormBase(owner), modulo_(modulo) {
  Contexto_Ayuda = 24112;
  Centrado_Fijo = true;
  setObjectName("FormEventosImgEditar");
  auto* raiz = new QVBoxLayout(this);
  auto* nombre = new QLabel("&Evento", this);
  EdEvento = new QLineEdit(this);
  EdEvento->setObjectName("EdEvento");
  EdEvento->setMaxLength(40);
  nombre->setBuddy(EdEvento);
  raiz->addWidget(nombre);
  raiz->addWidget(EdEvento);
  raiz->addWidget(new QLabel("Icono", this));
  auto* fila = new QHBoxLayout;
  ImgPreview = new QLabel(this);
  ImgPreview->setObjectName("ImgPreview");
  ImgPreview->setFixedSize(64, 64);
  ImgPreview->setFrameShape(QFrame::Box);
  ImgPreview->setScaledContents(true);
  ImgPreview->setCursor(Qt::PointingHandCursor);
  // A QLabel has no click signal; the filter lets eventFilter turn a click on the preview into
  // Buscar.
  ImgPreview->installEventFilter(this);
  fila->addWidget(ImgPreview);
  auto* botones = new QVBoxLayout;
  BtnBuscar = new QPushButton("&Buscar", this);
  BtnBuscar->setToolTip("Seleccione un gráfico para el tipo de evento (16x16 píxels)");
  BtnEliminar = new QPushButton("Eli&minar", this);
  BtnEliminar->setToolTip("Eliminar el gráfico del icono");
  BtnGrabar = new QPushButton("G&rabar", this);
  BtnGrabar->setToolTip("Grabar el gráfico en disco");
  for (QPushButton* b : {BtnBuscar, BtnEliminar, BtnGrabar}) botones->addWidget(b);
  fila->addLayout(botones);
  fila->addStretch();
  raiz->addLayout(fila);
  raiz->addLayout(Fila_Aceptar_Cancelar(this, BtnAceptar, BtnCancelar));
  // This also fires when Preparar sets the text; Nombre_Cambiado ignores those calls while
  // mostrado_ is false.
  connect(EdEvento, &QLineEdit::textChanged, this, [this] { Nombre_Cambiado(); });
  connect(BtnBuscar, &QPushButton::clicked, this, [this] { Buscar(); });
  connect(BtnEliminar, &QPushButton::clicked, this, [this] { Eliminar_Imagen(); });
  connect(BtnGrabar, &QPushButton::clicked, this, [this] { Grabar_Fichero(); });
  connect(BtnAceptar, &QPushButton::clicked, this, [this] { Aceptar(); });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { reject(); });
}

// Resets the state of the previous run, since the list window reuses one dialog. The row goes into
// edit or append state before its fields are read, so an added type shows the values of the new
// record and not those of the row that was current.
bool TFormEventosImgEditar::Preparar(int modo) {
  TDataSet& d = *modulo_.TblEventosEdit;
  modo_ = modo;
  borrado_ = false;
  aceptado_ = false;
  // Must be false before the name is set below, or filling the box would count as a change by the
  // user and enable the OK button.
  mostrado_ = false;
  BtnAceptar->setEnabled(false);
  setWindowTitle(Q(Titulo_Editor_Evento(modo)));
  const bool editable = modo == meEditar || modo == meAnadir;
  if (modo == meEditar) d.Edit();
  if (modo == meAnadir) d.Append();
  // Unless VerRegBorrar is set, a deletion is asked for and done here without showing the dialog.
  // The result is false in both cases, and borrado_ tells whether the user agreed.
  if (modo == meEliminar && !Config().Leer(cfg::VerRegBorrar)) {
    if (Confirmar_Eliminacion(d.FieldByName("sEvento").AsString())) {
      d.Delete();
      borrado_ = true;
    }
    return false;
  }
  Colorear_Controles(this, modo == meEliminar ? 2 : 1);
  imagenElegida_ = false;
  imagen_ = Imagen_Campo(d);
  EdEvento->setText(Q(d.FieldByName("sEvento").AsString()));
  EdEvento->setEnabled(editable);
  BtnBuscar->setEnabled(editable);
  BtnEliminar->setEnabled(editable && !imagen_.isNull());
  BtnGrabar->setEnabled(editable && !imagen_.isNull());
  // Nothing can be edited in this mode, so no change would ever enable the button; it has to be
  // enabled here.
  if (modo == meEliminar) BtnAceptar->setEnabled(true);
  Mostrar_Preview();
  cambiado_ = false;
  mostrado_ = true;
  return true;
}

bool TFormEventosImgEditar::Editar_Registro(int modo) {
  // False from Preparar means that there is no dialog to run, so the answer is whether the row was
  // deleted at once.
  if (!Preparar(modo)) return borrado_;
  if (modo != meEliminar) EdEvento->setFocus();
  const int resultado = exec();
  return resultado == QDialog::Accepted;
}

void TFormEventosImgEditar::Mostrar_Preview() {
  ImgPreview->setPixmap(imagen_.isNull() ? QPixmap() : QPixmap::fromImage(imagen_));
}

// A name of blanks counts as empty and disables the OK button, since Aceptar stores the trimmed
// text.
void TFormEventosImgEditar::Nombre_Cambiado() {
  if (!mostrado_) return;
  const bool lleno = !Recortar(EdEvento->text().toStdString()).empty();
  BtnAceptar->setEnabled(lleno);
  cambiado_ = lleno;
}

// Both failures return before imagen_ is touched, so the previous picture stays in place. The
// picture is kept at its full size here and is reduced to the icon in Aceptar.
bool TFormEventosImgEditar::Cargar_Imagen(const QString& fichero) {
  if (!QFileInfo::exists(fichero)) {
    std::string texto = "No existe el siguiente fichero:\r\r" + fichero.toStdString();
    Servicio_Avisos().Mostrar("", texto, taAtencion);
    return false;
  }
  QImage imagen(fichero);
  if (imagen.isNull()) {
    Servicio_Avisos().Mostrar("", "Error al leer un gráfico para un tipo de evento", taError);
    return false;
  }
  imagen_ = imagen;
  imagenElegida_ = true;
  Mostrar_Preview();
  BtnGrabar->setEnabled(true);
  BtnEliminar->setEnabled(true);
  // A new picture is enough to allow OK, but the type must still have a name.
  BtnAceptar->setEnabled(!Recortar(EdEvento->text().toStdString()).empty());
  return true;
}

void TFormEventosImgEditar::Buscar() {
  const QString fichero = QFileDialog::getOpenFileName(
      this, "Seleccione un gráfico para el tipo de evento (16x16 píxels)", {},
      "All (*.jpg *.jpeg *.bmp *.png);;JPEG Image File (*.jpg);;JPEG Image File (*.jpeg);;Bitmaps (*.bmp)");
  if (!fichero.isEmpty()) Cargar_Imagen(fichero);
}

// Clears the field in the pending edit at once. Aceptar leaves Icono alone when an edited type has
// no newly chosen picture, so this Clear is what reaches the table on Post; cancelling the dialog
// undoes it with the rest of the edit.
void TFormEventosImgEditar::Eliminar_Imagen() {
  if (!Servicio_Avisos().Preguntar("", kPreguntaEliminarIcono, false, taConfirmacion, baSiNo)) return;
  modulo_.TblEventosEdit->FieldByName("Icono").Clear();
  imagen_ = QImage();
  // Also drops a picture chosen earlier in this run, which Aceptar would otherwise store.
  imagenElegida_ = false;
  Mostrar_Preview();
  BtnAceptar->setEnabled(!Recortar(EdEvento->text().toStdString()).empty());
  BtnGrabar->setEnabled(false);
  BtnEliminar->setEnabled(false);
}

// Writes imagen_ as it is held: a picture just chosen at its own size, an icon read from the table
// at its stored size.
void TFormEventosImgEditar::Grabar_Fichero() {
  const QString fichero = QFileDialog::getSaveFileName(this, "Seleccione el fichero donde se grabará el gráfico", {},
                                                       "Bitmaps (*.bmp)");
  if (fichero.isEmpty()) return;
  QString destino = fichero;
  // A name typed without a suffix gets one: "icono" is saved as "icono.bmp".
  if (QFileInfo(destino).suffix().isEmpty()) destino += ".bmp";
  if (!imagen_.save(destino, "BMP")) {
    const std::string texto = "Se ha producido un error al grabar el fichero siguiente:\r\r" + destino.toStdString();
    Servicio_Avisos().Mostrar("", texto, taAtencion);
  }
}

// Posts the edited or added row, or deletes it after a confirmation. Declining that confirmation
// keeps the row but still closes the dialog, and borrado_ stays false. An exception is reported
// and returns false before the flags change, so the dialog remains open.
bool TFormEventosImgEditar::Aceptar() {
  TDataSet& d = *modulo_.TblEventosEdit;
  try {
    if (modo_ == meEditar || modo_ == meAnadir) {
      d.FieldByName("sEvento").SetAsString(Recortar(EdEvento->text().toStdString()));
      // An edited type without a new picture skips this block, which keeps its stored icon or the
      // removal made by Eliminar_Imagen.
      if (modo_ == meAnadir || imagenElegida_) {
        d.FieldByName("Icono").Clear();
        if (imagenElegida_) d.FieldByName("Icono").SetAsString(Bytes_Icono(Icono_Evento(imagen_)).toStdString());
      }
      d.Post();
    } else if (modo_ == meEliminar) {
      if (Confirmar_Eliminacion(d.FieldByName("sEvento").AsString())) {
        d.Delete();
        borrado_ = true;
      }
    }
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception());
    return false;
  }
  cambiado_ = false;
  aceptado_ = true;
  mostrado_ = false;
  // The method can run on a dialog that was prepared but never shown; then there is nothing to
  // close.
  if (isVisible()) accept();
  return true;
}

bool TFormEventosImgEditar::eventFilter(QObject* objeto, QEvent* evento) {
  // Checking the button makes the preview follow the same rule as "&Buscar": when deleting, a
  // click on it does nothing.
  if (objeto == ImgPreview && evento->type() == QEvent::MouseButtonRelease && BtnBuscar->isEnabled()) {
    Buscar();
    return true;
  }
  return tFormBase::eventFilter(objeto, evento);
}

// The dataset's own flag is left out when deleting because that mode never puts the row into edit
// state. If the user does not confirm the question, the dialog stays open with the edit still
// pending.
void TFormEventosImgEditar::reject() {
  TDataSet& d = *modulo_.TblEventosEdit;
  if (!aceptado_ && mostrado_ && ((modo_ != meEliminar && d.Modified()) || cambiado_)) {
    if (!Preguntar_Cancelar_Cambios()) return;
  }
  tFormBase::reject();
}

// Cancels a row still in edit or insert state. After OK the row was already posted, so this finds
// nothing to cancel. Errors are swallowed so that the dialog closes in any case.
void TFormEventosImgEditar::done(int resultado) {
  mostrado_ = false;
  TDataSet& d = *modulo_.TblEventosEdit;
  try {
    if (Editando(d)) d.Cancel();
  } catch (...) {
  }
  tFormBase::done(resultado);
}

// ---- The list window

TFormEventosImg::TFormEventosImg(TFormModuloDatos& modulo, QWidget* owner) : tFormBase(owner), modulo_(modulo) {
  Contexto_Ayuda = 24110;
  // Its bounds live in the configuration record, not in the position file.
  Sin_Posicion = true;
  setObjectName("FormEventosImg");
  setWindowTitle("Tipos de eventos");
  setMinimumSize(440, 400);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  auto* raiz = new QVBoxLayout(this);
  auto* barra = new QHBoxLayout;
  PanelNumReg = new QLabel(this);
  PanelNumReg->setObjectName("PanelNumReg");
  PanelNumReg->setToolTip("Número de registros");
  PanelNumReg->setStyleSheet("background:#FFFFE3; padding:2px 8px;");
  Resaltar_Fuente(PanelNumReg, Apariencia().Negrita_Resaltado, Apariencia().Color_Resaltado);
  barra->addWidget(PanelNumReg);
  const char* flechas[4] = {"|<", "<", ">", ">|"};
  const QStringList hints = Hints_Navegador();
  for (int i = 0; i < 4; ++i) {
    auto* b = new QToolButton(this);
    b->setText(flechas[i]);
    if (i < hints.size()) b->setToolTip(hints[i]);
    connect(b, &QToolButton::clicked, this, [this, i] {
      const int filas = Grid->rowCount();
      if (filas == 0) return;
      // Without a current row the grid reports -1, taken here as the first row. The steps are
      // clamped: with 5 rows, ">" on row 4 stays on 4.
      const int actual = std::max(0, Grid->currentRow());
      const int destino = i == 0 ? 0 : i == 1 ? std::max(0, actual - 1) : i == 2 ? std::min(filas - 1, actual + 1) : filas - 1;
      Grid->setCurrentCell(destino, 0);
    });
    barra->addWidget(b);
  }
  // Creates an action with its button and returns the action; the button comes back through
  // `boton`. The hint has two parts divided by '|': "Añadir registro|Añadir un nuevo registro"
  // gives the first as tool tip and the second as status tip.
  auto accion = [this, barra](const char* nombre, const char* titulo, const char* hint, QKeySequence tecla,
                               QToolButton*& boton) {
    auto* a = new QAction(QString::fromUtf8(titulo), this);
    a->setObjectName(nombre);
    const QString h = QString::fromUtf8(hint);
    a->setToolTip(h.section('|', 0, 0));
    a->setStatusTip(h.section('|', 1));
    if (!tecla.isEmpty()) a->setShortcut(tecla);
    // Adding the action to the window makes its shortcut work there, not just its button.
    addAction(a);
    boton = new QToolButton(this);
    boton->setDefaultAction(a);
    boton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    barra->addWidget(boton);
    return a;
  };
  AccAnadir = accion("AccAnadir", "&Añadir registro", "Añadir registro|Añadir un nuevo registro",
                     QKeySequence(Qt::Key_Insert), BtnAnadir);
  AccEditar = accion("AccEditar", "&Editar registro", "Editar registro|Modificar los datos del registro actual",
                     QKeySequence(Qt::Key_Return), BtnEditar);
  // Replaces the single shortcut set above, so that the Enter key of the numeric pad works like
  // Return.
  AccEditar->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  AccEliminar = accion("AccEliminar", "E&liminar regisro", "Eliminar registro|Eliminar el registro actual",
                       QKeySequence(Qt::Key_Delete), BtnEliminar);
  AccCerrar = accion("AccCerrar", "Cerrar la ventana", "Cerrar la ventana|Cerrar la ventana", QKeySequence(), BtnCerrar);
  barra->addStretch();
  raiz->addLayout(barra);
  Grid = new QTableWidget(0, 2, this);
  Grid->setObjectName("Grid");
  Grid->setHorizontalHeaderLabels({Q(modulo_.TblEventosEdit->FieldByName("sEvento").DisplayLabel()), "Icono"});
  Grid->horizontalHeader()->setStretchLastSection(true);
  Grid->setColumnWidth(0, 300);
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->verticalHeader()->hide();
  raiz->addWidget(Grid);
  connect(AccAnadir, &QAction::triggered, this, [this] { Anadir(); });
  connect(AccEditar, &QAction::triggered, this, [this] { Editar(); });
  connect(AccEliminar, &QAction::triggered, this, [this] { Eliminar(); });
  connect(AccCerrar, &QAction::triggered, this, [this] { reject(); });
  connect(Grid, &QTableWidget::cellDoubleClicked, this, [this] {
    if (acciones_.Editar) Editar();
  });
  // Keeps the dataset on the selected row; Llenar blocks this signal while it rebuilds the grid.
  connect(Grid, &QTableWidget::currentCellChanged, this, [this] { Ir_A_Fila(); });

  MenuGrid = new QMenu(this);
  MenuGrid->setObjectName("MenuGrid");
  MenuGrid->addAction(AccEditar);
  MenuGrid->setDefaultAction(AccEditar);
  MenuGrid->addAction(AccAnadir);
  MenuGrid->addAction(AccEliminar);
  MenuGrid->addSeparator();
  MenuGrid->addAction(AccCerrar);
  Grid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Grid, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& donde) { MenuGrid->popup(Grid->viewport()->mapToGlobal(donde)); });

  editor_ = new TFormEventosImgEditar(modulo_, this);
  if (!modulo_.TblEventosEdit->Active()) modulo_.TblEventosEdit->Open();
  modulo_.TblEventosEdit->First();
  Llenar();
  // Widths are restored only if FormClose has saved them at least once; before that the
  // configuration holds none from this window.
  if (Config().Leer(cfg::ParamVentanas) && Config().Leer(cfg::EventosImgGuardado) != 0) {
    Restaurar_Columnas_DbGrid(Config().Leer(cfg::EventosImgColumnas), Grid);
  }
}

// The shared TblEventosImg is refreshed after the editing table closes. Exceptions are swallowed
// because one leaving a destructor would end the program.
TFormEventosImg::~TFormEventosImg() {
  try {
    modulo_.TblEventosEdit->Close();
    if (modulo_.TblEventosImg->Active()) modulo_.TblEventosImg->Refresh();
  } catch (...) {
  }
}

void TFormEventosImg::Llenar() {
  TDataSet& d = *modulo_.TblEventosEdit;
  // The key must be read before the loop moves the dataset; it lets the same row be selected again
  // afterwards.
  const int64_t actual = d.IsEmpty() ? 0 : d.FieldByName("IdRegistro").AsInteger();
  // Without this, changes of the current cell would call Ir_A_Fila and move the dataset in the
  // middle of the loop over it.
  QSignalBlocker bloqueo(Grid);
  Grid->setRowCount(0);
  int filaActual = 0;
  for (d.First(); !d.Eof(); d.Next()) {
    const int fila = Grid->rowCount();
    Grid->insertRow(fila);
    auto* nombre = new QTableWidgetItem(Q(d.FieldByName("sEvento").AsString()));
    const int64_t clave = d.FieldByName("IdRegistro").AsInteger();
    // The key travels with the name cell; Ir_A_Fila reads it from there to find the record.
    nombre->setData(Qt::UserRole, static_cast<qlonglong>(clave));
    if (nombresResaltados_) Resaltar_Nombre(nombre);
    Grid->setItem(fila, 0, nombre);
    auto* icono = new QTableWidgetItem;
    const QImage imagen = Imagen_Campo(d);
    if (!imagen.isNull()) icono->setData(Qt::DecorationRole, QPixmap::fromImage(imagen));
    Grid->setItem(fila, 1, icono);
    if (clave == actual) filaActual = fila;
  }
  // When the former row no longer exists, filaActual is still 0 and the first row is selected.
  if (Grid->rowCount() > 0) Grid->setCurrentCell(filaActual, 0);
  bloqueo.unblock();
  // The loop left the dataset at its end and the selection was made with signals blocked, so the
  // record has to be located explicitly.
  Ir_A_Fila();
  PanelNumReg->setText(QString::number(Grid->rowCount()));
  Actualizar_Acciones();
}

// Goes from grid to dataset by key and not by position; an empty grid leaves the dataset where it
// is.
void TFormEventosImg::Ir_A_Fila() {
  const int fila = Grid->currentRow();
  if (fila < 0 || !Grid->item(fila, 0)) return;
  const qlonglong clave = Grid->item(fila, 0)->data(Qt::UserRole).toLongLong();
  modulo_.TblEventosEdit->Locate("IdRegistro", {platform::dataset::TFieldValue(int64_t{clave})});
}

void TFormEventosImg::Actualizar_Acciones() {
  const bool multi = Es_Multiusuario();
  const bool conectado = Sesion_Remota_Activa();
  // Rights are looked up only for a connected multi-user session; in the other cases
  // Acciones_Eventos does not use them.
  const uint16_t derechos = multi && conectado ? modulo_.Derechos_Usuario(UsuarioRed) : 0;
  acciones_ = Acciones_Eventos(multi, conectado, derechos, Grid->rowCount());
  AccAnadir->setEnabled(acciones_.Anadir);
  AccEditar->setEnabled(acciones_.Editar);
  AccEliminar->setEnabled(acciones_.Eliminar);
}

// The grid is refilled whatever the dialog returns, which also brings the dataset back to the
// selected row after a cancelled append.
void TFormEventosImg::Anadir() {
  if (!acciones_.Anadir) return;
  editor_->Editar_Registro(meAnadir);
  Llenar();
}

// Checks the right again because the method is public and can be called without the action.
// Ir_A_Fila then makes sure that the dialog opens on the row the grid shows.
void TFormEventosImg::Editar() {
  if (!acciones_.Editar || Grid->rowCount() == 0) return;
  Ir_A_Fila();
  editor_->Editar_Registro(meEditar);
  Llenar();
}

void TFormEventosImg::Eliminar() {
  if (!acciones_.Eliminar || Grid->rowCount() == 0) return;
  Ir_A_Fila();
  editor_->Editar_Registro(meEliminar);
  Llenar();
}

// The name column in the highlighted font of the options.
void TFormEventosImg::Resaltar_Nombre(QTableWidgetItem* nombre) const {
  const tApariencia& a = Apariencia();
  if (a.Negrita_Resaltado) {
    // Starts from the grid's font so that only the weight changes.
    QFont fuente = Grid->font();
    fuente.setBold(true);
    nombre->setFont(fuente);
  }
  if (Color_Propio(a.Color_Resaltado)) nombre->setForeground(Color_Qt(a.Color_Resaltado));
}

void TFormEventosImg::FormShow() {
  // The constructor filled the grid before this flag was set, so its rows are highlighted here;
  // later calls of Llenar do it themselves.
  nombresResaltados_ = true;
  for (int fila = 0; fila < Grid->rowCount(); ++fila)
    if (QTableWidgetItem* nombre = Grid->item(fila, 0)) Resaltar_Nombre(nombre);
  Restaurar_Posicion_Dialogo(this, cfg::PosEventosImg, true);
  if (Grid->rowCount() > 0) Grid->setCurrentCell(0, 0);
}

void TFormEventosImg::FormClose() {
  trConfig& c = Config();
  // Starts from the stored record, which Guardar_Columnas_DbGrid then updates from the grid.
  trColumnasGrid columnas = c.Leer(cfg::EventosImgColumnas);
  Guardar_Columnas_DbGrid(Grid, columnas);
  c.Fijar(cfg::EventosImgColumnas, columnas);
  c.Fijar(cfg::EventosImgGuardado, uint8_t{1});
  Guardar_Posicion_Dialogo(this, cfg::PosEventosImg);
  // Publishes the edits: the task editor refills its event box from the shared list once this
  // window has closed.
  Cargar_Iconos_Eventos(modulo_);
}

}  // namespace nrv
