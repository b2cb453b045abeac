/*
 * Helpers for the windows that show a record: the look and the marks of its information pages,
 * memo sizes, the picture, the text document and the spreadsheet, and the menu actions on them.
 * Marcar_Pagina keeps in a page property whether the page has content, and Seleccionar_Pagina_Info
 * later reads those marks, so pages are marked before one is chosen. A menu action enters through
 * Ejecutar_Accion_Contenido, which finds the data set; changes to its document or picture then
 * pass through tRegistroAccion and Editar_Registro, which begin, post or cancel the edit.
 * Spreadsheets live apart, as rows of the blob table found by function and record. File dialogs,
 * the desktop editor and modal windows are reached through the one shared Servicios_Documentos
 * object.
 */
#include "app/shell/ayudas_registro.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "app/shell/form_comun.h"
#include "app/shell/presentador_comun.h"
#include "data/util_korvex.h"
#include "engine/components/korvex_query.h"
#include "foundation/ui/error_handler.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "foundation/core/avisos.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/escritorio.h"
#include "foundation/core/rutas.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/telephone.h"
#include "foundation/ui/utiles_ventana.h"
#include "gridhelpers/hoja_calculo.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/ui/spreadsheet/spreadsheet_book.h"
#include "platform/ui/spreadsheet/spreadsheet_codec.h"
#include "platform/ui/spreadsheet/spreadsheet_view.h"

namespace nrv {

namespace ds = platform::dataset;

namespace {

constexpr const char* kErrorGrafico = "Error al leer un gráfico";

// QPlainTextEdit does not derive from QTextEdit, so each has its own test.
bool Es_Edicion(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QTextEdit*>(w);
}

// A panel: a plain frame, or a label framed as one (a value shown in a
// box); captions and pictures are not panels.
bool Es_Panel(const QWidget* w) {
  // The meta-object is compared exactly because labels, text editors and scroll areas also derive
  // from QFrame; a qobject_cast would take all of them for panels.
  if (w->metaObject() == &QFrame::staticMetaObject) return true;
  const auto* etiqueta = qobject_cast<const QLabel*>(w);
  return etiqueta && etiqueta->frameShape() != QFrame::NoFrame && etiqueta->pixmap().isNull();
}

// The font is applied even when the colour is invalid, which leaves the palette alone. Base
// colours the inside of editors and Window that of labels and frames, and these two paint their
// background only with autoFillBackground on.
void Aplicar_Aspecto(QWidget* w, const tAspectoInfo& aspecto) {
  w->setFont(aspecto.Fuente);
  if (!aspecto.Color.isValid()) return;
  QPalette paleta = w->palette();
  paleta.setColor(QPalette::Base, aspecto.Color);
  paleta.setColor(QPalette::Window, aspecto.Color);
  w->setPalette(paleta);
  w->setAutoFillBackground(true);
}

// Gives -1 for null or for a widget that is neither tabs nor a stack; callers take it as "no
// active page".
int Indice_Activo(const QWidget* paginas) {
  if (const auto* tabs = qobject_cast<const QTabWidget*>(paginas)) return tabs->currentIndex();
  if (const auto* pila = qobject_cast<const QStackedWidget*>(paginas)) return pila->currentIndex();
  return -1;
}

// The position in the list equals the page's index in the container, so an index found here can be
// passed to setCurrentIndex or setTabText. Any other widget gives an empty list.
std::vector<QWidget*> Paginas(const QWidget* paginas) {
  std::vector<QWidget*> lista;
  if (const auto* tabs = qobject_cast<const QTabWidget*>(paginas)) {
    for (int i = 0; i < tabs->count(); ++i) lista.push_back(tabs->widget(i));
  } else if (const auto* pila = qobject_cast<const QStackedWidget*>(paginas)) {
    for (int i = 0; i < pila->count(); ++i) lista.push_back(pila->widget(i));
  }
  return lista;
}

// The QTabWidget a page belongs to, and its index there.
std::pair<QTabWidget*, int> Pestana(QWidget* pagina) {
  // The climb is needed because a QTabWidget holds its pages in an inner stack, so it is not their
  // direct parent. The nearest tab widget decides: when the widget is only something inside one of
  // its pages, indexOf gives -1 and the answer is "none".
  for (QWidget* w = pagina ? pagina->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
      const int indice = tabs->indexOf(pagina);
      return {indice >= 0 ? tabs : nullptr, indice};
    }
  }
  return {nullptr, -1};
}

// A widget without the property reads as 0, which Ancho_Memo takes as no preferred width.
int Tag(const QWidget* w) { return w->property("Tag").toInt(); }

// The string is built with its length, so zero bytes inside a binary file are kept. A file that
// cannot be opened raises; an empty one gives an empty string.
std::string Leer_Fichero(const QString& ruta) {
  QFile f(ruta);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("No se puede leer el fichero " + ruta.toStdString());
  const QByteArray bytes = f.readAll();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The private temporary folder, made (for the user only) when missing.
QString Carpeta_Temporal_Privada() {
  // The permissions are set on every call, so a folder that already existed with wider ones is
  // narrowed too. The owner needs the execute permission to enter a folder on Unix systems.
  const QString carpeta = Q(Directorio_Temp());
  QDir().mkpath(carpeta);
  QFile::setPermissions(carpeta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return carpeta;
}

}  // namespace

// ---------------------------------------------------------------- pages

tAspectoInfo Aspecto_Info() {
  tAspectoInfo a;
  Aplicar_Registro_Fuente(Config().Leer(cfg::FuenteInfo), a.Fuente);
  a.Color = Color_Qt(Config().Leer(cfg::ColorControlesInfo));
  return a;
}

// Reads the configuration once; the recursion below hands the same look down instead of reading it
// again for each nested container.
void Preparar_Pagina_Info(QWidget* contenedor, QMenu* menu) { Preparar_Pagina_Info(contenedor, menu, Aspecto_Info()); }

void Preparar_Pagina_Info(QWidget* contenedor, QMenu* menu, const tAspectoInfo& aspecto) {
  if (!contenedor) return;
  const QList<QWidget*> hijos = contenedor->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // Only direct children are taken, and containers are entered by recursion, so each widget is
  // handled once. Editors are tested first because text editors have inner children of their own
  // and would otherwise be walked as containers. A panel with children is walked but keeps its own
  // look.
  for (QWidget* w : hijos) {
    if (Es_Edicion(w)) {
      // With ClickFocus the Tab key passes over these read-only fields, while a click still lets
      // the user select and copy their text.
      w->setFocusPolicy(Qt::ClickFocus);
      if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setReadOnly(true);
        e->setFrame(true);
      } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
        m->setReadOnly(true);
        m->setFrameShape(QFrame::StyledPanel);
      } else if (auto* r = qobject_cast<QTextEdit*>(w)) {
        r->setReadOnly(true);
        r->setFrameShape(QFrame::StyledPanel);
      }
      Aplicar_Aspecto(w, aspecto);
    } else if (w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) {
      if (Es_Panel(w)) {
        w->setFocusPolicy(Qt::NoFocus);
        Aplicar_Aspecto(w, aspecto);
      }
    } else if (!qobject_cast<QAbstractItemView*>(w)) {
      // Lists and grids keep their own look.
      Preparar_Pagina_Info(w, nullptr, aspecto);
    }
  }
  // Nested calls pass a null menu, so titles are given only at the top level. Menu entry i names
  // page i: "&Notas" becomes the title "Notas". Each named page starts unmarked, until
  // Marcar_Pagina_Info looks at the record.
  if (menu && contenedor->objectName() == "pcInfo") {
    const QList<QAction*> entradas = menu->actions();
    const std::vector<QWidget*> paginas = Paginas(contenedor);
    auto* tabs = qobject_cast<QTabWidget*>(contenedor);
    // Stops at the shorter of the two lists: with 6 pages and 4 entries, pages 4 and 5 keep their
    // title and mark.
    for (size_t i = 0; i < paginas.size() && i < static_cast<size_t>(entradas.size()); ++i) {
      const QString titulo = entradas[static_cast<qsizetype>(i)]->text().remove(u'&');
      paginas[i]->setWindowTitle(titulo);
      if (tabs) tabs->setTabText(static_cast<int>(i), titulo);
      Marcar_Pagina(paginas[i], false);
    }
  }
}

