/*
 * Shows the calculator window and the button that opens it; the arithmetic itself is in
 * tCalculadora. A click or key ends in a step run by Ejecutar, which changes the calculator's
 * state and then copies its panels to the labels with Mostrar, so the window holds no numbers of
 * its own. The button has two ways of working: with an edit it runs a modal calculator on the
 * stack and writes the accepted value back, without one it creates a single free window and shows
 * it again on later clicks.
 */
#include "gridhelpers/calculadora.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "foundation/ui/error_handler.h"
#include "foundation/ui/screen_utils.h"
#include "platform/dataset/fields.h"

namespace nrv {

// Read in the constructor only, so a later change reaches just the calculators created after it.
int Contexto_Ayuda_Calculadora = 0;

namespace {

// The message service in force at the moment of each message.
class tAvisosEnVigor : public tServicioAvisos {
 public:
  // Looks up the service on each call, so a calculator that is already open follows a service that
  // was exchanged after it was built.
  void Mostrar(const std::string& titulo, const std::string& texto, int tipo) override {
    Servicio_Avisos().Mostrar(titulo, texto, tipo);
  }
  bool Preguntar(const std::string& titulo, const std::string& texto, bool segundoPorDefecto, int tipo,
                 int botones) override {
    return Servicio_Avisos().Preguntar(titulo, texto, segundoPorDefecto, tipo, botones);
  }
};

// Static, because each window keeps a reference to this object and the free calculator can live as
// long as its owner window.
tAvisosEnVigor& Avisos_En_Vigor() {
  static tAvisosEnVigor avisos;
  return avisos;
}

// Builds one sunken label, right-aligned like a number; callers that show a symbol centre it
// afterwards. An empty hint sets none, which suits the memory and constant panels, as Mostrar
// gives them theirs from the calculator's state.
QLabel* Panel(QWidget* padre, const QString& nombre, const QString& hint, int ancho) {
  auto* panel = new QLabel(padre);
  panel->setObjectName(nombre);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  panel->setMinimumWidth(ancho);
  panel->setAutoFillBackground(true);
  if (!hint.isEmpty()) Fijar_Hint(panel, hint);
  return panel;
}

// The calculator button's glyph: a small keypad under a display.
QIcon Glifo_Calculadora() {
  QPixmap imagen(16, 16);
  imagen.fill(Qt::transparent);
  QPainter p(&imagen);
  p.setPen(QColor(64, 64, 64));
  p.setBrush(QColor(230, 230, 230));
  p.drawRect(2, 0, 11, 15);
  p.fillRect(4, 2, 8, 3, QColor(170, 210, 170));
  for (int fila = 0; fila < 4; ++fila) {
    for (int columna = 0; columna < 3; ++columna) p.fillRect(4 + columna * 3, 7 + fila * 2, 2, 1, QColor(40, 40, 40));
  }
  return QIcon(imagen);
}

}  // namespace

// Builds the widgets by hand, then installs the key filter, then calls Mostrar. That order
// matters: Mostrar writes to the labels, BtnEnviar and OpcCopiar, so all of them must exist by
// then, and the filter reaches only the children already created.
TFmCalculadora::TFmCalculadora(QWidget* owner, bool puedeEnviar)
    : tFormBase(owner), avisos_(Avisos_En_Vigor()), calculadora_(avisos_, puedeEnviar) {
  setObjectName("FmCalculadora");
  setWindowTitle("Calculadora");
  Sin_Posicion = true;
  Contexto_Ayuda = Contexto_Ayuda_Calculadora;

  PnlOperando1 = Panel(this, "PnlOperando1", "Primer operando", 70);
  PnlOperacion = Panel(this, "PnlOperacion", QString::fromUtf8("Operación"), 28);
  PnlOperando2 = Panel(this, "PnlOperando2", "Segundo operando", 70);
  PnlOperacionNueva = Panel(this, "PnlOperacionNueva", "", 28);
  PnlOperacion->setAlignment(Qt::AlignCenter);
  PnlOperacionNueva->setAlignment(Qt::AlignCenter);
  PnlMemoria = Panel(this, "PnlMemoria", "", 22);
  PnlConstante = Panel(this, "PnlConstante", "", 22);
  PnlMemoria->setAlignment(Qt::AlignCenter);
  PnlConstante->setAlignment(Qt::AlignCenter);
  PnlDisplay = Panel(this, "PnlDisplay", "Resultado", 200);
  QFont grande = PnlDisplay->font();
  grande.setPointSize(grande.pointSize() + 4);
  grande.setBold(true);
  PnlDisplay->setFont(grande);
  PnlDisplay->setMinimumHeight(30);
  QPalette blanco = PnlDisplay->palette();
  blanco.setColor(QPalette::Window, Qt::white);
  PnlDisplay->setPalette(blanco);

  PopupMenu = new QMenu(this);
  OpcCopiar = PopupMenu->addAction("&Copiar");
  OpcCopiar->setStatusTip("Copiar el resultado al portapapeles");
  Pegar1 = PopupMenu->addAction("&Pegar");
  Pegar1->setStatusTip("Pegar el contenido del portapapeles en el campo resultado");
  PnlDisplay->setContextMenuPolicy(Qt::CustomContextMenu);
  // The state of the copy entry is asked for again just before the menu opens, so it fits what the
  // display holds at that moment.
  connect(PnlDisplay, &QWidget::customContextMenuRequested, this, [this](const QPoint& punto) {
    OpcCopiar->setEnabled(calculadora_.Copiar_Habilitado());
    PopupMenu->popup(PnlDisplay->mapToGlobal(punto));
  });
  connect(OpcCopiar, &QAction::triggered, this, [this] {
    QApplication::clipboard()->setText(calculadora_.Paneles().Display);
  });
  // Pasting changes the calculator and so goes through Ejecutar, which redraws the panels and
  // catches errors; copying only reads the display and needs neither.
  connect(Pegar1, &QAction::triggered, this,
          [this] { Ejecutar([this] { calculadora_.Pegar(QApplication::clipboard()->text()); }); });

  auto* capa = new QVBoxLayout(this);
  capa->setSpacing(4);
  auto* operacion = new QHBoxLayout;
  operacion->addWidget(PnlOperando1, 3);
  operacion->addWidget(PnlOperacion, 1);
  operacion->addWidget(PnlOperando2, 3);
  operacion->addWidget(PnlOperacionNueva, 1);
  auto* display = new QHBoxLayout;
  display->addWidget(PnlMemoria);
  display->addWidget(PnlConstante);
  display->addWidget(PnlDisplay, 1);
  capa->addLayout(operacion);
  capa->addLayout(display);
  auto* registrosCapa = new QGridLayout;
  registrosCapa->setSpacing(3);
  auto* tecladoCapa = new QGridLayout;
  tecladoCapa->setSpacing(3);
  capa->addLayout(registrosCapa);
  capa->addSpacing(4);
  capa->addLayout(tecladoCapa);

  // The button steps below capture this reference. It names the member, not a local object, so the
  // steps stay valid after the constructor has returned.
  tCalculadora& c = calculadora_;
  const QString menos = Simbolo_Operacion(opRestar);
  // What one row of register buttons needs. Memory and constant offer the same four kinds of step,
  // so one loop can build both rows.
  struct tRegistroBotones {
    const char* prefijo;
    std::function<void()> guardar, recuperar, borrar;
    std::function<void(int)> operar;
    const char* nombre;
  };
  const tRegistroBotones registros[] = {
      {"M", [&c] { c.Memoria_Guardar(); }, [&c] { c.Memoria_Recuperar(); }, [&c] { c.Memoria_Borrar(); },
       [&c](int op) { c.Memoria_Operar(op); }, "memoria"},
      {"K", [&c] { c.Constante_Guardar(); }, [&c] { c.Constante_Recuperar(); }, [&c] { c.Constante_Borrar(); },
       [&c](int op) { c.Constante_Operar(op); }, "constante"},
  };
  int fila = 0;
  // Each pass fills one grid row: clear, recall and store in columns 0 to 2, then the four
  // operations in columns 3 to 6. The object names come from the prefix, for example "BtnMS" or
  // "BtnKSumar", and Boton finds the buttons by them.
  for (const tRegistroBotones& r : registros) {
    const QString p = r.prefijo;
    const QString de = QString::fromUtf8(r.nombre);
    registrosCapa->addWidget(Nuevo_Boton("Btn" + p + "C", p + "C", "Borrar la " + de, r.borrar), fila, 0);
    registrosCapa->addWidget(Nuevo_Boton("Btn" + p + "R", p + "R", "Recuperar el valor de la " + de, r.recuperar), fila, 1);
    registrosCapa->addWidget(Nuevo_Boton("Btn" + p + "S", p + "S", "Guardar el resultado en la " + de, r.guardar), fila, 2);
    const std::pair<const char*, int> operaciones[] = {
        {"Sumar", opSumar}, {"Restar", opRestar}, {"Multiplicar", opMultiplicar}, {"Dividir", opDividir}};
    int columna = 3;
    for (const auto& [nombre, op] : operaciones) {
      // Copies for the lambda to own: r refers to an array that ends with the constructor, and a
      // structured binding such as op cannot be captured directly before C++20.
      const int operacionBoton = op;
      const auto operar = r.operar;
      registrosCapa->addWidget(Nuevo_Boton("Btn" + p + nombre, p + Simbolo_Operacion(op), "", [operar, operacionBoton] {
                        operar(operacionBoton);
                      }),
                      fila, columna++);
    }
    ++fila;
  }

  // A digit button hands its digit to Teclear as text, the same path that a typed digit takes in
  // Tecla.
  auto digito = [this](int n) {
    return Nuevo_Boton(QString("BtnNum%1").arg(n), QString::number(n), "",
                       [this, n] { calculadora_.Teclear(QString::number(n)); });
  };
  auto operador = [this](const char* nombre, int op) {
    return Nuevo_Boton(nombre, Simbolo_Operacion(op), "", [this, op] { calculadora_.Operador(op); });
  };
  // Created without text here because the keypad table needs the pointers; the currency record
  // supplies text, hint and enabled state further down.
  BtnConvMonedaPropia = Nuevo_Boton("BtnConvMonedaPropia", "", "", [&c] { c.Convertir_Moneda_Propia(); });
  BtnConvMonedaDivisa = Nuevo_Boton("BtnConvMonedaDivisa", "", "", [&c] { c.Convertir_Moneda_Divisa(); });
  // The table's rows and columns are the grid positions, so moving an entry moves its button.
  QWidget* teclado[5][5] = {
      {Nuevo_Boton("BtnRetroceso", QString::fromUtf8("←"), QString::fromUtf8("Borrar el último dígito"),
                   [&c] { c.Retroceso(); }),
       Nuevo_Boton("BtnBorrar", "CL", QString::fromUtf8("Borrar el último dato"), [&c] { c.Borrar(); }),
       Nuevo_Boton("BtnBorrarTodo", "CA", "Borrar todos los datos", [&c] { c.Borrar_Todo(); }),
       Nuevo_Boton("BtnInverso", "1/x", "", [&c] { c.Inverso(); }),
       Nuevo_Boton("BtnRaizCuadrada", QString::fromUtf8("V¯"), QString::fromUtf8("Raíz cuadrada"),
                   [&c] { c.Raiz_Cuadrada(); })},
      {digito(7), digito(8), digito(9), operador("BtnDividir", opDividir), operador("BtnPorcentaje", opPorcentaje)},
      {digito(4), digito(5), digito(6), operador("BtnMultiplicar", opMultiplicar), BtnConvMonedaPropia},
      {digito(1), digito(2), digito(3), operador("BtnRestar", opRestar), BtnConvMonedaDivisa},
      {digito(0), Nuevo_Boton("BtnSigno", QString::fromUtf8("±"), "", [&c] { c.Cambiar_Signo(); }),
       Nuevo_Boton("BtnPunto", QString::fromUtf8("·"), "", [&c] { c.Teclear("."); }),
       operador("BtnSumar", opSumar),
       Nuevo_Boton("BtnIgual", "=", QString::fromUtf8("Calcular la operación"), [&c] { c.Igual(); })},
  };
  for (int f = 0; f < 5; ++f) {
    for (int col = 0; col < 5; ++col) {
      // Nuevo_Boton limits a button to 48 pixels, which suits the register rows. Keypad buttons
      // need at least 54, so the upper limit is lifted first.
      teclado[f][col]->setMaximumWidth(QWIDGETSIZE_MAX);
      teclado[f][col]->setMinimumSize(54, 30);
      tecladoCapa->addWidget(teclado[f][col], f, col);
    }
  }
  tecladoCapa->setColumnMinimumWidth(3, 54);
  // The currency record is read once, while the window is built. A free calculator that is already
  // open therefore keeps its button texts if the record changes later.
  const tBotonMoneda propia = tCalculadora::Boton_Moneda_Propia();
  const tBotonMoneda divisa = tCalculadora::Boton_Moneda_Divisa();
  BtnConvMonedaPropia->setText(propia.Texto);
  Fijar_Hint(BtnConvMonedaPropia, propia.Hint);
  BtnConvMonedaPropia->setEnabled(propia.Habilitado);
  BtnConvMonedaDivisa->setText(divisa.Texto);
  Fijar_Hint(BtnConvMonedaDivisa, divisa.Hint);
  BtnConvMonedaDivisa->setEnabled(divisa.Habilitado);

  BtnEnviar = new QPushButton("&Enviar", this);
  BtnEnviar->setObjectName("BtnEnviar");
  Fijar_Hint(BtnEnviar, QString::fromUtf8(
                            "Enviar resultado al campo y salir|Cerrar la calculadora y enviar el dato al campo de edición"));
  BtnEnviar->setEnabled(false);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
  // one of them. Here Enter belongs to Tecla, which decides between calculating and sending.
  BtnEnviar->setAutoDefault(false);
  BtnCancelar = new QPushButton("&Cancelar", this);
  BtnCancelar->setObjectName("BtnCancelar");
  Fijar_Hint(BtnCancelar, QString::fromUtf8(
                              "Cancelar los cálculos y salir|Cerrar la calculadora sin enviar el dato al campo de edición"));
  BtnCancelar->setAutoDefault(false);
  // Accepting only closes the dialog with a result code; Ejecutar_Modal reads the value from the
  // calculator afterwards.
  connect(BtnEnviar, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
  auto* pie = new QHBoxLayout;
  pie->addStretch();
  pie->addWidget(BtnEnviar);
  pie->addWidget(BtnCancelar);
  capa->addSpacing(4);
  capa->addLayout(pie);
  // The window keeps the size its layout asks for and the user cannot resize it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  setFocusPolicy(Qt::StrongFocus);
  installEventFilter(this);
  // The filter goes on the window and on its children, so a key works whichever of them has the
  // focus. The popup menu is among the children too, but it is a window of its own and eventFilter
  // leaves its keys alone.
  for (QWidget* hijo : findChildren<QWidget*>()) hijo->installEventFilter(this);
  Mostrar();
}

// Makes a button whose click runs accion inside Ejecutar. It takes no focus, so a mouse click does
// not move the keyboard focus away, and the space bar changes the sign instead of pressing the
// last button clicked.
QPushButton* TFmCalculadora::Nuevo_Boton(const QString& nombre, const QString& texto, const QString& hint,
                                         std::function<void()> accion) {
  auto* boton = new QPushButton(texto, this);
  boton->setObjectName(nombre);
  boton->setAutoDefault(false);
  boton->setFocusPolicy(Qt::NoFocus);
  boton->setMinimumSize(36, 26);
  boton->setMaximumWidth(48);
  if (!hint.isEmpty()) Fijar_Hint(boton, hint);
  connect(boton, &QPushButton::clicked, this, [this, accion = std::move(accion)] { Ejecutar(accion); });
  return boton;
}

// Gives null when no button has that name.
QPushButton* TFmCalculadora::Boton(const QString& nombre) const { return findChild<QPushButton*>(nombre); }

// Changes the calculator from outside a button or key, so it has to redraw the panels itself.
void TFmCalculadora::Poner_Valor(double valor) {
  calculadora_.Poner_Valor(valor);
  Mostrar();
}

// Runs inside a Qt slot: an error goes to the program's handler here, since
// no exception may cross Qt's signal delivery.
void TFmCalculadora::Ejecutar(const std::function<void()>& paso) {
  try {
    paso();
  } catch (...) {
    // An overflow clears the calculation before it throws, so the panels are redrawn first and
    // already show the cleared state when the error is handled.
    Mostrar();
    Manejar_Excepcion_Actual();
    return;
  }
  Mostrar();
}

// The one place where the calculator's state reaches the widgets. It also renews the enabled state
// of sending and copying, which is why it must run after every change of the calculator.
void TFmCalculadora::Mostrar() {
  const tPanelesCalculadora& p = calculadora_.Paneles();
  PnlDisplay->setText(p.Display);
  PnlOperando1->setText(p.Operando1);
  PnlOperacion->setText(p.Operacion);
  PnlOperando2->setText(p.Operando2);
  PnlOperacionNueva->setText(p.Operacion_Nueva);
  PnlMemoria->setText(p.Memoria);
  Fijar_Hint(PnlMemoria, p.Hint_Memoria);
  PnlConstante->setText(p.Constante);
  Fijar_Hint(PnlConstante, p.Hint_Constante);
  BtnEnviar->setEnabled(calculadora_.Enviar_Habilitado());
  OpcCopiar->setEnabled(calculadora_.Copiar_Habilitado());
}

// Turns a key into a calculator step and returns true when the key is used up. Keys act when
// pressed, except Enter, which acts when released; its press matches no case below and is
// swallowed, so the dialog does not react to it either.
bool TFmCalculadora::Tecla(QKeyEvent* evento, bool soltada) {
  const int tecla = evento->key();
  // Escape, tabulation and the buttons' Alt letters keep their meaning.
  if (tecla == Qt::Key_Escape || tecla == Qt::Key_Tab || tecla == Qt::Key_Backtab ||
      (evento->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
    return false;
  }
  if (soltada) {
    if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) {
      // Enter first finishes an open calculation. Only when Intro finds nothing left to calculate
      // does it ask to send, and the click then closes the dialog as if the user had pressed the
      // button.
      Ejecutar([this] {
        if (calculadora_.Intro() == tAccionIntro::Enviar) BtnEnviar->click();
      });
    }
    return true;
  }
  const QString texto = evento->text();
  if (texto.size() == 1 && texto[0] >= '0' && texto[0] <= '9') {
    Ejecutar([this, texto] { calculadora_.Teclear(texto); });
  } else if (texto == "." || texto == ",") {
    // Both the point and the comma are passed on as ".", and Teclear writes the separator of the
    // format settings in force.
    Ejecutar([this] { calculadora_.Teclear("."); });
  } else if (texto == "=") {
    Ejecutar([this] { calculadora_.Igual(); });
  } else if (tecla == Qt::Key_Backspace) {
    Ejecutar([this] { calculadora_.Retroceso(); });
  } else if (tecla == Qt::Key_Space) {
    Ejecutar([this] { calculadora_.Cambiar_Signo(); });
  } else {
    // The position in this string plus one is the operation code: "+" gives 1 and "/" at index 3
    // gives 4. The characters must therefore stay in the order of the operation codes.
    const QString operadores = "+-*/%";
    const qsizetype indice = texto.size() == 1 ? operadores.indexOf(texto) : -1;
    if (indice >= 0) {
      const int op = static_cast<int>(indice) + 1;
      Ejecutar([this, op] { calculadora_.Operador(op); });
    }
  }
  // Keys without a meaning are used up as well, so they do not travel on to the parent widgets or
  // the dialog.
  return true;
}

bool TFmCalculadora::eventFilter(QObject* objeto, QEvent* evento) {
  if (evento->type() == QEvent::KeyPress || evento->type() == QEvent::KeyRelease) {
    // Each key once: at the window's first widget that receives it.
    auto* tecla = static_cast<QKeyEvent*>(evento);
    // The window test leaves out other windows, such as the popup menu. Returning true ends the
    // delivery, so the parents, which carry the same filter, do not count the key a second time.
    if (objeto->isWidgetType() && static_cast<QWidget*>(objeto)->window() == this &&
        Tecla(tecla, evento->type() == QEvent::KeyRelease)) {
      return true;
    }
  }
  return tFormBase::eventFilter(objeto, evento);
}

// Without an edit the two hints about sending to a field do not apply and are emptied. The saved
// position counts only if it is to be remembered and its width is above 0; otherwise the free
// window is placed on the monitor. A modal calculator without a position record stays where
// Click_Edit moved it.
void TFmCalculadora::FormShow() {
  if (!calculadora_.Puede_Enviar()) {
    Fijar_Hint(BtnEnviar, "");
    Fijar_Hint(BtnCancelar, "");
  }
  if (Posicion && Recordar_Posicion && *Recordar_Posicion && Posicion->Width > 0) {
    move(Posicion->Left, Posicion->Top);
  } else if (!calculadora_.Puede_Enviar()) {
    Ajustar_Formulario_Monitor(this, 0);
  }
}

void TFmCalculadora::FormClose() {
  // Saved even when remembering is switched off, since only FormShow looks at that setting. x()
  // and y() include the window frame, as move() does, so the window does not creep between
  // openings.
  if (Posicion) *Posicion = {x(), y(), width(), height()};
}

// ---- tBotonCalculadora

namespace {

// Cancelling gives no value, which differs from sending 0.
std::optional<double> Ejecutar_Modal(TFmCalculadora& calculadora) {
  if (calculadora.exec() != QDialog::Accepted) return std::nullopt;
  return calculadora.Valor();
}

// Holds the function that runs the modal calculator. Being a static inside a function, it is set
// up at its first use, and the reference lets Fijar_Ejecutar replace it for all buttons at once.
tBotonCalculadora::tEjecutarCalculadora& Ejecutar_Calculadora() {
  static tBotonCalculadora::tEjecutarCalculadora ejecutar = Ejecutar_Modal;
  return ejecutar;
}

}  // namespace

void tBotonCalculadora::Fijar_Ejecutar(tEjecutarCalculadora ejecutar) {
  // An empty function brings the modal dialog back, so the holder can always be called.
  Ejecutar_Calculadora() = ejecutar ? std::move(ejecutar) : tEjecutarCalculadora(Ejecutar_Modal);
}

tBotonCalculadora::tBotonCalculadora(QWidget* parent) : tBotonEdit(parent) {
  Fijar_Hint(this, "Abrir la calculadora");
  setIcon(Glifo_Calculadora());
  connect(this, &QToolButton::clicked, this, [this] { Click(); });
}

// A button with a disabled edit does nothing at all; it does not fall back to the free calculator.
void tBotonCalculadora::Click() {
  if (QLineEdit* edit = EditComp()) {
    if (edit->isEnabled()) Click_Edit(edit);
    return;
  }
  Click_Libre();
}

// Runs one modal calculation for the edit. The window is filled, scaled and sized before it is
// placed, because the placement needs its final width and height.
void tBotonCalculadora::Click_Edit(QLineEdit* edit) {
  edit->setFocus(Qt::OtherFocusReason);
  TFmCalculadora calculadora(window(), true);
  if (!Titulo.isEmpty()) calculadora.setWindowTitle(Titulo);
  // Text that is not a number is reported, and the calculator still opens with 0, which
  // Poner_Valor shows as an empty display.
  const tValorInicialCalculadora inicial = Valor_Inicial_Calculadora(edit->text());
  if (!inicial.Error.isEmpty()) Servicio_Avisos().Mostrar("", inicial.Error.toStdString(), taError);
  calculadora.Poner_Valor(inicial.Valor);
  if (fScaled) Escalar_A_Resolucion(&calculadora);
  calculadora.adjustSize();
  const QPoint esquina = mapToGlobal(QPoint(0, 0));
  const QScreen* monitor = Monitor_De(this);
  // If no monitor is found, a square of 1048576 pixels stands in for the screen, so the placement
  // finds room and keeps the button's corner.
  const tRect pantalla = monitor ? Rect_De(monitor->availableGeometry()) : tRect{0, 0, 1 << 20, 1 << 20};
  const tRect sitio = Posicion_Calculadora({esquina.x(), esquina.y(), width(), height()}, calculadora.width(),
                                           calculadora.height(), pantalla);
  calculadora.move(sitio.Left, sitio.Top);
  const std::optional<double> valor = Ejecutar_Calculadora()(calculadora);
  // Cancelled: the edit keeps its text untouched.
  if (!valor) return;
  const double enviado = *valor;
  // Hands over the result in two forms, as text for the edit and as a step that sets a data set
  // field from the number, with no text to parse again.
  Escribir_En_Edit(edit, Texto_Numero(enviado),
                   [enviado](platform::dataset::TField& campo) { campo.SetAsFloat(enviado); });
}

// Title, position record and scaling are taken over only when the window is created; changing them
// on the button later has no effect on it. The button's own window becomes the owner.
void tBotonCalculadora::Click_Libre() {
  if (!ventana_) {
    ventana_ = new TFmCalculadora(window(), false);
    // Set before the first show, because Qt hides a visible window when its flags change.
    ventana_->setWindowFlag(Qt::WindowStaysOnTopHint);
    if (!Titulo.isEmpty()) ventana_->setWindowTitle(Titulo);
    ventana_->Posicion = Posicion;
    ventana_->Recordar_Posicion = Recordar_Posicion;
    if (fScaled) Escalar_A_Resolucion(ventana_);
  }
  // Also serves a window that is closed, hidden behind others or already in front, so repeated
  // clicks need no case of their own.
  ventana_->show();
  ventana_->raise();
  ventana_->activateWindow();
}

}  // namespace nrv
