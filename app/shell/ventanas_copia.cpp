/*
 * Runs the dialogs for backing up, restoring, compacting and repairing the data. The dialogs build
 * the controls and leave the decisions to a presenter: in backup and restore, input is stored in
 * the presenter and Actualizar then reads back what to show and enable. The work goes through
 * Trabajar, and while the dialog is busy it refuses to close. The entry points at the end fill the
 * service records through which the presenters reach the data module, then show the dialog
 * modally, so the references captured there last as long as it does.
 */
#include "app/shell/ventanas_copia.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/shell/barra_qt.h"
#include "app/shell/seleccionar_directorio.h"
#include "data/config.h"
#include "data/estructura_bd.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "data/palabra_acceso.h"
#include "data/util_korvex.h"
#include "engine/components/korvex_database.h"
#include "foundation/core/rutas.h"
#include "foundation/core/titulo_version.h"
#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/screen_utils.h"
#include "foundation/ui/utiles_ventana.h"

namespace nrv {

namespace {

QLabel* Resaltada(QWidget* padre, const char* nombre) {
  auto* etiqueta = new QLabel(padre);
  etiqueta->setObjectName(nombre);
  QFont fuente = etiqueta->font();
  fuente.setBold(true);
  etiqueta->setFont(fuente);
  etiqueta->setStyleSheet("color: #000080;");
  etiqueta->setWordWrap(true);
  return etiqueta;
}

}  // namespace

// ---- What the dialogs share

tFormCopia::tFormCopia(const char* nombre, const std::string& titulo, int ayuda, QWidget* owner)
    : tFormBase(owner, kFlagsDialogo) {
  setObjectName(nombre);
  Centrado_Fijo = true;
  // An empty title leaves title and help to the derived class. TFormReindexarBD needs this, since
  // it takes both from its presenter, which does not exist until this base is built.
  if (titulo.empty()) return;
  setWindowTitle(Q(titulo));
  Contexto_Ayuda = ayuda;
}

// Cancel and the Esc key both arrive here, so a running job cannot lose its dialog half-way.
void tFormCopia::reject() {
  if (!Ocupado()) tFormBase::reject();
}

// Called while the derived class builds its presenter, before there is a bar. The lambda therefore
// looks up Progreso at each report and drops the report while it is null. It captures the dialog,
// so the services must not outlive it.
tServiciosCopia tFormCopia::Con_Progreso(tServiciosCopia servicios) {
  servicios.Progreso = [this](int p) {
    if (Progreso) Progreso->setValue(p);
  };
  return servicios;
}

// Sets the Progreso member that the lambda of Con_Progreso looks up; reports start to show from
// here on.
QProgressBar* tFormCopia::Crear_Progreso(bool porcentaje) {
  Progreso = new QProgressBar(this);
  if (porcentaje) Progreso->setRange(0, 100);
  Progreso->setValue(0);
  return Progreso;
}

// Hands the label back through `fecha`; its text is filled in by FormShow, once the presenter has
// loaded the date.
QGroupBox* tFormCopia::Grupo_Ultima(QLabel*& fecha) {
  auto* grupo = new QGroupBox(Q(" Última copia de seguridad "), this);
  fecha = Resaltada(grupo, "LblFechaUltBackup");
  (new QVBoxLayout(grupo))->addWidget(fecha);
  return grupo;
}

QLabel* tFormCopia::Panel_Info(const QString& texto) {
  auto* info = new QLabel(texto, this);
  info->setObjectName("LblInfo");
  info->setWordWrap(true);
  info->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  info->setMargin(6);
  Colorear_Panel(info, 1);
  return info;
}

// Only Cancel is connected here, and through reject(), so it obeys the busy check. The caller must
// connect `accion` itself.
QHBoxLayout* tFormCopia::Fila_Accion(QPushButton*& accion, const char* nombre, const char* texto, const char* hint) {
  accion = Boton(this, nombre, texto, hint);
  BtnCancelar = Boton(this, "BtnCancelar", "&Cancelar");
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { reject(); });
  return Fila_Botones(accion, BtnCancelar);
}

