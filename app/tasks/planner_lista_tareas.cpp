/*
 * Shows the task list on a read-only multi-month planner and keeps planner and query on the same
 * task. Picking an item moves the query, while a change in the query arrives through the change
 * link at Tareas_Cambiadas, which queues one refresh through Cabeceras. The item source is active
 * only while the page is visible and not suspended. Tag is set to 0 when a change happens while
 * the page is hidden, so that its next showing goes to the current task, and to 1 once it has gone
 * there.
 */
#include "app/tasks/planner_lista_tareas.h"

#include <cmath>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QTimer>

#include "app/tasks/planner_comun.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "foundation/core/textos_fecha.h"
#include "platform/ui/image_list.h"
#include "platform/ui/planner/planner.h"
#include "platform/ui/planner/planner_source.h"

namespace nrv {

namespace pl = platform::ui::planner;

TPlannerListaTareas::TPlannerListaTareas(TFormModuloDatos& datos, tEnlacePlanner enlace, const std::string& modulo,
                                         QWidget* padre)
    : QWidget(padre), datos_(datos), enlace_(std::move(enlace)) {
  setObjectName("tsPlanner");
  auto* capa = new QHBoxLayout(this);
  capa->setContentsMargins(0, 0, 0, 0);
  capa->setSpacing(0);
  planificador_ = new pl::TPlanner(this);
  planificador_->setObjectName("Planificador");
  capa->addWidget(planificador_, 1);
  planificador_->SetMode(pl::TPlannerMode::MultiMonth);
  planificador_->SetNumberOfMonths(kMeses);
  const TDateTime hoy = Date();
  planificador_->SetMonth(Anio_Fecha(hoy), Mes_Fecha(hoy));
  Preparar_Planificador(*planificador_);
  // The look is read back after Preparar_Planificador, so setting it whole keeps the common
  // colours.
  pl::TPlannerLook look = planificador_->Look();
  look.ActiveColor = QColor(0xFA, 0xFA, 0xFA);
  look.InactiveColor = QColor(0xED, 0xED, 0xED);
  // Month captions take two lines: the month and the year.
  look.HeaderAutoSize = false;
  look.HeaderHeight = 2 * QFontMetrics(look.Font).height() + 6;
  planificador_->SetLook(look);
  planificador_->SetReadOnly(true);
  planificador_->SetPositionWidth(0);
  imagenes_ = Imagenes_Eventos_Planner();
  planificador_->SetImages(imagenes_.get());

  tEntornoPlannerTareas e;
  e.Tareas = datos_.QryTareas;
  e.Lista = &ListaEquiposGrupo;
  e.Contexto = Contexto_Item_Tareas(datos_);
  tareas_ = std::make_unique<TPlannerTareas>(std::move(e));

  fuente_ = std::make_unique<pl::TDBItemSource>();
  fuente_->ReadOnly = true;
  Preparar_Fuente_Tareas(*fuente_, *tareas_, propio_, nullptr,
                         [this] { return imagenes_ ? imagenes_->Count() : 0; });
  planificador_->SetItemSource(fuente_.get());
  // Stays inactive until showEvent, so a page that is never shown reads no tasks.
  fuente_->SetActive(false);

  // Month columns: "Ene" and the year; the current month bold, today's
  // row in the current-day colour.
  planificador_->OnPositionCaption = [this](int columna) {
    // Counting from day 1 of the first month carries over the year: with November 2023 first,
    // column 2 is January 2024.
    const TDateTime mes = Sumar_Meses(columna, EncodeDate(planificador_->Year(), planificador_->Month(), 1));
    return QString::fromStdString(Cabecera_Mes_Planificador(Mes_Fecha(mes), Anio_Fecha(mes)));
  };
  planificador_->OnHeaderBold = [this](int columna) {
    const TDateTime mes = Sumar_Meses(columna, EncodeDate(planificador_->Year(), planificador_->Month(), 1));
    const TDateTime hoy = Date();
    return Mes_Fecha(mes) == Mes_Fecha(hoy) && Anio_Fecha(mes) == Anio_Fecha(hoy);
  };
  planificador_->OnSideProp = [this](int fila, QColor& color) {
    int anio = 0, mes = 0, dia = 0;
    DecodeDate(Date(), anio, mes, dia);
    // Rows count from 0, so on the 15th row 14 is coloured.
    if (fila != dia - 1) return false;
    color = planificador_->Look().CurrentDayColor;
    return true;
  };
  planificador_->OnItemSelect = [this](int indice) {
    if (indice < 0 || indice >= static_cast<int>(planificador_->Items().size())) return;
    Situar_Tarea_Item(*planificador_, *datos_.QryTareas, indice);
    if (enlace_.Actualizar_Acciones) enlace_.Actualizar_Acciones();
  };
  planificador_->OnItemDblClick = [this](int) {
    try {
      if (enlace_.Editar_Tarea) enlace_.Editar_Tarea();
    } catch (const std::exception&) {
    }
  };
  Enganchar_Menu_Hint(*planificador_, datos_, enlace_);

  barra_ = new TFormBotoneraPlanner(this);
  barra_->Asignar_Planificador(
      this, planificador_, Titulo_Informes(), modulo, enlace_.HintNuevo, enlace_.TituloNuevo, enlace_.Nueva_Tarea,
      [this](TDateTime fecha) { Situar_Fecha(true, 0, fecha); });

  ds_.SetDataSet(datos_.QryTareas);
  fuente_->SetDataSource(&ds_);
  enlaceTareas_ = std::make_unique<tEnlaceCambiosTareas>([this] { Tareas_Cambiadas(); });
  enlaceTareas_->SetDataSource(&ds_);
}

TPlannerListaTareas::~TPlannerListaTareas() {
  // The link goes first, so no change reaches a page being destroyed. The planner is a child
  // widget that outlives the members, so it must let go of the source before fuente_ is freed.
  enlaceTareas_.reset();
  planificador_->SetItemSource(nullptr);
  fuente_->SetDataSource(nullptr);
}

template <typename F>
void TPlannerListaTareas::Sin_Scroll(F&& accion) {
  auto& q = *datos_.QryTareas;
  auto scroll = std::move(q.AfterScroll);
  // A moved-from std::function has no guaranteed state, so it is emptied explicitly.
  q.AfterScroll = nullptr;
  auto fin = [&] {
    q.AfterScroll = std::move(scroll);
    planificador_->EndUpdate();
  };
  planificador_->BeginUpdate();
  try {
    accion();
  } catch (...) {
    // Runs on the error path too; otherwise the query would lose its AfterScroll handler and the
    // planner would stay inside BeginUpdate.
    fin();
    throw;
  }
  fin();
}

void TPlannerListaTareas::Situar_Fecha(bool seleccionar, TDateTime inicio, TDateTime fin) {
  // Only the planner's first month is tested, and a move puts the end's month first: with January
  // first, a task within March makes March the first column.
  if (Mes_Fuera_De_Tarea(planificador_->Month(), planificador_->Year(), inicio, fin)) {
    Sin_Scroll([&] { planificador_->SetMonth(Anio_Fecha(fin), Mes_Fecha(fin)); });
    Cabeceras(false);
    Tag = 1;
  } else {
    Cabeceras(seleccionar);
  }
}

void TPlannerListaTareas::Cabeceras(bool refrescar) {
  Sin_Scroll([&] {
    if (refrescar) planificador_->Refresh();
    planificador_->viewport()->update();
  });
  // Once the items are read (at the end of the bracket).
  auto& q = *datos_.QryTareas;
  try {
    // A record in edit or insert state is left alone, and so is an empty query, which has no task
    // to select.
    if (q.Active() && q.State() == platform::dataset::dsBrowse && !q.IsEmpty()) {
      const int indice = planificador_->FindItem(std::to_string(q.FieldByName("IdRegistro").AsInteger()));
      if (indice >= 0 && planificador_->SelectedItem() != indice) {
        // Selecting an item moves the query to its task: it is there already.
        auto select = std::move(planificador_->OnItemSelect);
        planificador_->SelectItem(indice);
        planificador_->OnItemSelect = std::move(select);
        planificador_->ScrollToItem(indice);
      }
    }
  } catch (const std::exception&) {
  }
}

void TPlannerListaTareas::Seguir_Tarea_Actual(bool recargar) {
  // With `recargar` false, a page that has already gone to its task (Tag not 0) keeps the month
  // the user is looking at.
  if (!isVisible() || suspendido_ > 0 || (!recargar && Tag != 0)) return;
  auto& q = *datos_.QryTareas;
  if (!q.Active() || q.IsEmpty()) {
    Situar_Fecha(false, 0, Date());
  } else {
    const int seleccionado = planificador_->SelectedItem();
    const std::string clave = std::to_string(q.FieldByName("IdRegistro").AsInteger());
    // The selected item's dates win over the record's, since an occurrence of a periodic task can
    // lie in another month than the dates stored in the record.
    if (seleccionado >= 0 && planificador_->Items()[seleccionado].Key == clave) {
      const pl::TPlannerItem& item = planificador_->Items()[seleccionado];
      Situar_Fecha(recargar, item.Start, item.End);
    } else {
      Situar_Fecha(recargar, q.FieldByName("FechaIniActual").AsDateTime(), q.FieldByName("FechaFinActual").AsDateTime());
    }
  }
  Tag = 1;
}

void TPlannerListaTareas::Suspender(bool suspender) {
  if (suspender) {
    // Suspensions nest: only the first stops the source, and two calls with true need two with
    // false before it starts again. A surplus false is ignored, and a hidden page leaves the
    // restart to showEvent.
    if (suspendido_++ == 0) fuente_->SetActive(false);
    return;
  }
  if (suspendido_ == 0 || --suspendido_ > 0 || !isVisible()) return;
  fuente_->SetActive(true);
  Cabeceras(false);
}

void TPlannerListaTareas::showEvent(QShowEvent* evento) {
  QWidget::showEvent(evento);
  if (suspendido_ > 0 || !datos_.QryTareas->Active()) return;
  // The source must be active before Seguir_Tarea_Actual, which looks among the planner's items.
  fuente_->SetActive(true);
  Seguir_Tarea_Actual(false);
}

void TPlannerListaTareas::hideEvent(QHideEvent* evento) {
  QWidget::hideEvent(evento);
  fuente_->SetActive(false);
}

void TPlannerListaTareas::Tareas_Cambiadas() {
  // The planner's own filtering also changes the query; answering it would start another refresh
  // from within a read.
  if (propio_) return;
  // Shown again after a change elsewhere, the planner goes to the task.
  if (!isVisible()) {
    Tag = 0;
    return;
  }
  if (pendiente_ || suspendido_ > 0) return;
  pendiente_ = true;
  // Several changes in a row give one refresh, run when control returns to the event loop. The
  // conditions are tested again because the page may have been hidden or suspended meanwhile, and
  // with `this` as context the call is dropped if the page is destroyed.
  QTimer::singleShot(0, this, [this] {
    pendiente_ = false;
    if (isVisible() && suspendido_ == 0 && datos_.QryTareas->Active()) Cabeceras(true);
  });
}

}  // namespace nrv
