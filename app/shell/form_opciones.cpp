/*
 * Builds the options dialog from the table Opciones_Programa() and keeps it in step with a
 * presenter that holds the values. Construir makes one editor per option and registers it by name
 * in controles_, where the other methods find it. Edits go to the presenter, and when it calls
 * Valores_Cambiados, Mostrar_Valores writes the values back to the widgets. The flag mostrando_ is
 * raised during that writing, so that change signals caused by the program are not taken for
 * edits. FormShow fills the dialog and picks its first page, and done tells the presenter whether
 * the dialog was accepted.
 */
#include "app/shell/form_opciones.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "data/conexion_servidor.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/utiles_ventana.h"

namespace nrv {

namespace {

// Construir adds the tabs in this order and the pgo constants are used as tab indexes, so both
// must agree. The loop there counts to 7, the number of captions.
const char* const kPaginas[] = {"Servidor", "General", "Ventanas", "Apariencia", "Directorios", "Inicio", "Seguridad"};
// Inner sheets, in the order of the index that an option's Interior refers to.
const char* const kVentanas[] = {"Todas", "Planificadores", "Orden de trabajo", "Clientes", "Facturación", "Informes"};
const char* const kApariencia[] = {"Fuentes", "Colores"};

// Text after an edit ("segundos", "minutos"...).
const char* Sufijo(const std::string& control) {
  if (control == "NumSegRefrescoTareas") return "segundos";
  if (control == "MinutosTareaDef" || control == "DisplayUnitPlannerDiario") return "minutos";
  if (control == "DiasBackup") return "días desde la última copia de seguridad";
  // Callers test the first character, so a control without a unit must give an empty string and
  // not null.
  return "";
}

// A label that reports clicks (font and colour fields).
class tCampoPulsable : public QLabel {
 public:
  using QLabel::QLabel;
  // May be left empty; a click is then ignored.
  std::function<void()> Pulsado;

