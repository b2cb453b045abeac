/*
 * Builds two modal dialogs in code, an about box and a warning given before the program closes
 * with unencrypted data, plus the two functions that run them. In the about box, three labels
 * styled as links have the dialog as their event filter, and a mouse release on one passes its
 * address to a replaceable opener. The warning keeps a reference to the configuration and turns
 * the user's choice into a result code; its check box is stored on the way out. Both run functions
 * hold the dialog on the stack and block until it closes.
 */
#include "app/shell/acerca_de.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/shell/splash.h"
#include "data/config.h"
#include "foundation/core/escritorio.h"
#include "foundation/core/nrvsoft.h"
#include "foundation/core/titulo_version.h"
#include "foundation/ui/appearance.h"

namespace nrv {

namespace {

// Gives a plain label the look of a link: hand cursor, blue text, underline. It carries no click
// behaviour of its own, so the caller has to install an event filter on it. The label belongs to
// the widget passed as padre.
QLabel* Enlace(QWidget* padre, const char* nombre, const QString& texto, const QString& hint) {
  auto* etiqueta = new QLabel(texto, padre);
  etiqueta->setObjectName(nombre);
  etiqueta->setCursor(Qt::PointingHandCursor);
  etiqueta->setToolTip(hint);
  etiqueta->setAlignment(Qt::AlignCenter);
  QPalette paleta = etiqueta->palette();
  paleta.setColor(QPalette::WindowText, QColor(0, 0, 255));
  etiqueta->setPalette(paleta);
  QFont fuente = etiqueta->font();
  fuente.setUnderline(true);
  etiqueta->setFont(fuente);
  return etiqueta;
}

// The program's logo: its name over the icon, drawn 135 pixels high.
QPixmap Logo_Programa() {
  QPixmap logo(300, 135);
  logo.fill(Qt::white);
  QPainter pintor(&logo);
  pintor.setRenderHint(QPainter::Antialiasing);
  // The 106-pixel icon is centred in the 135-pixel height, with 14 pixels above and 15 below. It
  // ends at x = 114, so the text rectangle starting at 122 leaves an 8-pixel gap and runs to the
  // right edge at 300.
  Icono_Programa().paint(&pintor, QRect(8, 14, 106, 106));
  QFont fuente("Verdana");
  fuente.setPixelSize(34);
  fuente.setBold(true);
  pintor.setFont(fuente);
  pintor.setPen(QColor(0, 0, 128));
  pintor.drawText(QRect(122, 0, 178, 135), Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(Titulo_Base()));
  return logo;
}

}  // namespace

// Children are created with a parent, so Qt deletes them with the dialog; the public pointers are
// only views of them and must not outlive it.
TFormAcercade::TFormAcercade(const std::string& nombreEdicion, QWidget* owner)
    : tFormBase(owner, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("FormAcercade");
  Centrado_Fijo = true;
  setWindowTitle(QString("Acerca de %1").arg(QString::fromStdString(nombreEdicion)));
  // Read at each click rather than captured by the labels, so replacing it after construction
  // takes effect.
  Abrir = [](const std::string& direccion) { Abrir_Documento(direccion); };

  auto* raiz = new QVBoxLayout(this);
  auto* panel = new QFrame(this);
  panel->setObjectName("PanelInfo");
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // A plain frame does not paint its own background by default; without this the white set in the
  // palette below would not show.
  panel->setAutoFillBackground(true);
  QPalette blanco = panel->palette();
  blanco.setColor(QPalette::Window, Qt::white);
  panel->setPalette(blanco);
  auto* contenido = new QVBoxLayout(panel);
  auto* arriba = new QHBoxLayout;
  auto* icono = new QLabel(panel);
  icono->setObjectName("ImgIcono");
  icono->setPixmap(Icono_Programa().pixmap(48, 48));
  arriba->addWidget(icono, 0, Qt::AlignTop);
  auto* logo = new QLabel(panel);
  logo->setObjectName("ImgLogo");
  logo->setPixmap(Logo_Programa());
  logo->setFixedHeight(135);
  arriba->addWidget(logo, 1, Qt::AlignCenter);
  contenido->addLayout(arriba);
  auto* que = new QLabel("Gestor de tareas para varios trabajadores", panel);
  que->setAlignment(Qt::AlignCenter);
  contenido->addWidget(que);
  LblVersionFg = new QLabel(QString("Versión %1").arg(QString::fromStdString(Version_Programa())), panel);
  LblFechaFg = new QLabel(QString::fromStdString(Fecha_Compilacion()), panel);
  LblCopyRightFg = new QLabel(QString::fromStdString(Texto_Copyright()), panel);
  for (auto [etiqueta, nombre] : {std::pair{LblVersionFg, "LblVersionFg"}, std::pair{LblFechaFg, "LblFechaFg"},
                                  std::pair{LblCopyRightFg, "LblCopyRightFg"}}) {
    etiqueta->setObjectName(nombre);
    etiqueta->setAlignment(Qt::AlignCenter);
    contenido->addWidget(etiqueta);
  }
  auto* linea = new QFrame(panel);
  linea->setFrameShape(QFrame::HLine);
  contenido->addWidget(linea);
  // The visible text here is a name, so the address travels in the tooltip, which is where the
  // event filter reads it.
  ImgNrvSoft = Enlace(panel, "ImgNrvSoft", "NRV Soft", QString::fromStdString(Direccion_Fabricante()));
  // Replaces the whole font set by Enlace, so this label loses the underline but keeps the blue
  // colour and the hand cursor.
  ImgNrvSoft->setFont(QFont("Verdana", 13, QFont::Bold));
  contenido->addWidget(ImgNrvSoft);
  // For these two labels the visible text is itself the address that gets opened and the tooltip
  // is only a hint. Changing the wording shown would change the target.
  Lblweb = Enlace(panel, "Lblweb", QString::fromStdString(Direccion_Pagina_Programa()), "Ir a la página web del programa");
  LblEmail = Enlace(panel, "LblEmail", QString::fromStdString(Direccion_Soporte()), "Enviar un correo electrónico al autor");
  contenido->addWidget(Lblweb);
  contenido->addWidget(LblEmail);
  for (QLabel* enlace : {ImgNrvSoft, Lblweb, LblEmail}) enlace->installEventFilter(this);
  raiz->addWidget(panel);

  BtnAceptar = new QPushButton("&Aceptar", this);
  BtnAceptar->setObjectName("BtnAceptar");
  BtnAceptar->setDefault(true);
  connect(BtnAceptar, &QPushButton::clicked, this, &QDialog::accept);
  auto* botones = new QHBoxLayout;
  botones->addStretch();
  botones->addWidget(BtnAceptar);
  botones->addStretch();
  raiz->addLayout(botones);
}

// Acts on the mouse events of the watched labels and then hands the event to the base class, so it
// is not swallowed here and normal label handling continues.
bool TFormAcercade::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick) {
    if (watched == ImgNrvSoft) Abrir(ImgNrvSoft->toolTip().toStdString());
    if (watched == Lblweb || watched == LblEmail) Abrir(static_cast<QLabel*>(watched)->text().toStdString());
  }
  return tFormBase::eventFilter(watched, event);
}