// ---- Backup

TFormHacerBackup::TFormHacerBackup(tConfiguracion& configuracion, tServiciosCopia servicios, QWidget* owner)
    : tFormCopia("FormHacerBackup", "Realizar una copia de seguridad", 420, owner),
      presentador_(configuracion, Con_Progreso(std::move(servicios))) {

  auto* grupoDir = new QGroupBox(Q(" Directorio destino "), this);
  auto* lblDir = new QLabel(
      Q("&Seleccione el directorio donde desea guardar una copia de seguridad de los datos del programa:"), grupoDir);
  lblDir->setWordWrap(true);
  edDirBackup = new QLineEdit(grupoDir);
  edDirBackup->setObjectName("edDirBackup");
  lblDir->setBuddy(edDirBackup);
  BtnDirBackup = Boton(grupoDir, "BtnDirBackup", "&Buscar", "Buscar un directorio");
  auto* capaDir = new QGridLayout(grupoDir);
  capaDir->addWidget(lblDir, 0, 0, 1, 2);
  capaDir->addWidget(edDirBackup, 1, 0);
  capaDir->addWidget(BtnDirBackup, 1, 1);

  auto* grupoSeg = new QGroupBox(Q(" Seguridad de los datos "), this);
  LblCandado = Resaltada(grupoSeg, "LblCandado");
  (new QVBoxLayout(grupoSeg))->addWidget(LblCandado);

  auto* grupoNombre = new QGroupBox(Q(" El nombre del fichero "), this);
  grupoNombre->setObjectName("rgNombreFich");
  rgNombreFich = new QButtonGroup(this);
  auto* conFecha = new QRadioButton(Q("C&ontiene la fecha de hoy"), grupoNombre);
  auto* sinFecha = new QRadioButton(Q("&No contiene la fecha de hoy"), grupoNombre);
  // The ids 0 and 1 are the values kept in the presenter's NombreFich; FormShow uses the same ids
  // to find the button to check, so both places must agree.
  rgNombreFich->addButton(conFecha, 0);
  rgNombreFich->addButton(sinFecha, 1);
  auto* capaNombre = new QHBoxLayout(grupoNombre);
  capaNombre->addWidget(conFecha);
  capaNombre->addWidget(sinFecha);

  auto* grupoUltima = Grupo_Ultima(LblFechaUltBackup);

  LblNombreFich = Resaltada(this, "LblNombreFich");
  Crear_Progreso(true);
  auto* botones =
      Fila_Accion(BtnAceptar, "BtnAceptar", "&Aceptar", "Hacer la copia|Hacer la copia de seguridad de los datos");
  BtnAceptar->setDefault(true);
  // Stays off until Actualizar asks the presenter, first from FormShow.
  BtnAceptar->setEnabled(false);

  auto* raiz = new QVBoxLayout(this);
  raiz->addWidget(grupoDir);
  raiz->addWidget(grupoSeg);
  raiz->addWidget(grupoNombre);
  raiz->addWidget(grupoUltima);
  raiz->addWidget(LblNombreFich);
  raiz->addWidget(Progreso);
  raiz->addLayout(botones);
  setMinimumWidth(460);

  Enganchar_Eventos_Foco(grupoDir);
  Colorear_Controles(grupoDir, 1);

  // Typed text and text set by code both come this way, so the presenter's folder follows the box
  // whatever changed it.
  connect(edDirBackup, &QLineEdit::textChanged, this, [this](const QString& texto) {
    presentador_.Carpeta = texto.toStdString();
    Actualizar();
  });
  // idClicked is sent for clicks and not for setChecked, so checking a button in FormShow does not
  // come back here.
  connect(rgNombreFich, &QButtonGroup::idClicked, this, [this](int id) {
    presentador_.NombreFich = id;
    Actualizar();
  });
  connect(BtnDirBackup, &QPushButton::clicked, this, [this] {
    // The search starts from the folder in the box, or from the configured one when the box is
    // empty.
    const std::string inicio = presentador_.Carpeta.empty()
                                   ? Config().Leer(cfg::DirBackup)
                                   : presentador_.Carpeta;
    Seleccionar_Directorio("Seleccione el directorio para la copia de seguridad", Directorio_De_Fichero(inicio),
                           edDirBackup);
  });
  connect(BtnAceptar, &QPushButton::clicked, this, [this] {
    // The dialog closes only when the work returns true; after a failure it stays open with its
    // values, ready for another try.
    if (Trabajar({BtnAceptar, BtnCancelar}, [this] { return presentador_.Hacer(); }, [this] { Actualizar(); }))
      accept();
  });
}