void Marcar_Menu_Info(QMenu* menu, QMenu* segundo, const QWidget* paginas) {
  // The entries must stand in the order of the pages, as the active page's index picks the entry.
  // A menu with too few entries is left alone, and either menu may be null.
  const int activa = Indice_Activo(paginas);
  for (QMenu* m : {menu, segundo}) {
    if (!m) continue;
    const QList<QAction*> entradas = m->actions();
    if (activa < 0 || activa >= entradas.size()) continue;
    entradas[activa]->setCheckable(true);
    entradas[activa]->setChecked(true);
  }
}

bool Campo_Con_Contenido(const ds::TField& campo) {
  // A number counts as content only when it is not zero, so a link field holding 0 leaves its page
  // unmarked. Any other type counts as soon as it is not null, even if its text is empty.
  if (campo.IsNull()) return false;
  switch (campo.DataType()) {
    case ds::ftSmallint:
    case ds::ftInteger:
    case ds::ftWord:
    case ds::ftAutoInc:
    case ds::ftLargeint:
    case ds::ftFloat:
    case ds::ftCurrency:
    case ds::ftBCD: return campo.AsFloat() != 0;
    default: return true;
  }
}

void Marcar_Pagina(QWidget* pagina, bool marcada) {
  if (!pagina) return;
  // The property holds the mark (0 marked, -1 not) and is set before the tab is looked for, so
  // pages of a QStackedWidget, which have no tab to carry an icon, are marked as well.
  pagina->setProperty(kImagenPagina, marcada ? 0 : -1);
  const auto [tabs, indice] = Pestana(pagina);
  if (!tabs) return;
  tabs->setTabIcon(indice, marcada ? tabs->style()->standardIcon(QStyle::SP_FileIcon) : QIcon());
}

// A property that was never set also reads as 0, the same as marked, so a page must have passed
// through Marcar_Pagina before this answer means anything.
bool Pagina_Marcada(const QWidget* pagina) { return pagina && pagina->property(kImagenPagina).toInt() == 0; }

void Marcar_Pagina_Info(const ds::TDataSet& datos, QWidget* pagina, const std::string& campo) {
  if (!pagina || !datos.Active()) return;
  // The spreadsheet is not a field of the record but a row of the blob table, so this page asks
  // for that row and ignores campo. For other pages, a field the data set lacks leaves the mark as
  // it was.
  if (pagina->objectName().compare("tsHojaCalc", Qt::CaseInsensitive) == 0) {
    Marcar_Pagina(pagina, Existe_Blob_Registro(kTipoBlobHojaCalculo, datos));
    return;
  }
  if (const ds::TField* f = datos.FindField(campo)) Marcar_Pagina(pagina, Campo_Con_Contenido(*f));
}

