/*
 * Sets up a planner to show tasks: its look, the source that turns query records into items, and
 * the events that lead from an item back to its task. During a read the source's callbacks filter
 * the query to the period, expand recurrence rules into dated occurrences, apply the item rules
 * and lift the filter again. The `propio` flag belongs to the page and stays true from setting the
 * filter until lifting it. The callbacks keep references to the planner, the data module and the
 * TPlannerTareas, so these must outlive them.
 */
#include "app/tasks/planner_comun.h"

#include <cmath>

#include <QLocale>
#include <QMenu>

#include "app/shell/reglas_principal.h"
#include "app/tasks/eventos_img.h"
#include "app/tasks/form_planner_tareas.h"
#include "app/tasks/planner_tareas.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/ui/utiles_ventana.h"
#include "platform/recurrence/recurrence.h"
#include "platform/ui/image_list.h"
#include "platform/ui/planner/planner.h"
#include "platform/ui/planner/planner_source.h"

namespace nrv {

namespace pl = platform::ui::planner;

namespace {

// Program colours (0x00BBGGRR) to the planner's and back.
pl::TColor Color_Planner(tColor c) {
  // "No colour" has its own value on each side and is mapped apart, since splitting it into red,
  // green and blue would give a real colour.
  if (c == kColorNinguno) return pl::kNoColor;
  return pl::Rgb(Rojo(c), Verde(c), Azul(c));
}
tColor Color_Programa(pl::TColor c) {
  if (c == pl::kNoColor) return kColorNinguno;
  return Color_RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// Numbers months consecutively across years, so they compare as plain integers: December 2023 is
// 2023 * 12 + 12 = 24288 and January 2024 is 24289.
int Meses(TDateTime fecha) { return Anio_Fecha(fecha) * 12 + Mes_Fecha(fecha); }

}  // namespace

tContextoItem Contexto_Item_Tareas(TFormModuloDatos& datos) {
  tContextoItem c;
  // No value means the event table is closed or has no such event; -1 means the event exists but
  // its IndIcono holds no integer.
  c.Icono_Evento = [&datos](int32_t evento) -> std::optional<int> {
    if (!datos.TblEventosImg->Active()) return std::nullopt;
    std::vector<platform::dataset::TFieldValue> v =
        datos.TblEventosImg->Lookup("IdRegistro", {platform::dataset::TFieldValue(int64_t{evento})}, "IndIcono");
    if (v.empty()) return std::nullopt;
    if (const auto* n = std::get_if<int64_t>(&v[0])) return static_cast<int>(*n);
    return -1;
  };
  c.Color_Prioridad = [](int prioridad, tColor actual) { return Color_Prioridad(prioridad, actual); };
  return c;
}

void Preparar_Planificador(pl::TPlanner& p) {
  pl::TPlannerLook look = p.Look();
  look.SelectionColor = QColor(0x73, 0xAD, 0xFD);
  look.CurrentTimeColor = QColor(0xFF, 0xFF, 0x00);
  look.HeaderColor = QColor(0xD5, 0xFF, 0xD5);
  look.SideColor = QColor(0xD6, 0xD6, 0xD6);
  look.ShowCurrentTime = true;
  look.SelectedItemColor = QColor(0xFF, 0xFF, 0x88);
  look.SelectedItemFontColor = QColor(0x00, 0x00, 0x80);
  // The planner's mode must be set before this call, or a day planner misses its footer and hour
  // settings.
  if (p.Mode() == pl::TPlannerMode::Day) {
    look.FooterColor = Qt::white;
    const QString formato = QLocale::system().timeFormat(QLocale::ShortFormat);
    // Qt writes the AM/PM mark as "ap" in a time format: "h:mm AP" gives 12 hours and the wider
    // side bar of 55, "HH:mm" gives 24 hours and 50.
    look.Use24Hours = !formato.contains(QLatin1String("ap"), Qt::CaseInsensitive);
    look.SideWidth = look.Use24Hours ? 50 : 55;
  }
  p.SetLook(look);
  p.SetDirectMove(true);
  if (!p.ScaleToFit()) p.SetRowHeight(26);
}

void Preparar_Fuente_Tareas(pl::TDBItemSource& fuente, TPlannerTareas& tareas, bool& propio,
                            std::function<bool(double, double)> fijo, std::function<int()> imagenes) {
  pl::TItemFieldMap& campos = fuente.Fields;
  campos.StartField = "FechaIniActual";
  campos.EndField = "FechaFinActual";
  campos.KeyField = "IdRegistro";
  campos.SubjectField = "Descripcion";
  campos.NotesField = "Notas";
  campos.RecurrencyField = "mRecurrencia";
  campos.MinTimeField = "MinTime";
  campos.MaxTimeField = "MaxTime";
  fuente.OnSetFilter = [&tareas, &propio](platform::dataset::TDataSet&, double desde, double hasta) {
    propio = true;
    tareas.Fijar_Filtro(desde, hasta);
  };
  fuente.OnResetFilter = [&tareas, &propio](platform::dataset::TDataSet&) {
    // The guard lowers the flag after Quitar_Filtro has run, even when it raises; a flag left up
    // would make the page ignore every later change of the query.
    struct tFin {
      bool& b;
      ~tFin() { b = false; }
    } fin{propio};
    tareas.Quitar_Filtro();
  };
  fuente.OnExpandRecurrence = [](const std::string& regla, double inicio, double fin, double desde, double hasta) {
    pl::TDBItemSource::TOccurrences ocurrencias;
    try {
      for (const auto& o : platform::recurrence::ExpandOccurrences(regla, {inicio, fin}, desde, hasta))
        ocurrencias.emplace_back(o.Start, o.End);
    } catch (const std::exception&) {
      // A rule that cannot be read shows the task's own dates.
      if (inicio < hasta && fin > desde) ocurrencias.emplace_back(inicio, fin);
    }
    return ocurrencias;
  };
  fuente.OnFieldsToItem = [&tareas, fijo = std::move(fijo), imagenes = std::move(imagenes)](
                              platform::dataset::TDataSet&, pl::TPlannerItem& item) {
    // The rules work on a copy of the item's present values in program colours, so whatever they
    // leave alone goes back unchanged.
    tAspectoItem a;
    a.Inicio = item.Start;
    a.Fin = item.End;
    a.Imagen = item.ImageIndex;
    a.Completado = item.Completion;
    a.ColorPista = Color_Programa(item.TrackColor);
    a.ColorPistaSeleccion = Color_Programa(item.TrackSelectColor);
    a.ColorTitulo = Color_Programa(item.CaptionBkg);
    a.ColorTituloFin = Color_Programa(item.CaptionBkgTo);
    a.Adjunto = item.Attachment;
    a.PosicionFija = item.FixedPosition;
    a.TamanoFijo = item.FixedSize;
    tareas.Construir_Item(a, fijo && fijo(item.Start, item.End));
    // An index past the planner's images becomes -1: with 3 images, 2 is kept and 3 is dropped.
    // The count is asked for at each item, and without the callback there is no image.
    item.ImageIndex = imagenes && a.Imagen < imagenes() ? a.Imagen : -1;
    item.Completion = a.Completado;
    item.CompletionDisplay = a.BarraCompletado ? pl::TCompletionDisplay::Vertical : pl::TCompletionDisplay::None;
    item.TrackColor = Color_Planner(a.ColorPista);
    item.TrackSelectColor = Color_Planner(a.ColorPistaSeleccion);
    item.CaptionBkg = Color_Planner(a.ColorTitulo);
    item.CaptionBkgTo = Color_Planner(a.ColorTituloFin);
    item.Attachment = a.Adjunto;
    item.FixedPosition = a.PosicionFija;
    item.FixedSize = a.TamanoFijo;
  };
}

void Situar_Tarea_Item(pl::TPlanner& p, platform::dataset::TDataSet& q, int indice) {
  try {
    // A key that is not a number, or an index out of range, raises here and leaves the query where
    // it was.
    const int64_t clave = std::stoll(p.Items().at(indice).Key);
    // The query moves only in browse state, so a record being edited is not left, and only when it
    // stands on another task.
    if (q.Active() && q.State() == platform::dataset::dsBrowse && q.FieldByName("IdRegistro").AsInteger() != clave)
      q.Locate("IdRegistro", {platform::dataset::TFieldValue(clave)});
  } catch (const std::exception&) {
  }
}

void Enganchar_Menu_Hint(pl::TPlanner& p, TFormModuloDatos& datos, const tEnlacePlanner& enlace) {
  // The planner has selected the item under the mouse: the task list's
  // menu acts on its task.
  p.OnItemPopupPrepare = [&p, &datos, menu = enlace.Menu_Item](int indice) {
    // Cleared first, so an early return or an error shows no menu left from the previous item.
    p.ItemPopupMenu = nullptr;
    if (indice < 0 || indice >= static_cast<int>(p.Items().size()) || !menu) return;
    Situar_Tarea_Item(p, *datos.QryTareas, indice);
    const pl::TPlannerItem& item = p.Items()[indice];
    try {
      p.ItemPopupMenu = menu(item.Start, item.End);
    } catch (const std::exception&) {
    }
  };
  p.OnItemHint = [&p, &datos](int indice, QString& hint) {
    if (indice < 0 || indice >= static_cast<int>(p.Items().size())) return;
    const pl::TPlannerItem& item = p.Items()[indice];
    tItemPlanificador i{item.Start, item.End, item.CaptionText, item.Text, 0};
    try {
      // IdTarea stays 0 when the key is not a number.
      i.IdTarea = std::stoi(item.Key);
    } catch (const std::exception&) {
    }
    const std::string texto = datos.Hint_Tarea_Planificador(i);
    // The marker added here is what Regla_Hint reads in OnHintShow to set the time; an empty text
    // leaves the planner's own hint.
    if (!texto.empty()) hint = Q(texto + kMarcaHint90);
  };
  // The main window's hint rule: a marked hint stays 90 seconds.
  p.OnHintShow = [](QString& hint, int& ms) {
    const tHintMostrado h = Regla_Hint(hint.toStdString());
    hint = Q(h.Texto);
    ms = h.Milisegundos;
  };
}

std::unique_ptr<platform::ui::TImageList> Imagenes_Eventos_Planner() {
  auto imagenes = std::make_unique<platform::ui::TImageList>(16, 16);
  for (const tTipoEvento& tipo : Tipos_Evento()) {
    if (!tipo.Icono.isNull()) imagenes->Add(QPixmap::fromImage(tipo.Icono));
  }
  return imagenes;
}

std::string Cabecera_Mes_Planificador(int mes, int anio) {
  return Nombre_Mes(mes, true).substr(0, 3) + "\n" + std::to_string(anio);
}

bool Mes_Fuera_De_Tarea(int mes, int anio, TDateTime inicio, TDateTime fin) {
  const int ultimo = Meses(fin);
  // Without a start only the end's month counts. For a task from November 2023 (24287) to January
  // 2024 (24289), December 2023 is inside and February 2024 (24290) is outside; min and max accept
  // dates in reverse order.
  const int primero = inicio != 0 ? Meses(inicio) : ultimo;
  const int mostrado = anio * 12 + mes;
  return mostrado < std::min(primero, ultimo) || mostrado > std::max(primero, ultimo);
}

}  // namespace nrv
