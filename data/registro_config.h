// trConfig, the main program's configuration record: 34,380 bytes,
// little-endian, fields packed without alignment, kept whole in memory and
// stored whole in the configuration file (config.h). The record is a byte
// array; every field is named below by its offset (and its capacity for
// texts), and read or written through the typed accessors of trConfig. The
// first 698 bytes are the header (version, run counter, security switches,
// access password, backup and connection dates).
//
// Texts are shortstrings: a length byte and that many Windows-1252 bytes;
// the accessors take and give UTF-8 and never reach past the field (a
// length byte above the capacity reads as the whole field; reading the file
// replaces such a field by its default, see Reparar_Config).
//
// Sub-records: trFuente (116 bytes, foundation/core/registro_fuente.h),
// trColumnasDbGrid (484 bytes, foundation/core/columnas_grid.h, the design
// layout in bytes 163 to 283), trPosVentana (67 bytes: state, left, top,
// width, height, saved flag) and trVentanaLista (1,542 bytes: saved flag,
// info page, info panel height, trPosVentana at 5, history grid columns at
// 556), whose parts are fields of their own (Pos_Lista, ...).
//
// The layout the task, planner and record windows use is this one:
//   - the task report choices are the eight bytes from 1693 with byte 1695
//     reserved (InfTareasTipo ... InfTareasNotasDetallado);
//   - the daily planner's block is the 44 bytes from 29662: its first 14
//     bytes are OpcionesBotoneraDia, then HoraIniAplicada, HoraFinAplicada,
//     the six fields from 29692 (PlannerDiarioPrimeraHora ...), 29704
//     OcupacionAplicada and one spare byte; the monthly planner's block is
//     the first 12 bytes of OpcionesBotoneraMes;
//   - ImporteHoraFacturada defaults to 100.0;
//   - a window position counts as stored only when its saved flag is 1 and
//     its width and height are positive (Posicion_Guardada); every writer
//     sets the flag;
//   - the spreadsheet options record is the first 8 bytes of
//     OpcionesHojaCalc, the rest of that area is reserved;
//   - the task list's parameters are TareasGuardado, TareasPaginaInfo,
//     TareasAltoInfo and TareasColumnasHistorial; the event-type window's are
//     EventosImgGuardado, EventosImgColumnas and PosEventosImg; the enlarged
//     HTML preview is PosVerTablaHtml; the counter font is FuenteInfo and the
//     information colour ColorControlesInfo; the current user's name is not
//     stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "foundation/core/columnas_grid.h"
#include "foundation/core/registro_fuente.h"