void TFormHacerBackup::FormShow() {
  // Must come first, because the lines below copy what it loads into the presenter.
  presentador_.Mostrar();
  edDirBackup->setText(Q(presentador_.Carpeta));
  if (QAbstractButton* b = rgNombreFich->button(presentador_.NombreFich)) b->setChecked(true);
  LblCandado->setText(Q(presentador_.Texto_Candado()));
  LblFechaUltBackup->setText(Q(presentador_.Texto_Ultima()));
  // Called outright because setText sends no signal when the text does not change, as with an
  // empty folder in a new box. It also has to come before the focus is set, since a disabled
  // button cannot take it.
  Actualizar();
  if (presentador_.Carpeta.empty())
    edDirBackup->setFocus();
  else
    BtnAceptar->setFocus();
}

void TFormHacerBackup::Actualizar() {
  LblNombreFich->setText(Q(presentador_.Nombre_Archivo()));
  BtnAceptar->setEnabled(presentador_.Aceptar_Habilitado());
}

// ---- Restore

TFormRestaurarBackup::TFormRestaurarBackup(tConfiguracion& configuracion, tServiciosCopia servicios, QWidget* owner)
    : tFormCopia("FormRestaurarBackup", "Restaurar una copia de seguridad", 430, owner),
      presentador_(configuracion, Con_Progreso(std::move(servicios))) {

  auto* grupo = new QGroupBox(Q(" Copia de seguridad a restaurar "), this);
  auto* lbl = new QLabel(
      Q("Seleccione el fichero que contiene la copia de seguridad con los datos que desea restaurar:"), grupo);
  lbl->setWordWrap(true);
  edFichBackup = new QLineEdit(grupo);
  edFichBackup->setObjectName("edFichBackup");
  BtnBuscar = Boton(grupo, "BtnBuscar", "&Buscar", "Buscar copia de seguridad");
  auto* capa = new QGridLayout(grupo);
  capa->addWidget(lbl, 0, 0, 1, 2);
  capa->addWidget(edFichBackup, 1, 0);
  capa->addWidget(BtnBuscar, 1, 1);

  auto* grupoUltima = Grupo_Ultima(LblFechaUltBackup);

  Crear_Progreso(true);
  LblInfo = Panel_Info(Lineas(kTextoRestaurarInfo));

  auto* botones = Fila_Accion(BtnRestaurar, "BtnRestaurar", "&Restaurar", "Restaurar|Restaurar la copia de seguridad");
  BtnRestaurar->setDefault(true);
  BtnRestaurar->setEnabled(false);

  auto* raiz = new QVBoxLayout(this);
  raiz->addWidget(grupo);
  raiz->addWidget(grupoUltima);
  raiz->addWidget(Progreso);
  raiz->addWidget(LblInfo);
  raiz->addLayout(botones);
  setMinimumWidth(460);

  Enganchar_Eventos_Foco(grupo);
  Colorear_Controles(grupo, 1);

  connect(edFichBackup, &QLineEdit::textChanged, this, [this](const QString& texto) {
    presentador_.Archivo = texto.toStdString();
    Actualizar();
  });
  connect(BtnBuscar, &QPushButton::clicked, this, [this] {
    // Starts in the folder of the file already in the box, so "/copias/a.bck" opens "/copias"; an
    // empty box starts in the configured folder.
    const std::string inicio = presentador_.Archivo.empty()
                                   ? Config().Leer(cfg::DirBackup)
                                   : QFileInfo(Q(presentador_.Archivo)).absolutePath().toStdString();
    const QString filtro = QString("Backup %1 (*.bck)").arg(Q(Titulo_Base()));
    const QString elegido =
        QFileDialog::getOpenFileName(this, Q("Seleccione la copia de seguridad a restaurar"), Q(inicio), filtro);
    // An empty result means the user cancelled, and the box keeps its text.
    if (!elegido.isEmpty()) {
      edFichBackup->setText(elegido);
      // With the cursor at the end, a long path shows its file name and not its beginning.
      edFichBackup->setCursorPosition(static_cast<int>(elegido.size()));
    }
  });
  connect(BtnRestaurar, &QPushButton::clicked, this, [this] {
    if (Trabajar({BtnRestaurar, BtnCancelar}, [this] { return presentador_.Restaurar(); }, [this] { Actualizar(); }))
      accept();
  });
}

