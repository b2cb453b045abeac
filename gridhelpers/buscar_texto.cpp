/*
 * Searches a data set for a text and runs the dialog that asks for it. TFormBuscarTexto gathers
 * the conditions into a tCondicionesBusqueda for tBusquedaTexto::Buscar, which walks either the
 * grid view's rows or the data set's cursor and stays on the first match. Both routes compare
 * through Coincide_Texto_Campo. The search reports through optional callbacks; the one that
 * processes events lets a click on Cancel arrive mid-loop, where cancelado_ is checked before the
 * next record. Preparar must run before the dialog is shown, because FormShow reads repetir_ and
 * may start the search at once.
 */
#include "gridhelpers/buscar_texto.h"

#include "gridhelpers/dialogo_busqueda.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/textos.h"
#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/screen_utils.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_view.h"
#include "platform/ui/model_roles.h"

namespace nrv {

namespace ds = platform::dataset;
using platform::ui::grid::TGridView;

namespace {

// Equal, the case of the letters a to z ignored.
bool Igual_Ascii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded; the bytes of accented letters must be equal. That is why Es_Si lists
    // both "Sí" and "SÍ", while "si" alone covers "SI" and "Si".
    const auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (minuscula(a[i]) != minuscula(b[i])) return false;
  }
  return true;
}

bool Es_Palabra(const std::string& texto, std::initializer_list<const char*> palabras) {
  for (const char* palabra : palabras) {
    if (Igual_Ascii(texto, palabra)) return true;
  }
  return false;
}

bool Es_Si(const std::string& t) { return Es_Palabra(t, {"Sí", "si", "SÍ", "True"}); }
bool Es_No(const std::string& t) { return Es_Palabra(t, {"No", "False"}); }

}  // namespace

bool Coincide_Texto_Campo(ds::TFieldType tipo, const std::string& textoCampo, const std::string& buscado,
                          bool exacto) {
  if (tipo == ds::ftBlob) return false;
  // Booleans compare by meaning and by whole word, whatever `exacto` says: searching "si" finds a
  // field that reads "True", but searching "s" finds none.
  if (tipo == ds::ftBoolean) return (Es_Si(buscado) && Es_Si(textoCampo)) || (Es_No(buscado) && Es_No(textoCampo));
  // An empty `buscado` is contained in any text; the dialog avoids that case by keeping its search
  // button off while the text is empty.
  return exacto ? textoCampo == buscado : textoCampo.find(buscado) != std::string::npos;
}

std::string Mensaje_No_Encontrado(const std::string& texto, bool desdeInicio, bool repetir,
                                  const std::string& nombreCampo) {
  const std::string donde = nombreCampo.empty() ? "en ningún campo" : "en el campo \"" + nombreCampo + "\"";
  // Only a fresh search from the first record may say the text was not found at all. A repeat, or
  // a search from the current record, has skipped records and says it is not found any more times.
  return Texto_No_Encontrado(texto, desdeInicio && !repetir, donde);
}

std::string Texto_No_Encontrado(const std::string& texto, bool nueva, const std::string& resto) {
  return "El texto \"" + texto + "\"\r" + (nueva ? "no ha sido encontrado " : "no se encuentra más veces ") + resto;
}

// ---------------------------------------------------------------- search

bool tBusquedaTexto::Registro_Coincide(ds::TDataSet& datos, const tCondicionesBusqueda& c, const std::string& buscado) {
  const auto prueba = [&](const ds::TField& campo) {
    std::string texto = campo.AsString();
    // `buscado` must arrive already in capitals when case is ignored; Buscar converts it once
    // before the loop instead of at each record.
    if (!c.Mayusculas) texto = Mayusculas(texto);
    return Coincide_Texto_Campo(campo.DataType(), texto, buscado, c.Exacto);
  };
  if (!c.Campo.empty()) {
    // A chosen field that the data set does not have matches nothing; it does not fall back to
    // testing the other fields.
    const ds::TField* campo = datos.FindField(c.Campo);
    return campo && prueba(*campo);
  }
  for (int i = 0; i < datos.FieldCount(); ++i) {
    if (prueba(datos.Field(i))) return true;
  }
  return false;
}

