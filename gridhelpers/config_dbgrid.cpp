/*
 * Lets the user choose which columns of a table view are shown. The ticks live in a rules object
 * built from the grid's columns; the dialog writes each tick change into it and reads back whether
 * accepting is allowed. The grid itself is touched only after the dialog returns Accepted, when
 * the rules are applied column by column.
 */
#include "gridhelpers/config_dbgrid.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/grid_columns.h"
#include "foundation/ui/screen_utils.h"

namespace nrv {

// Copies each column's current visibility and pads missing titles with empty strings, so every
// column has an item: 5 columns with 3 titles get 2 blank ones.
tVisibilidadColumnas::tVisibilidadColumnas(const tColumnasGrid& columnas, const QStringList& titulos)
    : titulos_(titulos) {
  for (int i = 0; i < columnas.Numero(); ++i) marcadas_.push_back(columnas.Visible(i));
  while (titulos_.size() < static_cast<qsizetype>(marcadas_.size())) titulos_ << QString();
}

void tVisibilidadColumnas::Marcar(int item, bool marcada) {
  if (item < 0 || item >= static_cast<int>(marcadas_.size())) return;
  marcadas_[static_cast<size_t>(item)] = marcada;
  // Recomputed on every change: with two columns ticked, clearing one leaves it true, clearing the
  // other makes it false. Before the first change it is false whatever is ticked.
  aceptar_ = std::find(marcadas_.begin(), marcadas_.end(), true) != marcadas_.end();
}

void tVisibilidadColumnas::Aplicar(tColumnasGrid& columnas) const {
  // The smaller count bounds the loop, so neither the columns nor the ticks are indexed past their
  // end if the two differ.
  const int numero = std::min(columnas.Numero(), static_cast<int>(marcadas_.size()));
  for (int i = 0; i < numero; ++i) {
    const bool marcada = marcadas_[static_cast<size_t>(i)];
    const bool estaba = columnas.Visible(i);
    // Only a column going from hidden to shown with width -1 gets the default; one hidden at width
    // 60 comes back at 60. The width is set before the column is made visible.
    if (marcada && !estaba && columnas.Ancho(i) == -1) columnas.Fijar_Ancho(i, kAnchuraColumnaNueva);
    columnas.Fijar_Visible(i, marcada);
  }
}

tFormConfigDbGrid::tFormConfigDbGrid(tVisibilidadColumnas& reglas, QWidget* owner)
    : tFormBase(owner), reglas_(reglas) {
  setObjectName(QStringLiteral("FormConfigDbGrid"));
  setWindowTitle(QStringLiteral("Visibilidad de las columnas"));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowTitleHint);
  Centrado_Fijo = false;
  Contexto_Ayuda = 10;
  auto* principal = new QVBoxLayout(this);

  auto* info = new QWidget(this);
  info->setObjectName(QStringLiteral("PanelInfo"));
  auto* filaInfo = new QHBoxLayout(info);
  auto* imagen = new QLabel(info);
  imagen->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  filaInfo->addWidget(imagen);
  LblInfo = new QLabel(QStringLiteral("Seleccione las columnas que serán visibles en la tabla"), info);
  LblInfo->setObjectName(QStringLiteral("LblInfo"));
  LblInfo->setWordWrap(true);
  LblInfo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  filaInfo->addWidget(LblInfo, 1);
  principal->addWidget(info);
  Colorear_Panel(info, 0);

  auto* medio = new QWidget(this);
  medio->setObjectName(QStringLiteral("PanelMedio"));
  auto* capaMedio = new QVBoxLayout(medio);
  capaMedio->setContentsMargins(0, 0, 0, 0);
  CheckListBox = new QListWidget(medio);
  CheckListBox->setObjectName(QStringLiteral("CheckListBox"));
  CheckListBox->setFlow(QListView::TopToBottom);
  CheckListBox->setWrapping(true);
  CheckListBox->setResizeMode(QListView::Adjust);
  capaMedio->addWidget(CheckListBox);
  principal->addWidget(medio, 1);
  // The list is filled before itemChanged is connected further down; connected earlier, setting
  // the initial check states would count as changes and enable BtnAceptar.
  for (int i = 0; i < reglas_.Titulos().size(); ++i) {
    auto* item = new QListWidgetItem(reglas_.Titulos()[i], CheckListBox);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(reglas_.Marcadas()[static_cast<size_t>(i)] ? Qt::Checked : Qt::Unchecked);
  }
  Enganchar_Eventos_Foco(medio);
  Colorear_Controles(medio, 1);

  auto* botones = new QHBoxLayout;
  botones->addStretch();
  BtnAceptar = new QPushButton(QStringLiteral("&Aceptar"), this);
  BtnAceptar->setObjectName(QStringLiteral("BtnAceptar"));
  BtnAceptar->setDefault(true);
  BtnAceptar->setEnabled(false);
  BtnCancelar = new QPushButton(QStringLiteral("&Cancelar"), this);
  BtnCancelar->setObjectName(QStringLiteral("BtnCancelar"));
  botones->addWidget(BtnAceptar);
  botones->addWidget(BtnCancelar);
  botones->addStretch();
  principal->addLayout(botones);

  // The list row doubles as the column position in the rules, so the items must stay in the order
  // they were added.
  connect(CheckListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    reglas_.Marcar(CheckListBox->row(item), item->checkState() == Qt::Checked);
    BtnAceptar->setEnabled(reglas_.Aceptar_Activo());
  });
  connect(BtnAceptar, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
  resize(480, 320);
}

void tFormConfigDbGrid::FormShow() { CheckListBox->setFocus(); }

void Configurar_Columnas_DbGrid(QTableView* grid, const tEjecutarDialogo& ejecutar) {
  if (!grid || !grid->model()) return;
  tColumnasTabla columnas(grid);
  QStringList titulos;
  QHeaderView* cabecera = grid->horizontalHeader();
  for (int posicion = 0; posicion < columnas.Numero(); ++posicion) {
    // Positions are visual, while the model wants logical sections. If the user dragged logical
    // column 3 to the front, position 0 takes the title of section 3.
    titulos << grid->model()->headerData(cabecera->logicalIndex(posicion), Qt::Horizontal).toString();
  }
  tVisibilidadColumnas reglas(columnas, titulos);
  tFormConfigDbGrid dialogo(reglas, grid->window());
  const int resultado = ejecutar ? ejecutar(dialogo) : dialogo.exec();
  // On any other result the rules object is simply dropped, so the ticks made in the dialog never
  // reach the grid.
  if (resultado == QDialog::Accepted) reglas.Aplicar(columnas);
}

}  // namespace nrv