int Pagina_Info_Preferida(const std::vector<std::pair<QString, bool>>& paginas, int activa) {
  static constexpr std::array<const char*, 6> kOrden = {"tsNotas",    "tsHistorial", "tsDocRtf",
                                                        "tsHojaCalc", "tsDocumento", "tsImagen"};
  const auto es = [](const QString& nombre, const char* cual) {
    return nombre.compare(QLatin1String(cual), Qt::CaseInsensitive) == 0;
  };
  const auto de_info = [&](const QString& nombre) {
    return std::any_of(kOrden.begin(), kOrden.end(), [&](const char* c) { return es(nombre, c); });
  };
  // Gives the index to move to, or -1 to stay. It moves only away from an information page without
  // content, so a marked page or one outside kOrden is kept. With tsNotas unmarked and active at
  // 0, tsImagen marked at 1 and tsDocRtf marked at 2, the result is 2, because kOrden puts
  // tsDocRtf before tsImagen whatever the order of the pages.
  if (activa < 0 || activa >= static_cast<int>(paginas.size())) return -1;
  const auto& [nombreActiva, marcadaActiva] = paginas[static_cast<size_t>(activa)];
  if (!de_info(nombreActiva) || marcadaActiva) return -1;
  for (const char* cual : kOrden) {
    for (size_t i = 0; i < paginas.size(); ++i) {
      if (es(paginas[i].first, cual) && paginas[i].second) return static_cast<int>(i);
    }
  }
  return -1;
}

bool Seleccionar_Pagina_Info(QWidget* paginas) {
  return Seleccionar_Pagina_Info(paginas, Config().Leer(cfg::CambiarVentanaInfo));
}

bool Seleccionar_Pagina_Info(QWidget* paginas, bool cambiarVentanaInfo) {
  if (!cambiarVentanaInfo || !paginas) return false;
  std::vector<std::pair<QString, bool>> estado;
  // The marks must already belong to the current record: this only reads what Marcar_Pagina left.
  // True is returned only when the page was really changed.
  for (QWidget* p : Paginas(paginas)) estado.emplace_back(p->objectName(), Pagina_Marcada(p));
  const int activa = Indice_Activo(paginas);
  const int nueva = Pagina_Info_Preferida(estado, activa);
  if (nueva < 0 || nueva == activa) return false;
  if (auto* tabs = qobject_cast<QTabWidget*>(paginas)) tabs->setCurrentIndex(nueva);
  else if (auto* pila = qobject_cast<QStackedWidget*>(paginas)) pila->setCurrentIndex(nueva);
  return true;
}

// ---------------------------------------------------------------- memos

int Ancho_Memo(int anchoPagina, int izquierda, bool memoPlano, int tag, int minimo, int maximo) {
  // The steps run in order, so the minimum wins over the maximum. With a page of 500, left 20, tag
  // 300, maximum 250 and minimum 280, a memo that is not plain goes 470, 300, 250 and ends at 280;
  // a plain one ignores the tag and goes 470, 250, 280. A tag or limit of 0 means none, and a
  // result of 0 tells the caller to keep the present width.
  int ancho = anchoPagina - izquierda - 10;
  if (!memoPlano && tag > 0 && tag < ancho) ancho = tag;
  if (maximo > 0 && ancho > maximo) ancho = maximo;
  if (minimo > 0 && ancho < minimo) ancho = minimo;
  return ancho > 0 ? ancho : 0;
}

int Alto_Memo(int altoCliente, int arriba, bool memoPlano, int tag) {
  // Here the tag is a threshold, not a size: a memo that is not plain takes the remaining height
  // only when it exceeds the tag. In a client height of 400 with the memo at 100, 300 remain; a
  // tag of 299 gives 300, and a tag of 300 gives 0, which keeps the present height.
  const int alto = altoCliente - arriba;
  if (alto <= 0) return 0;
  if (!memoPlano && alto <= tag) return 0;
  return alto;
}

void Ajustar_Ancho_Memo(QWidget* pagina, QWidget* memo) {
  if (!pagina || !memo) return;
  const bool plano = qobject_cast<QPlainTextEdit*>(memo) != nullptr;
  // Qt's "no maximum" is the largest size a widget may take.
  const int maximo = memo->maximumWidth() >= QWIDGETSIZE_MAX ? 0 : memo->maximumWidth();
  const int ancho = Ancho_Memo(pagina->width(), memo->x(), plano, Tag(memo), memo->minimumWidth(), maximo);
  if (ancho > 0) memo->resize(ancho, memo->height());
}

void Ajustar_Alto_Memo(QWidget* pagina, QWidget* memo) {
  if (!pagina || !memo) return;
  // The memo's y() is relative to its parent, which may be a panel inside the page, so the height
  // has to come from that parent as well.
  const QWidget* padre = memo->parentWidget() ? memo->parentWidget() : pagina;
  const bool plano = qobject_cast<QPlainTextEdit*>(memo) != nullptr;
  const int alto = Alto_Memo(padre->contentsRect().height(), memo->y(), plano, Tag(memo));
  if (alto > 0) memo->resize(memo->width(), alto);
}

// ---------------------------------------------------------------- pictures

