// The Spanish texts that the grid shows itself.
#pragma once

namespace platform::ui::grid::textos {

inline constexpr const char* kSinDatos = "<No hay datos disponibles>";
inline constexpr const char* kCajaAgrupacion = "Arrastre aquí la cabecera de las columnas por las que desee agrupar los datos";
inline constexpr const char* kBorrarRegistro = "¿Desea borrar el registro?";
inline constexpr const char* kFiltroVacio = "<El filtro está vacío>";
inline constexpr const char* kPersonalizarFiltro = "Personalizar...";

// Filter operators and joins.
inline constexpr const char* kIgual = "es igual a";
inline constexpr const char* kDistinto = "es distinto de";
inline constexpr const char* kMenor = "es menor que";
inline constexpr const char* kMenorIgual = "es menor o igual que";
inline constexpr const char* kMayor = "es mayor que";
inline constexpr const char* kMayorIgual = "es mayor o igual que";
inline constexpr const char* kComo = "es como";
inline constexpr const char* kNoComo = "no es como";
inline constexpr const char* kEntre = "está entre";
inline constexpr const char* kNoEntre = "no está entre";
inline constexpr const char* kVacio = "está vacío";
inline constexpr const char* kNoVacio = "no está vacío";
inline constexpr const char* kY = "Y";
inline constexpr const char* kO = "O";
inline constexpr const char* kNo = "NO";
inline constexpr const char* kNoY = "NO Y";
inline constexpr const char* kNoO = "NO O";

// Entries of a column's value list.
inline constexpr const char* kTodos = "(Todos)";
inline constexpr const char* kPersonalizado = "(Personalizado...)";
inline constexpr const char* kVacios = "(Vacíos)";
inline constexpr const char* kNoVacios = "(No vacíos)";
inline constexpr const char* kBuscarValor = "Buscar...";
inline constexpr const char* kLeyendoValores = "(Leyendo valores: %1 %)";
inline constexpr const char* kMasValores = "(%1 valores más: escriba para buscar)";

// The custom filter of a column.
inline constexpr const char* kFiltroPersonalizado = "Filtro personalizado";
inline constexpr const char* kMostrarFilas = "Mostrar las filas en las que:";
inline constexpr const char* kUtilice = "Utilice";
inline constexpr const char* kUnCaracter = "para representar un carácter cualquiera";
inline constexpr const char* kSerieCaracteres = "para representar una serie de caracteres cualesquiera";
inline constexpr const char* kValorNoValido = "Valor no válido";
inline constexpr const char* kAceptar = "Aceptar";
inline constexpr const char* kCancelar = "Cancelar";

// The filter builder.
inline constexpr const char* kConstructorFiltros = "Constructor de filtros";
inline constexpr const char* kFiltroRaiz = "Filtro";
inline constexpr const char* kSeCumplen = "se cumplen las siguientes condiciones";
inline constexpr const char* kAnadirCondicion = "Añadir &condición";
inline constexpr const char* kAnadirGrupo = "Añadir &grupo";
inline constexpr const char* kEliminarFila = "&Eliminar fila";
inline constexpr const char* kBorrarTodo = "&Borrar todo";
inline constexpr const char* kPulseAnadirCondicion = "pulse aquí para añadir una nueva condición";
inline constexpr const char* kValorVacio = "<vacío>";
inline constexpr const char* kAbrir = "&Abrir...";
inline constexpr const char* kGuardarComo = "&Guardar como...";
inline constexpr const char* kAplicar = "A&plicar";
inline constexpr const char* kAbrirFiltro = "Abrir un filtro existente";
inline constexpr const char* kGuardarFiltro = "Guardar el filtro activo en un fichero";
inline constexpr const char* kFicheroFiltroNuevo = "sinnombre.flt";
inline constexpr const char* kFicherosFiltro = "Filtros (*.flt)";
inline constexpr const char* kNoSeLeeFiltro = "No se puede leer el filtro del fichero %1";
inline constexpr const char* kNoSeGuardaFiltro = "No se puede guardar el filtro en el fichero %1";

// Quick customisation of columns and bands.
inline constexpr const char* kMostrarOcultarColumnas = "Pulse aquí para mostrar u ocultar columnas";
inline constexpr const char* kMostrarOcultarBandas = "Pulse aquí para mostrar u ocultar bandas";
inline constexpr const char* kColumnas = "Columnas";
inline constexpr const char* kBandas = "Bandas";

// Chart views.
inline constexpr const char* kDatosCategorias = "Datos";
inline constexpr const char* kHintValor = "%1 para %2 es %3";
inline constexpr const char* kSinDiagrama = "Sin diagrama";
inline constexpr const char* kDiagramaColumnas = "Diagrama de columnas";
inline constexpr const char* kDiagramaBarras = "Diagrama de barras";
inline constexpr const char* kDiagramaLineas = "Diagrama de líneas";
inline constexpr const char* kDiagramaAreas = "Diagrama de áreas";
inline constexpr const char* kDiagramaSectores = "Diagrama de sectores";

// Export.
inline constexpr const char* kNoSeCreaExportacion = "No se puede crear el fichero de exportación";

// The report preview.
inline constexpr const char* kVistaPrevia = "Vista previa";
inline constexpr const char* kInformeSinTitulo = "Informe sin título";
inline constexpr const char* kPaginaEtiqueta = "  &Página ";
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
inline constexpr const char* kPdfYaExiste =
    "El fichero PDF seleccionado ya existe:\r%1\r\r¿Desea grabar el informe en este mismo fichero?";
inline constexpr const char* kPdfGrabado = "El informe ha sido grabado en formato PDF";
inline constexpr const char* kNoSeGrabaPdf = "No se puede grabar el informe en el fichero %1: %2";
inline constexpr const char* kNoSeImprime = "No se puede imprimir el informe";

// Summaries by kind, for the group rows.
inline constexpr const char* kSuma = "Suma";
inline constexpr const char* kMinimo = "Mín";
inline constexpr const char* kMaximo = "Máx";
inline constexpr const char* kCuenta = "Cuenta";
inline constexpr const char* kMedia = "Media";

}  // namespace platform::ui::grid::textos