bool tBusquedaTexto::Buscar(ds::TDataSet& datos, TGridView* vista, const tCondicionesBusqueda& c) {
  // Cleared at the start so that a cancellation left over from an earlier run does not stop this
  // one.
  cancelado_ = false;
  buscando_ = true;
  // The view route needs a view that has a model and is not in grid mode; otherwise the data set's
  // own cursor is moved record by record.
  const bool porVista = vista && !vista->GridMode() && vista->Model();
  const std::string buscado = c.Mayusculas ? c.Texto : Mayusculas(c.Texto);
  const ds::TBookmark inicio = datos.GetBookmark();
  const int filaInicio = porVista ? vista->FocusedSourceRow() : -1;
  bool encontrado = false;
  bool alFinal = false;
  const auto esperar = [&] {
    if (Procesar_Mensajes) Procesar_Mensajes();
  };

  if (porVista) {
    auto& controlador = vista->DataController();
    const auto* modelo = dynamic_cast<const platform::ui::DataSetTableModel*>(vista->Model());
    const int filas = vista->RecordCount();
    // `fila` and `enfocada` are positions in the view, while filaInicio and `fuente` are rows of
    // the model. SourceRow and PositionOf convert between them, so the search follows the order of
    // the view.
    const int enfocada = filaInicio >= 0 ? controlador.PositionOf(filaInicio) : -1;
    int fila = 0;
    if (c.Repetir) {
      // Starts after the focused row so the last hit is not found again: focus at position 4 of 10
      // starts at 5, and focus at 9 sets alFinal and skips the loop. With no focused row, -1 + 1
      // starts at 0.
      fila = enfocada + 1;
      alFinal = enfocada >= filas - 1;
    } else if (!c.Desde_Inicio) {
      fila = enfocada + 1;
    }
    if (Progreso_Maximo) Progreso_Maximo(filas);
    // The columns tested: the chosen field's, or every column.
    std::vector<int> columnas;
    for (int col = 0; col < vista->Model()->columnCount(); ++col) {
      const QString nombre = vista->Model()->headerData(col, Qt::Horizontal, platform::ui::kFieldNameRole).toString();
      if (c.Campo.empty() || nombre.compare(QString::fromStdString(c.Campo), Qt::CaseInsensitive) == 0) {
        columnas.push_back(col);
      }
    }
    for (; !alFinal && fila < filas && !cancelado_; ++fila) {
      const int fuente = controlador.SourceRow(fila);
      for (const int col : columnas) {
        // A model that is not a DataSetTableModel gives no field, and its columns are then
        // compared as plain strings.
        const ds::TField* campo = modelo ? modelo->FieldOfColumn(col) : nullptr;
        std::string texto = vista->Model()->data(vista->Model()->index(fuente, col), Qt::EditRole).toString().toStdString();
        if (!c.Mayusculas) texto = Mayusculas(texto);
        if (Coincide_Texto_Campo(campo ? campo->DataType() : ds::ftString, texto, buscado, c.Exacto)) {
          encontrado = true;
          break;
        }
      }
      if (encontrado) {
        vista->SetFocusedSourceRow(fuente);
        break;
      }
      if (Progreso) Progreso(fila + 1);
      esperar();
    }
    if (!encontrado && Progreso) Progreso(filas);
  } else {
    // Same rule as in the view route: a repeat, or a search not from the beginning, steps past the
    // current record first. On the last record that step reaches the end and the loop does not
    // run.
    if (c.Repetir || !c.Desde_Inicio) {
      datos.Next();
    } else {
      datos.First();
    }
    if (Progreso_Maximo) Progreso_Maximo(datos.RecordCount());
    while (!datos.Eof() && !cancelado_) {
      if (Registro_Coincide(datos, c, buscado)) {
        encontrado = true;
        break;
      }
      datos.Next();
      if (Progreso) Progreso(datos.RecNo());
      esperar();
    }
    if (!encontrado && Progreso) Progreso(datos.RecordCount());
  }

  buscando_ = false;
  if (!encontrado) {
    try {
      // A failed or cancelled search goes back to where it began. Errors on the way back are
      // dropped, so a starting record that can no longer be reached does not keep the message
      // below from appearing.
      if (porVista && filaInicio >= 0) vista->SetFocusedSourceRow(filaInicio);
      if (!inicio.empty()) datos.GotoBookmark(inicio);
    } catch (const std::exception&) {
    }
    // After a cancellation the position is restored without a message, since the records were not
    // all examined.
    if (!cancelado_ && Aviso) Aviso(Mensaje_No_Encontrado(c.Texto, c.Desde_Inicio, c.Repetir, c.Nombre_Campo));
  }
  return encontrado;
}