void Mostrar_Imagen_Registro(const ds::TDataSet& datos, QLabel* imagen, QLabel* etiqueta, bool conHint) {
  if (!imagen) return;
  const ds::TField* campo = datos.Active() ? datos.FindField("Imagen") : nullptr;
  // A closed data set, a missing field, a null and an empty value all end as no bytes, which
  // clears the picture and shows a size of 0.
  const std::string bytes = campo && !campo->IsNull() ? campo->AsString() : std::string();
  const auto tamanio = QString("Tamaño de la imagen: %1 bytes");
  if (bytes.empty()) {
    if (conHint) imagen->setToolTip("Imagen");
    if (etiqueta) etiqueta->setText(tamanio.arg(0));
    imagen->setPixmap(QPixmap());
    return;
  }
  if (conHint) imagen->setToolTip(QString("Imagen (%1 bytes)").arg(bytes.size()));
  if (etiqueta) etiqueta->setText(tamanio.arg(bytes.size()));
  QPixmap dibujo;
  // The format is given as JPEG because Imagen_Para_Registro delivers only JPEG bytes, whatever
  // the chosen file was.
  if (dibujo.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size()), "JPEG")) {
    imagen->setPixmap(dibujo);
  }
}

std::string Imagen_Para_Registro(const QString& fichero, QSize tamanio) {
  QImageReader lector(fichero);
  const QByteArray formato = lector.format();
  if (formato.isEmpty() || !lector.canRead()) throw std::runtime_error(kErrorGrafico);
  // A JPEG file is stored byte for byte, at its own size and quality; tamanio matters only for the
  // other formats, which are redrawn and compressed below.
  if (formato == "jpeg" || formato == "jpg") return Leer_Fichero(fichero);
  const QImage original = lector.read();
  if (original.isNull() || tamanio.isEmpty()) throw std::runtime_error(kErrorGrafico);
  // The picture is drawn unscaled from the top left corner. On a 320 x 240 canvas an 800 x 600
  // picture keeps only its top left part, and a 100 x 100 one leaves white to the right and below.
  // The white fill is needed because a new QImage has undefined pixels, which would show there and
  // through transparent areas.
  QImage lienzo(tamanio, QImage::Format_RGB32);
  lienzo.fill(Qt::white);
  {
    // The inner block ends the painter before the canvas is saved; an image should not be used
    // while a painter is still active on it.
    QPainter pintor(&lienzo);
    pintor.drawImage(0, 0, original);
  }
  QByteArray jpeg;
  QBuffer salida(&jpeg);
  salida.open(QIODevice::WriteOnly);
  if (!lienzo.save(&salida, "JPEG", 25)) throw std::runtime_error(kErrorGrafico);
  return std::string(jpeg.constData(), static_cast<size_t>(jpeg.size()));
}

bool Cargar_Imagen_Registro(ds::TDataSet& datos, QLabel* imagen, QLabel* etiqueta) {
  const std::string guardada = Config().Leer(cfg::DirImagenes);
  std::string carpeta = Directorio_Programa();
  // The remembered folder is used only when the option is on and the folder still exists;
  // otherwise the dialog starts in the program's folder.
  if (Config().Leer(cfg::ParamVentanas) && !guardada.empty()) {
    const std::string candidata = Directorio_De_Fichero(guardada);
    if (QDir(Q(candidata)).exists()) carpeta = candidata;
  }
  const QString fichero = Servicios_Documentos().Elegir_Imagen(Q(carpeta));
  if (fichero.isEmpty() || !QFileInfo(fichero).isFile()) return false;
  try {
    // The folder is remembered before the picture is read, so the next dialog opens there even if
    // this file turns out to be unreadable.
    Config().Fijar(cfg::DirImagenes, QFileInfo(fichero).absolutePath().toStdString());
    // Without a label to measure, as when the menu action calls with null, the canvas is 320 x
    // 240.
    const QSize tamanio = imagen && !imagen->size().isEmpty() ? imagen->size() : QSize(320, 240);
    const std::string bytes = Imagen_Para_Registro(fichero, tamanio);
    // Only the field is set; beginning the edit and posting it belong to the caller, as
    // Editar_Registro does for the menu action.
    datos.FieldByName("Imagen").SetAsString(bytes);
    if (etiqueta) etiqueta->setText(QString("Tamaño de la imagen: %1 bytes").arg(bytes.size()));
    Mostrar_Imagen_Registro(datos, imagen, nullptr, true);
  } catch (const std::exception&) {
    throw std::runtime_error(kErrorGrafico);
  }
  return true;
}

void Hint_Documento_Rtf(QWidget* control, const ds::TDataSet& datos) {
  if (!control) return;
  // The tooltip is secondary, so a standard exception while reading the field ends in an empty
  // tooltip instead of reaching the user.
  try {
    const ds::TField& campo = datos.FieldByName("mDocRtf");
    control->setToolTip(campo.IsNull() ? QString("Documento de texto")
                                       : QString("Documento de texto (%1 bytes)").arg(campo.AsString().size()));
  } catch (const std::exception&) {
    control->setToolTip(QString());
  }
}

// ---------------------------------------------------------------- documents

