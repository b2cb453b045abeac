// TFormSelecInformeTareas ("Informes de tareas"): the modal dialog from
// which the task reports are asked for. Its first page prints the task list
// report (qrep_tareas.h) of a period, summary or detailed, by date or by
// team; its second the work orders (qrep_ot.h) of a period or of one
// work-order number, for the chosen teams.
//
// It narrows the shared task browse query with a filter on top of the one
// the main window set (F0), re-orders it, shows the report in the program's
// preview or prints it, and on leaving puts the query back exactly as it
// was (SQL, filter, record, handlers). The choices are kept in the
// configuration record and written each time a report is asked for.
//
// The rules (periods, filters, heading, enabling, saved bytes) are
// reglas_selec_informe.h; this unit holds the widgets and the query work.
// Work orders are marked as printed only after the printer took the job
// and the user confirmed the sheets came out (see qrep_ot.h).
// Main thread only.
#pragma once

#include <QStringList>
#include <functional>
#include <string>

#include "app/tasks/reglas_selec_informe.h"
#include "data/util_korvex.h"
#include "foundation/ui/form_base.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPrinter;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace platform::ui::report {
class TBandReport;
}

namespace nrv {

class TFormModuloDatos;
class tBotonFecha;

// What the dialog asks of the program; each one left empty is the
// program's own.
struct tServiciosInformes {
  std::function<TDateTime()> Hoy;
  // Shows the report's preview; `impreso` is told the pages of each print
  // the printer took whole.
  std::function<void(platform::ui::report::TBandReport& informe, std::function<void(int, int)> impreso)> Vista_Previa;
  // Prints the report; false when the printer did not take it.
  std::function<bool(platform::ui::report::TBandReport& informe)> Imprimir;
  // "¿Desea imprimir el informe?"
  std::function<bool()> Confirmar_Impresion;
  // Whether the work-order sheets came out of the printer.
  std::function<bool()> Confirmar_Hojas_Impresas;
  // Writes the configuration file.
  std::function<void()> Grabar_Config;
};

class TFormSelecInformeTareas : public tFormBase {
  Q_OBJECT

 public:
  explicit TFormSelecInformeTareas(TFormModuloDatos& modulo, tServiciosInformes servicios = {},
                                   QWidget* owner = nullptr);
  ~TFormSelecInformeTareas() override;

  // The entry: the main window's task-type filter text (empty: none) and
  // work-team filter text (empty: none). Shows the dialog modally between
  // Preparar and Terminar.
  void Ejecutar(const std::string& tipoTareas, const std::string& equipo);
  // Its parts, for tests: the query's state saved and the available dates
  // read; the dialog's controls set as it shows; the query put back.
  void Preparar(const std::string& tipoTareas, const std::string& equipo);
  void Mostrar();
  void Terminar();

  // The report buttons (either one): validation, saved choices, the
  // active page's report. True when a report was shown or printed.
  bool BtnVisualizarClick(bool imprimir);
  // Handlers.
  void Actualizar();  // every enabling rule, the team counter
  void BtnTodosClick();
  void BtnNingunoClick();
  // A date edit left: dates before or after the available span are
  // replaced with a warning; false when the edit keeps the focus.
  bool Validar_Fecha_Edit(QLineEdit* edit);

  TDateTime Primera_Fecha() const { return primera_; }
  TDateTime Ultima_Fecha() const { return ultima_; }
  // The choices as the controls show them.
  tParamInformes Parametros() const;
  // The work-order tasks marked as printed by the last report.
  int Marcadas() const { return marcadas_; }

  // Controls.
  QLabel* PanelFechaIni = nullptr;
  QLabel* PanelFechaFin = nullptr;
  QTabWidget* PageControl = nullptr;
  QWidget* tsInforme = nullptr;
  QWidget* tsOT = nullptr;
  QPushButton* BtnVisualizar = nullptr;
  QPushButton* BtnCancelar = nullptr;
  QPushButton* BtnImprimir = nullptr;
  QRadioButton* rgTipoInforme[2] = {};
  QCheckBox* chbNotasAnchuraPag = nullptr;
  QRadioButton* rbPeriodo[piNumero] = {};  // rbHoy ... rbRangoFechas
  QWidget* PanelFechas = nullptr;
  QLineEdit* eFechaIni = nullptr;
  QLineEdit* eFechaFin = nullptr;
  QRadioButton* rgOrden[2] = {};
  QCheckBox* chbNotasInformeDetallado = nullptr;
  QRadioButton* rbPeriodoOT[poNumero] = {};  // rbHastaHoyOT ... rbNumOT
  QWidget* PanelFechasOT = nullptr;
  QLineEdit* edFechaIniOT = nullptr;
  QLineEdit* edFechaFinOT = nullptr;
  QLineEdit* edNumOT = nullptr;
  QPushButton* BtnTodos = nullptr;
  QPushButton* BtnNinguno = nullptr;
  QListWidget* clbEquipos = nullptr;
  QLabel* PanelNumEquipos = nullptr;

 protected:
  void FormShow() override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  void Crear();
  void Restaurar_Parametros();
  void Cargar_Equipos();
  int Equipos_Marcados() const;
  bool Validar_Fechas();
  bool Informe_Tareas(bool imprimir);
  bool Informe_OT(bool imprimir);
  // Narrows and re-orders the task query; false (after the warning) when
  // it holds no task.
  bool Filtrar(const std::string& filtro, int orden);
  void Marcar_OT_Impresas(const std::vector<int32_t>& tareas);
  TDateTime Hoy() const;
  TDateTime Fecha_Edit(const QLineEdit* edit) const;

  TFormModuloDatos& modulo_;
  tServiciosInformes servicios_;
  std::string tipoTareas_, equipo_;
  std::string filtroInicial_;
  trParamBd param_;
  bool preparado_ = false;
  TDateTime primera_ = 0, ultima_ = 0;
  int marcadas_ = 0;
};

// "¿Se han impreso correctamente las órdenes de trabajo?..."
inline constexpr const char* kPreguntaHojasImpresas =
    "¿Se han impreso correctamente las órdenes de trabajo?\r\rLas tareas impresas quedarán marcadas como O.T. "
    "imprimida y no se volverán a ofrecer.";

}  // namespace nrv