// ---------------------------------------------------------------- dialog

TFormBuscarTexto::TFormBuscarTexto(tServiciosBuscarTexto servicios, QWidget* owner)
    : tFormBase(owner), servicios_(std::move(servicios)) {
  Contexto_Ayuda = 2470;
  Centrado_Fijo = true;
  setFixedSize(424, 418);
  auto* raiz = new QVBoxLayout(this);

  PanelInfo = Panel_Informacion_Busqueda(
      this, "Seleccione las condiciones de búsqueda que se aplicarán a la base de datos.");
  raiz->addWidget(PanelInfo);

  PanelDatos = new QWidget(this);
  auto* datos = new QGridLayout(PanelDatos);
  auto* etiquetaCampo = new QLabel("Ca&mpo donde buscar", PanelDatos);
  cbCampoBusqueda = new QComboBox(PanelDatos);
  cbCampoBusqueda->setMaxVisibleItems(12);
  etiquetaCampo->setBuddy(cbCampoBusqueda);
  auto* etiquetaTipo = new QLabel("Tipo de campo", PanelDatos);
  PanelTipoCampo = new QLabel(PanelDatos);
  PanelTipoCampo->setFrameShape(QFrame::Panel);
  PanelTipoCampo->setFrameShadow(QFrame::Sunken);
  auto* etiquetaTexto = new QLabel("T&exto buscado", PanelDatos);
  cbTextoBuscado = new QComboBox(PanelDatos);
  cbTextoBuscado->setEditable(true);
  // Enter must not add the text to the list by itself; BtnAceptar_Click does that, without
  // duplicates.
  cbTextoBuscado->setInsertPolicy(QComboBox::NoInsert);
  etiquetaTexto->setBuddy(cbTextoBuscado);
  chbTextoExacto = new QCheckBox("&Buscar la coincidencia exacta del texto", PanelDatos);
  chbCaseSensitive = new QCheckBox("&Tener en cuenta mayúsculas y minúsculas", PanelDatos);
  chbBuscarDesdeInicio = new QCheckBox("C&omenzar la búsqueda desde el primer registro", PanelDatos);
  chbBuscarDesdeInicio->setChecked(true);
  datos->addWidget(etiquetaCampo, 0, 0);
  datos->addWidget(etiquetaTipo, 0, 1);
  datos->addWidget(cbCampoBusqueda, 1, 0);
  datos->addWidget(PanelTipoCampo, 1, 1);
  datos->addWidget(etiquetaTexto, 2, 0, 1, 2);
  datos->addWidget(cbTextoBuscado, 3, 0, 1, 2);
  datos->addWidget(chbTextoExacto, 4, 0, 1, 2);
  datos->addWidget(chbCaseSensitive, 5, 0, 1, 2);
  datos->addWidget(chbBuscarDesdeInicio, 6, 0, 1, 2);
  datos->setColumnStretch(0, 2);
  datos->setColumnStretch(1, 1);
  raiz->addWidget(PanelDatos, 1);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setTextVisible(false);
  raiz->addWidget(ProgressBar);
  auto* botones = Botones_Busqueda(this, "Comenzar la búsqueda", BtnAceptar, BtnCancelar);
  raiz->addLayout(botones);

  Estado_Edicion_Controles(PanelDatos, 1, true);
  Enganchar_Eventos_Foco(PanelDatos);
  Estado_Edicion_Control(PanelTipoCampo, 0, true);

  // Runs after each record that did not match. Without it the window would not repaint, and a
  // click on Cancel would wait until the search had finished.
  busqueda_.Procesar_Mensajes = [] { QApplication::processEvents(); };
  busqueda_.Aviso = [](const std::string& texto) { Servicio_Avisos().Mostrar("", texto, taAtencion); };
  // At least 1, because a QProgressBar whose range is 0 to 0 shows a busy animation; an empty data
  // set would cause that.
  busqueda_.Progreso_Maximo = [this](int maximo) { ProgressBar->setMaximum(std::max(maximo, 1)); };
  // QProgressBar ignores values beyond its maximum, so a position past the announced count is cut
  // down to fill the bar.
  busqueda_.Progreso = [this](int posicion) { ProgressBar->setValue(std::min(posicion, ProgressBar->maximum())); };

  connect(cbTextoBuscado, &QComboBox::editTextChanged, this, [this](const QString& t) {
    // Typing must not turn the button on during a search, or a second one could start inside the
    // first.
    if (!busqueda_.Buscando()) BtnAceptar->setEnabled(!t.isEmpty());
  });
  connect(cbCampoBusqueda, &QComboBox::currentIndexChanged, this, [this](int i) { Campo_Elegido(i); });
  connect(BtnAceptar, &QPushButton::clicked, this, [this] {
    BtnAceptar_Click();
    accept();
  });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] {
    // This click can arrive from processEvents inside Buscar, so the search is asked to stop and
    // ends by itself at its next check.
    busqueda_.Cancelar();
    reject();
  });
}