std::string Titulo_Registro(const ds::TDataSet& datos, bool sinTipoEsHistorial) {
  try {
    if (!FormModuloDatos) return {};
    // Function 0 means the data set belongs to none; it is then treated as function 1 when the
    // caller asks for it, or else named by its own label. A name "Agenda" with the description
    // "Reunión" gives "Agenda: Reunión"; a function beyond the name list leaves the description
    // alone. A standard exception gives an empty title, so it does not stop the window from
    // opening.
    int funcion = FormModuloDatos->Funcion_Bd(&datos);
    if (funcion == 0 && sinTipoEsHistorial) funcion = 1;
    std::string nombre, campo;
    if (funcion > 0) {
      nombre = funcion < static_cast<int>(ListaNombresFunciones.size()) ? ListaNombresFunciones[static_cast<size_t>(funcion)]
                                                                         : std::string();
      campo = TFormModuloDatos::Campo_Descripcion_Funcion(funcion);
    } else {
      nombre = FormModuloDatos->Etiqueta_Bd(&datos);
      campo = FormModuloDatos->Campo_Descripcion_Bd(&datos);
    }
    const ds::TField* f = campo.empty() ? nullptr : datos.FindField(campo);
    const std::string descripcion = f ? f->AsString() : std::string();
    return nombre.empty() ? descripcion : nombre + ": " + descripcion;
  } catch (const std::exception&) {
    return {};
  }
}

tServiciosDocumentos& Servicios_Documentos() {
  // Built on the first call and shared from then on. The reference is not const, so a caller can
  // replace any of these functions, for instance to run without dialogs, and the change holds for
  // the whole program.
  static tServiciosDocumentos servicios = [] {
    tServiciosDocumentos s;
    s.Abrir = [](const QString& fichero) { return Abrir_Documento(fichero.toStdString()); };
    s.Esperar = [](const QString& titulo, const QString& texto) {
      return Servicio_Avisos().Preguntar(titulo.toStdString(), texto.toStdString(), false, taInformacion,
                                        baAceptarCancelar);
    };
    s.Elegir_Imagen = [](const QString& carpeta) {
      QStringList formatos;
      for (const QByteArray& f : QImageReader::supportedImageFormats()) formatos << "*." + QString::fromLatin1(f);
      return QFileDialog::getOpenFileName(QApplication::activeWindow(), "Seleccione un gráfico", carpeta,
                                          "Gráficos (" + formatos.join(' ') + ")");
    };
    s.Ejecutar_Ventana = [](QDialog& ventana) { return ventana.exec(); };
    return s;
  }();
  return servicios;
}

bool Editar_Documento_Rtf(int modo, ds::TDataSource* origen, const std::string& campo, const std::string& titulo,
                          bool) {
  ds::TDataSet* datos = origen ? origen->DataSet() : nullptr;
  if (!datos || !datos->Active()) return false;
  ds::TField& f = datos->FieldByName(campo);
  const std::string antes = f.IsNull() ? std::string() : f.AsString();
  // The temporary file is deleted when this object goes out of scope, so it has to live until the
  // text has been read back. The .rtf ending lets the desktop choose the program.
  QTemporaryFile fichero(Carpeta_Temporal_Privada() + "/documentoXXXXXX.rtf");
  if (!fichero.open()) throw std::runtime_error("No se puede crear el documento temporal.");
  fichero.write(antes.data(), static_cast<qint64>(antes.size()));
  // Closing writes the buffered bytes out before another program opens the file; the file itself
  // stays on disk.
  fichero.close();
  // Only mode 1 edits; any other mode opens a read-only copy and returns false.
  const bool editar = modo == 1;
  if (!editar) fichero.setPermissions(QFileDevice::ReadOwner);
  const tServiciosDocumentos& s = Servicios_Documentos();
  if (!s.Abrir || !s.Abrir(fichero.fileName())) {
    Servicio_Avisos().Mostrar("", "No hay ningún programa del escritorio que pueda abrir el documento.", taAtencion);
    return false;
  }
  const QString texto = editar ? "El documento se ha abierto en el editor del escritorio.\r\r"
                                 "Guárdelo allí y pulse Aceptar para llevarlo al registro."
                               : "El documento se ha abierto en el editor del escritorio.";
  // The wait is needed in view mode too: returning at once would delete the file while the
  // desktop's program is still opening it.
  const bool guardado = s.Esperar && s.Esperar(Q(titulo), texto);
  if (!editar || !guardado) return false;
  // The file is opened again by name, so the text is also found when the editor saved by replacing
  // the file. An unchanged text returns false, and Editar_Registro then cancels the edit it began.
  const std::string despues = Leer_Fichero(fichero.fileName());
  if (despues == antes) return false;
  // The field is written only while the data set is in edit or insert state; in any other state
  // the result is false and the record stays as it was.
  if (datos->State() != ds::dsEdit && datos->State() != ds::dsInsert) return false;
  f.SetAsString(despues);
  return true;
}

bool Editar_Documento_Registro(int modo, ds::TDataSource* origen, const std::string& campo) {
  const ds::TDataSet* datos = origen ? origen->DataSet() : nullptr;
  const std::string titulo = datos ? Titulo_Registro(*datos, false) : std::string();
  return Editar_Documento_Rtf(modo, origen, campo, titulo, Config().Leer(cfg::MaximizarMemos));
}

namespace {

// True while a spreadsheet window is open. The modal window runs its own event loop, so a second
// request can arrive meanwhile; both editing functions refuse it with false.
bool hojaAbierta = false;

// The record's spreadsheet row of BdBlobs, positioned; false when none.
bool Localizar_Hoja(ds::TDataSet& blobs, int funcion, int32_t registro) {
  // These four fields are the row's key. Editar_Hoja_Calculo fills the same four when it appends
  // and the delete action searches by them, so a change here must be made in all three places, or
  // saved sheets would no longer be found.
  return blobs.Locate("TipoBlob;pFuncion;pRegistro;sNombre",
                      {int64_t{kTipoBlobHojaCalculo}, int64_t{funcion}, int64_t{registro}, std::string()},
                      ds::loCaseInsensitive);
}

}  // namespace

