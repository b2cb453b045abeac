// The Spanish texts that the grid shows itself.
#pragma once

#include "platform/ui/report/report_texts.h"

namespace platform::ui::grid::textos {

// The report preview's texts are those of every report.
using namespace platform::ui::report::textos;

// A constant declared here wins over a report text of the same name when it is looked up as
// textos::name, so a new name can quietly replace a shared text within the grid.
inline constexpr const char* kSinDatos = "<No hay datos disponibles>";
inline constexpr const char* kCajaAgrupacion = "Arrastre aquí la cabecera de las columnas por las que desee agrupar los datos";
inline constexpr const char* kBorrarRegistro = "¿Desea borrar el registro?";
inline constexpr const char* kFiltroVacio = "<El filtro está vacío>";
inline constexpr const char* kPersonalizarFiltro = "Personalizar...";

// Filter operators and joins.
inline constexpr const char* kIgual = "es igual a";
// The operators are phrases without a subject or a value, made to stand between a column's caption
// and the value compared, as in "Importe es distinto de 5".
inline constexpr const char* kDistinto = "es distinto de";
inline constexpr const char* kMenor = "es menor que";
inline constexpr const char* kMenorIgual = "es menor o igual que";
inline constexpr const char* kMayor = "es mayor que";
inline constexpr const char* kMayorIgual = "es mayor o igual que";
inline constexpr const char* kComo = "es como";
inline constexpr const char* kNoComo = "no es como";
// Unlike the comparisons above, this phrase and its negation need two values after them.
inline constexpr const char* kEntre = "está entre";
inline constexpr const char* kNoEntre = "no está entre";
// Complete without a value. It differs from kVacios, which is a value list entry, and from
// kValorVacio, which stands where a value would be.
inline constexpr const char* kVacio = "está vacío";
inline constexpr const char* kNoVacio = "no está vacío";
inline constexpr const char* kY = "Y";
inline constexpr const char* kO = "O";
inline constexpr const char* kNo = "NO";
// The negated joins are whole texts, so a change to kNo, kY or kO has to be repeated here and in
// kNoO.
inline constexpr const char* kNoY = "NO Y";
inline constexpr const char* kNoO = "NO O";

// Entries of a column's value list.
inline constexpr const char* kTodos = "(Todos)";
// The parentheses set the fixed entries apart from the column's own values in the same list.
inline constexpr const char* kPersonalizado = "(Personalizado...)";
inline constexpr const char* kVacios = "(Vacíos)";
inline constexpr const char* kNoVacios = "(No vacíos)";
inline constexpr const char* kBuscarValor = "Buscar...";
// QString::arg fills %1 only. The last percent sign has no digit after it and stays as text, so 40
// gives "(Leyendo valores: 40 %)".
inline constexpr const char* kLeyendoValores = "(Leyendo valores: %1 %)";
// %1 takes the number of values left out, so 250 gives "(250 valores más: escriba para buscar)".
inline constexpr const char* kMasValores = "(%1 valores más: escriba para buscar)";

// The custom filter of a column.
inline constexpr const char* kFiltroPersonalizado = "Filtro personalizado";
inline constexpr const char* kMostrarFilas = "Mostrar las filas en las que:";
// Begins a sentence that kUnCaracter or kSerieCaracteres ends. The wildcard itself goes between
// the two parts and is in none of these texts.
inline constexpr const char* kUtilice = "Utilice";
inline constexpr const char* kUnCaracter = "para representar un carácter cualquiera";
inline constexpr const char* kSerieCaracteres = "para representar una serie de caracteres cualesquiera";
inline constexpr const char* kValorNoValido = "Valor no válido";
inline constexpr const char* kAceptar = "Aceptar";
inline constexpr const char* kCancelar = "Cancelar";

// The filter builder.
inline constexpr const char* kConstructorFiltros = "Constructor de filtros";
inline constexpr const char* kFiltroRaiz = "Filtro";
// Lower case because it continues a line rather than beginning one.
inline constexpr const char* kSeCumplen = "se cumplen las siguientes condiciones";
// In Qt the ampersand marks the next letter as the keyboard mnemonic, here c. A plain label that
// does not handle mnemonics would show the sign.
inline constexpr const char* kAnadirCondicion = "Añadir &condición";
inline constexpr const char* kAnadirGrupo = "Añadir &grupo";
inline constexpr const char* kEliminarFila = "&Eliminar fila";
inline constexpr const char* kBorrarTodo = "&Borrar todo";
inline constexpr const char* kPulseAnadirCondicion = "pulse aquí para añadir una nueva condición";
inline constexpr const char* kValorVacio = "<vacío>";
inline constexpr const char* kAbrir = "&Abrir...";
inline constexpr const char* kGuardarComo = "&Guardar como...";
// The mnemonic is p, which keeps it apart from the a of kAbrir.
inline constexpr const char* kAplicar = "A&plicar";
inline constexpr const char* kAbrirFiltro = "Abrir un filtro existente";
inline constexpr const char* kGuardarFiltro = "Guardar el filtro activo en un fichero";
// The extension must stay the same as the pattern in kFicherosFiltro.
inline constexpr const char* kFicheroFiltroNuevo = "sinnombre.flt";
// Written as Qt's file dialogs expect a filter: a name, then the pattern in parentheses. The
// parentheses are therefore syntax and must survive a rewording.
inline constexpr const char* kFicherosFiltro = "Filtros (*.flt)";
// %1 takes the file's name.
inline constexpr const char* kNoSeLeeFiltro = "No se puede leer el filtro del fichero %1";
inline constexpr const char* kNoSeGuardaFiltro = "No se puede guardar el filtro en el fichero %1";

// Quick customisation of columns and bands.
inline constexpr const char* kMostrarOcultarColumnas = "Pulse aquí para mostrar u ocultar columnas";
inline constexpr const char* kMostrarOcultarBandas = "Pulse aquí para mostrar u ocultar bandas";
inline constexpr const char* kColumnas = "Columnas";
inline constexpr const char* kBandas = "Bandas";

// Chart views.
inline constexpr const char* kDatosCategorias = "Datos";
// The places are numbered, so a rewording may change their order without touching the caller. With
// 12, Enero and Ventas the text is "12 para Enero es Ventas".
inline constexpr const char* kHintValor = "%1 para %2 es %3";
inline constexpr const char* kSinDiagrama = "Sin diagrama";
inline constexpr const char* kDiagramaColumnas = "Diagrama de columnas";
inline constexpr const char* kDiagramaBarras = "Diagrama de barras";
inline constexpr const char* kDiagramaLineas = "Diagrama de líneas";
inline constexpr const char* kDiagramaAreas = "Diagrama de áreas";
inline constexpr const char* kDiagramaSectores = "Diagrama de sectores";
inline constexpr const char* kPersonalizarGrafico = "Personalizar";
inline constexpr const char* kSeriesGrafico = "Series";

// Export.
inline constexpr const char* kNoSeCreaExportacion = "No se puede crear el fichero de exportación";

// Summaries by kind, for the group rows.
inline constexpr const char* kSuma = "Suma";
// Shortened, unlike the other summary names.
inline constexpr const char* kMinimo = "Mín";
inline constexpr const char* kMaximo = "Máx";
inline constexpr const char* kCuenta = "Cuenta";
inline constexpr const char* kMedia = "Media";

}  // namespace platform::ui::grid::textos
