/*
 * Asks the user for filter conditions and hands back the filter's text. Pedir_Filtro fits the
 * controls to the data set through Preparar and runs the dialog; the accept button calls Aceptar,
 * which has Construir turn the controls into options for Construir_Filtro and holds the result in
 * filtro_ until Pedir_Filtro copies it out. The field list, campos_ and tiposCampos_ must stay in
 * step: list entry 0 means any field, so entry n is element n - 1 of both vectors.
 */
#include "app/shell/pedir_filtro.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "data/globales.h"
#include "data/modulo_datos.h"
#include "data/util_korvex.h"
#include "foundation/core/avisos.h"
#include "foundation/core/textos.h"
#include "foundation/ui/edit_rules.h"
#include "foundation/ui/utiles_ventana.h"
#include "platform/dataset/dataset.h"

namespace nrv {

// Builds the controls once for the dialog's whole life. The field list stays empty here because it
// depends on the data set, which Preparar receives.
TFormPedirFiltro::TFormPedirFiltro(QWidget* padre) : QDialog(padre) {
  setObjectName("FormPedirFiltro");
  setWindowTitle("Filtrar ");
  setModal(true);
  auto* capa = new QVBoxLayout(this);

  auto* condiciones = new QGroupBox(" Condiciones de filtrado ", this);
  auto* capaCond = new QGridLayout(condiciones);
  capaCond->addWidget(new QLabel("Campo", condiciones), 0, 0);
  cbCampoBusqueda = new QComboBox(condiciones);
  cbCampoBusqueda->setObjectName("cbCampoBusqueda");
  capaCond->addWidget(cbCampoBusqueda, 0, 1);
  PanelTipoCampo = new QLabel(condiciones);
  PanelTipoCampo->setObjectName("PanelTipoCampo");
  PanelTipoCampo->setFrameShape(QFrame::StyledPanel);
  PanelTipoCampo->setMinimumWidth(120);
  capaCond->addWidget(PanelTipoCampo, 0, 2);
  capaCond->addWidget(new QLabel("Texto", condiciones), 1, 0);
  cbTextoBuscado = new QComboBox(condiciones);
  cbTextoBuscado->setObjectName("cbTextoBuscado");
  cbTextoBuscado->setEditable(true);
  // Pressing Enter must not add the text by itself; Aceptar adds it, without duplicates.
  cbTextoBuscado->setInsertPolicy(QComboBox::NoInsert);
  cbTextoBuscado->lineEdit()->setMaxLength(50);
  capaCond->addWidget(cbTextoBuscado, 1, 1, 1, 2);

  // Ids count up from 0 in the order of the texts, and Construir passes the checked id on as a
  // number: with "Men&or o igual (<=)" checked, Operacion is 2. Reordering the texts changes what
  // that number means.
  auto grupo = [this](const QString& titulo, const char* nombre, std::initializer_list<const char*> opciones,
                      QButtonGroup*& botones) {
    auto* caja = new QGroupBox(titulo, this);
    caja->setObjectName(nombre);
    auto* capaCaja = new QVBoxLayout(caja);
    botones = new QButtonGroup(caja);
    int id = 0;
    for (const char* texto : opciones) {
      auto* boton = new QRadioButton(QString::fromUtf8(texto), caja);
      botones->addButton(boton, id++);
      capaCaja->addWidget(boton);
    }
    // With one button checked from the start, checkedId has an id to return instead of -1.
    botones->button(0)->setChecked(true);
    return caja;
  };
  capaCond->addWidget(grupo("Comparación", "rgOperacion",
                            {"Ig&ual (=)", "M&enor (<)", "Men&or o igual (<=)", "Ma&yor (>)", "Mayor o igua&l (>=)"},
                            rgOperacion),
                      2, 0, 1, 2);
  grupoPosicion_ = grupo("Posición del texto", "rgPosTexto",
                         {"En cual&quier posición", "Coinci&dencia exacta", "Al pr&incipio", "Al &final"},
                         rgPosTexto);
  capaCond->addWidget(grupoPosicion_, 2, 2);
  chbCaseSensitive = new QCheckBox("&Tener en cuenta mayúsculas y minúsculas", condiciones);
  chbNoCamposMemo = new QCheckBox("No &buscar en los campos memo", condiciones);
  capaCond->addWidget(chbCaseSensitive, 3, 0, 1, 3);
  capaCond->addWidget(chbNoCamposMemo, 4, 0, 1, 3);
  capa->addWidget(condiciones);

  chbNoSelec = new QCheckBox("&Seleccionar los registros que NO cumplan estas condiciones", this);
  capa->addWidget(chbNoSelec);

  auto* especiales = new QGroupBox(" Condiciones especiales ", this);
  auto* capaEsp = new QGridLayout(especiales);
  chbNotas = new QCheckBox("&Notas", especiales);
  chbHistorial = new QCheckBox("&Historial", especiales);
  chbDocRtf = new QCheckBox("Docu&mento de texto", especiales);
  chbHojaCalc = new QCheckBox("Ho&ja de cálculo", especiales);
  chbDocIncrustado = new QCheckBox("Documento inc&rustado", especiales);
  chbImagen = new QCheckBox("Ima&gen", especiales);
  int i = 0;
  for (QCheckBox* c : {chbNotas, chbHistorial, chbDocRtf, chbHojaCalc, chbDocIncrustado, chbImagen}) {
    // Rows of three: chbDocIncrustado, number 4, goes to row 1, column 1.
    capaEsp->addWidget(c, i / 3, i % 3);
    ++i;
    connect(c, &QCheckBox::toggled, this, [this] { Actualizar_Controles(); });
  }
  capa->addWidget(especiales);

  auto* botones = new QHBoxLayout;
  botones->addStretch(1);
  BtnAceptar = new QPushButton("&Aceptar", this);
  BtnAceptar->setObjectName("BtnAceptar");
  BtnAceptar->setDefault(true);
  auto* cancelar = new QPushButton("&Cancelar", this);
  cancelar->setObjectName("BtnCancelar");
  botones->addWidget(BtnAceptar);
  botones->addWidget(cancelar);
  botones->addStretch(1);
  capa->addLayout(botones);

  // The dialog stays open when Aceptar returns false, so the user can change the conditions.
  connect(BtnAceptar, &QPushButton::clicked, this, [this] {
    if (Aceptar()) accept();
  });
  connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
  connect(cbCampoBusqueda, &QComboBox::currentIndexChanged, this, [this] { Actualizar_Controles(); });
  connect(cbTextoBuscado, &QComboBox::editTextChanged, this, [this] { Actualizar_Controles(); });
  // The position group and the case box have no such connection, since Actualizar_Controles does
  // not read them.
  connect(rgOperacion, &QButtonGroup::idClicked, this, [this] { Actualizar_Controles(); });
}

// Entry 0 and an empty list (-1) count as text; entry 3 takes its type from campos_[2].
int TFormPedirFiltro::Tipo_Campo() const {
  const int campo = cbCampoBusqueda->currentIndex();
  return campo > 0 && campo <= static_cast<int>(campos_.size()) ? campos_[static_cast<size_t>(campo - 1)].Tipo
                                                                 : tvTexto;
}

// Gathers the facts, lets Reglas_Pedir_Filtro decide and applies the answer. Signals also bring
// control here while Preparar refills the field list, so an empty or half-filled list must work.
void TFormPedirFiltro::Actualizar_Controles() {
  tHechosPedirFiltro h;
  h.Campo = std::max(0, cbCampoBusqueda->currentIndex());
  h.TipoCampo = Tipo_Campo();
  h.HayTexto = !cbTextoBuscado->currentText().isEmpty();
  h.Operacion = rgOperacion->checkedId();
  h.Notas = chbNotas->isChecked();
  h.Historial = chbHistorial->isChecked();
  h.DocRtf = chbDocRtf->isChecked();
  h.HojaCalc = chbHojaCalc->isChecked();
  h.DocIncrustado = chbDocIncrustado->isChecked();
  h.Imagen = chbImagen->isChecked();
  h.HistorialHabilitado = chbHistorial->isEnabled();
  h.DocIncrustadoHabilitado = chbDocIncrustado->isEnabled();
  h.ImagenHabilitada = chbImagen->isEnabled();
  const tEstadoPedirFiltro e = Reglas_Pedir_Filtro(h);
  grupoPosicion_->setEnabled(e.Posicion);
  chbNoCamposMemo->setEnabled(e.NoMemo);
  BtnAceptar->setEnabled(e.Aceptar);
  const int campo = cbCampoBusqueda->currentIndex();
  PanelTipoCampo->setText(campo > 0 && campo <= static_cast<int>(tiposCampos_.size())
                              ? Q(tiposCampos_[static_cast<size_t>(campo - 1)])
                              : QString());
}

void TFormPedirFiltro::Preparar(platform::dataset::TDataSet& dataSet) {
  TFormModuloDatos* modulo = FormModuloDatos;
  // For the same data set the list and the chosen field stay; for another one the choice goes back
  // to entry 0. The vectors are emptied before the list, whose clear() can already signal.
  if (&dataSet != dataSet_) {
    dataSet_ = &dataSet;
    campos_.clear();
    tiposCampos_.clear();
    cbCampoBusqueda->clear();
    cbCampoBusqueda->addItem("En todos los campos");
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
      const platform::dataset::TField* campo = &dataSet.Field(i);
      // A skipped field is left out of both vectors and the list, so their positions still agree.
      // Without a data module no field is skipped.
      if (modulo && modulo->Campo_Excluido(&dataSet, mcSoloDatos, campo->FieldName())) continue;
      campos_.push_back({campo->FieldName(), campo->DisplayName(), Tipo_Valor_Campo(*campo)});
      tiposCampos_.push_back(Nombre_Tipo_Campo(*campo));
      cbCampoBusqueda->addItem(Q(campo->DisplayName()));
    }
    cbCampoBusqueda->setCurrentIndex(0);
  }
  // Kept for Construir, which finds the notes field by it.
  funcion_ = modulo ? modulo->Funcion_Bd(&dataSet) : 0;
  std::string tipo;
  // Tested before the code, so the history table gets this name whatever its code is. A code of 0
  // or beyond the list adds no name to the title.
  if (modulo && &dataSet == modulo->TblHistorial) {
    tipo = "historial";
  } else if (funcion_ > 0 && funcion_ < static_cast<int>(ListaNombresFunciones.size())) {
    tipo = Minusculas(ListaNombresFunciones[static_cast<size_t>(funcion_)]);
  }
  setWindowTitle(Q("Filtrar " + tipo));
  // On show.
  filtro_.clear();
  chbHistorial->setEnabled(!(modulo && &dataSet == modulo->TblHistorial));
  chbDocIncrustado->setEnabled(dataSet.FindField("BlobOle") != nullptr);
  chbImagen->setEnabled(dataSet.FindField("Imagen") != nullptr);
  // Called directly because an unchanged field list sends no signal, and the enabled state of
  // three boxes may just have changed.
  Actualizar_Controles();
  cbTextoBuscado->setFocus();
}