bool Editar_Hoja_Calculo(int, const std::string& titulo, int32_t registro, int funcion, ds::TDataSet* blobs, int modo) {
  if (hojaAbierta) return false;
  hojaAbierta = true;
  // Clears the flag on every way out, exceptions included; otherwise one failure would block
  // spreadsheets until the program ends.
  struct tCerrar {
    ~tCerrar() { hojaAbierta = false; }
  } cerrar;
  QDialog ventana(QApplication::activeWindow());
  ventana.setObjectName("FormHojaCalculo");
  ventana.setWindowTitle(titulo.empty() ? QString("Hoja de cálculo") : "Hoja de cálculo: " + Q(titulo));
  ventana.resize(900, 600);
  auto* capa = new QVBoxLayout(&ventana);
  auto* hoja = new platform::ui::spreadsheet::TSpreadSheetView(&ventana);
  hoja->setObjectName("cxSSBook");
  Preparar_SpreadSheet(*hoja);
  capa->addWidget(hoja, 1);
  auto* botones = new QHBoxLayout;
  botones->addStretch(1);
  auto* aceptar = new QPushButton("&Aceptar", &ventana);
  auto* cancelar = new QPushButton(modo == 0 ? "&Cerrar" : "&Cancelar", &ventana);
  if (modo != 0) botones->addWidget(aceptar);
  botones->addWidget(cancelar);
  botones->addStretch(1);
  capa->addLayout(botones);
  QObject::connect(aceptar, &QPushButton::clicked, &ventana, &QDialog::accept);
  QObject::connect(cancelar, &QPushButton::clicked, &ventana, &QDialog::reject);
  auto& libro = hoja->Book();
  // Mode 0 views, mode 1 edits the stored sheet and mode 2 starts a new one, so nothing is loaded
  // for it. A null table gives a scratch sheet that is not saved.
  if (modo != 2 && blobs) Cargar_Hoja_Calculo_Blob(libro, blobs, funcion, registro, "");
  Hoja_Calculo_Solo_Lectura(libro, modo == 0);
  // The comparison uses the book as written out now, not the stored bytes, so a sheet that merely
  // serialises differently from its stored form does not count as changed.
  const std::string antes = platform::ui::spreadsheet::SaveBookToBlob(libro);
  if (Servicios_Documentos().Ejecutar_Ventana(ventana) != QDialog::Accepted || modo == 0 || !blobs) return false;
  const std::string despues = platform::ui::spreadsheet::SaveBookToBlob(libro);
  // A new sheet is saved even when left untouched, since accepting it is what creates the row.
  if (despues == antes && modo != 2) return false;
  // The row is searched for only now, after the window has closed, since the table's position may
  // have moved meanwhile. An existing row is overwritten even in mode 2, which avoids a second row
  // with the same key.
  if (Localizar_Hoja(*blobs, funcion, registro)) {
    blobs->Edit();
  } else {
    blobs->Append();
    blobs->FieldByName("TipoBlob").SetAsInteger(kTipoBlobHojaCalculo);
    blobs->FieldByName("pFuncion").SetAsInteger(funcion);
    blobs->FieldByName("pRegistro").SetAsInteger(registro);
    blobs->FieldByName("sNombre").SetAsString("");
  }
  try {
    blobs->FieldByName("Blob").SetAsString(despues);
    blobs->Post();
  } catch (...) {
    // Leaves the table out of its edit or insert state before the error goes on to the caller.
    blobs->Cancel();
    throw;
  }
  return true;
}

bool Editar_Hoja_Calculo_Registro(int modo, ds::TDataSet* datos) {
  if (hojaAbierta) return false;
  // Without a data set there is no record to attach to, so an empty scratch sheet opens and
  // nothing is stored.
  if (!datos) return Editar_Hoja_Calculo(IdUsuarioRed, "", 0, 0, nullptr, 1);
  int funcion = FormModuloDatos ? FormModuloDatos->Funcion_Bd(datos) : 0;
  // The delete action turns 0 into 1 as well; the two must agree, or it would look for the sheet
  // under another function.
  if (funcion == 0) funcion = 1;
  const ds::TField* clave = datos->FindField("IdRegistro");
  if (!clave || clave->IsNull()) return false;
  return Editar_Hoja_Calculo(IdUsuarioRed, Titulo_Registro(*datos, true), static_cast<int32_t>(clave->AsInteger()),
                             funcion, FormModuloDatos ? FormModuloDatos->TblBlobs : nullptr, modo);
}

void Ver_Cliente_Registro(int32_t, int) {
  Servicio_Avisos().Mostrar("", "La ficha del cliente todavía no está disponible en esta versión del programa.",
                            taInformacion);
}

void Ver_Proyecto_Registro(int32_t, int) {
  Servicio_Avisos().Mostrar("", "La ficha del proyecto todavía no está disponible en esta versión del programa.",
                            taInformacion);
}

// ---------------------------------------------------------------- shared actions

tEstadoMenuContenido Reglas_Menu_Contenido(tClaseContenido clase, bool conRegistros, bool conContenido,
                                           bool multiusuario, uint16_t r, bool historial) {
  tEstadoMenuContenido e;
  // The rights in r count only in the multi-user edition. Bit 0x08 allows writing and 0x80
  // printing, while 0x800 withdraws writing except in the history. So r = 0x808 can write in the
  // history and nowhere else, and cannot print anywhere.
  const bool escribe = !multiusuario || ((r & 0x08) != 0 && (historial || (r & 0x800) == 0));
  const bool imprime = !multiusuario || (r & 0x80) != 0;
  if (clase == tClaseContenido::Imagen) {
    e.Ver = conRegistros;
    // A picture can be loaded only into a record that has none; to replace one, the user deletes
    // it first.
    e.Editar = conRegistros && !conContenido && escribe;
    e.Eliminar = conRegistros && conContenido && escribe;
  } else {
    e.Ver = conRegistros && conContenido && escribe;
    e.Editar = conRegistros && escribe;
    e.Eliminar = conRegistros && conContenido && escribe;
  }
  e.Imprimir = conRegistros && conContenido && imprime;
  return e;
}