void Mostrar_Acerca_De(const std::string& nombreEdicion, QWidget* owner) {
  TFormAcercade ventana(nombreEdicion, owner);
  ventana.exec();
}

// The configuration is held by reference and written when the dialog ends, so it must outlive the
// dialog.
TFormAvisoDatosInseguros::TFormAvisoDatosInseguros(tConfiguracion& configuracion, const std::string& tituloBase,
                                                   QWidget* owner)
    : tFormBase(owner, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      configuracion_(configuracion) {
  setObjectName("FormAvisoDatosInseguros");
  Centrado_Fijo = true;
  setWindowTitle(QString("Aviso de seguridad - %1").arg(QString::fromStdString(tituloBase)));
  auto* raiz = new QVBoxLayout(this);
  auto* cliente = new QFrame(this);
  cliente->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* interior = new QVBoxLayout(cliente);
  interior->setContentsMargins(4, 4, 4, 4);
  auto* grupo = new QGroupBox(" Cerrar el programa con los datos inseguros ", cliente);
  auto* filas = new QHBoxLayout(grupo);
  auto* imagen = new QLabel(grupo);
  imagen->setObjectName("ImgCerrarProg");
  filas->addWidget(imagen, 0, Qt::AlignTop);
  auto* derecha = new QVBoxLayout;
  LblMensaje = new QLabel(grupo);
  LblMensaje->setObjectName("LblMensaje");
  LblMensaje->setWordWrap(true);
  LblMensaje->setMinimumWidth(420);
  derecha->addWidget(LblMensaje);
  ChbNoMostrar = new QCheckBox("&No volver a mostrar este mensaje", grupo);
  ChbNoMostrar->setObjectName("ChbNoMostrar");
  derecha->addWidget(ChbNoMostrar);
  filas->addLayout(derecha, 1);
  interior->addWidget(grupo);
  raiz->addWidget(cliente, 1);
  BtnAyuda = new QPushButton("Obtener &ayuda ", this);
  BtnAyuda->setObjectName("BtnAyuda");
  // Enter therefore picks the answer that keeps the program open.
  BtnAyuda->setDefault(true);
  BtnCerrar = new QPushButton("&Cerrar el programa", this);
  BtnCerrar->setObjectName("BtnCerrar");
  connect(BtnAyuda, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnCerrar, &QPushButton::clicked, this, &QDialog::reject);
  auto* botones = new QHBoxLayout;
  botones->addStretch();
  botones->addWidget(BtnAyuda);
  botones->addWidget(BtnCerrar);
  raiz->addLayout(botones);
}

void TFormAvisoDatosInseguros::FormShow() {
  // The image label is found by its object name; if the name set in the constructor changes, the
  // icon is silently left out.
  if (QLabel* imagen = findChild<QLabel*>("ImgCerrarProg"))
    imagen->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
  // The message separates its paragraphs with carriage returns, as message texts elsewhere in the
  // program do; the label breaks lines at newlines, so "\r\r" becomes one blank line.
  LblMensaje->setText(QString(kMensajeDatosInseguros).replace('\r', '\n'));
  QFont negrita = LblMensaje->font();
  negrita.setBold(true);
  LblMensaje->setFont(negrita);
  BtnAyuda->setFocus();
}

// Accepting and rejecting both end in done, so storing the check box here covers both buttons. An
// unticked box writes true, which also overwrites an earlier false.
void TFormAvisoDatosInseguros::done(int resultado) {
  configuracion_.Registro().Fijar(cfg::AvisarDatosInseguros, !ChbNoMostrar->isChecked());
  tFormBase::done(resultado);
}

// Only the help button accepts; closing by Escape rejects, just as the close button does, and
// gives false.
bool Mostrar_Aviso_Datos_Inseguros(tConfiguracion& configuracion, const std::string& tituloBase, QWidget* owner) {
  TFormAvisoDatosInseguros aviso(configuracion, tituloBase, owner);
  return aviso.exec() == QDialog::Accepted;
}

}  // namespace nrv
