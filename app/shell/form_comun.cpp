#include "app/shell/form_comun.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "app/shell/memo_comun.h"
#include "app/shell/reglas_principal.h"
#include "data/globales.h"
#include "data/modulo_datos.h"

namespace nrv {

namespace {

constexpr const char* kNombresMenus[] = {"MenuImpExp", "MenuOle",    "MenuEmail",   "MenuHistorial",
                                         "MenuDocRtf", "MenuImagen", "MenuHojaCalc"};

void Llenar_Menu(QMenu& menu, tMenuComun cual, const TFormComun& comun) {
  for (tAccionComun a : Items_Menu_Comun(cual)) {
    if (a == tAccionComun::Numero) {
      menu.addSeparator();
    } else if (cual == tMenuComun::Ole && a == tAccionComun::InsertarWord) {
      // The three insert actions hang from "Incrustar documento".
      QMenu* insertar = menu.addMenu(comun.Accion(tAccionComun::InsertarOle)->text());
      insertar->menuAction()->setObjectName("OpcInsertarOle");
      for (tAccionComun i : {tAccionComun::InsertarWord, tAccionComun::InsertarExcel, tAccionComun::InsertarOtro}) {
        insertar->addAction(comun.Accion(i));
      }
    } else if (cual == tMenuComun::Ole && (a == tAccionComun::InsertarExcel || a == tAccionComun::InsertarOtro)) {
      continue;
    } else {
      menu.addAction(comun.Accion(a));
    }
  }
}

}  // namespace

TFormComun* FormComun = nullptr;

TFormComun::TFormComun(QObject* owner, tServiciosComun servicios) : QObject(owner), presentador_(std::move(servicios)) {
  setObjectName("FormComun");
  for (const tInfoAccionComun& info : Acciones_Comunes()) {
    auto* accion = new QAction(QString::fromUtf8(info.Titulo), this);
    accion->setObjectName(info.Nombre);
    const std::string hint = info.Hint;
    if (!hint.empty()) {
      accion->setToolTip(QString::fromStdString(hint.substr(0, hint.find('|'))));
      accion->setStatusTip(QString::fromStdString(Parte_Larga_Hint(hint)));
    }
    if (*info.Atajo) accion->setShortcut(QKeySequence(QString::fromLatin1(info.Atajo)));
    accion->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    const tAccionComun id = info.Id;
    connect(accion, &QAction::triggered, this, [this, id] { presentador_.Ejecutar(id); });
    acciones_[static_cast<size_t>(id)] = accion;
  }
  for (size_t i = 0; i < menus_.size(); ++i) {
    menus_[i] = std::make_unique<QMenu>();
    menus_[i]->setObjectName(kNombresMenus[i]);
    Llenar_Menu(*menus_[i], static_cast<tMenuComun>(i), *this);
    const auto cual = static_cast<tMenuComun>(i);
    connect(menus_[i].get(), &QMenu::aboutToShow, this, [this, cual] { Preparar_Menu(cual); });
  }
  presentador_.Al_Cambiar = [this](tAccionComun a) { Sincronizar(a); };
  for (const tInfoAccionComun& info : Acciones_Comunes()) Sincronizar(info.Id);
  menuMemo_ = new TMenuMemo(this);
  if (!PresentadorComun) PresentadorComun = &presentador_;
  if (!FormComun) {
    FormComun = this;
    Configurar_Ortografia(corrector_, 4212, 4214);
  }
}

TFormComun::~TFormComun() {
  if (PresentadorComun == &presentador_) PresentadorComun = nullptr;
  if (FormComun == this) FormComun = nullptr;
}

void TFormComun::Sincronizar(tAccionComun accion) {
  QAction* a = Accion(accion);
  if (!a) return;
  a->setEnabled(presentador_.Habilitada(accion));
  a->setVisible(presentador_.Visible(accion));
}

QMenu* TFormComun::Copiar_Menu(tMenuComun menu, const QString& titulo, QWidget* padre) {
  auto* copia = new QMenu(titulo, padre);
  Llenar_Menu(*copia, menu, *this);
  connect(copia, &QMenu::aboutToShow, this, [this, menu] { Preparar_Menu(menu); });
  return copia;
}

void TFormComun::Preparar_Menu(tMenuComun menu) {
  switch (menu) {
    case tMenuComun::ImpExp:
      presentador_.Enviar(Formulario_Activo(), {wmMenuImpExp, 0, 0});
      return;
    case tMenuComun::Email:
      presentador_.Enviar(Formulario_Activo(), {wmMenuEmail, 0, 0});
      return;
    case tMenuComun::Historial: {
      tHechosMenuHistorial h;
      if (Hechos_Historial) {
        h = Hechos_Historial();
      } else {
        h.HayVentana = Formulario_Activo() != nullptr;
        h.Funcion = FuncionActiva;
        const platform::dataset::TDataSet* datos = FormModuloDatos ? FormModuloDatos->Bd_Funcion(FuncionActiva) : nullptr;
        h.ConRegistros = datos && datos->Active() && datos->RecordCount() > 0;
        if (h.ConRegistros) {
          if (const auto* numero = datos->FindField("NumHistoriales"); numero && !numero->IsNull()) {
            h.NumHistoriales = static_cast<int>(numero->AsInteger());
          }
        }
        h.AccHistorial = presentador_.Habilitada(tAccionComun::Historial);
        h.CrearVentana = presentador_.Habilitada(tAccionComun::Editar);
        h.InformesVentana = presentador_.Habilitada(tAccionComun::Informes);
      }
      presentador_.Preparar_Menu_Historial(h);
      return;
    }
    default:
      return;
  }
}

}  // namespace nrv