namespace nrv {

constexpr uint32_t kTamanioConfig = 34380;
constexpr uint32_t kTamanioCabeceraConfig = 698;
constexpr uint32_t kTamanioPosVentana = 67;
constexpr uint32_t kTamanioVentanaLista = 1542;
constexpr uint32_t kTamanioConexion = 312;

// Field descriptors.
struct cBool { uint32_t offset; };
struct cU8 { uint32_t offset; };
struct cU16 { uint32_t offset; };
struct cI32 { uint32_t offset; };
struct cF64 { uint32_t offset; };  // also dates and times
struct cColor { uint32_t offset; };
struct cTexto { uint32_t offset; uint8_t capacidad; };  // shortstring[capacidad]
struct cBloque { uint32_t offset; uint32_t ancho; };    // bytes laid out by another unit
struct cFuente { uint32_t offset; };
struct cPosVentana { uint32_t offset; };
struct cColumnas { uint32_t offset; };
struct cVentanaLista { uint32_t offset; };

// A window's remembered place.
struct trPosVentana {
  uint8_t Estado = 0;  // 0 normal, 1 minimised, 2 maximised
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool Guardado = false;
  bool operator==(const trPosVentana&) const = default;
};
// Stored: saved flag set, width and height positive.
bool Posicion_Guardada(const trPosVentana& posicion);

// The parts of a list window's record.
constexpr cU8 Guardado_Lista(cVentanaLista v) { return {v.offset}; }
constexpr cU8 Pagina_Info_Lista(cVentanaLista v) { return {v.offset + 2}; }
constexpr cU16 Alto_Info_Lista(cVentanaLista v) { return {v.offset + 3}; }
constexpr cPosVentana Pos_Lista(cVentanaLista v) { return {v.offset + 5}; }
constexpr cColumnas Columnas_Historial_Lista(cVentanaLista v) { return {v.offset + 556}; }

namespace cfg {
// Header.
inline constexpr cTexto Version{0, 4};
inline constexpr cBool DatosEncriptados{5};
inline constexpr cBool ClaveAlArrancar{6};
inline constexpr cBool ClaveAlRestaurar{7};
inline constexpr cBool ClaveOpciones{8};
inline constexpr cBool ClaveSeguridad{9};
inline constexpr cI32 NumEjecuciones{10};
inline constexpr cBool HayClaveAcceso{34};
// The access password's verifier fills the area's first 50 bytes; files of
// older versions kept a scrambled password inside it at 42 + PosClaveAcceso,
// LonClaveAcceso bytes long (see config.h).
inline constexpr cBloque ZonaClaveAcceso{35, 51};
inline constexpr cU8 PosClaveAcceso{42};
inline constexpr cU8 LonClaveAcceso{43};
inline constexpr cF64 FechaUltBackup{167};
inline constexpr cF64 FechaUltConexion{175};
// Options.
inline constexpr cU8 InicioProg{698};
inline constexpr cBool PosicionVentanas{699};
inline constexpr cBool ParamVentanas{700};
inline constexpr cBool Botonera{701};
inline constexpr cBool NombresBotones{702};
inline constexpr cBool BarraEstado{703};
inline constexpr cBool GridsBold{704};
inline constexpr cBool MaximizarMemos{705};
inline constexpr cU8 NombreFichBackup{706};
inline constexpr cBool VerRegBorrar{707};
inline constexpr cBool AvisarDatosInseguros{708};
inline constexpr cBool ShowHint{709};
inline constexpr cBool AvisarBackup{710};
inline constexpr cBool BarraTareas{711};
inline constexpr cBool IconizarInicio{712};
inline constexpr cBool SemanasEnFechas{713};
inline constexpr cBool VerTabsInfo{714};
inline constexpr cI32 DiasBackup{715};
inline constexpr cU8 PosBotonera{719};
inline constexpr cU8 TareasGuardado{720};
inline constexpr cU8 TareasPaginaInfo{722};
inline constexpr cU16 TareasAltoInfo{723};
inline constexpr cColumnas TareasColumnasHistorial{1209};
inline constexpr cU8 InfTareasTipo{1693};
inline constexpr cBool InfTareasAnchuraPag{1694};
inline constexpr cU8 InfTareasPeriodo{1696};
inline constexpr cU8 InfTareasOrden{1697};
inline constexpr cU8 InfTareasPagina{1698};
inline constexpr cU8 InfTareasPeriodoOT{1699};
inline constexpr cBool InfTareasNotasDetallado{1700};
inline constexpr cBool WrapToolBars{2197};
inline constexpr cTexto DirDatos{2198, 255};
inline constexpr cBool ConfirmarBorrar{2454};
inline constexpr cPosVentana PosVerTablaHtml{2455};
inline constexpr cBloque ExportarHtml{2522, 10285};
inline constexpr cFuente FuenteImp{13130};
inline constexpr cU8 HistorialGuardado{13246};
inline constexpr cU8 HistorialPaginaInfo{13248};
inline constexpr cU16 HistorialAltoInfo{13249};
inline constexpr cPosVentana PosHistorial{13251};
inline constexpr cTexto DirExportacion{14304, 255};
// The last server connection, in the layout of the connection record.
inline constexpr cBloque Conexion{14560, kTamanioConexion};
inline constexpr cTexto ServidorHost{14560, 255};
inline constexpr cTexto ServidorIP{14816, 15};
inline constexpr cI32 ServidorPuerto{14832};
inline constexpr cTexto ServidorUsuario{14836, 15};
inline constexpr cTexto ServidorClave{14852, 15};
inline constexpr cU8 ServidorCompresion{14868};
inline constexpr cPosVentana PosCalculadora{15139};
inline constexpr cTexto DirIconos{15206, 255};
inline constexpr cU8 EventosImgGuardado{15462};
inline constexpr cColumnas EventosImgColumnas{15463};
inline constexpr cPosVentana PosEventosImg{15947};
inline constexpr cPosVentana PosEditorRtf{16514};
inline constexpr cTexto DirImagenes{16581, 255};
inline constexpr cPosVentana PosEditarTarea{16904};
inline constexpr cPosVentana PosEditarHistorial{16971};
inline constexpr cBool TextoCabInformes{17038};
inline constexpr cTexto TextoUsrCabInformes{17039, 50};
inline constexpr cBool TextoPieInformes{17090};
inline constexpr cTexto TextoUsrPieInformes{17091, 50};
inline constexpr cTexto DirFicherosHistorial{17398, 255};
inline constexpr cPosVentana PosVerMemo{17654};
inline constexpr cColor ColorTextoResaltado{17721};
inline constexpr cColor ColorGrids{17725};
inline constexpr cColor ColorEspecialGrids{17729};
inline constexpr cColor ColorControlesInfo{17733};
inline constexpr cColor ColorCamposConFoco{17737};
inline constexpr cPosVentana PosIconoOle{18241};
inline constexpr cFuente FuenteForms{18308};
inline constexpr cFuente FuenteGrids{18424};
inline constexpr cFuente FuenteEdicion{18540};
inline constexpr cFuente FuenteInfo{18656};
inline constexpr cFuente FuenteMemoImp{18772};
inline constexpr cTexto DirBackup{18888, 255};
inline constexpr cPosVentana PosBdAux{20168};
inline constexpr cColumnas BdAuxColumnas{20235};
inline constexpr cTexto PoblacionDef{20719, 40};
inline constexpr cTexto ProvinciaDef{20760, 30};
inline constexpr cU16 PaisDef{20791};
inline constexpr cU8 PosCodPostal{20793};
inline constexpr cFuente FuenteEdicionMemo{20794};
inline constexpr cPosVentana PosPrincipal{20910};
inline constexpr cVentanaLista VentanaProyectos{20977};
inline constexpr cVentanaLista VentanaClientes{22519};
inline constexpr cVentanaLista VentanaEquipos{24061};
inline constexpr cVentanaLista VentanaTrabajos{25603};
inline constexpr cPosVentana PosEditarProyecto{27145};
inline constexpr cPosVentana PosEditarCliente{27212};
inline constexpr cPosVentana PosEditarEquipo{27279};
inline constexpr cPosVentana PosEditarTrabajo{27346};
inline constexpr cI32 VentanaIni{27964};
inline constexpr cI32 PaginaActiva{27968};
inline constexpr cBool VerBarraFiltros{27972};
inline constexpr cBool NumOrdenEquipos{27973};
inline constexpr cF64 HoraIniTrabajo{27974};
inline constexpr cF64 HoraFinTrabajo{27982};
inline constexpr cI32 MinutosTareaDef{27990};
inline constexpr cBloque OpcionesDocRtf{28002, 1378};
inline constexpr cBloque OpcionesVerImagenes{29380, 170};
inline constexpr cBloque OpcionesImprimirImagen{29550, 112};
// The daily planner's 44-byte block and the fields inside it.
inline constexpr cBloque ParamPlannerDiario{29662, 44};
inline constexpr cBloque OpcionesBotoneraDia{29662, 14};
inline constexpr cF64 HoraIniAplicada{29676};
inline constexpr cF64 HoraFinAplicada{29684};
inline constexpr cBool PlannerDiarioPrimeraHora{29692};
inline constexpr cI32 PlannerDiarioFilaSuperior{29693};
inline constexpr cBool PlannerDiarioAjustarAncho{29697};
inline constexpr cBool PlannerDiarioAjustarAlto{29698};
inline constexpr cI32 PlannerDiarioAnchoPosicion{29699};
inline constexpr cBool PlannerDiarioVerOcupacion{29703};
inline constexpr cU8 OcupacionAplicada{29704};
inline constexpr cBloque OpcionesBotoneraMes{30203, 541};
inline constexpr cBloque ParamPlannerMensual{30203, 12};
inline constexpr cBool CambiarVentanaInfo{30744};
inline constexpr cI32 DisplayUnitPlannerDiario{30745};
inline constexpr cBool RefrescarTareasRed{30749};
inline constexpr cI32 NumSegRefrescoTareas{30750};
inline constexpr cU8 OcupacionPlanner{30754};
inline constexpr cBool ColorPrioridadPlannerItem{30755};
inline constexpr cColumnas EquiposMiembros{30756};
inline constexpr cColumnas EditarEquipoMiembros{31240};
inline constexpr cBool TabsMultiLinea{31724};
inline constexpr cI32 EstiloListaLookup{31725};
inline constexpr cI32 FiltradoIncremental{31729};
inline constexpr cBool DibujarGradiente{31733};
inline constexpr cTexto DirPdf{31734, 255};
inline constexpr cU8 EstadisticasGuardado{31990};
inline constexpr cU8 EstadisticasPaginaInfo{31991};
inline constexpr cU16 EstadisticasAltoInfo{31992};
inline constexpr cU8 EstadisticasRegistros{31994};
inline constexpr cU8 FiltrosGuardados{32495};
inline constexpr cI32 FiltroProyecto{32496};
inline constexpr cI32 FiltroCliente{32500};
inline constexpr cI32 FiltroGrupo{32504};
inline constexpr cI32 FiltroEquipo{32508};
inline constexpr cI32 FiltroTipoTarea{32512};
inline constexpr cI32 FiltroEvento{32516};
inline constexpr cI32 FiltroPrioridad{32520};
inline constexpr cI32 FiltroOTImprimida{32532};
inline constexpr cI32 FiltroFechaIni{32536};
inline constexpr cI32 FiltroFechaFin{32540};
inline constexpr cPosVentana PosHojaCalc{33036};
inline constexpr cBloque OpcionesHojaCalc{33103, 508};
inline constexpr cBloque RegistroOpcionesHojaCalc{33103, 8};
inline constexpr cTexto DirHojaCalc{33611, 255};
inline constexpr cU8 FacturacionGuardado{33867};
inline constexpr cU8 FacturacionPaginaInfo{33868};
inline constexpr cU16 FacturacionAltoInfo{33869};
inline constexpr cU8 FacturacionRegistros{33871};
inline constexpr cF64 ImporteHoraFacturada{34372};
}  // namespace cfg

class trConfig {
 public:
  using tBytes = std::array<uint8_t, kTamanioConfig>;

