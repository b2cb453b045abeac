// TFormQRepTareas: the printed task list, a band report (platform/ui/report)
// over the rows of the filtered and ordered task browse query. One line per
// task with its priority and event-type icons; in the detailed form up to
// six more lines per task (planned and real dates, situation, project,
// client, creating team, billing, notes) and a separator; grouped by work
// team, each team starts a page whose heading names it and ends with its
// counts; the summary counts every task.
//
// The report reads a copy of the query's rows taken by Cargar_Datos (the
// display texts of the fields, and the numbers its rules need), so that
// laying it out again for a printer sees the same rows. Made for one run
// by the report dialog and freed after it. Main thread only.
#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <memory>

#include "platform/ui/report/band_report.h"

namespace platform::dataset {
class TDataSet;
class TField;
}

namespace nrv {

class TFormQRepTareas {
 public:
  TFormQRepTareas();
  TFormQRepTareas(const TFormQRepTareas&) = delete;
  TFormQRepTareas& operator=(const TFormQRepTareas&) = delete;

  platform::ui::report::TBandReport QReport;

  // Switches the dialog sets before the report runs.
  bool Detallado = false;
  bool NotasAnchuraPagina = false;
  bool NotasDetallado = true;
  bool AgrupadoEquipo = false;

  // The heading (LblTitulo), centred in 13 points bold on every page.
  void Fijar_Cabecera(const QString& cabecera);
  const QString& Cabecera() const { return cabecera_; }
  // The program's title at the right of the page header.
  QString Titulo_Programa;

  // Copies every row of the data set from the first (its position is left
  // at the end); the event-type icon of a row comes from `iconoEvento`
  // (null picture: none).
  void Cargar_Datos(platform::dataset::TDataSet& tareas, const std::function<QImage(int evento)>& iconoEvento);
  platform::ui::report::TReportTable& Datos() { return datos_; }

  // Counters of the last run: tasks and tasks with a work-order number.
  int Total() const { return total_; }
  int TotalOT() const { return totalOT_; }

 private:
  void Construir();

  platform::ui::report::TReportTable datos_;
  QString cabecera_;
  QString cabeceraGuardada_;
  int total_ = 0, totalOT_ = 0, equipo_ = 0, equipoOT_ = 0;
};

// A field as the reports copy it: its display text (a memo's whole text);
// invalid for a missing or null field and for an empty memo, which the
// reports treat as null.
QVariant Valor_Campo_Informe(const platform::dataset::TField* campo);

// The priority icons of the report (0 low, 1 normal, 2 high); a null
// picture for any other value.
QImage Icono_Prioridad(int prioridad);

// Captions of the report.
inline constexpr const char* kTareasImpresas = "Número de tareas impresas";
inline constexpr const char* kTareasImpresasOT = "Número de tareas impresas con orden de trabajo";

}  // namespace nrv
