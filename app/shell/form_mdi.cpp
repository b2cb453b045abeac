#include "app/shell/form_mdi.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/form_comun.h"
#include "foundation/ui/error_handler.h"

namespace nrv {

tFormMdi::tFormMdi(QWidget* padre, TFormModuloDatos& modulo, bool guardarEstado, int funcion, tPartesMdi partes,
                   tServiciosMdi servicios, TFormComun* comun)
    : QWidget(padre), comun_(comun ? comun : FormComun), partes_(partes) {
  presentador_ = std::make_unique<TPresentadorMdi>(static_cast<iVistaMdi&>(*this), modulo, guardarEstado, funcion,
                                                   partes, std::move(servicios),
                                                   comun_ ? &comun_->Presentador() : nullptr);
  presentador_->Cerrar_Vista = [this] { close(); };
  capa_ = new QVBoxLayout(this);
  capa_->setContentsMargins(0, 0, 0, 0);
  capa_->setSpacing(2);

  const bool conBotones = partes.BtnImpExp || partes.BtnOle || partes.BtnEmail || partes.BtnHistorial;
  if (partes.PanelNumReg || conBotones) {
    tbPpal_ = new QToolBar("tbPpal", this);
    tbPpal_->setObjectName("tbPpal");
    tbPpal_->setIconSize(QSize(16, 16));
    if (partes.PanelNumReg) {
      panelNumReg_ = new QLabel("0", tbPpal_);
      panelNumReg_->setObjectName("PanelNumReg");
      panelNumReg_->setToolTip("Número de registros");
      panelNumReg_->setMinimumWidth(60);
      panelNumReg_->setAlignment(Qt::AlignCenter);
      panelNumReg_->setFrameShape(QFrame::StyledPanel);
      panelNumReg_->setStyleSheet("background: #FFFFE3;");
      tbPpal_->addWidget(panelNumReg_);
      tbPpal_->addSeparator();
    }
    if (comun_) {
      if (partes.BtnImpExp) {
        botones_[0] = Boton("BtnImpExp", tMenuComun::ImpExp, "Exportar/Importar", tAccionComun::ImpExp);
      }
      if (partes.BtnOle) botones_[1] = Boton("BtnOle", tMenuComun::Ole, "Documento", tAccionComun::MenuOle);
      if (partes.BtnEmail) botones_[2] = Boton("BtnEmail", tMenuComun::Email, "Email", tAccionComun::MenuEmail);
      if (partes.BtnHistorial) {
        botones_[3] = Boton("BtnHistorial", tMenuComun::Historial, "Historial", tAccionComun::BtnHistorial);
      }
    }
    capa_->addWidget(tbPpal_);
  }

  if (comun_) {
    // A window of its own takes the shared keys; in a page of the main
    // window the main window's commands have them.
    if (!padre) {
      for (const tInfoAccionComun& info : Acciones_Comunes()) {
        if (*info.Atajo) addAction(comun_->Accion(info.Id));
      }
    }
    popupGrid_ = new QMenu(this);
    popupGrid_->setObjectName("PopupGrid");
    for (tAccionComun a : {tAccionComun::Editar, tAccionComun::Crear, tAccionComun::Eliminar}) {
      popupGrid_->addAction(comun_->Accion(a));
    }
    popupGrid_->addSeparator();
    for (tAccionComun a : {tAccionComun::Buscar, tAccionComun::RepBuscar, tAccionComun::Localizar}) {
      popupGrid_->addAction(comun_->Accion(a));
    }
    popupGrid_->addSeparator();
    auto submenu = [this](tMenuComun menu, const char* nombre, tAccionComun accion) {
      QMenu* copia = comun_->Copiar_Menu(menu, comun_->Accion(accion)->text(), popupGrid_);
      copia->menuAction()->setObjectName(nombre);
      popupGrid_->addMenu(copia);
    };
    submenu(tMenuComun::ImpExp, "OpcImpExpGrid", tAccionComun::ImpExp);
    submenu(tMenuComun::Ole, "OpcDocOleGrid", tAccionComun::MenuOle);
    submenu(tMenuComun::Email, "OpcEmailGrid", tAccionComun::MenuEmail);
    submenu(tMenuComun::Historial, "OpcHistorialGrid", tAccionComun::Historial);
    popupGrid_->addSeparator();
    popupGrid_->addAction(comun_->Accion(tAccionComun::Informes));
    popupGrid_->addAction(comun_->Accion(tAccionComun::BorrarDisponibles));
  }
}

tFormMdi::~tFormMdi() = default;

QToolButton* tFormMdi::Boton(const char* nombre, tMenuComun menu, const QString& titulo, tAccionComun accion) {
  auto* boton = new QToolButton(tbPpal_);
  boton->setObjectName(nombre);
  boton->setText(titulo);
  boton->setToolTip(comun_->Accion(accion)->text().remove('&'));
  boton->setMenu(comun_->Copiar_Menu(menu, titulo, boton));
  boton->setPopupMode(QToolButton::InstantPopup);
  tbPpal_->addWidget(boton);
  return boton;
}

void tFormMdi::Fijar_Rejilla(QAbstractItemView* rejilla) {
  rejilla_ = rejilla;
  if (!rejilla_) return;
  rejilla_->setParent(this);
  capa_->addWidget(rejilla_, 1);
  if (popupGrid_) {
    rejilla_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(rejilla_, &QWidget::customContextMenuRequested, this, [this](const QPoint& punto) {
      presentador_->Activate();
      popupGrid_->popup(rejilla_->viewport()->mapToGlobal(punto));
    });
  }
  connect(rejilla_, &QAbstractItemView::doubleClicked, this, [this] {
    if (comun_) comun_->Presentador().Ejecutar(tAccionComun::Editar);
  });
}

void tFormMdi::Contar_Registros() { presentador_->Mostrar_Numero_Registros(Registros_Vista()); }

void tFormMdi::showEvent(QShowEvent* evento) {
  QWidget::showEvent(evento);
  presentador_->FormShow();
}

void tFormMdi::closeEvent(QCloseEvent* evento) {
  // A record window cannot refuse to close: it is hidden.
  try {
    presentador_->FormClose();
  } catch (...) {
    Manejar_Excepcion(std::current_exception());
  }
  evento->accept();
  hide();
}

bool tFormMdi::event(QEvent* evento) {
  if (evento->type() == QEvent::WindowActivate && isWindow()) presentador_->Activate();
  return QWidget::event(evento);
}

// ---- iVistaMdi

void tFormMdi::Mostrar_Num_Registros(int numero) {
  if (panelNumReg_) panelNumReg_->setText(QString::number(numero));
}

void tFormMdi::Fijar_Acciones(const tEstadoAccionesMdi&) {}

int tFormMdi::Registros_Vista() {
  return rejilla_ && rejilla_->model() ? rejilla_->model()->rowCount() : 0;
}

void tFormMdi::Desplegar_Menu(tBotonMdi boton) {
  QToolButton* b = botones_[static_cast<int>(boton)];
  if (b && b->isVisible()) b->showMenu();
}

}  // namespace nrv
