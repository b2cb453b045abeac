// The locate-record dialog: the user types part of the text of one field
// of a table, the list of matching records narrows while he types, and the
// dialog answers the key of the record he picks (-1 for none). It runs its
// own query on the caller's database, so the caller's data set is not
// touched.
//
// tLocalizarRegistro holds the rules without widgets: the query's SQL, the
// pause after the last keystroke, and the search as a filter of the open
// query. The typed text reaches the filter only as a LIKE pattern
// (QuotedLikeText), so whatever is typed is searched for as it stands and
// never ends the pattern or escapes the caller's filter.
// TFormLocalizarRegistro shows it. Main thread only.
#pragma once

#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/form_base.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace korvex::components {
class TKORVEXDatabase;
class TKORVEXQuery;
}
namespace platform::dataset {
class TDataSource;
}
namespace platform::ui {
class DataSetTableModel;
}

namespace nrv {

// Help context of the dialog; the main window sets it when it starts.
extern int Contexto_Ayuda_Localizar;

struct tParametrosLocalizar {
  std::string Titulo;          // what is searched ("Tareas")
  std::string Nombre_Tabla;
  bool Es_Texto = true;        // the search field holds text
  std::string Filtro;          // the caller's filter, taken only when Filtrado
  bool Filtrado = false;
  std::string Condicion;       // an SQL condition restricting the records, or empty
  std::string Etiqueta;        // label of the search field
  std::string Campo_Busqueda;
  std::string Campo_Clave;
};

class tLocalizarRegistro {
 public:
  explicit tLocalizarRegistro(const tParametrosLocalizar& parametros);

  // "Localizar un registro de tareas".
  std::string Titulo_Ventana() const;
  std::string Texto_Informacion() const;
  // The caller's filter in force for the dialog (empty when not taken).
  const std::string& Filtro_Llamador() const { return filtro_; }
  // The query's lines: the fields or the whole records of the table, the
  // condition, the order of the search field (case ignored).
  std::vector<std::string> Sql() const;
  // Milliseconds after the last keystroke: 500 when whole records are read
  // (a condition or the caller's filter), else 200.
  int Intervalo() const;
  // The query's filter for a typed text: the search as a LIKE on the
  // upper-cased text, joined to the caller's filter; the caller's filter
  // alone for an empty text.
  std::string Filtro_Busqueda(const std::string& texto) const;

  // Builds and opens the query (the caller's filter in force).
  void Abrir(korvex::components::TKORVEXQuery& query) const;
  // Filters the open query by the typed text.
  void Buscar(korvex::components::TKORVEXQuery& query, const std::string& texto) const;
  // Keeps the key of the query's current record as the result.
  void Elegir(korvex::components::TKORVEXQuery& query);
  int Resultado() const { return resultado_; }
  const tParametrosLocalizar& Parametros() const { return p_; }

 private:
  tParametrosLocalizar p_;
  std::string filtro_;
  int resultado_ = -1;
};

class TFormLocalizarRegistro : public tFormBase {
  Q_OBJECT

 public:
  TFormLocalizarRegistro(korvex::components::TKORVEXDatabase& base, const tParametrosLocalizar& parametros,
                         QWidget* owner = nullptr);
  ~TFormLocalizarRegistro() override;

  int Resultado() const { return reglas_.Resultado(); }
  korvex::components::TKORVEXQuery& Query() const { return *query_; }

  QWidget* PanelInfo = nullptr;
  QLabel* LblInfo = nullptr;
  QWidget* PanelDatos = nullptr;
  QLineEdit* edTexto = nullptr;
  QLabel* PanelNumReg = nullptr;
  QTableView* GridDatos = nullptr;
  QPushButton* BtnAceptar = nullptr;
  QPushButton* BtnCancelar = nullptr;
  QTimer Timer;

  // Runs the search at once (what the timer does after the pause).
  void Timer_Timer();

 protected:
  void FormShow() override;
  bool event(QEvent* evento) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  void Activar();
  void Mostrar_Registros();
  void BtnAceptar_Click();

  tLocalizarRegistro reglas_;
  std::unique_ptr<korvex::components::TKORVEXQuery> query_;
  std::unique_ptr<platform::dataset::TDataSource> ds_;
  std::unique_ptr<platform::ui::DataSetTableModel> modelo_;
};

// Shows the dialog modally over the caller's database; the key of the
// chosen record, or -1.
int Localizar_Registro(korvex::components::TKORVEXDatabase& base, const tParametrosLocalizar& parametros);

}  // namespace nrv