TFormBuscarTexto::~TFormBuscarTexto() = default;

void TFormBuscarTexto::Preparar(ds::TDataSet& datos, bool repetir, TGridView* vista, const std::string& nombre) {
  repetir_ = repetir;
  vista_ = vista;
  // Compared by address: searching the same data set again keeps the chosen field, while another
  // one refills the list. The pointer is kept, so the data set must outlive its use here.
  if (&datos != datos_) {
    datos_ = &datos;
    Rellenar_Campos();
  }
  std::string titulo = nombre;
  if (titulo.empty() && servicios_.Nombre_Modulo) titulo = servicios_.Nombre_Modulo(datos);
  setWindowTitle(QString::fromStdString("Buscar en " + Minusculas(titulo)));
}

void TFormBuscarTexto::Buscar_En(ds::TDataSet& datos, bool repetir, TGridView* vista, const std::string& nombre) {
  Preparar(datos, repetir, vista, nombre);
  exec();
}

void TFormBuscarTexto::Rellenar_Campos() {
  campos_.clear();
  cbCampoBusqueda->clear();
  cbCampoBusqueda->addItem("En todos los campos");
  // campos_ runs parallel to the combo box, entry 0 standing for all fields. An excluded field is
  // skipped in both, so with A, B excluded and C, index 2 is C in each.
  campos_.push_back("En todos los campos");
  for (int i = 0; i < datos_->FieldCount(); ++i) {
    const ds::TField& campo = datos_->Field(i);
    if (servicios_.Campo_Excluido && servicios_.Campo_Excluido(*datos_, campo)) continue;
    cbCampoBusqueda->addItem(QString::fromStdString(campo.DisplayName()));
    campos_.push_back(campo.FieldName());
  }
  cbCampoBusqueda->setCurrentIndex(0);
}