namespace {

constexpr const char* kNoDisponibleContenido = "\"%s\" todavía no está disponible en esta versión del programa.";

void No_Disponible(tAccionComun accion) {
  std::string texto = kNoDisponibleContenido;
  QString titulo = QString::fromUtf8(Info_Accion_Comun(accion).Titulo).remove(u'&');
  // The title goes in by plain replacement, after the menu's "&" has been removed; the constant
  // text must keep its "%s", as the result of find is used unchecked.
  texto.replace(texto.find("%s"), 2, titulo.toStdString());
  Servicio_Avisos().Mostrar("", texto, taInformacion);
}

// The record the action works on: the data set itself, or its live twin
// positioned on the same key (edits of a query whose result is a copy).
class tRegistroAccion {
 public:
  tRegistroAccion(ds::TDataSet& datos, bool escribir) : datos_(datos) {
    auto* query = dynamic_cast<korvex::components::TKORVEXQuery*>(&datos);
    // The twin is needed only to write through a query whose result is a copy; reading, live
    // results and other data sets use the data set itself. The same holds when there is no twin or
    // no IdRegistro to find the record by.
    if (!escribir || !query || query->IsLiveResult()) return;
    gemela_ = Buscar_Query_Vivo(*query);
    const ds::TField* clave = datos.FindField("IdRegistro");
    if (!gemela_ || !clave) {
      gemela_ = nullptr;
      return;
    }
    gemela_->Open();
    if (!gemela_->Locate("IdRegistro", {clave->AsInteger()}, {})) {
      // A destructor does not run when its constructor throws, so the twin is closed here by hand.
      gemela_->Close();
      throw std::runtime_error("No se encuentra el registro actual.");
    }
  }
  ~tRegistroAccion() {
    if (!gemela_) return;
    // Runs after the post or cancel: it drops an edit still open, closes the twin and refreshes
    // the visible data set so that it shows the change. Exceptions stop here because one leaving a
    // destructor would end the program.
    try {
      if (gemela_->State() == ds::dsEdit) gemela_->Cancel();
      gemela_->Close();
      Refrescar_Bd(datos_, "IdRegistro");
    } catch (...) {
    }
  }
  tRegistroAccion(const tRegistroAccion&) = delete;
  tRegistroAccion& operator=(const tRegistroAccion&) = delete;
  ds::TDataSet& Datos() { return gemela_ ? static_cast<ds::TDataSet&>(*gemela_) : datos_; }
  // After a change: the visible data set's after-scroll handler (the twin
  // refreshes it at the end).
  void Cambiado() {
    if (!gemela_ && datos_.AfterScroll) datos_.AfterScroll(datos_);
  }

 private:
  ds::TDataSet& datos_;
  korvex::components::TKORVEXQuery* gemela_ = nullptr;
};

// Edits the record, runs `cambio` (false: nothing changed) and posts; any
// failure or no change cancels.
template <typename F>
void Editar_Registro(tRegistroAccion& registro, F&& cambio) {
  ds::TDataSet& d = registro.Datos();
  // Only an edit begun here is cancelled on failure or when nothing changed. If the data set was
  // already being edited or inserted, that state is left to whoever began it, though a successful
  // change posts it along with its other pending values.
  const bool empezada = d.State() == ds::dsBrowse;
  if (empezada) d.Edit();
  try {
    if (cambio(d)) {
      d.Post();
      registro.Cambiado();
    } else if (empezada) {
      d.Cancel();
    }
  } catch (...) {
    // The state is checked again because the error may come after a successful Post, from the
    // after-scroll handler, when there is nothing left to cancel.
    if (empezada && d.State() == ds::dsEdit) d.Cancel();
    throw;
  }
}

bool Preguntar_Si(const char* pregunta) {
  return Servicio_Avisos().Preguntar("", pregunta, false, taConfirmacion, baSiNo);
}

}  // namespace

