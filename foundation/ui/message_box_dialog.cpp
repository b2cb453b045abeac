/*
 * Builds and runs the modal message dialog. The constructor takes texts and button roles from
 * Componer_Aviso, measures the message in its final font, and places every control where
 * Disponer_Aviso says. FormShow then sets the focus and centres the window, and keyPressEvent
 * decides what Esc answers. Mostrar ties this together: it picks an owner, creates the form, beeps
 * if the kind asks for it and turns the dialog result into a bool.
 */
#include "foundation/ui/message_box_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "foundation/ui/appearance.h"

namespace nrv {

namespace {

constexpr int kAltoPanelBotones = 41;
constexpr int kBordePanel = 4;
constexpr int kHuecoBotones = 40;
constexpr tColor kColorDegradado = 14215660;

QString Texto_Qt(QString texto) {
  // Pairs go first, so "a\r\nb" gives one line break; replacing '\r' first would give two.
  texto.replace("\r\n", "\n");
  texto.replace('\r', '\n');
  return texto;
}

QIcon Icono(tIconoAviso icono) {
  QStyle* estilo = QApplication::style();
  switch (icono) {
    case tIconoAviso::Error: return estilo->standardIcon(QStyle::SP_MessageBoxCritical);
    case tIconoAviso::Informacion: return estilo->standardIcon(QStyle::SP_MessageBoxInformation);
    case tIconoAviso::Atencion: return estilo->standardIcon(QStyle::SP_MessageBoxWarning);
    case tIconoAviso::Pregunta: return estilo->standardIcon(QStyle::SP_MessageBoxQuestion);
  }
  return {};
}

}  // namespace

void tPanelDegradado::paintEvent(QPaintEvent*) {
  QPainter pintor(this);
  QLinearGradient degradado(0, 0, 0, height());
  degradado.setColorAt(0, Qt::white);
  degradado.setColorAt(1, Color_Qt(kColorDegradado));
  pintor.fillRect(rect(), degradado);
}

TFormAvisos::TFormAvisos(const tAviso& aviso, QWidget* owner) : tFormBase(owner), composicion_(Componer_Aviso(aviso)) {
  setObjectName("FormAvisos");
  Sin_Posicion = true;
  Centrado_Fijo = true;
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  PanelDatos = new tPanelDegradado(this);
  PanelDatos->setObjectName("PanelDatos");
  LblMensaje = new QLabel(PanelDatos);
  LblMensaje->setObjectName("LblMensaje");
  // Plain text keeps characters such as '<' in a message or record name from being read as markup.
  LblMensaje->setTextFormat(Qt::PlainText);
  ImgIcono = new QLabel(PanelDatos);
  ImgIcono->setObjectName("ImgIcono");
  PnlBotones = new QWidget(this);
  PnlBotones->setObjectName("PnlBotones");
  BtnAceptar = new QPushButton("&Aceptar", PnlBotones);
  BtnAceptar->setObjectName("BtnAceptar");
  BtnCancelar = new QPushButton("&Cancelar", PnlBotones);
  BtnCancelar->setObjectName("BtnCancelar");
  connect(BtnAceptar, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);

  // Fonts first, so the text is measured in the font it is shown in.
  Aplicar_Fuentes();
  if (aviso.Aumento_Fuente > 0) {
    QFont fuente = LblMensaje->font();
    fuente.setPointSize(fuente.pointSize() + aviso.Aumento_Fuente);
    LblMensaje->setFont(fuente);
  }
  setWindowTitle(composicion_.Titulo);
  // Highlighting can change the font, so it comes before any measuring.
  Resaltar_Fuente(LblMensaje, true, Apariencia().Color_Resaltado);

  tMedidasAviso medidas;
  // The height of one text line, which Disponer_Aviso compares with the message height to tell one
  // line from several.
  medidas.Alto_Diseno_Etiqueta = LblMensaje->fontMetrics().height();
  medidas.Alto_Panel_Botones = kAltoPanelBotones;
  medidas.Borde_Panel = kBordePanel;
  const QString texto = Texto_Qt(aviso.Mensaje);
  LblMensaje->setText(texto);
  const QFontMetrics metricas = LblMensaje->fontMetrics();
  // The box is so large that only the message's own line breaks count, which gives its unwrapped
  // size.
  const QRect linea = metricas.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, texto);
  medidas.Ancho_Etiqueta = linea.width();
  medidas.Alto_Etiqueta = linea.height();
  // The original message is passed, not texto, because Disponer_Aviso looks for '\r' and Texto_Qt
  // has already replaced it. The callback measures the height again with word wrap, for a width
  // that Disponer_Aviso chooses.
  const tDisposicionAviso d = Disponer_Aviso(aviso.Mensaje, medidas, [&](int ancho) {
    return metricas.boundingRect(QRect(0, 0, ancho, 100000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, texto)
        .height();
  });
  LblMensaje->setWordWrap(d.Ajuste_Linea);
  LblMensaje->setAlignment((d.Alineacion == tAlineacion::Centro ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
  LblMensaje->setGeometry(QRect_De(d.Etiqueta));
  ImgIcono->setPixmap(Icono(composicion_.Icono).pixmap(medidas.Ancho_Icono, medidas.Alto_Icono));
  ImgIcono->setGeometry(QRect_De(d.Icono));

  setFixedSize(d.Ancho_Formulario, d.Alto_Formulario);
  // The two panels share the height without overlap: in a form 150 high the message panel takes
  // 109 and the button strip the last 41.
  PanelDatos->setGeometry(0, 0, d.Ancho_Formulario, d.Alto_Formulario - kAltoPanelBotones);
  PnlBotones->setGeometry(0, d.Alto_Formulario - kAltoPanelBotones, d.Ancho_Formulario, kAltoPanelBotones);

  BtnAceptar->setText(composicion_.Boton1);
  BtnCancelar->setText(composicion_.Boton2);
  BtnCancelar->setVisible(composicion_.Boton2_Visible);
  const QSize boton(90, 25);
  BtnAceptar->resize(boton);
  BtnCancelar->resize(boton);
  // Centres the buttons in their strip: (41 - 25) / 2 = 8.
  const int arriba = (kAltoPanelBotones - boton.height()) / 2;
  if (composicion_.Centrar_Par) {
    const tPosicionBotones p = Centrar_Botones(d.Ancho_Formulario, boton.width(), boton.width(), kHuecoBotones);
    BtnAceptar->move(p.Izquierda1, arriba);
    BtnCancelar->move(p.Izquierda2, arriba);
  } else {
    BtnAceptar->move((d.Ancho_Formulario - boton.width()) / 2, arriba);
  }
  QPushButton* defecto = composicion_.Boton_Defecto == 2 ? BtnCancelar : BtnAceptar;
  // A QPushButton inside a dialog is auto-default, so the focused one would take over Enter. With
  // this off, Enter on the other button still triggers the default one.
  BtnAceptar->setAutoDefault(false);
  BtnCancelar->setAutoDefault(false);
  defecto->setDefault(true);
}

void TFormAvisos::FormShow() {
  QPushButton* defecto = composicion_.Boton_Defecto == 2 ? BtnCancelar : BtnAceptar;
  defecto->setFocus();
  // Centred on the main window's monitor, or on the primary one while the
  // program sits minimised or its main window is disabled or hidden.
  QWidget* principal = Ventana_Principal();
  const bool aLaVista = principal && principal->isVisible() && principal->isEnabled() && !principal->isMinimized();
  QScreen* monitor = aLaVista ? Monitor_De(principal) : QGuiApplication::primaryScreen();
  // With no screen at all the window stays where it is. Only the position is taken from the
  // adjusted rectangle, since the size was fixed in the constructor.
  if (monitor) {
    const tRect r = Rect_Ajustado_Monitor(Rect_De(geometry()), Rect_De(monitor->geometry()), 0);
    move(r.Left, r.Top);
  }
}

void TFormAvisos::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // A message with only the accept button sets Esc_Responde, so Esc there counts as accepting.
    // Esc together with a modifier goes to the base class.
    if (composicion_.Esc_Responde) accept(); else reject();
    return;
  }
  tFormBase::keyPressEvent(event);
}

bool TFormAvisos::Mostrar(const tAviso& aviso) {
  // A modal window already open becomes the owner, so the message belongs to it and not to a
  // window it blocks.
  TFormAvisos form(aviso, QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                               : QApplication::activeWindow());
  // A window of the program that stays on top (the progress window) must not
  // hide the message: the message stays on top too.
  for (QWidget* ventana : QApplication::topLevelWidgets()) {
    if (ventana != &form && ventana->isVisible() && ventana->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
      // The flag is set before exec, because Qt hides a visible window when its flags change.
      form.setWindowFlag(Qt::WindowStaysOnTopHint, true);
      break;
    }
  }
  if (Componer_Aviso(aviso).Pitido) QApplication::beep();
  return form.exec() == QDialog::Accepted;
}

}  // namespace nrv
