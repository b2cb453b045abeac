// The Spanish texts of the report preview and the report files.
#pragma once

namespace platform::ui::report::textos {

// Holds the user-visible wording of the preview as narrow string constants, some complete and some
// templates or fragments joined at run time. Being inline constexpr, they can be included from
// several source files without duplicate definitions. The accented letters are multi-byte in
// UTF-8, so decode them as UTF-8; a Latin-1 conversion would garble them. Markers such as %1 are
// places for QString::arg.
inline constexpr const char* kVistaPrevia = "Vista previa";
inline constexpr const char* kInformeSinTitulo = "Informe sin título";
// The & makes P the mnemonic where Qt interprets it; in a QLabel that works only with a buddy
// widget set.
inline constexpr const char* kPaginaEtiqueta = "  &Página ";
// %1 is the 1-based page and %2 the page count: 2 and 5 give " Página 2 de 5", leading blank
// included.
inline constexpr const char* kPaginaDe = " Página %1 de %2";
inline constexpr const char* kPagPrimera = "Primera página";
inline constexpr const char* kPagPrimeraHint = "Ir a la primera página";
inline constexpr const char* kPagAnterior = "Página anterior";
inline constexpr const char* kPagAnteriorHint = "Ir a la página anterior";
inline constexpr const char* kPagSiguiente = "Página siguiente";
inline constexpr const char* kPagSiguienteHint = "Ir a la página siguiente";
inline constexpr const char* kPagUltima = "Última página";
inline constexpr const char* kPagUltimaHint = "Ir a la última página";
inline constexpr const char* kZoomPagina = "Página entera en pantalla";
inline constexpr const char* kZoomPaginaHint = "Ver la página entera en pantalla";
inline constexpr const char* kZoom100 = "Página a tamaño normal";
inline constexpr const char* kZoom100Hint = "Ver la página a tamaño normal";
inline constexpr const char* kZoomAncho = "Página ajustada a pantalla";
inline constexpr const char* kZoomAnchoHint = "Ajustar la página al ancho de la pantalla";
inline constexpr const char* kZoomMenos = "Disminuir el zoom";
inline constexpr const char* kZoomMas = "Aumentar el zoom";
inline constexpr const char* kGrabarPdf = "Grabar el informe en PDF";
inline constexpr const char* kGrabarPdfHint = "Grabar el informe en un fichero en formato PDF";
inline constexpr const char* kConfigurarPagina = "Configurar la página";
inline constexpr const char* kConfigurarPaginaHint = "Papel, orientación y márgenes del informe";
inline constexpr const char* kImprimir = "Imprimir el informe";
inline constexpr const char* kCerrarVentana = "Cerrar la ventana";
inline constexpr const char* kCerrarVentanaHint = "Cerrar la ventana del informe";
inline constexpr const char* kSeleccionePdf = "Seleccione un fichero PDF";
inline constexpr const char* kFiltroPdf = "Ficheros PDF (*.pdf)";
// Lines are separated by \r, not \n, which matters to code that splits or compares this text.
inline constexpr const char* kPdfYaExiste =
    "El fichero PDF seleccionado ya existe:\r%1\r\r¿Desea grabar el informe en este mismo fichero?";
inline constexpr const char* kPdfGrabado = "El informe ha sido grabado en formato PDF";
// Fill %1 (the file) and %2 in one arg(a, b) call: with chained calls, a file name containing %2
// would itself be substituted.
inline constexpr const char* kNoSeGrabaPdf = "No se puede grabar el informe en el fichero %1: %2";
inline constexpr const char* kNoSeImprime = "No se puede imprimir el informe";

inline constexpr const char* kConfigurarImpresora = "Configurar la impresora";
inline constexpr const char* kCargar = "Cargar un informe";
inline constexpr const char* kCargarHint = "Cargar un informe desde un fichero";
inline constexpr const char* kGrabar = "Grabar el informe";
inline constexpr const char* kGrabarHint = "Grabar el informe en un fichero";
// With kElInforme as %1 this reads "¿Desea imprimir el informe?", so a replacement must bring its
// own article.
inline constexpr const char* kImprimirPregunta = "¿Desea imprimir %1?";
inline constexpr const char* kElInforme = "el informe";
inline constexpr const char* kTituloImprimir = "Imprimir";
inline constexpr const char* kGenerando = "(generando el informe; por favor, espere...)";
// Page 3 gives "(procesando la página 3)"; page 0 takes kGenerando instead.
inline constexpr const char* kProcesandoPagina = "(procesando la página %1)";
inline constexpr const char* kNoSeCarga = "No se puede cargar el fichero seleccionado: \"%1\"";
inline constexpr const char* kNoSeGraba = "No se puede grabar el informe en el fichero %1: %2";
// The leading blank lets the count be joined directly: 1 gives "1 página", 3 with kPaginas gives
// "3 páginas".
inline constexpr const char* kPagina = " página";
inline constexpr const char* kPaginas = " páginas";
// Filters of the save dialog, in the order of their extensions.
inline constexpr const char* kFiltroInformes = "Informes grabados (*.qrp)";
// Filter 2 of TSaveChoice; CSV is 3, HTML 4 and kFiltroPdf 5. The number decides the extension, so
// the dialog's list must keep that order.
inline constexpr const char* kFiltroTexto = "Ficheros de texto (*.txt)";
inline constexpr const char* kFiltroCsv = "Valores separados por comas (*.csv)";
inline constexpr const char* kFiltroHtml = "Páginas HTML (*.htm)";

}  // namespace platform::ui::report::textos