void Ejecutar_Accion_Contenido(int numero, int funcion) {
  using A = tAccionComun;
  const auto accion = static_cast<A>(numero);
  ds::TDataSet* datos = FormModuloDatos ? FormModuloDatos->Bd_Funcion(funcion) : nullptr;
  // Actions need an open data set with at least one record; otherwise the call does nothing and
  // shows no message.
  if (!datos || !datos->Active() || datos->RecordCount() <= 0) return;
  switch (accion) {
    case A::VerDocRtf: {
      ds::TDataSource fuente(datos);
      Editar_Documento_Registro(0, &fuente, "mDocRtf");
      return;
    }
    case A::EditarDocRtf: {
      tRegistroAccion registro(*datos, true);
      // The source must point at the record being written, possibly the twin, not at datos. Being
      // declared after registro, it is destroyed first, before the twin is closed.
      ds::TDataSource fuente(&registro.Datos());
      Editar_Registro(registro, [&](ds::TDataSet&) { return Editar_Documento_Registro(1, &fuente, "mDocRtf"); });
      return;
    }
    case A::EliminarDocRtf: {
      // The question comes before the record is prepared, so answering no opens no twin and begins
      // no edit.
      if (!Preguntar_Si("¿Desea eliminar el texto del documento?")) return;
      tRegistroAccion registro(*datos, true);
      Editar_Registro(registro, [](ds::TDataSet& d) {
        d.FieldByName("mDocRtf").Clear();
        return true;
      });
      return;
    }
    case A::NuevaImagen: {
      tRegistroAccion registro(*datos, true);
      try {
        Editar_Registro(registro, [](ds::TDataSet& d) { return Cargar_Imagen_Registro(d, nullptr, nullptr); });
      } catch (const std::exception&) {
        // Failures while loading or posting the picture are shown here and go no further;
        // Editar_Registro has by then cancelled the edit it began.
        Manejar_Excepcion(std::current_exception(), QString::fromUtf8(kErrorGrafico));
      }
      return;
    }
    case A::EliminarImagen: {
      if (!Preguntar_Si("¿Desea eliminar la imagen del registro actual?")) return;
      tRegistroAccion registro(*datos, true);
      Editar_Registro(registro, [](ds::TDataSet& d) {
        d.FieldByName("Imagen").Clear();
        return true;
      });
      return;
    }
    case A::VerHojaCalc: Editar_Hoja_Calculo_Registro(0, datos); return;
    case A::EditarHojaCalc: {
      // An existing sheet opens in mode 1 and is saved only if changed; without one, mode 2 starts
      // it empty and saves it on accept.
      const bool existe = Existe_Blob_Registro(kTipoBlobHojaCalculo, *datos);
      if (Editar_Hoja_Calculo_Registro(existe ? 1 : 2, datos) && datos->AfterScroll) datos->AfterScroll(*datos);
      return;
    }
    case A::EliminarHojaCalc: {
      if (!Preguntar_Si("¿Desea eliminar la hoja de cálculo?")) return;
      // FormModuloDatos needs no test here: datos came from it, and a null datos has already
      // returned.
      ds::TDataSet* blobs = FormModuloDatos->TblBlobs;
      const ds::TField* clave = datos->FindField("IdRegistro");
      if (!blobs || !clave || clave->IsNull()) return;
      if (!blobs->Active()) blobs->Open();
      if (blobs->Locate("TipoBlob;pFuncion;pRegistro;sNombre",
                        {int64_t{kTipoBlobHojaCalculo}, int64_t{funcion == 0 ? 1 : funcion}, clave->AsInteger(),
                         std::string()},
                        ds::loCaseInsensitive)) {
        blobs->Delete();
        // Deleting from the blob table does not move datos, so its after-scroll handler is called
        // by hand to let the window follow the change.
        if (datos->AfterScroll) datos->AfterScroll(*datos);
      }
      return;
    }
    case A::ImprimirDocRtf:
    case A::VerImagen:
    case A::ImprimirImagen:
    case A::ImprimirHojaCalc: No_Disponible(accion); return;
    default: return;
  }
}

// ---------------------------------------------------------------- keys and telephone

namespace {

class tTecladoComun : public QObject {
 public:
  // The form owns the filter, which therefore goes with it. The class has no Q_OBJECT, so
  // findChild cannot tell it from other QObject children by type: the object name is what
  // Asignar_Teclado_Comun really finds it by.
  explicit tTecladoComun(QWidget* form) : QObject(form), form_(form) { setObjectName("TecladoComun"); }

 protected:
  bool eventFilter(QObject*, QEvent* evento) override {
    // Acts on the release of the key, and only while the common form exists; false lets the event
    // continue to the window.
    if (evento->type() != QEvent::KeyRelease || !FormComun) return false;
    auto* tecla = static_cast<QKeyEvent*>(evento);
    // A key held down sends repeated releases marked as auto-repeat; ignoring them makes one press
    // trigger the action once.
    if (!(tecla->modifiers() & Qt::ControlModifier) || tecla->isAutoRepeat()) return false;
    // Holds key and modifiers together, so Ctrl+Shift+F does not match an action whose shortcut is
    // Ctrl+F.
    const QKeySequence pulsada(tecla->keyCombination());
    for (tAccionComun a : {tAccionComun::Buscar, tAccionComun::RepBuscar, tAccionComun::Localizar}) {
      QAction* accion = FormComun->Accion(a);
      // A window that holds the action already has its key.
      if (!accion || form_->actions().contains(accion) || accion->shortcut() != pulsada) continue;
      accion->trigger();
      return true;
    }
    return false;
  }

 private:
  QWidget* form_;
};

}  // namespace

void Asignar_Teclado_Comun(QWidget* form, bool activar) {
  if (!form) return;
  auto* actual = form->findChild<tTecladoComun*>("TecladoComun", Qt::FindDirectChildrenOnly);
  // Repeated calls are harmless: a form gets at most one filter, which matters because two would
  // trigger each action twice.
  if (activar && !actual) {
    form->installEventFilter(new tTecladoComun(form));
  } else if (!activar && actual) {
    form->removeEventFilter(actual);
    delete actual;
  }
}

void Llamar_Telefono(TTapiDialer& marcador, const QString& nombre, const QString& numero) {
  // An empty number leaves the dialer untouched. Name and number are set before Marcar, which
  // receives no arguments; only the name is trimmed.
  if (numero.isEmpty()) return;
  marcador.PartyToCall = nombre.trimmed();
  marcador.PhoneNumber = numero;
  marcador.Marcar();
}

}  // namespace nrv