void TFormBuscarTexto::Campo_Elegido(int indice) {
  // Also reached while Rellenar_Campos rebuilds the list: clearing the combo box reports index -1
  // and its first item index 0, when campos_ may still be empty.
  if (indice <= 0 || !datos_ || static_cast<size_t>(indice) >= campos_.size()) {
    PanelTipoCampo->clear();
    return;
  }
  const ds::TField* campo = datos_->FindField(campos_[static_cast<size_t>(indice)]);
  PanelTipoCampo->setText(campo && servicios_.Nombre_Tipo_Campo
                              ? QString::fromStdString(servicios_.Nombre_Tipo_Campo(*campo))
                              : QString());
}

void TFormBuscarTexto::FormShow() {
  BtnAceptar->setEnabled(!cbTextoBuscado->currentText().isEmpty());
  ProgressBar->setValue(0);
  if (repetir_) {
    // Posted instead of called, so that showing the dialog completes before the repeated search
    // starts.
    QApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(QEvent::User + kMensajeBuscar)));
  } else {
    cbTextoBuscado->setFocus();
  }
}

void TFormBuscarTexto::customEvent(QEvent* evento) {
  // click() does nothing on a disabled button, so a repeat with no text starts no search.
  if (evento->type() == static_cast<QEvent::Type>(QEvent::User + kMensajeBuscar)) BtnAceptar->click();
}

void TFormBuscarTexto::BtnAceptar_Click() {
  if (!datos_) return;
  const QString texto = cbTextoBuscado->currentText();
  // The comparison minds case, so "Ana" and "ana" are kept as two entries in the list of past
  // texts.
  if (cbTextoBuscado->findText(texto, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
    cbTextoBuscado->addItem(texto);
    cbTextoBuscado->setEditText(texto);
  }
  tCondicionesBusqueda c;
  c.Texto = texto.toStdString();
  const int indice = cbCampoBusqueda->currentIndex();
  // Index 0 leaves c.Campo empty, which Buscar takes as every field.
  if (indice > 0 && static_cast<size_t>(indice) < campos_.size()) {
    c.Campo = campos_[static_cast<size_t>(indice)];
    c.Nombre_Campo = cbCampoBusqueda->currentText().toStdString();
  }
  c.Exacto = chbTextoExacto->isChecked();
  c.Mayusculas = chbCaseSensitive->isChecked();
  c.Desde_Inicio = chbBuscarDesdeInicio->isChecked();
  c.Repetir = repetir_;

  // Events are processed during the search, so the conditions are locked meanwhile; Cancel stays
  // usable.
  PanelDatos->setEnabled(false);
  BtnAceptar->setEnabled(false);
  tCursorEspera reloj;
  const auto despuesDesplazar = datos_->AfterScroll;
  // The handler is taken off so it does not run for each record passed over. It is put back on
  // both ways out and, after a normal end, called once for the record where the search stopped.
  datos_->AfterScroll = nullptr;
  const bool porVista = vista_ && !vista_->GridMode();
  // Must be matched by one EnableControls, on the error path too, or the controls bound to the
  // data set would stay frozen.
  if (!porVista) datos_->DisableControls();
  try {
    encontrado_ = busqueda_.Buscar(*datos_, vista_, c);
  } catch (...) {
    if (!porVista) datos_->EnableControls();
    datos_->AfterScroll = despuesDesplazar;
    PanelDatos->setEnabled(true);
    throw;
  }
  if (!porVista) datos_->EnableControls();
  datos_->AfterScroll = despuesDesplazar;
  if (despuesDesplazar) despuesDesplazar(*datos_);
  PanelDatos->setEnabled(true);
}

// Closing the dialog during a search asks the loop to stop too, so it does not go on behind a
// closed window.
void TFormBuscarTexto::FormClose() { busqueda_.Cancelar(); }

}  // namespace nrv