void TFormRestaurarBackup::FormShow() {
  presentador_.Mostrar();
  edFichBackup->setText(Q(presentador_.Archivo));
  LblFechaUltBackup->setText(Q(presentador_.Texto_Ultima()));
  Actualizar();
  edFichBackup->setFocus();
}

void TFormRestaurarBackup::Actualizar() { BtnRestaurar->setEnabled(presentador_.Restaurar_Habilitado()); }

// ---- Compact and repair

TFormReindexarBD::TFormReindexarBD(tModoReindexar modo, tServiciosReindexar servicios, QWidget* owner)
    : tFormCopia("FormReindexarBD", "", 0, owner), presentador_(modo, std::move(servicios)) {
  setWindowTitle(Q(presentador_.Titulo()));
  Contexto_Ayuda = presentador_.Ayuda();
  LblInfo = Panel_Info(Lineas(presentador_.Info()));
  Crear_Progreso(false);
  auto* botones = Fila_Accion(BtnAccion, "BtnAccion", presentador_.Texto_Accion(), presentador_.Hint_Accion());
  // Cancel is the default button and gets the focus in FormShow, so pressing Enter at once does
  // not start the job.
  BtnCancelar->setDefault(true);
  auto* raiz = new QVBoxLayout(this);
  raiz->addWidget(LblInfo);
  raiz->addWidget(Progreso);
  raiz->addLayout(botones);
  LblInfo->setFixedWidth(400);
  // A wrapped label needs its height worked out for the fixed width of 400; the dialog is then
  // locked to the size the layout asks for, and too low a label would cut the text.
  LblInfo->setMinimumHeight(LblInfo->heightForWidth(400));
  raiz->setSizeConstraint(QLayout::SetFixedSize);
  connect(BtnAccion, &QPushButton::clicked, this, [this] {
    // The bar adapter lives only for this click and is passed by reference, so the work must be
    // over when Trabajar returns.
    tBarraQt barra(Progreso);
    const bool hecho = Trabajar({BtnAccion, BtnCancelar}, [this, &barra] { return presentador_.Ejecutar(&barra); },
                                [this] { BtnAccion->setEnabled(true); });
    // Unlike backup and restore, this dialog closes after a failure too, and Reindexar_Datos then
    // returns false.
    if (hecho)
      accept();
    else
      reject();
  });
}

void TFormReindexarBD::FormShow() { BtnCancelar->setFocus(); }


// ---- Entry points

