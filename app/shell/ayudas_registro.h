// The widget helpers the record windows share: their information pages
// (prepared as read-only displays, marked when their field holds something,
// the marked page chosen when the shown one is empty), memo sizing inside a
// page, record pictures, the document hint, the shared key handler, dialling
// a number, and opening a record's document, spreadsheet, client or project.
//
// A page control is a QTabWidget or a QStackedWidget (the task list's pages,
// chosen from a menu). A page's mark (its "tab image") is the page's property
// kImagenPagina, 0 marked and -1 none; in a QTabWidget the tab also shows it.
//
// A record's document is edited outside the program: it is written to a file
// of the private temporary folder (readable by the user only), opened with
// the desktop's editor, and read back into the record only when the user
// says it was saved and its bytes changed; the file goes in every case. A
// record's spreadsheet is edited in the program's own spreadsheet window and
// stored in BdBlobs only when accepted with a change.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>

class QDialog;
class QLabel;
class QMenu;
class QWidget;

namespace platform::dataset {
class TDataSet;
class TDataSource;
class TField;
}  // namespace platform::dataset

namespace nrv {

class TTapiDialer;

// ---- Information pages

inline constexpr const char* kImagenPagina = "ImagenPagina";

// The look of the information controls: FuenteInfo and ColorControlesInfo.
struct tAspectoInfo {
  QFont Fuente;
  QColor Color;
};
tAspectoInfo Aspecto_Info();

// Every edit control inside `contenedor` (recursively) becomes a read-only
// display out of the tab order, with the information font and colour, and
// so does every panel without children. A page control named "pcInfo"
// takes its page captions from the items of `menu` (without "&"), and its
// marks are cleared.
void Preparar_Pagina_Info(QWidget* contenedor, QMenu* menu, const tAspectoInfo& aspecto);
void Preparar_Pagina_Info(QWidget* contenedor, QMenu* menu);
// Ticks the item at the active page's index in `menu` and in `segundo`.
void Marcar_Menu_Info(QMenu* menu, QMenu* segundo, const QWidget* paginas);

// A field holds something: not null and, for a number, not 0.
bool Campo_Con_Contenido(const platform::dataset::TField& campo);
// Marks the page when the data set's field holds something; the page
// "tsHojaCalc" when the record has a spreadsheet. Nothing on a closed data
// set or a missing field.
void Marcar_Pagina_Info(const platform::dataset::TDataSet& datos, QWidget* pagina, const std::string& campo);
void Marcar_Pagina(QWidget* pagina, bool marcada);
bool Pagina_Marcada(const QWidget* pagina);

// The page to show instead of the active one: when the active page is one
// of "tsNotas", "tsDocRtf", "tsHojaCalc", "tsDocumento", "tsImagen",
// "tsHistorial" (case ignored) and is not marked, the first marked of them
// in the order notes, history, document, spreadsheet, embedded document,
// picture; -1 to stay. `paginas`: the pages' names and marks in order.
int Pagina_Info_Preferida(const std::vector<std::pair<QString, bool>>& paginas, int activa);
// With CambiarVentanaInfo on, shows that page (the page control's change
// signal follows); true when the page changed.
bool Seleccionar_Pagina_Info(QWidget* paginas);
bool Seleccionar_Pagina_Info(QWidget* paginas, bool cambiarVentanaInfo);

// ---- Memo sizing
// Width of a memo in a page: the page's width less the memo's left and 10;
// a control that is not a plain memo takes a positive tag smaller than
// that; then within the non-zero minimum and maximum. Applied when > 0.
int Ancho_Memo(int anchoPagina, int izquierda, bool memoPlano, int tag, int minimo, int maximo);
// Height: the parent's client height less the memo's top; applied when > 0
// and, for a control that is not a plain memo, larger than its tag (0: no
// change).
int Alto_Memo(int altoCliente, int arriba, bool memoPlano, int tag);
// The control's tag is its property "Tag" (0 when none).
void Ajustar_Ancho_Memo(QWidget* pagina, QWidget* memo);
void Ajustar_Alto_Memo(QWidget* pagina, QWidget* memo);

// ---- Record pictures and documents
// The field "Imagen" into the image (a label): hint "Imagen" or "Imagen (n
// bytes)", label "Tamaño de la imagen: n bytes". A picture that cannot be
// read leaves the image as it was.
void Mostrar_Imagen_Registro(const platform::dataset::TDataSet& datos, QLabel* imagen, QLabel* etiqueta, bool conHint);
// The bytes a chosen picture file is stored as: a JPEG file byte for byte;
// any other picture drawn at its own size into a bitmap of `tamanio` (what
// lies outside is cut off) and stored as JPEG of quality 25. Raises
// std::runtime_error("Error al leer un gráfico") when it cannot be read.
std::string Imagen_Para_Registro(const QString& fichero, QSize tamanio);
// Asks for a picture file ("Seleccione un gráfico"), remembers its folder
// (DirImagenes) and writes it into "Imagen" of the data set, which the
// caller has put into edit; false when the user cancelled. Errors raise
// "Error al leer un gráfico" and the caller cancels its edit.
bool Cargar_Imagen_Registro(platform::dataset::TDataSet& datos, QLabel* imagen, QLabel* etiqueta);
// "Documento de texto" or "Documento de texto (n bytes)" from "mDocRtf".
void Hint_Documento_Rtf(QWidget* control, const platform::dataset::TDataSet& datos);

// The caption of a record's editor: the kind's plural name, ": " and the
// record's description (the description alone without a name); kind 0 is
// taken as kind 1 when `sinTipoEsHistorial`. Empty on any error.
std::string Titulo_Registro(const platform::dataset::TDataSet& datos, bool sinTipoEsHistorial);

// What opening a document outside the program needs (tests replace them).
struct tServiciosDocumentos {
  // Hands the file to the desktop's editor; false when nothing took it.
  std::function<bool(const QString& fichero)> Abrir;
  // Waits until the user says the document was saved (true) or gives up.
  std::function<bool(const QString& titulo, const QString& texto)> Esperar;
  // The picture file to load (empty: cancelled).
  std::function<QString(const QString& carpeta)> Elegir_Imagen;
  // Runs a window of the program modally (the spreadsheet window).
  std::function<int(QDialog& ventana)> Ejecutar_Ventana;
};
tServiciosDocumentos& Servicios_Documentos();

// Mode 0 shows the document of the field, mode 1 edits it; true when an
// edit changed it (the data set, which the caller put into edit, then holds
// the new text; the caller posts).
bool Editar_Documento_Rtf(int modo, platform::dataset::TDataSource* origen, const std::string& campo,
                          const std::string& titulo, bool maximizar);
bool Editar_Documento_Registro(int modo, platform::dataset::TDataSource* origen, const std::string& campo);
// The spreadsheet window over a record's spreadsheet (mode 0 view, 1 edit,
// 2 new); one at a time (false while one is open). True when it was changed
// and stored in `blobs`.
bool Editar_Hoja_Calculo(int usuario, const std::string& titulo, int32_t registro, int funcion,
                         platform::dataset::TDataSet* blobs, int modo);
bool Editar_Hoja_Calculo_Registro(int modo, platform::dataset::TDataSet* datos);
// The client and project dialogs (not built yet: a Spanish message).
void Ver_Cliente_Registro(int32_t clave, int modo);
void Ver_Proyecto_Registro(int32_t clave, int modo);

// ---- The shared document, picture and spreadsheet actions

// The enabled items of the record menus of documents, pictures and
// spreadsheets (view, edit or add, delete, print): `conRegistros` the data
// set has records, `conContenido` the record has a document, picture or
// spreadsheet; in the multi-user edition `r` are the user's record rights
// (edit needs 0x08 and, out of the history window, no 0x800; print 0x80).
struct tEstadoMenuContenido {
  bool Ver = false, Editar = false, Eliminar = false, Imprimir = false;
  bool operator==(const tEstadoMenuContenido&) const = default;
};
enum class tClaseContenido { Documento, Imagen, HojaCalculo };
tEstadoMenuContenido Reglas_Menu_Contenido(tClaseContenido clase, bool conRegistros, bool conContenido,
                                           bool multiusuario, uint16_t r, bool historial);

// Runs a document, picture or spreadsheet action of the shared actions on
// the current record of the data set of kind `funcion` (through its live
// twin when the query's result is not live); other actions do nothing.
void Ejecutar_Accion_Contenido(int accion, int funcion);

// ---- Keys and telephone
// On: a key released with Ctrl held in the window runs "Buscar texto",
// "Repetir búsqueda" or "&Localizar un registro" when it is their key (and
// the window does not hold that action already); off: no longer.
void Asignar_Teclado_Comun(QWidget* form, bool activar);
// Dials `numero` (when not empty) for the trimmed party name.
void Llamar_Telefono(TTapiDialer& marcador, const QString& nombre, const QString& numero);

}  // namespace nrv
