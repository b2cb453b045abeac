/*
 * Builds a three-row bar of filters over the task query and keeps its controls in step with the
 * presenter that holds the filter state. A choice, a typed date or a clear button goes to the
 * presenter, which works on the data through tDestinoFiltrosModulo; that class sets the filter on
 * QryTareas and calls the host's optional hooks. When the presenter reports a change,
 * Seguir_Estado copies its state back to the controls without the copy being taken for new input.
 * Table-backed lists are reread when the bar is shown, when they drop down and before saved
 * filters are restored.
 */
#include "app/shell/barra_filtros.h"

#include "foundation/core/fecha_hora.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>

#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/cursor_espera.h"
#include "gridhelpers/calendario2000.h"
#include "gridhelpers/combo_updn.h"

namespace nrv {

namespace {

using F = TPresentadorFiltros;

// One cell of the bar. Nombre is the control's object name, and the buttons beside it derive
// theirs from it: "edFechaIni" gives "BtnedFechaIni" for the calendar button and
// "BtnSupedFechaIni" for the clear button.
struct tDefinicion {
  F::tControl Control;
  const char* Etiqueta;
  const char* Nombre;
  const char* Hint;
  const char* HintLimpiar;
};

// In the order of the bar's three rows.
constexpr tDefinicion kFiltros[] = {
    {F::fcCliente, "Cliente ", "luCliente", "Filtrar registros por cliente", "Suprimir el filtro de cliente"},
    {F::fcEvento, "Evento ", "cbEvento", "Filtrar registros por evento", "Suprimir el filtro de tipo de evento"},
    {F::fcFechaFin, "Hasta ", "edFechaFin", "Filtrar registros hasta esta fecha",
     "Suprimir el filtro de fecha final"},
    {F::fcProyecto, "Proyecto ", "luProyecto", "Filtrar registros por proyecto", "Suprimir el filtro de proyecto"},
    {F::fcTipoTarea, "Tareas ", "cbFiltroTareas", "Filtrar registros por tipo de tarea",
     "Suprimir el filtro de tipo de tarea"},
    {F::fcFechaIni, "Desde ", "edFechaIni", "Filtrar registros desde esta fecha",
     "Suprimir el filtro de fecha inicial"},
    {F::fcGrupo, "Grupo ", "luGrupo", "Filtrar registros por grupo de usuarios",
     "Suprimir el filtro de grupo de usuarios"},
    {F::fcEquipo, "Equipo ", "luEquipo", "Filtrar registros por equipo de trabajo",
     "Suprimir el filtro de equipo de trabajo"},
    {F::fcPrioridad, "Prioridad ", "cbPrioridad", "Filtrar registros por prioridad", "Suprimir el filtro de prioridad"},
    {F::fcOTImprimida, "O.T. I. ", "cbFiltroOTImprimida", "Filtrar registros por Orden de trabajo imprimida",
     "Suprimir el filtro de Orden de trabajo imprimida"},
};
// Cells per row. They add up to the ten entries of kFiltros, which Crear walks with one running
// index: row 1, column 0 is index 3, the project filter. A new filter needs both tables changed,
// or it is never created.
constexpr int kColumnasFila[] = {3, 3, 4};

// The lists whose rows come from tables and carry a key. Recargar_Listas names the same five, so a
// change here belongs there too.
bool Es_Consulta(F::tControl c) {
  return c == F::fcCliente || c == F::fcProyecto || c == F::fcGrupo || c == F::fcEquipo || c == F::fcEvento;
}

// Key and text of every row of a table, sorted by text without case;
// `filtro` as the data module's data set has it.
std::vector<std::pair<std::string, int32_t>> Leer_Lista(const std::string& tabla, const char* campo,
                                                        const std::string& filtro, bool filtrado) {
  korvex::components::TKORVEXTable t;
  t.SetSessionName(NombreSesionBds);
  t.SetDatabaseName(NombreBaseDatosBds);
  t.SetTableName(tabla);
  t.SetFilter(filtro);
  // An empty expression does not turn filtering on, even when the caller passes `filtrado` as
  // true.
  t.SetFiltered(filtrado && !filtro.empty());
  t.Open();
  std::vector<std::pair<std::string, int32_t>> filas;
  for (t.First(); !t.Eof(); t.Next()) {
    filas.emplace_back(t.FieldByName(campo).AsString(), static_cast<int32_t>(t.FieldByName("IdRegistro").AsInteger()));
  }
  t.Close();
  // A stable sort keeps rows whose texts differ only in case in the order the table gave them.
  std::stable_sort(filas.begin(), filas.end(), [](const auto& a, const auto& b) {
    return QString::fromStdString(a.first).compare(QString::fromStdString(b.first), Qt::CaseInsensitive) < 0;
  });
  return filas;
}

}  // namespace

// ---- Destination: the task browse query

std::string tDestinoFiltrosModulo::Filtro_Equipos() {
  // Filter text can remain on a data set whose filtering is off, so it counts only while Filtered
  // is on. Filtro_Actual follows the same rule for the task query.
  const auto* equipos = modulo_.TblEquipos;
  return equipos->Filtered() ? equipos->Filter() : std::string();
}

std::string tDestinoFiltrosModulo::Condicion_Equipos_Grupo(int32_t grupo) {
  return modulo_.Condicion_Equipos_Grupo(grupo, Sesion_Remota_Activa());
}

std::string tDestinoFiltrosModulo::Filtro_Actual() {
  return modulo_.QryTareas->Filtered() ? modulo_.QryTareas->Filter() : std::string();
}

// Brackets the filter change between the hooks Iniciar_Cambio and Terminar_Cambio. An empty
// expression switches filtering off.
void tDestinoFiltrosModulo::Aplicar_Filtro(const std::string& expresion) {
  auto* tareas = modulo_.QryTareas;
  tCursorEspera espera;
  if (enlace_.Iniciar_Cambio) enlace_.Iniciar_Cambio();
  // Runs on both ways out, so an expression the data set rejects still closes the bracket before
  // the exception goes on. AfterScroll is called by hand after the end hook, so its handler sees
  // the record that is current at that point; a closed query has none and is skipped.
  auto terminar = [this, tareas] {
    if (enlace_.Terminar_Cambio) enlace_.Terminar_Cambio();
    if (tareas->Active() && tareas->AfterScroll) tareas->AfterScroll(*tareas);
  };
  try {
    tareas->SetFilter(expresion);
    tareas->SetFiltered(!expresion.empty());
  } catch (...) {
    terminar();
    throw;
  }
  terminar();
}

void tDestinoFiltrosModulo::Filtro_Construido() {
  if (enlace_.Tareas_Cambiadas) enlace_.Tareas_Cambiadas();
  if (enlace_.Mostrar_Numero_Equipos) enlace_.Mostrar_Numero_Equipos();
}

void tDestinoFiltrosModulo::Grupo_Cambiado(std::optional<int32_t> grupo) {
  // Goes before the host hook, which therefore runs with the module's team list already handled. A
  // closed team table is left alone.
  if (modulo_.TblEquipos->Active()) modulo_.Lista_Equipos_Grupo();
  if (enlace_.Filtrar_Grupo) enlace_.Filtrar_Grupo(grupo);
}

void tDestinoFiltrosModulo::Equipo_Cambiado(std::optional<int32_t> equipo) {
  if (enlace_.Filtrar_Equipo) enlace_.Filtrar_Equipo(equipo);
}

void tDestinoFiltrosModulo::Habilitar_SupCategorias(bool habilitado) {
  if (enlace_.Habilitar_SupCategorias) enlace_.Habilitar_SupCategorias(habilitado);
}

// ---- The lists

void tComboFiltro::showPopup() {
  // The refill comes before the base class opens the popup, so the popup shows the fresh rows.
  if (Antes_De_Desplegar) Antes_De_Desplegar();
  desplegada_ = true;
  QComboBox::showPopup();
}

void tComboFiltro::hidePopup() {
  QComboBox::hidePopup();
  desplegada_ = false;
}

// ---- The bar

TBarraFiltros::TBarraFiltros(QWidget* padre, TFormModuloDatos& modulo, tEnlaceFiltros enlace,
                             std::function<TDateTime()> hoy)
    : QFrame(padre), modulo_(modulo) {
  setObjectName("BarraFiltros");
  destino_ = std::make_unique<tDestinoFiltrosModulo>(modulo, std::move(enlace));
  // The presenter is built on *destino_, so the destination has to exist first.
  presentador_ = std::make_unique<TPresentadorFiltros>(*destino_, std::move(hoy));
  presentador_->Al_Cambiar = [this] { Seguir_Estado(); };
  Crear();
  // Called once by hand so that the enabled states match the presenter before it reports any
  // change.
  Seguir_Estado();
}

TBarraFiltros::~TBarraFiltros() = default;

void TBarraFiltros::Crear() {
  auto* capa = new QGridLayout(this);
  capa->setContentsMargins(4, 2, 4, 2);
  capa->setHorizontalSpacing(4);
  capa->setVerticalSpacing(2);
  int indice = 0;
  for (int fila = 0; fila < 3; ++fila) {
    for (int columna = 0; columna < kColumnasFila[fila]; ++columna, ++indice) {
      const tDefinicion& d = kFiltros[indice];
      auto* celda = new QWidget(this);
      auto* capaCelda = new QHBoxLayout(celda);
      capaCelda->setContentsMargins(0, 0, 0, 0);
      capaCelda->setSpacing(1);
      auto* etiqueta = new QLabel(QString::fromUtf8(d.Etiqueta), celda);
      etiqueta->setMinimumWidth(58);
      etiquetas_[d.Control] = etiqueta;
      capaCelda->addWidget(etiqueta);
      QWidget* control = nullptr;
      if (d.Control == F::fcFechaIni || d.Control == F::fcFechaFin) {
        auto* edit = new QLineEdit(celda);
        edit->setObjectName(d.Nombre);
        edit->setPlaceholderText("dd/mm/aaaa");
        edit->setMaximumWidth(110);
        const bool inicial = d.Control == F::fcFechaIni;
        (inicial ? edFechaIni_ : edFechaFin_) = edit;
        // textChanged also fires when code sets the text, which is how Restaurar_Filtros gets its
        // dates to the presenter. siguiendo_ keeps out the text that Seguir_Estado writes.
        connect(edit, &QLineEdit::textChanged, this, [this, inicial](const QString& texto) {
          if (siguiendo_) return;
          inicial ? presentador_->Fijar_Fecha_Ini(texto.toStdString())
                  : presentador_->Fijar_Fecha_Fin(texto.toStdString());
        });
        capaCelda->addWidget(edit);
        auto* boton = new tBotonFecha(celda);
        boton->setObjectName(QString("Btn") + d.Nombre);
        boton->setToolTip("Seleccionar una fecha");
        boton->fVacia = true;
        boton->Titulo = inicial ? "Fecha inicial del filtro" : "Fecha final del filtro";
        boton->SetEditComp(edit);
        capaCelda->addWidget(boton);
        control = edit;
      } else {
        auto* combo = new tComboFiltro(celda);
        combo->setObjectName(d.Nombre);
        combo->setMinimumWidth(d.Control == F::fcTipoTarea ? 210 : 140);
        combos_[d.Control] = combo;
        const F::tControl c = d.Control;
        if (Es_Consulta(c)) combo->Antes_De_Desplegar = [this, c] { Llenar(c); };
        // Qt sends activated for a user's choice and not for setCurrentIndex, so code that selects
        // a row itself must call Elegido afterwards.
        connect(combo, &QComboBox::activated, this, [this, c] { Elegido(c); });
        capaCelda->addWidget(combo, 1);
        auto* spinner = new tComboUpDn(celda);
        spinner->SetAssociate(combo);
        spinners_[c] = spinner;
        capaCelda->addWidget(spinner);
        control = combo;
        Llenar(c);
        // Qt selects the first item added to an empty combo, and Llenar returns early for the
        // fixed lists without undoing that. Without this line they would show a filter that is not
        // set.
        combo->setCurrentIndex(-1);
      }
      control->setToolTip(QString::fromUtf8(d.Hint));
      auto* limpiar = new QToolButton(celda);
      limpiar->setObjectName(QString("BtnSup") + d.Nombre);
      limpiar->setAutoRaise(true);
      limpiar->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
      limpiar->setToolTip(QString::fromUtf8(d.HintLimpiar));
      const F::tControl c = d.Control;
      connect(limpiar, &QToolButton::clicked, this, [this, c] { presentador_->Limpiar(c); });
      limpiar_[d.Control] = limpiar;
      capaCelda->addWidget(limpiar);
      capa->addWidget(celda, fila, columna);
    }
  }
  // Cells occupy columns 0 to 3; the empty column 4 takes the spare width and keeps them packed to
  // the left.
  capa->setColumnStretch(4, 1);
}

// Rebuilds one list. The fixed lists leave from the first switch with items that have no data and
// go by index; the others store IdRegistro as item data and get their selection back. With the
// permanent tables closed the list ends empty and unselected. The presenter is not told, so its
// filter stays as it was.
void TBarraFiltros::Llenar(F::tControl control) {
  tComboFiltro* combo = combos_[control];
  if (!combo) return;
  // The key is kept, not the index, because reread rows may move: key 12 at row 3 can come back at
  // row 5.
  const QVariant elegido = combo->currentIndex() >= 0 ? combo->currentData() : QVariant();
  const QSignalBlocker bloqueo(combo);
  combo->clear();
  try {
    switch (control) {
      case F::fcTipoTarea:
        for (const std::string& t : ListaTiposFiltroTareas) combo->addItem(QString::fromStdString(t));
        combo->setMaxVisibleItems(static_cast<int>(ListaTiposFiltroTareas.size()));
        return;
      case F::fcPrioridad:
        for (const std::string& t : ListaPrioridades) combo->addItem(QString::fromStdString(t));
        return;
      case F::fcOTImprimida:
        combo->addItem("No");
        combo->addItem("Sí");
        return;
      default: break;
    }
    if (!modulo_.Bds_Permanentes_Abiertas()) return;
    std::vector<std::pair<std::string, int32_t>> filas;
    switch (control) {
      case F::fcCliente: filas = Leer_Lista("BdClientes", "sNombre", {}, false); break;
      case F::fcProyecto: filas = Leer_Lista("BdProyectos", "sNombre", {}, false); break;
      case F::fcGrupo: filas = Leer_Lista("BdGruposUsuarios", "sGrupo", {}, false); break;
      case F::fcEquipo:
        // Uses the filter in force on the module's team table, so the list offers the same teams
        // as that table.
        filas = Leer_Lista("BdEquipos", "sNombre", modulo_.TblEquipos->Filter(), modulo_.TblEquipos->Filtered());
        break;
      case F::fcEvento: filas = Leer_Lista("BdEventosImg", "sEvento", {}, false); break;
      default: break;
    }
    for (const auto& [texto, clave] : filas) combo->addItem(QString::fromStdString(texto), clave);
  } catch (...) {
    // The list stays empty; the filter keeps working with what it has.
  }
  if (elegido.isValid()) {
    // findData gives -1 for a key that is gone, which leaves nothing selected.
    combo->setCurrentIndex(combo->findData(elegido));
  } else {
    combo->setCurrentIndex(-1);
  }
}

// The fixed lists are left out because Llenar does not restore their selection; reloading them
// would show their first item.
void TBarraFiltros::Recargar_Listas() {
  for (F::tControl c : {F::fcCliente, F::fcProyecto, F::fcGrupo, F::fcEquipo, F::fcEvento}) Llenar(c);
}

void TBarraFiltros::showEvent(QShowEvent* evento) {
  QFrame::showEvent(evento);
  Recargar_Listas();
}

int32_t TBarraFiltros::Grupo() const { return presentador_->Filtros().Grupo.value_or(-1); }

// Writes the state as plain numbers: -1 for a filter that is not set, 0 for a missing date. The
// event is saved by its place in the list, while client, project, group and team are saved by key.
// Restaurar_Filtros relies on the same conventions.
tFiltrosGuardados TBarraFiltros::Filtros_Guardados() const {
  const tFiltrosCategorias& f = presentador_->Filtros();
  tFiltrosGuardados g;
  g.Proyecto = f.Proyecto.value_or(-1);
  g.Cliente = f.Cliente.value_or(-1);
  g.Grupo = f.Grupo.value_or(-1);
  g.Equipo = f.Equipo.value_or(-1);
  g.TipoTarea = f.TipoTarea;
  g.Evento = f.Evento && combos_[F::fcEvento] ? combos_[F::fcEvento]->currentIndex() : -1;
  g.Prioridad = f.Prioridad;
  g.OTImprimida = f.OTImprimida;
  g.FechaIni = f.FechaIni ? static_cast<int32_t>(*f.FechaIni) : 0;
  g.FechaFin = f.FechaFin ? static_cast<int32_t>(*f.FechaFin) : 0;
  return g;
}

// Selects the saved values and passes them on as if the user had chosen them, with the presenter's
// building switched off meanwhile; Filtro_Categorias then runs once for all of them.
void TBarraFiltros::Restaurar_Filtros(const tFiltrosGuardados& g) {
  // Saved keys are looked up among the combos' rows, so the lists must be filled first.
  Recargar_Listas();
  presentador_->Fijar_Construir(false);
  // Switches building back on if a step throws. On the normal path this is done explicitly before
  // Filtro_Categorias, since the destructor would run after it.
  struct tConstruir {
    TPresentadorFiltros& p;
    ~tConstruir() { p.Fijar_Construir(true); }
  } construir{*presentador_};
  // A key by the row that holds it, an index by its place; what is not
  // there stays empty.
  auto por_clave = [this](F::tControl c, int32_t clave) {
    if (clave < 0 || !combos_[c]) return;
    const int indice = combos_[c]->findData(clave);
    if (indice < 0) return;
    combos_[c]->setCurrentIndex(indice);
    Elegido(c);
  };
  auto por_indice = [this](F::tControl c, int32_t indice) {
    // An index past the end is dropped: with the two items of the O.T. list, 0 and 1 pass and 2
    // does not.
    if (indice < 0 || !combos_[c] || indice >= combos_[c]->count()) return;
    combos_[c]->setCurrentIndex(indice);
    Elegido(c);
  };
  por_clave(F::fcProyecto, g.Proyecto);
  por_clave(F::fcCliente, g.Cliente);
  por_clave(F::fcGrupo, g.Grupo);
  // A saved group wins: with Grupo 4 and Equipo 9, the team is not restored.
  if (g.Grupo < 0) por_clave(F::fcEquipo, g.Equipo);
  por_indice(F::fcTipoTarea, g.TipoTarea);
  por_indice(F::fcEvento, g.Evento);
  por_indice(F::fcPrioridad, g.Prioridad);
  por_indice(F::fcOTImprimida, g.OTImprimida);
  if (g.FechaIni > 0 && edFechaIni_) edFechaIni_->setText(QString::fromStdString(DateToStr(g.FechaIni)));
  if (g.FechaFin > 0 && edFechaFin_) edFechaFin_->setText(QString::fromStdString(DateToStr(g.FechaFin)));
  presentador_->Fijar_Construir(true);
  presentador_->Filtro_Categorias();
}

// Closes the client, project, group and team lists if they are open; the result tells the caller
// whether there was anything to close.
bool TBarraFiltros::Cerrar_Lista_Desplegada() {
  bool cerrada = false;
  for (F::tControl c : {F::fcCliente, F::fcProyecto, F::fcGrupo, F::fcEquipo}) {
    if (combos_[c] && combos_[c]->Desplegada()) {
      combos_[c]->hidePopup();
      cerrada = true;
    }
  }
  return cerrada;
}

void TBarraFiltros::Elegido(F::tControl control) {
  tComboFiltro* combo = combos_[control];
  const int indice = combo->currentIndex();
  // Items without data, as in the fixed lists, give no key, so those filters are passed by index:
  // the second priority arrives as 1. The event needs both its index and its key.
  const std::optional<int32_t> clave =
      indice >= 0 && combo->currentData().isValid() ? std::optional<int32_t>(combo->currentData().toInt())
                                                     : std::nullopt;
  switch (control) {
    case F::fcProyecto: presentador_->Elegir_Proyecto(clave); break;
    case F::fcCliente: presentador_->Elegir_Cliente(clave); break;
    case F::fcGrupo: presentador_->Elegir_Grupo(clave); break;
    case F::fcEquipo: presentador_->Elegir_Equipo(clave); break;
    case F::fcEvento: presentador_->Elegir_Evento(indice, clave); break;
    case F::fcTipoTarea: presentador_->Elegir_Tipo_Tarea(indice); break;
    case F::fcPrioridad: presentador_->Elegir_Prioridad(indice); break;
    case F::fcOTImprimida: presentador_->Elegir_OT_Imprimida(indice); break;
    default: break;
  }
}

// Copies the presenter's state to the controls. It empties combos but does not select rows in
// them, so whoever sets a filter must also have selected its row.
void TBarraFiltros::Seguir_Estado() {
  siguiendo_ = true;
  const tFiltrosCategorias& f = presentador_->Filtros();
  for (int i = 0; i < F::fcNumero; ++i) {
    const auto c = static_cast<F::tControl>(i);
    if (limpiar_[c]) limpiar_[c]->setEnabled(presentador_->Limpiar_Habilitado(c));
  }
  // A cleared filter empties its control.
  auto vaciar = [this](F::tControl c, bool puesto) {
    if (!puesto && combos_[c] && combos_[c]->currentIndex() >= 0) {
      const QSignalBlocker bloqueo(combos_[c]);
      combos_[c]->setCurrentIndex(-1);
    }
  };
  vaciar(F::fcProyecto, f.Proyecto.has_value());
  vaciar(F::fcCliente, f.Cliente.has_value());
  vaciar(F::fcGrupo, f.Grupo.has_value());
  vaciar(F::fcEquipo, f.Equipo.has_value());
  vaciar(F::fcEvento, f.Evento.has_value());
  vaciar(F::fcTipoTarea, f.TipoTarea >= 0);
  vaciar(F::fcPrioridad, f.Prioridad >= 0);
  vaciar(F::fcOTImprimida, f.OTImprimida >= 0);
  for (QLineEdit* edit : {edFechaIni_, edFechaFin_}) {
    const std::string& texto = edit == edFechaIni_ ? presentador_->Texto_Fecha_Ini() : presentador_->Texto_Fecha_Fin();
    // Equal text is not written again, because setText would move the cursor to the end while the
    // user is typing.
    if (edit && edit->text().toStdString() != texto) {
      const QSignalBlocker bloqueo(edit);
      edit->setText(QString::fromStdString(texto));
    }
  }
  // Team and group exclude each other.
  for (auto [c, habilitado] : {std::pair{F::fcEquipo, presentador_->Equipo_Habilitado()},
                               std::pair{F::fcGrupo, presentador_->Grupo_Habilitado()}}) {
    if (combos_[c]) combos_[c]->setEnabled(habilitado);
    if (etiquetas_[c]) etiquetas_[c]->setEnabled(habilitado);
    if (spinners_[c]) spinners_[c]->setEnabled(habilitado);
  }
  siguiendo_ = false;
}

}  // namespace nrv
