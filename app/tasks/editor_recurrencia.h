// TEditorRecurrencia: the recurrence page of the task editor, a view of
// tModeloRecurrencia (tareas_periodicas.h) with the texts of the page: the
// frequency group "Tipo", "Detalles" for each frequency, "Intervalo", the
// end in "Duración", and the tab "Excepciones" with the excluded
// occurrences ("Añadir", "Eliminar", "Limpiar").
#pragma once

#include <array>

#include <QWidget>

#include "app/tasks/tareas_periodicas.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QDateTimeEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;

namespace nrv {

class TEditorRecurrencia : public QWidget {
  Q_OBJECT

 public:
  explicit TEditorRecurrencia(QWidget* parent = nullptr);

  // Shows a rule; an empty model ("Ninguna") puts 1 in the interval.
  void Cargar(const tModeloRecurrencia& modelo);
  // The rule the controls describe.
  tModeloRecurrencia Modelo() const;
  void Fijar_Editable(bool editable);
  // The day the calendar of a new exception starts on.
  void Fijar_Fecha_Inicio(double fecha);

  QTabWidget* Paginas = nullptr;
  QButtonGroup* GrupoTipo = nullptr;
  QSpinBox* Intervalo = nullptr;
  QStackedWidget* Detalles = nullptr;
  QListWidget* Excepciones = nullptr;

 signals:
  void Cambiado();

 private:
  QWidget* Pagina_Recurrencia();
  QWidget* Pagina_Excepciones();
  void Mostrar_Excepciones();

  QRadioButton* cadaDia_ = nullptr;
  QRadioButton* cadaLaborable_ = nullptr;
  std::array<QCheckBox*, 7> dias_{};
  QRadioButton* mismoDiaMes_ = nullptr;
  QRadioButton* cadaMes_ = nullptr;
  QComboBox* ordinalMes_ = nullptr;
  QComboBox* diaMes_ = nullptr;
  QRadioButton* mismoDiaAnio_ = nullptr;
  QRadioButton* cadaAnio_ = nullptr;
  QComboBox* ordinalAnio_ = nullptr;
  QComboBox* diaAnio_ = nullptr;
  std::array<QCheckBox*, 12> meses_{};
  QButtonGroup* grupoFin_ = nullptr;
  QSpinBox* ocurrencias_ = nullptr;
  QDateEdit* hasta_ = nullptr;
  QDateTimeEdit* excepcionIni_ = nullptr;
  QDateTimeEdit* excepcionFin_ = nullptr;
  std::vector<platform::recurrence::Occurrence> excepciones_;
  bool cargando_ = false;
};

}  // namespace nrv