tServiciosPak Servicios_Pak() {
  // One small stay-on-top window at a time.
  auto ventana = std::make_shared<QPointer<QProgressDialog>>();
  // The three progress lambdas, and those in copies of this record, share one pointer to the
  // window. It turns null by itself if the window is deleted elsewhere.
  tServiciosPak s;
  s.Mostrar_Progreso = [ventana](const std::string& titulo, const std::string& accion, int maximo) {
    // The null text leaves out the cancel button. The maximum is at least 1, because a range of 0
    // to 0 would show a busy bar without progress.
    auto* dialogo = new QProgressDialog(Q(accion), QString(), 0, std::max(maximo, 1));
    dialogo->setObjectName("FormProgresoPackDatos");
    dialogo->setWindowTitle(Q(titulo));
    dialogo->setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialogo->setMinimumDuration(0);
    dialogo->setValue(0);
    dialogo->show();
    // The work that follows may not return to the event loop for a while, so the window is painted
    // now.
    QCoreApplication::processEvents();
    *ventana = dialogo;
  };
  s.Avanzar = [ventana] {
    if (QProgressDialog* d = *ventana) {
      // Reaching the maximum would make the dialog reset and hide itself, so the maximum is pushed
      // ahead: with value 2 of 3 it becomes 4 before the value becomes 3. More steps than
      // announced are therefore harmless.
      if (d->value() + 1 >= d->maximum()) d->setMaximum(d->value() + 2);
      d->setValue(d->value() + 1);
      QCoreApplication::processEvents();
    }
  };
  s.Cerrar_Progreso = [ventana] {
    // Deletion waits for the event loop, but the pointer is cleared at once, so a late Avanzar
    // does nothing.
    if (QProgressDialog* d = *ventana) d->deleteLater();
    *ventana = nullptr;
  };
  s.Pedir_Palabra = Pedir_Palabra_Libre;
  return s;
}

// Progreso is left unset here, because only the dialog knows its bar; Con_Progreso adds it.
tServiciosCopia Servicios_Copia(TFormModuloDatos& datos) {
  tServiciosCopia s;
  s.Ahora = [] { return Now(); };
  s.Directorio_Datos = [] { return Directorio_Datos(); };
  s.Tablas_Abiertas = [&datos] { return datos.Bds_Permanentes_Abiertas(); };
  s.Cerrar_Tablas = [&datos] { datos.Cerrar_Bases_Datos_Permanentes(); };
  s.Abrir_Tablas = [&datos] { datos.Abrir_Bases_Datos_Permanentes(); };
  s.Pedir_Palabra = Pedir_Palabra_Libre;
  // The last argument is empty, so no backup step is offered here, unlike in the change of data
  // folder.
  s.Actualizar_Estructura = [](const std::string& carpeta) { Cambiar_Estructura_Bds(carpeta, false, true, {}); };
  s.Procesar_Mensajes = [] { QCoreApplication::processEvents(); };
  return s;
}

void Hacer_Copia_Seguridad(tConfiguracion& configuracion, TFormModuloDatos& datos, QWidget* owner) {
  TFormHacerBackup dialogo(configuracion, Servicios_Copia(datos), owner);
  dialogo.exec();
}

// True means that the restore itself succeeded, since the dialog accepts only then.
bool Restaurar_Copia_Seguridad(tConfiguracion& configuracion, TFormModuloDatos& datos, QWidget* owner) {
  TFormRestaurarBackup dialogo(configuracion, Servicios_Copia(datos), owner);
  return dialogo.exec() == QDialog::Accepted;
}

// With `conTablas` false the two table services stay empty, and the caller is responsible for the
// state of the tables.
bool Reindexar_Datos(tModoReindexar modo, TFormModuloDatos& datos, QWidget* owner, bool conTablas) {
  tServiciosReindexar s;
  if (conTablas) {
    s.Cerrar_Tablas = [&datos] { datos.Cerrar_Bases_Datos_Permanentes(); };
    s.Abrir_Tablas = [&datos] { datos.Abrir_Bases_Datos_Permanentes(); };
  }
  s.Ejecutar = [&datos](tModoReindexar m, tBarraProgreso* barra) {
    // The mask is built when the work starts, from the folder the database component points at
    // then.
    const std::string mascara = Ruta_Fichero(datos.DbBds->DirectoryName(), "*.dat");
    return m == tModoReindexar::Compactar ? Compactar_Bds(*datos.DbBds, mascara, barra, false)
                                          : Reparar_Bds(*datos.DbBds, mascara, barra);
  };
  TFormReindexarBD dialogo(modo, std::move(s), owner);
  return dialogo.exec() == QDialog::Accepted;
}

}  // namespace nrv