  tBytes& Bytes() { return bytes_; }
  const tBytes& Bytes() const { return bytes_; }
  void Poner_Ceros() { bytes_.fill(0); }

  bool Leer(cBool c) const { return bytes_[c.offset] != 0; }
  void Fijar(cBool c, bool v) { bytes_[c.offset] = v ? 1 : 0; }
  uint8_t Leer(cU8 c) const { return bytes_[c.offset]; }
  void Fijar(cU8 c, uint8_t v) { bytes_[c.offset] = v; }
  uint16_t Leer(cU16 c) const;
  void Fijar(cU16 c, uint16_t v);
  int32_t Leer(cI32 c) const;
  void Fijar(cI32 c, int32_t v);
  double Leer(cF64 c) const;
  void Fijar(cF64 c, double v);
  tColor Leer(cColor c) const;
  void Fijar(cColor c, tColor v);
  // UTF-8 in and out; a longer text is cut to the field's capacity.
  std::string Leer(cTexto c) const;
  void Fijar(cTexto c, const std::string& texto);
  std::span<uint8_t> Leer(cBloque c) { return {bytes_.data() + c.offset, c.ancho}; }
  std::span<const uint8_t> Leer(cBloque c) const { return {bytes_.data() + c.offset, c.ancho}; }
  trFuente Leer(cFuente c) const;
  void Fijar(cFuente c, const trFuente& fuente);
  trPosVentana Leer(cPosVentana c) const;
  // Writes the place with its saved flag set (a minimised state is kept as
  // given; the main window stores it as normal itself).
  void Fijar(cPosVentana c, const trPosVentana& posicion);
  trColumnasGrid Leer(cColumnas c) const;
  void Fijar(cColumnas c, const trColumnasGrid& columnas);
  std::span<uint8_t, kTamanioColumnasGrid> Bytes_Columnas(cColumnas c) {
    return std::span<uint8_t, kTamanioColumnasGrid>(bytes_.data() + c.offset, kTamanioColumnasGrid);
  }

  bool operator==(const trConfig&) const = default;

 private:
  tBytes bytes_{};
};

// Every named field, for tests and for the checks of a record read from a
// file.
enum class tTipoCampo : uint8_t { Bool, U8, U16, I32, F64, Color, Texto, Bloque, Fuente, PosVentana, Columnas, VentanaLista };
struct tDescripcionCampo {
  const char* nombre;
  uint32_t offset;
  uint32_t ancho;
  tTipoCampo tipo;
};
std::span<const tDescripcionCampo> Campos_Config();

// Replaces every field that a file cannot hold sound by the same field of
// `defectos`: a text whose length byte exceeds its capacity, a font whose
// name length exceeds 50, a column layout of more than 40 columns, and an
// access password whose position or length lies outside its area (then no
// password is stored). Returns the number of fields replaced.
int Reparar_Config(trConfig& registro, const trConfig& defectos);

// The rich-text editor's options block (1,378 bytes) with its defaults.
void Opciones_DocRtf_Por_Defecto(std::span<uint8_t> bloque);

}  // namespace nrv
