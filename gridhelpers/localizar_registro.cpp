/*
 * Searches one table by part of one field's text and hands back the key of the record picked. The
 * rules class turns the parameters into SQL, a typing pause and a filter; the form owns the query
 * and feeds it through a data source and a table model into the grid. Window activation opens the
 * query, a pause in typing refilters it without reopening it, and accepting moves the query to the
 * marked row before the key is kept.
 */
#include "gridhelpers/localizar_registro.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_query.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/textos.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/screen_utils.h"
#include "gridhelpers/dialogo_busqueda.h"
#include "gridhelpers/modo_grid_sql.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/model_roles.h"

namespace nrv {

using korvex::components::TKORVEXQuery;

// Read once by each dialog as it is built, so a later change reaches only dialogs created after
// it.
int Contexto_Ayuda_Localizar = 0;

namespace {

// A table name as written after FROM: a name that holds a double quote is
// taken as written already; any other is quoted.
std::string Tabla_Sql(const std::string& nombre) {
  if (nombre.find('"') != std::string::npos) return nombre;
  return korvex::components::QuotedSqlName(nombre);
}

}  // namespace

// ---------------------------------------------------------------- rules

tLocalizarRegistro::tLocalizarRegistro(const tParametrosLocalizar& parametros)
    : p_(parametros), filtro_(parametros.Filtrado ? parametros.Filtro : std::string()) {}

std::string tLocalizarRegistro::Titulo_Ventana() const { return "Localizar un registro de " + Minusculas(p_.Titulo); }

std::string tLocalizarRegistro::Texto_Informacion() const {
  return "Introduzca un texto que pudiera estar contenido en el campo \"" + p_.Etiqueta +
         "\" del registro que busca.";
}

std::vector<std::string> tLocalizarRegistro::Sql() const {
  std::vector<std::string> lineas;
  // The caller's filter is set on the open query, so whole records are read to give it fields
  // beyond the key and the search field. With neither filter nor condition those two fields are
  // enough.
  if (!filtro_.empty() || !p_.Condicion.empty()) {
    lineas.push_back("select * from " + Tabla_Sql(p_.Nombre_Tabla));
  } else {
    lineas.push_back("select " + Nombre_Campo_Sql(p_.Campo_Clave) + ", " + Nombre_Campo_Sql(p_.Campo_Busqueda) +
                     " from " + Tabla_Sql(p_.Nombre_Tabla));
  }
  // Only the condition goes into the SQL; the caller's filter is left to Abrir and Buscar.
  if (!p_.Condicion.empty()) lineas.push_back("where (" + p_.Condicion + ")");
  lineas.push_back("order by " + Nombre_Campo_Sql(p_.Campo_Busqueda) + " NOCASE");
  return lineas;
}

// Makes the same test as Sql; change both together, or the pause no longer matches the amount of
// data read.
int tLocalizarRegistro::Intervalo() const { return !filtro_.empty() || !p_.Condicion.empty() ? 500 : 200; }

// For the text "ana" on a text field Nombre the result is Upper(Nombre) like the quoted pattern of
// "ANA": both sides are upper-cased, so case does not matter. A field that is not text is cast to
// 15 characters first, so that LIKE can be applied to it. Both parts are put in parentheses when
// joined, or an "or" inside the caller's filter would let in records that do not match the text.
std::string tLocalizarRegistro::Filtro_Busqueda(const std::string& texto) const {
  if (texto.empty()) return filtro_;
  const std::string campo = Nombre_Campo_Sql(p_.Campo_Busqueda);
  const std::string expresion = p_.Es_Texto ? campo : "cast (" + campo + " as char(15))";
  const std::string busqueda =
      "Upper(" + expresion + ") like " + korvex::components::QuotedLikeText(Mayusculas(texto));
  if (filtro_.empty()) return busqueda;
  return "(" + busqueda + ") and (" + filtro_ + ")";
}

// Also called on a query that is already open, so it closes it and switches the old filter off
// before the SQL changes. The caller's filter goes on after the opening; the typed text has no
// part here.
void tLocalizarRegistro::Abrir(TKORVEXQuery& query) const {
  query.Close();
  query.SetFiltered(false);
  query.SetSQL(Sql());
  query.Open();
  if (!filtro_.empty()) {
    query.SetFilter(filtro_);
    query.SetFiltered(true);
  }
}

void tLocalizarRegistro::Buscar(TKORVEXQuery& query, const std::string& texto) const {
  const std::string filtro = Filtro_Busqueda(texto);
  // An empty filter means that there is neither a typed text nor a caller's filter, since an empty
  // text alone still gives the caller's filter.
  if (filtro.empty()) {
    query.SetFiltered(false);
    return;
  }
  query.SetFilter(filtro);
  // Filtering already in force is left on, and just the expression changes.
  if (!query.Filtered()) query.SetFiltered(true);
}

// Takes the query's current record, so the caller must position the query first. On a closed or
// empty query the result stays as it was, -1 at the start.
void tLocalizarRegistro::Elegir(TKORVEXQuery& query) {
  if (query.Active() && !query.IsEmpty()) resultado_ = static_cast<int>(query.FieldByName(p_.Campo_Clave).AsInteger());
}

// ---------------------------------------------------------------- window

TFormLocalizarRegistro::TFormLocalizarRegistro(korvex::components::TKORVEXDatabase& base,
                                               const tParametrosLocalizar& parametros, QWidget* owner)
    : tFormBase(owner, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      reglas_(parametros),
      query_(std::make_unique<TKORVEXQuery>()),
      ds_(std::make_unique<platform::dataset::TDataSource>()),
      modelo_(std::make_unique<platform::ui::DataSetTableModel>()) {
  Contexto_Ayuda = Contexto_Ayuda_Localizar;
  setMinimumHeight(500);
  resize(460, 500);

  auto* raiz = new QVBoxLayout(this);
  PanelInfo = Panel_Informacion_Busqueda(this, {}, &LblInfo);
  raiz->addWidget(PanelInfo);

  PanelDatos = new QWidget(this);
  auto* datos = new QHBoxLayout(PanelDatos);
  auto* etiqueta = new QLabel("&Texto que desea localizar", PanelDatos);
  edTexto = new QLineEdit(PanelDatos);
  etiqueta->setBuddy(edTexto);
  auto* registros = new QVBoxLayout;
  registros->addWidget(new QLabel("Registros", PanelDatos));
  PanelNumReg = new QLabel(PanelDatos);
  PanelNumReg->setFrameShape(QFrame::Panel);
  PanelNumReg->setFrameShadow(QFrame::Sunken);
  PanelNumReg->setAlignment(Qt::AlignCenter);
  registros->addWidget(PanelNumReg);
  auto* texto = new QVBoxLayout;
  texto->addWidget(etiqueta);
  texto->addWidget(edTexto);
  datos->addLayout(texto, 1);
  datos->addLayout(registros);
  raiz->addWidget(PanelDatos);

  GridDatos = new QTableView(this);
  GridDatos->setSelectionBehavior(QAbstractItemView::SelectRows);
  GridDatos->setSelectionMode(QAbstractItemView::SingleSelection);
  GridDatos->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GridDatos->verticalHeader()->hide();
  GridDatos->horizontalHeader()->setStretchLastSection(true);
  GridDatos->setShowGrid(true);
  GridDatos->setTabKeyNavigation(true);
  raiz->addWidget(GridDatos, 1);

  auto* botones = Botones_Busqueda(this, "Localizar el registro marcado", BtnAceptar, BtnCancelar);
  // Stays disabled until the query has been opened and holds records.
  BtnAceptar->setEnabled(false);
  raiz->addLayout(botones);

  Enganchar_Eventos_Foco(PanelDatos);
  Colorear_Controles(PanelDatos, 1);

  {
    tCursorEspera reloj;
    query_->SetDatabaseName(base.DatabaseName());
    query_->SetSessionName(base.SessionName());
    query_->RequestLive = true;
    // The chain runs from query to data source to model to view. The query is still closed here;
    // Activar opens it.
    ds_->SetDataSet(query_.get());
    ds_->AutoEdit = false;
    modelo_->SetDataSource(ds_.get());
    GridDatos->setModel(modelo_.get());
    setWindowTitle(QString::fromStdString(reglas_.Titulo_Ventana()));
    LblInfo->setText(QString::fromStdString(reglas_.Texto_Informacion()));
  }

  // The timer repeats, but Timer_Timer stops it on entry, so it fires once per pause. The 500 ms
  // hold only until Activar sets the interval of the rules.
  Timer.setSingleShot(false);
  Timer.setInterval(500);
  connect(&Timer, &QTimer::timeout, this, [this] { Timer_Timer(); });
  // Each change of the text starts the pause again, so the search waits until the typing stops.
  connect(edTexto, &QLineEdit::textChanged, this, [this] {
    Timer.stop();
    Timer.start();
  });
  connect(BtnAceptar, &QPushButton::clicked, this, [this] { BtnAceptar_Click(); });
  connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
  // Goes through the button, so a double click does nothing while accepting is disabled.
  connect(GridDatos, &QTableView::doubleClicked, this, [this] {
    if (BtnAceptar->isEnabled()) BtnAceptar->click();
  });
  // Connected after setModel, so the view has dealt with the reset before the columns, the count
  // and the current row are set again.
  connect(modelo_.get(), &QAbstractItemModel::modelReset, this, [this] { Mostrar_Registros(); });
  edTexto->installEventFilter(this);
}

TFormLocalizarRegistro::~TFormLocalizarRegistro() {
  // Taken apart from the view inwards, so that closing the query no longer reaches the model or
  // the grid. The grid is a child widget and outlives the members, so it must not keep the model.
  GridDatos->setModel(nullptr);
  modelo_->SetDataSource(nullptr);
  ds_->SetDataSet(nullptr);
  // An exception leaving a destructor would end the program, so a failed close is swallowed.
  try {
    query_->Close();
  } catch (...) {
  }
}

void TFormLocalizarRegistro::FormShow() {
  Resaltar_Fuente(GridDatos, Apariencia().Negrita_Resaltado, Apariencia().Color_Resaltado);
  Resaltar_Fuente(PanelNumReg, Apariencia().Negrita_Resaltado, Apariencia().Color_Resaltado);
  edTexto->setFocus();
}

// The base class handles the event first; the query is opened after that, once the window is
// active.
bool TFormLocalizarRegistro::event(QEvent* evento) {
  const bool resultado = tFormBase::event(evento);
  if (evento->type() == QEvent::WindowActivate) Activar();
  return resultado;
}

void TFormLocalizarRegistro::Activar() {
  // Lets the window paint itself before the opening of the query holds the thread.
  QCoreApplication::processEvents();
  {
    tCursorEspera espera(crSQLWait);
    reglas_.Abrir(*query_);
    Timer.setInterval(reglas_.Intervalo());
    Mostrar_Registros();
  }
  BtnAceptar->setEnabled(query_->RecordCount() > 0);
}

void TFormLocalizarRegistro::Mostrar_Registros() {
  // Model resets also arrive while the query is closed, for instance during a reopening.
  if (!query_->Active()) return;
  const int columna = modelo_->ColumnOfField(query_->FindField(reglas_.Parametros().Campo_Busqueda));
  // Only the search field is shown. The key column is hidden but stays in the model, where
  // BtnAceptar_Click reads it.
  for (int c = 0; c < modelo_->columnCount(); ++c) GridDatos->setColumnHidden(c, c != columna);
  if (auto* campo = query_->FindField(reglas_.Parametros().Campo_Busqueda)) {
    campo->SetDisplayLabel(reglas_.Parametros().Etiqueta);
    campo->SetAlignment(platform::dataset::taLeftJustify);
  }
  PanelNumReg->setText(QString::number(query_->RecordCount()));
  // Marks the first row only when none is marked, so a valid choice is kept. The column is -1 when
  // the search field is not found, hence the lower limit of 0.
  if (modelo_->rowCount() > 0 && !GridDatos->currentIndex().isValid()) {
    GridDatos->setCurrentIndex(modelo_->index(0, std::max(columna, 0)));
  }
}

void TFormLocalizarRegistro::Timer_Timer() {
  // Stopped first, or the repeating timer would go on running the same search.
  Timer.stop();
  {
    tCursorEspera espera(crSQLWait);
    reglas_.Buscar(*query_, edTexto->text().toStdString());
    Mostrar_Registros();
  }
  BtnAceptar->setEnabled(query_->RecordCount() > 0);
}

// The down key in the text box moves to the list and one row further: with three rows, row 0 goes
// to row 1, and row 2 stays because 3 is past the end. Without a current row it starts at row 0.
// Returning true keeps the key from the text box.
bool TFormLocalizarRegistro::eventFilter(QObject* objeto, QEvent* evento) {
  if (objeto == edTexto && evento->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(evento)->key() == Qt::Key_Down) {
    GridDatos->setFocus();
    const QModelIndex actual = GridDatos->currentIndex();
    const int fila = actual.isValid() ? actual.row() + 1 : 0;
    if (fila < modelo_->rowCount()) GridDatos->setCurrentIndex(modelo_->index(fila, std::max(actual.column(), 0)));
    return true;
  }
  return tFormBase::eventFilter(objeto, evento);
}

void TFormLocalizarRegistro::BtnAceptar_Click() {
  BtnAceptar->setFocus();
  const QModelIndex actual = GridDatos->currentIndex();
  if (actual.isValid() && query_->Active() && query_->RecordCount() > 0) {
    // The record of the marked row becomes the query's current one.
    const auto* campo = query_->FindField(reglas_.Parametros().Campo_Clave);
    const int columna = modelo_->ColumnOfField(campo);
    const QVariant clave = modelo_->data(modelo_->index(actual.row(), columna), platform::ui::kValueRole);
    // The marked row belongs to the view, while Elegir reads the query's current record, so the
    // query is first located by the key of that row. If the key is invalid or not found, the
    // dialog still closes and the result stays -1.
    if (clave.isValid() && query_->Locate(reglas_.Parametros().Campo_Clave, {static_cast<int64_t>(clave.toLongLong())})) {
      reglas_.Elegir(*query_);
    }
  }
  accept();
}

// The answer of exec is not needed: only accepting calls Elegir, so a cancelled dialog still holds
// -1.
int Localizar_Registro(korvex::components::TKORVEXDatabase& base, const tParametrosLocalizar& parametros) {
  TFormLocalizarRegistro dialogo(base, parametros);
  dialogo.exec();
  return dialogo.Resultado();
}

}  // namespace nrv