std::string TFormPedirFiltro::Construir() const {
  tOpcionesFiltro o;
  o.Campo = std::max(0, cbCampoBusqueda->currentIndex());
  o.Texto = cbTextoBuscado->currentText().toStdString();
  o.Operacion = std::max(0, rgOperacion->checkedId());
  o.Posicion = std::max(0, rgPosTexto->checkedId());
  o.Mayusculas = chbCaseSensitive->isChecked();
  // A disabled box keeps its check mark, so its enabled state has to count too. For three of the
  // special boxes both facts go to Construir_Filtro instead.
  o.NoMemo = chbNoCamposMemo->isChecked() && chbNoCamposMemo->isEnabled();
  o.NoSelec = chbNoSelec->isChecked();
  o.Notas = chbNotas->isChecked();
  o.Historial = chbHistorial->isChecked();
  o.DocRtf = chbDocRtf->isChecked();
  o.HojaCalc = chbHojaCalc->isChecked();
  o.DocIncrustado = chbDocIncrustado->isChecked();
  o.Imagen = chbImagen->isChecked();
  o.HistorialHabilitado = chbHistorial->isEnabled();
  o.DocIncrustadoHabilitado = chbDocIncrustado->isEnabled();
  o.ImagenHabilitada = chbImagen->isEnabled();
  o.CampoNotas = TFormModuloDatos::Campo_Notas_Funcion(funcion_);
  return Construir_Filtro(campos_, o);
}