 protected:
  void mouseReleaseEvent(QMouseEvent* evento) override {
    if (evento->button() == Qt::LeftButton && isEnabled() && Pulsado) Pulsado();
  }
};

}  // namespace

// The pickers for font, colour, folder and logo are held in members and called at the moment of
// the click, so assigning another one after construction takes effect at once.
TFormOpciones::TFormOpciones(tConfiguracion& configuracion, tServiciosOpciones servicios, const std::string& tituloBase,
                             QWidget* owner)
    : tFormBase(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint),
      presentador_(configuracion, servicios),
      multiusuario_(servicios.Multiusuario) {
  setObjectName("FormOpciones");
  Centrado_Fijo = true;
  setWindowTitle(QString("Configuración de opciones de %1").arg(Q(tituloBase)));
  // An empty result means the user cancelled, and the caller then leaves the value alone.
  Elegir_Fuente = [this](const trFuente& actual, bool, bool sinEfectos) -> std::optional<trFuente> {
    QFont fuente;
    Aplicar_Registro_Fuente(actual, fuente);
    // QFont does not accept a size of 0 or less, so such a record opens the dialog at 8 points; a
    // size of 10 stays 10.
    fuente.setPointSize(actual.Tamanio > 0 ? actual.Tamanio : 8);
    bool aceptada = false;
    const QFont elegida = QFontDialog::getFont(&aceptada, fuente, this, QString(),
                                               sinEfectos ? QFontDialog::FontDialogOptions() : QFontDialog::FontDialogOptions());
    if (!aceptada) return std::nullopt;
    // The font dialog has no say in the record's colour, so the current one is carried over.
    return Leer_Registro_Fuente(elegida, actual.Color);
  };
  Elegir_Color = [this](tColor actual) -> std::optional<tColor> {
    const QColor elegido = QColorDialog::getColor(Color_Qt(actual), this);
    // QColorDialog reports a cancel with an invalid colour.
    if (!elegido.isValid()) return std::nullopt;
    return Color_Desde_Qt(elegido);
  };
  // Here, as with the logotype, a cancel comes back as an empty string, which the callers test
  // for.
  Elegir_Carpeta = [this](const std::string& titulo, const std::string& inicial) {
    return QFileDialog::getExistingDirectory(this, Q(titulo), Q(inicial)).toStdString();
  };
  Elegir_Logotipo = [this](const std::string& inicial) {
    return QFileDialog::getOpenFileName(this, "Seleccione un gráfico con el logotipo de la empresa", Q(inicial),
                                        "Imágenes (*.png *.jpg *.jpeg *.bmp *.gif *.svg);;Todos los ficheros (*)")
        .toStdString();
  };
  presentador_.Valores_Cambiados = [this] {
    // The presenter may announce changes while FormShow or Mostrar_Valores is at work; the test
    // keeps the refresh from entering itself.
    if (!mostrando_) Mostrar_Valores();
  };
  Construir();
}

TFormOpciones::~TFormOpciones() = default;

// An unknown name gives null, so a caller that cannot be sure of the control has to test the
// result.
QWidget* TFormOpciones::Control(const std::string& nombre) const {
  const auto it = controles_.find(nombre);
  return it == controles_.end() ? nullptr : it->second;
}

// `interior` counts only for the two pages with inner tabs. They are reached through their own
// pointers and not through paginas_, so the answer stays right after Construir wraps apariencia_
// in another page.
QWidget* TFormOpciones::Pagina_De(int pagina, int interior) {
  if (pagina == pgoVentanas) return ventanas_->widget(interior);
  if (pagina == pgoApariencia) return apariencia_->widget(interior);
  return paginas_->widget(pagina);
}

// The order matters: pages first, then the options in them, then the groups made by hand, and the
// tab signals last of all.
void TFormOpciones::Construir() {
  auto* raiz = new QVBoxLayout(this);
  paginas_ = new QTabWidget(this);
  paginas_->setObjectName("PageControl");
  raiz->addWidget(paginas_, 1);
  for (int p = 0; p < 7; ++p) {
    QWidget* pagina = nullptr;
    if (p == pgoVentanas || p == pgoApariencia) {
      auto* interior = new QTabWidget;
      const auto& nombres = p == pgoVentanas ? std::vector<const char*>(std::begin(kVentanas), std::end(kVentanas))
                                             : std::vector<const char*>(std::begin(kApariencia), std::end(kApariencia));
      for (const char* nombre : nombres) {
        auto* hoja = new QWidget;
        // A layout constructed with a widget installs itself on it, so the pointer need not be
        // kept; later code fetches it with layout().
        new QVBoxLayout(hoja);
        interior->addTab(hoja, nombre);
      }
      (p == pgoVentanas ? ventanas_ : apariencia_) = interior;
      pagina = interior;
    } else {
      pagina = new QWidget;
      new QVBoxLayout(pagina);
    }
    paginas_->addTab(pagina, kPaginas[p]);
  }

  // The options, group by group.
  std::map<std::pair<QWidget*, std::string>, QFormLayout*> grupos;
  // Finds or makes the box with a given title. The key joins sheet and title: the same title on
  // two sheets gives two boxes, while options that share both end up in one form, in table order.
  auto grupo = [&](int pagina, int interior, const char* titulo) {
    QWidget* hoja = Pagina_De(pagina, interior);
    auto clave = std::make_pair(hoja, std::string(titulo));
    if (auto it = grupos.find(clave); it != grupos.end()) return it->second;
    auto* caja = new QGroupBox(titulo, hoja);
    auto* filas = new QFormLayout(caja);
    static_cast<QVBoxLayout*>(hoja->layout())->addWidget(caja);
    grupos[clave] = filas;
    return filas;
  };
  for (const tOpcion& o : Opciones_Programa()) {
    // An option is shown if it belongs to both editions or to the running one. With multiusuario_
    // true, a Multiusuario option compares true == true and shows; one of the other edition
    // compares false == true and is hidden. Hidden options get a widget all the same, because
    // Mostrar_Valores goes through the whole table.
    const bool visible = o.Edicion == tEdicionOpcion::Ambas || (o.Edicion == tEdicionOpcion::Multiusuario) == multiusuario_;
    QFormLayout* filas = grupo(o.Pagina, o.Interior, o.Grupo);
    // The slots below outlive this loop, so each captures its own copy of the name.
    const std::string control = o.Control;
    QWidget* widget = nullptr;
    switch (o.Tipo) {
      case tTipoOpcion::Casilla: {
        auto* casilla = new QCheckBox(o.Titulo);
        // toggled fires for setChecked as well, hence the test: without it, filling the dialog
        // would send the values back to the presenter as edits.
        connect(casilla, &QCheckBox::toggled, this, [this, control](bool marcada) {
          if (!mostrando_) presentador_.Fijar(control, marcada);
        });
        filas->addRow(casilla);
        widget = casilla;
        break;
      }
      case tTipoOpcion::Lista: {
        // The entries come in one string: "A|B|C" gives three, and their positions 0, 1 and 2 are
        // the values stored.
        const QStringList elementos = QString(o.Elementos).split('|');
        // These two lists become drop-downs and the others radio buttons; either way the value is
        // the index.
        if (control == "PosBotonera" || control == "OcupacionPlanner") {
          auto* lista = new QComboBox;
          // The entries go in before the signal is connected, since the first one added becomes
          // the current one and would be reported as a choice.
          for (const QString& elemento : elementos) lista->addItem(elemento);
          connect(lista, &QComboBox::currentIndexChanged, this, [this, control](int indice) {
            if (!mostrando_) presentador_.Fijar(control, indice);
          });
          filas->addRow(o.Titulo, lista);
          widget = lista;
        } else {
          // A title of blanks only gives a frame without a caption.
          auto* caja = new QGroupBox(QString(o.Titulo).trimmed().isEmpty() ? QString() : QString(o.Titulo));
          auto* columna = new QVBoxLayout(caja);
          auto* botones = new QButtonGroup(caja);
          for (int i = 0; i < elementos.size(); ++i) {
            auto* boton = new QRadioButton(elementos[i]);
            // The button's id is its position, so idClicked delivers the value directly.
            botones->addButton(boton, i);
            columna->addWidget(boton);
          }
          // idClicked comes from clicks and not from setChecked, so no test of mostrando_ is
          // needed here.
          connect(botones, &QButtonGroup::idClicked, this, [this, control](int indice) { presentador_.Fijar(control, indice); });
          filas->addRow(caja);
          widget = caja;
        }
        break;
      }
      case tTipoOpcion::Pais: {
        auto* fila = new QWidget;
        auto* linea = new QHBoxLayout(fila);
        linea->setContentsMargins(0, 0, 0, 0);
        // Left empty here; Mostrar_Valores loads the countries the first time it runs.
        auto* lista = new QComboBox;
        lista->setMaxVisibleItems(10);
        linea->addWidget(lista, 1);
        auto* limpiar = new QPushButton("&Limpiar");
        limpiar->setToolTip("Limpiar este campo");
        controles_["BtnLimpiarPais"] = limpiar;
        linea->addWidget(limpiar);
        connect(limpiar, &QPushButton::clicked, this, [this] { presentador_.Limpiar_Pais(); });
        // The value stored is the country's key, kept as item data, and not the row. Loading the
        // list also emits this signal, which the test of mostrando_ covers.
        connect(lista, &QComboBox::currentIndexChanged, this, [this, lista, control](int) {
          if (!mostrando_) presentador_.Fijar(control, lista->currentData().toInt());
        });
        filas->addRow(o.Titulo, fila);
        widget = lista;
        break;
      }
      case tTipoOpcion::Fuente:
      case tTipoOpcion::Color: {
        auto* campo = new tCampoPulsable;
        campo->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Makes the label paint its Window palette colour, which is how Mostrar_Valores displays a
        // colour option.
        campo->setAutoFillBackground(true);
        campo->setMinimumSize(220, 24);
        campo->setCursor(Qt::PointingHandCursor);
        const bool fuente = o.Tipo == tTipoOpcion::Fuente;
        // The current value is read at the time of the click and replaced only if the picker
        // returns one. The label is not repainted here: that is left to Mostrar_Valores.
        campo->Pulsado = [this, control, fuente] {
          if (fuente) {
            const bool impresora = control == "FuenteMemoImp" || control == "FuenteImp";
            const bool sinEfectos = control == "FuenteEdicionMemo" || control == "FuenteImp";
            if (auto elegida = Elegir_Fuente(std::get<trFuente>(presentador_.Valor(control)), impresora, sinEfectos)) {
              if (control == "FuenteImp") {
                // For this font only the face of the choice counts: whatever size and style were
                // picked, 8 and 0 are stored.
                elegida->Tamanio = 8;
                elegida->Estilo = 0;
              }
              presentador_.Fijar(control, *elegida);
            }
          } else if (auto elegido = Elegir_Color(std::get<tColor>(presentador_.Valor(control)))) {
            presentador_.Fijar(control, *elegido);
          }
        };
        filas->addRow(o.Titulo, campo);
        widget = campo;
        break;
      }
      // The remaining types are edited as text, numbers included, so their value is a std::string.
      // The row around the editor can also hold a unit, the currency symbol or a search button.
      default: {
        auto* fila = new QWidget;
        auto* linea = new QHBoxLayout(fila);
        linea->setContentsMargins(0, 0, 0, 0);
        QWidget* editor = nullptr;
        if (control == "DiasBackup") {
          auto* dias = new QSpinBox;
          // Raising the minimum to 1 moves the spin box off its initial 0. That happens before the
          // connection, so it is not reported as an edit.
          dias->setRange(1, 99);
          dias->setSingleStep(5);
          connect(dias, &QSpinBox::valueChanged, this, [this, control](int valor) {
            if (!mostrando_) presentador_.Fijar(control, std::to_string(valor));
          });
          editor = dias;
        } else {
          auto* edicion = o.Tipo == tTipoOpcion::Ip ? new tEditIP : new QLineEdit;
          // An hour such as 08:30 takes 5 characters, and other texts are limited to the option's
          // own width. The address field is left with the limits of its class.
          if (o.Tipo != tTipoOpcion::Ip) edicion->setMaxLength(o.Tipo == tTipoOpcion::Hora ? 5 : o.Ancho);
          if (o.Tipo == tTipoOpcion::Entero) {
            // The width goes into the pattern: 3 gives \d{0,3}, that is, up to three digits, with
            // an empty field accepted.
            edicion->setValidator(new QRegularExpressionValidator(QRegularExpression(QString("\\d{0,%1}").arg(o.Ancho)), edicion));
          } else if (o.Tipo == tTipoOpcion::Hora) {
            // Two digits on each side of a fixed colon, with '_' in the empty places. The colon
            // belongs to the text, so a field left blank reads ":" and not an empty string.
            edicion->setInputMask("99:99;_");
          } else if (o.Tipo == tTipoOpcion::Real) {
            // Either decimal separator is accepted, and so is unfinished input such as "-" or
            // "3,", which the user passes through while typing.
            edicion->setValidator(new QRegularExpressionValidator(QRegularExpression("-?\\d*([.,]\\d*)?"), edicion));
          }
          const bool ip = o.Tipo == tTipoOpcion::Ip;
          // textEdited fires for the user's typing and not for setText, so Mostrar_Valores does
          // not set it off. An address passes through IP_Tecleada before it is stored.
          connect(edicion, &QLineEdit::textEdited, this, [this, control, ip](const QString& texto) {
            presentador_.Fijar(control, ip ? IP_Tecleada(texto.toStdString()) : texto.toStdString());
          });
          editor = edicion;
        }
        // Whole numbers and hours keep their natural width and get blank space behind them; the
        // other editors take the width of the row.
        linea->addWidget(editor, o.Tipo == tTipoOpcion::Entero || o.Tipo == tTipoOpcion::Hora ? 0 : 1);
        if (o.Tipo == tTipoOpcion::Real) linea->addWidget(new QLabel(QLocale::system().currencySymbol()));
        if (*Sufijo(control)) linea->addWidget(new QLabel(Sufijo(control)));
        if (o.Tipo == tTipoOpcion::Carpeta) {
          // The button names tell apart just two folder options, DirDatos and one other. A third
          // would take over the entry of the second in controles_.
          const bool datos = control == "DirDatos";
          auto* buscar = new QPushButton(datos ? "&Buscar" : "B&uscar");
          buscar->setToolTip("Buscar un directorio");
          controles_[datos ? "BtnBuscarDatos" : "BtnBuscarBackup"] = buscar;
          connect(buscar, &QPushButton::clicked, this, [this, control, datos] {
            const std::string titulo = datos ? "Seleccione el directorio de datos del programa"
                                             : "Seleccione el directorio inicial de las copias de seguridad";
            const std::string elegida = Elegir_Carpeta(titulo, presentador_.Texto(control));
            // A cancelled search leaves the directory as it was.
            if (!elegida.empty()) presentador_.Fijar(control, elegida);
          });
          linea->addWidget(buscar);
        }
        if (o.Tipo != tTipoOpcion::Entero && o.Tipo != tTipoOpcion::Hora) linea->setStretch(0, 1);
        else linea->addStretch(1);
        filas->addRow(o.Titulo, fila);
        widget = editor;
        break;
      }
    }
    widget->setObjectName(o.Control);
    // What is registered is the editor, not the row widget around it, because values and enabled
    // states are set on the editor.
    controles_[control] = widget;
    if (!visible) {
      widget->setVisible(false);
      // The form knows an editor either directly or through the row widget that wraps it. If the
      // editor's parent is not the group box, it was wrapped, and the row has to be used to find
      // the caption. A check box has no separate caption, so the result can be null.
      if (QWidget* etiqueta = filas->labelForField(widget->parentWidget() && widget->parentWidget() != filas->parentWidget()
                                                       ? widget->parentWidget()
                                                       : widget))
        etiqueta->setVisible(false);
      if (widget->parentWidget() && widget->parentWidget() != filas->parentWidget()) widget->parentWidget()->setVisible(false);
    }
  }
  // Groups of one edition only.
  for (auto& [clave, filas] : grupos) {
    // A box is hidden if none of its options belongs to the running edition; otherwise an empty
    // titled frame would remain. Sheet and title are compared together, as in the key of the map.
    bool alguno = false;
    for (const tOpcion& o : Opciones_Programa()) {
      if (clave.second == o.Grupo && Pagina_De(o.Pagina, o.Interior) == clave.first &&
          (o.Edicion == tEdicionOpcion::Ambas || (o.Edicion == tEdicionOpcion::Multiusuario) == multiusuario_))
        alguno = true;
    }
    if (!alguno) filas->parentWidget()->setVisible(false);
  }

  // The work-order settings.
  {
    // These settings are not in Opciones_Programa(). They travel together in a tParametrosOT, so
    // they have reading code of their own here and writing code at the end of Mostrar_Valores.
    QWidget* hoja = Pagina_De(pgoVentanas, pgvOrdenTrabajo);
    auto* caja = new QGroupBox(" Configuración de la Orden de Trabajo (sólo administradores) ", hoja);
    caja->setObjectName("GrupoOT");
    controles_["GrupoOT"] = caja;
    auto* filas = new QFormLayout(caja);
    // This helper and the next two make an editor, register it under its name and add it as a row.
    // The names must match those that Mostrar_Valores and Actualizar_Habilitados ask for.
    auto memo = [&](const char* nombre, const char* titulo) {
      auto* edicion = new QPlainTextEdit;
      edicion->setObjectName(nombre);
      edicion->setMaximumHeight(70);
      controles_[nombre] = edicion;
      filas->addRow(titulo, edicion);
      return edicion;
    };
    auto linea = [&](const char* nombre, const char* titulo, int maximo) {
      auto* edicion = new QLineEdit;
      edicion->setObjectName(nombre);
      edicion->setMaxLength(maximo);
      controles_[nombre] = edicion;
      filas->addRow(titulo, edicion);
      return edicion;
    };
    auto casilla = [&](const char* nombre, const char* titulo) {
      auto* caja = new QCheckBox(titulo);
      caja->setObjectName(nombre);
      controles_[nombre] = caja;
      filas->addRow(caja);
      return caja;
    };
    auto* info = memo("mInfoEmpresaOT", "&Información de la empresa (nombre, dirección, teléfono, fax)");
    auto* fila = new QWidget;
    auto* horizontal = new QHBoxLayout(fila);
    horizontal->setContentsMargins(0, 0, 0, 0);
    auto* logo = new QLineEdit;
    logo->setObjectName("mLogoOT");
    controles_["mLogoOT"] = logo;
    auto* boton = new QPushButton("&Logotipo");
    controles_["BtnLogotipo"] = boton;
    auto* vista = new QLabel;
    vista->setObjectName("ImgLogotipo");
    vista->setFixedSize(64, 48);
    vista->setFrameStyle(QFrame::Box);
    controles_["ImgLogotipo"] = vista;
    horizontal->addWidget(logo, 1);
    horizontal->addWidget(boton);
    horizontal->addWidget(vista);
    filas->addRow("Logotipo", fila);
    auto* cabecera = memo("mCabeceraOT", "Ca&becera de la orden de trabajo");
    auto* pie = linea("mPieOT", "&Pie de la orden de trabajo", 255);
    auto* auto_ = casilla("fNumOTAuto", "&El programa calculará el número de orden de trabajo automáticamente");
    auto* ultimo = linea("sUltNumOT", "Últi&mo número de orden de trabajo", 15);
    auto* propio = casilla("fNumOTAutoPropio", "El &número de la orden de trabajo tendrá el formato del programa (año/número)");
    // Any edit collects all seven fields into a fresh tParametrosOT and hands over the whole set.
    // A field added to that type must be read here too, or the next edit would put its default in
    // place of the stored value.
    auto leer = [this, info, logo, cabecera, pie, auto_, ultimo, propio] {
      // Mostrar_Valores fills the fields one after another; reading them halfway would store a
      // mixture of new and old values.
      if (mostrando_) return;
      tParametrosOT ot;
      ot.InfoEmpresa = info->toPlainText().toStdString();
      ot.Logo = logo->text().toStdString();
      ot.Cabecera = cabecera->toPlainText().toStdString();
      ot.Pie = pie->text().toStdString();
      ot.UltNumOT = ultimo->text().toStdString();
      ot.NumOTAuto = auto_->isChecked();
      ot.NumOTAutoPropio = propio->isChecked();
      presentador_.Fijar_Parametros_OT(ot);
      Actualizar_Habilitados();
    };
    // QPlainTextEdit has no signal for the user's typing alone. textChanged also follows
    // setPlainText, so these two depend on the test at the start of leer.
    for (QPlainTextEdit* memoOt : {info, cabecera}) connect(memoOt, &QPlainTextEdit::textChanged, this, leer);
    for (QLineEdit* lineaOt : {logo, pie, ultimo}) connect(lineaOt, &QLineEdit::textEdited, this, leer);
    for (QCheckBox* casillaOt : {auto_, propio}) connect(casillaOt, &QCheckBox::toggled, this, leer);
    // The preview waits for the end of the edit, so no picture is loaded for a half-typed path.
    connect(logo, &QLineEdit::editingFinished, this, [this] { Mostrar_Logotipo(); });
    connect(boton, &QPushButton::clicked, this, [this, logo, leer] {
      const QFileInfo actual(logo->text());
      // The picker opens in the folder of the current logotype if that file exists; otherwise it
      // gets no starting folder.
      const std::string elegido = Elegir_Logotipo(actual.exists() ? actual.absolutePath().toStdString() : std::string());
      if (!elegido.empty()) {
        logo->setText(Q(elegido));
        // setText does not emit textEdited, so the chosen path has to be stored by an explicit
        // call.
        leer();
      }
      Mostrar_Logotipo();
    });
    static_cast<QVBoxLayout*>(hoja->layout())->addWidget(caja);
  }

  // Appearance and security buttons.
  {
    QWidget* hoja = paginas_->widget(pgoApariencia);
    (void)hoja;
    auto* botones = new QHBoxLayout;
    auto boton = [&](const char* nombre, const char* titulo, const char* hint, const std::function<void()>& accion) {
      auto* b = new QPushButton(titulo);
      b->setObjectName(nombre);
      b->setToolTip(hint);
      controles_[nombre] = b;
      connect(b, &QPushButton::clicked, this, accion);
      botones->addWidget(b);
    };
    // The number tells the presenter what to reset: 0 the whole appearance, 1 the fonts, 2 the
    // colours.
    boton("BtnInicializarApariencia", "&Inicializar apariencia por defecto", "Inicializar fuentes y colores a sus valores por defecto",
          [this] { presentador_.Apariencia_Por_Defecto(0); });
    boton("BtnInicializarFuentes", "Iniciali&zar fuentes por defecto", "Inicializar las fuentes a sus valores por defecto",
          [this] { presentador_.Apariencia_Por_Defecto(1); });
    boton("BtnInicializarColores", "Iniciali&zar colores por defecto", "Inicializar los colores a sus valores por defecto",
          [this] { presentador_.Apariencia_Por_Defecto(2); });
    boton("BtnPropagarFuente", "&Propagar tipo de fuente general",
          "Asignar el tipo de fuente general a las demás fuentes de pantalla", [this] { presentador_.Propagar_Fuente(); });
    auto* contenedor = new QWidget;
    contenedor->setLayout(botones);
    auto* pagina = new QWidget;
    auto* columna = new QVBoxLayout(pagina);
    columna->setContentsMargins(0, 0, 0, 0);
    // The inner tabs have to share their page with the row of buttons. removeTab does not delete
    // the widget, so it can move into a new column, and inserting that column at the same index
    // keeps the pgo constants valid.
    paginas_->removeTab(pgoApariencia);
    columna->addWidget(apariencia_, 1);
    columna->addWidget(contenedor);
    paginas_->insertTab(pgoApariencia, pagina, kPaginas[pgoApariencia]);
  }
  {
    QWidget* hoja = paginas_->widget(pgoSeguridad);
    auto* explicacion = new QLabel(
        "Indique si desea que los datos se guarden encriptados después de la ejecución del programa.\n\nLos datos "
        "están más seguros encriptados.");
    explicacion->setWordWrap(true);
    explicacion->setObjectName("LblEncriptar");
    if (QWidget* encriptar = Control("DatosEncriptados")) {
      // The explanation joins the form that holds the option, as a further row. This relies on the
      // option sitting directly in the group box, as a check box does.
      if (auto* filas = qobject_cast<QFormLayout*>(encriptar->parentWidget()->layout())) filas->addRow(explicacion);
    }
    auto* botones = new QHBoxLayout;
    auto* clave = new QPushButton("Introducir la cla&ve de acceso");
    clave->setObjectName("BtnClave");
    clave->setToolTip("Introducir la clave de acceso al programa");
    auto* eliminar = new QPushButton("Eli&minar la clave de acceso");
    eliminar->setObjectName("BtnEliminarClave");
    eliminar->setToolTip("Eliminar la clave de acceso al programa");
    controles_["BtnClave"] = clave;
    controles_["BtnEliminarClave"] = eliminar;
    connect(clave, &QPushButton::clicked, this, [this] { presentador_.Introducir_Clave(); });
    connect(eliminar, &QPushButton::clicked, this, [this] { presentador_.Eliminar_Clave(); });
    botones->addWidget(clave);
    botones->addWidget(eliminar);
    botones->addStretch();
    static_cast<QVBoxLayout*>(hoja->layout())->addLayout(botones);
  }
  // The stretches go in after all the content, so that the groups stay together at the top. The
  // Ventanas page is a bare QTabWidget without a layout and is skipped by the cast; its sheets get
  // theirs in the next loop.
  for (int p = 0; p < paginas_->count(); ++p) {
    if (auto* columna = qobject_cast<QVBoxLayout*>(paginas_->widget(p)->layout())) columna->addStretch(1);
  }
  for (QTabWidget* interior : {ventanas_, apariencia_}) {
    for (int p = 0; p < interior->count(); ++p) static_cast<QVBoxLayout*>(interior->widget(p)->layout())->addStretch(1);
  }

  // The dialog's buttons.
  auto* botones = new QHBoxLayout;
  auto* defecto = new QPushButton("De&fecto");
  defecto->setObjectName("BtnDefecto");
  defecto->setToolTip("Asignar las opciones por defecto");
  auto* aceptar = new QPushButton("&Aceptar");
  aceptar->setObjectName("BtnAceptar");
  aceptar->setToolTip("Aceptar la configuración");
  aceptar->setDefault(true);
  auto* cancelar = new QPushButton("&Cancelar");
  cancelar->setObjectName("BtnCancelar");
  cancelar->setToolTip("Cancelar los cambios a la configuración");
  controles_["BtnDefecto"] = defecto;
  controles_["BtnAceptar"] = aceptar;
  controles_["BtnCancelar"] = cancelar;
  botones->addWidget(defecto);
  botones->addStretch();
  botones->addWidget(aceptar);
  botones->addWidget(cancelar);
  raiz->addLayout(botones);
  connect(defecto, &QPushButton::clicked, this, [this] { presentador_.Por_Defecto(); });
  connect(aceptar, &QPushButton::clicked, this, [this] { Pulsar_Aceptar(); });
  // reject leads to done, as closing the window does, so the presenter hears of either.
  connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
  // Connected once all tabs are in place: adding the first tab or taking one out changes the
  // current index and would call Pagina_Cambiada on a half-built dialog.
  for (QTabWidget* pestanas : {paginas_, ventanas_, apariencia_})
    connect(pestanas, &QTabWidget::currentChanged, this, [this] { Pagina_Cambiada(); });
}

void TFormOpciones::FormShow() {
  // Holds back Pagina_Cambiada while the three tab widgets are set one by one, so the presenter
  // does not see the combinations in between.
  mostrando_ = true;
  // The page of the other edition goes.
  paginas_->setTabVisible(multiusuario_ ? pgoDirectorios : pgoServidor, false);
  presentador_.Mostrar();
  // Three static numbers that outlast the dialog: the outer page, the sheet of Ventanas and the
  // sheet of Apariencia.
  const int* recordadas = TPresentadorOpciones::PaginasRecordadas;
  int pagina = recordadas[0];
  // The remembered page cannot be used if it is the one just hidden, or if it is Seguridad and the
  // presenter is not on that page. The dialog then opens at Servidor in the multi-user edition and
  // at General in the other.
  if (pagina == (multiusuario_ ? pgoDirectorios : pgoServidor) || (pagina == pgoSeguridad && Presentador().Pagina() != pgoSeguridad))
    pagina = multiusuario_ ? pgoServidor : pgoGeneral;
  ventanas_->setCurrentIndex(recordadas[1]);
  apariencia_->setCurrentIndex(recordadas[2]);
  paginas_->setCurrentIndex(pagina);
  mostrando_ = false;
  // With the flag lowered, a single call reports the final choice of pages, and the values follow.
  Pagina_Cambiada();
  Mostrar_Valores();
}

// A negative `interior` leaves the inner sheet as it was. An index that really changes reaches
// Pagina_Cambiada through the tab's signal.
void TFormOpciones::Ir_A_Pagina(int pagina, int interior) {
  if (interior >= 0 && pagina == pgoVentanas) ventanas_->setCurrentIndex(interior);
  if (interior >= 0 && pagina == pgoApariencia) apariencia_->setCurrentIndex(interior);
  paginas_->setCurrentIndex(pagina);
}

void TFormOpciones::Pagina_Cambiada() {
  if (mostrando_) return;
  // The presenter can refuse the change. The tab then goes back to the presenter's page, with
  // signals blocked so that the return does not count as another change.
  if (!presentador_.Cambiar_Pagina(paginas_->currentIndex(), ventanas_->currentIndex(), apariencia_->currentIndex())) {
    QSignalBlocker bloqueo(paginas_);
    paginas_->setCurrentIndex(presentador_.Pagina());
  }
  // Done after a refusal as well, so the help context and the enabled states fit the page that
  // stayed.
  Contexto_Ayuda = presentador_.Contexto_Ayuda();
  Actualizar_Habilitados();
}

// Writes the presenter's values to the widgets. The branch is chosen by widget class, and the
// variant must hold the matching type, or std::get throws: bool for check boxes, int for lists and
// countries, text for line edits and the spin box.
void TFormOpciones::Mostrar_Valores() {
  mostrando_ = true;
  for (const tOpcion& o : Opciones_Programa()) {
    QWidget* widget = Control(o.Control);
    const tValorOpcion& valor = presentador_.Valor(o.Control);
    if (auto* casilla = qobject_cast<QCheckBox*>(widget)) {
      casilla->setChecked(std::get<bool>(valor));
    } else if (auto* lista = qobject_cast<QComboBox*>(widget)) {
      if (o.Tipo == tTipoOpcion::Pais) {
        // The countries are loaded once. The blank first entry has key 0.
        if (lista->count() == 0) {
          lista->addItem(QString(), 0);
          for (const auto& [clave, nombre] : presentador_.Paises()) lista->addItem(Q(nombre), clave);
        }
        // A key that is not in the list gives -1 and selects the blank entry. Since mostrando_ is
        // set, the stored key is not changed by this.
        const int indice = lista->findData(std::get<int>(valor));
        lista->setCurrentIndex(indice < 0 ? 0 : indice);
      } else {
        lista->setCurrentIndex(std::get<int>(valor));
      }
    } else if (auto* caja = qobject_cast<QGroupBox*>(widget)) {
      // The buttons come back in the order in which they were added, so their position is the
      // option's index.
      const auto botones = caja->findChildren<QRadioButton*>();
      const int indice = std::get<int>(valor);
      // An exclusive group ignores unchecking its current button and releases it when another is
      // checked. Going from 0 to 2, the call on button 0 does nothing and the one on button 2
      // makes the change.
      for (int i = 0; i < botones.size(); ++i) botones[i]->setChecked(i == indice);
    } else if (auto* edicion = qobject_cast<QLineEdit*>(widget)) {
      const QString texto = Q(std::get<std::string>(valor));
      // setText sends the cursor to the end. A refresh can follow a keystroke, so equal text is
      // left alone and typing in the middle of a field is not disturbed.
      if (edicion->text() != texto) edicion->setText(texto);
    } else if (auto* dias = qobject_cast<QSpinBox*>(widget)) {
      // atoi gives 0 for an empty or non-numeric text, and the spin box raises that to its minimum
      // of 1.
      dias->setValue(std::atoi(std::get<std::string>(valor).c_str()));
    } else if (auto* campo = qobject_cast<QLabel*>(widget)) {
      if (o.Tipo == tTipoOpcion::Fuente) {
        Mostrar_Registro_Fuente(std::get<trFuente>(valor), campo);
      } else {
        QPalette paleta = campo->palette();
        paleta.setColor(QPalette::Window, Color_Qt(std::get<tColor>(valor)));
        campo->setPalette(paleta);
      }
    }
  }
  // The casts below are unchecked, so each name must belong to a widget of that class made in
  // Construir.
  const tParametrosOT& ot = presentador_.Parametros_OT();
  static_cast<QPlainTextEdit*>(Control("mInfoEmpresaOT"))->setPlainText(Q(ot.InfoEmpresa));
  static_cast<QPlainTextEdit*>(Control("mCabeceraOT"))->setPlainText(Q(ot.Cabecera));
  static_cast<QLineEdit*>(Control("mLogoOT"))->setText(Q(ot.Logo));
  static_cast<QLineEdit*>(Control("mPieOT"))->setText(Q(ot.Pie));
  static_cast<QLineEdit*>(Control("sUltNumOT"))->setText(Q(ot.UltNumOT));
  static_cast<QCheckBox*>(Control("fNumOTAuto"))->setChecked(ot.NumOTAuto);
  static_cast<QCheckBox*>(Control("fNumOTAutoPropio"))->setChecked(ot.NumOTAutoPropio);
  mostrando_ = false;
  // The preview is taken from the path just written to the field, so it has to come after the
  // writing.
  Mostrar_Logotipo();
  Actualizar_Habilitados();
}

void TFormOpciones::Mostrar_Logotipo() {
  auto* vista = static_cast<QLabel*>(Control("ImgLogotipo"));
  const QString fichero = static_cast<QLineEdit*>(Control("mLogoOT"))->text();
  QPixmap imagen;
  // The tests run from cheap to costly, and the file is loaded only if the path names an existing
  // file. An empty path, a folder or an unreadable picture clears the preview.
  if (!fichero.isEmpty() && QFileInfo(fichero).isFile() && imagen.load(fichero)) {
    // Scaled to the fixed 64 x 48 label with its proportions kept: a picture of 200 x 100 becomes
    // 64 x 32.
    vista->setPixmap(imagen.scaled(vista->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  } else {
    vista->clear();
  }
}

// Takes all the flags from the presenter in one go and applies them by control name, so calling it
// more often than needed does no harm.
void TFormOpciones::Actualizar_Habilitados() {
  const tHabilitadosOpciones e = presentador_.Habilitados();
  auto habilitar = [this](const char* nombre, bool habilitado) {
    // A name without a widget is passed over, so an option may be missing from the table.
    if (QWidget* widget = Control(nombre)) widget->setEnabled(habilitado);
  };
  habilitar("NumSegRefrescoTareas", e.NumSegRefrescoTareas);
  habilitar("PosBotonera", e.PosBotonera);
  habilitar("NombresBotones", e.NombresBotones);
  habilitar("IconizarInicio", e.IconizarInicio);
  habilitar("DiasBackup", e.DiasBackup);
  habilitar("sUltNumOT", e.UltNumOT);
  habilitar("fNumOTAutoPropio", e.NumOTAutoPropio);
  habilitar("TextoUsrPieInformes", e.TextoUsrPieInformes);
  habilitar("TextoUsrCabInformes", e.TextoUsrCabInformes);
  habilitar("BtnLimpiarPais", e.LimpiarPais);
  habilitar("BtnLogotipo", e.Logotipo);
  // Disabling the box disables what is in it too, so sUltNumOT, for example, can be used only if
  // both its own flag and this one are true.
  habilitar("GrupoOT", presentador_.Grupo_OT());
  habilitar("BtnInicializarApariencia", e.InicializarApariencia);
  habilitar("BtnInicializarFuentes", e.InicializarFuentes);
  habilitar("BtnPropagarFuente", e.PropagarFuente);
  habilitar("BtnInicializarColores", e.InicializarColores);
  habilitar("ColorTextoResaltado", e.PrimerColor);
  habilitar("BtnBuscarDatos", e.BuscarDirectorios);
  habilitar("BtnBuscarBackup", e.BuscarDirectorios);
  for (const char* clave : {"ClaveAlArrancar", "ClaveAlRestaurar", "ClaveOpciones", "ClaveSeguridad"}) habilitar(clave, e.GrupoClave);
  habilitar("DatosEncriptados", e.DatosEncriptados);
  habilitar("BtnClave", e.BotonClave);
  habilitar("BtnEliminarClave", e.EliminarClave);
  // Only the caption changes; the click goes to Introducir_Clave in both cases.
  static_cast<QPushButton*>(Control("BtnClave"))
      ->setText(e.BotonClaveModificar ? "Modificar la cla&ve de acceso" : "Introducir la cla&ve de acceso");
}

void TFormOpciones::Pulsar_Aceptar() {
  // Takes the focus from the field in use, which then ends its edit before the values are checked.
  // Pressing Enter for the default button would not move the focus by itself.
  Control("BtnAceptar")->setFocus();
  if (const std::optional<tErrorOpciones> error = presentador_.Aceptar()) {
    Mostrar_Aviso(error->Tipo == taAtencion ? "Atención" : "", Q(error->Mensaje), error->Tipo);
    // The page comes before the focus, so that the field at fault is visible when it receives it.
    // The dialog stays open for the correction.
    Ir_A_Pagina(error->Pagina, error->Interior);
    if (QWidget* campo = Control(error->Control)) campo->setFocus();
    return;
  }
  accept();
}

// accept and reject both end here, so the presenter learns the outcome in one place, before the
// base class closes the dialog.
void TFormOpciones::done(int resultado) {
  presentador_.Cerrar(resultado == QDialog::Accepted);
  tFormBase::done(resultado);
}

}  // namespace nrv