// The text joins the list before the filter is built, so it is remembered even when no filter
// results.
bool TFormPedirFiltro::Aceptar() {
  const QString texto = cbTextoBuscado->currentText();
  // The whole text must match, case included: "Casa" and "casa" become two entries.
  if (!texto.isEmpty() && cbTextoBuscado->findText(texto, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) {
    cbTextoBuscado->addItem(texto);
    cbTextoBuscado->setCurrentText(texto);
  }
  filtro_ = Construir();
  if (filtro_.empty()) {
    Servicio_Avisos().Mostrar("", kTextoIncompatible, taAtencion);
    cbTextoBuscado->setFocus();
    return false;
  }
  return true;
}

bool TFormPedirFiltro::Pedir_Filtro(platform::dataset::TDataSet& dataSet, std::string& filtro) {
  Preparar(dataSet);
  // On cancel the caller's filtro keeps its value.
  if (exec() != QDialog::Accepted) return false;
  filtro = filtro_;
  return true;
}

TFormPedirFiltro& Form_Pedir_Filtro(QWidget* padre) {
  // padre counts just when the dialog is made. If the dialog is destroyed with its parent, the
  // QPointer turns null and the next call makes a new one, so a caller should not keep the
  // reference beyond the parent's life.
  static QPointer<TFormPedirFiltro> dialogo;
  if (!dialogo) dialogo = new TFormPedirFiltro(padre);
  return *dialogo;
}

}  // namespace nrv
