/*
 * Runs the import wizard as a state machine: Siguiente and Anterior move pagina_ along one of two
 * paths, chosen by formato_. Leaving the first page reads or extracts the file and notes its name
 * in manejado_, so that coming back with the same name repeats no work. Derecha holds the chosen
 * fields in the order of the text's columns, and Importar hands it to the text merge. While
 * ocupado_ is set, the button queries answer false. Mostrar has to come first: it fills the field
 * lists and notes the record that Cerrar goes back to.
 */
#include "data/importar_asistente.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "data/config.h"
#include "data/exportar.h"
#include "data/globales.h"
#include "data/importar.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/nombres_bd.h"
#include "foundation/core/textos.h"
#include "platform/os/codepage.h"

namespace fs = std::filesystem;

namespace nrv {

namespace {

// The null Campo marks the placeholder, not its text. Incluir and Excluir rely on this to keep one
// placeholder on the left however often it is used.
bool Es_Marcador(const tCampoLista& c) { return c.Campo == nullptr; }

}  // namespace

// The table name is looked up with the low seven bits of the function code, the same mask the data
// module's Bd_Funcion applies: 0x85 and 0x05 both look up 5.
tAsistenteImportar::tAsistenteImportar(int formato, int funcion, std::string etiqueta, std::string campo,
                                       TFormModuloDatos& modulo, tConfiguracion& configuracion,
                                       tServiciosAsistente servicios)
    : tAsistenteDatos(formato, funcion, std::move(etiqueta), std::move(campo), modulo, configuracion,
                      std::move(servicios)),
      tabla_(Nombre_Bd(funcion & 0x7F)) {}

std::string tAsistenteImportar::Titulo() const { return "Importar datos de \"" + nombreFuncion_ + "\""; }

int tAsistenteImportar::Contexto_Ayuda() const { return formato_ == kFormatoPropio ? 24926 : 24928; }

std::string tAsistenteImportar::Texto_Info() const {
  // The count appears once Extraer has read all the records; the text path never sets extraido_,
  // so its sentence has no number. The blank is part of the count, which keeps the spacing right
  // in both cases.
  const std::string cuenta = extraido_ ? " " + std::to_string(registros_.size()) : std::string();
  return "Se van a importar los" + cuenta + " registros presentes en el fichero seleccionado con formato " +
         (formato_ == kFormatoPropio ? "propio del programa" : "de texto") + " en la base de datos de \"" +
         nombreFuncion_ + "\"";
}

std::string tAsistenteImportar::Texto_Importante() const {
  return "Los datos contenidos en el fichero que seleccione serán incorporados a la base de datos de \"" +
         nombreFuncion_ +
         "\".\r\rTras la importación, el programa presentará un resumen de las acciones que se hayan realizado y le "
         "dará la oportunidad de hacer efectivos los cambios o de deshacerlos.\r\rA pesar de esta posibilidad, es "
         "conviente hacer una copia de seguridad de sus datos antes de seguir con este proceso.";
}

std::string tAsistenteImportar::Carpeta_Dialogo() const {
  // Importar stores the folder of the imported file under this same setting, so the next import
  // can start from it.
  return Directorio_De_Fichero(Archivo, configuracion_.Registro().Leer(cfg::DirExportacion));
}

std::string tAsistenteImportar::Extension_Dialogo() const {
  return formato_ == kFormatoPropio ? kExtensionExportacion : ".txt";
}

std::string tAsistenteImportar::Filtro_Dialogo() const {
  if (formato_ == kFormatoPropio) return "Importar ficheros del programa (*.exp)|*.exp";
  return "Importar ficheros de texto (*.txt)|*.txt|Todos los ficheros (*.*)|*.*";
}

std::string tAsistenteImportar::Titulo_Texto() const {
  return "Contenido del fichero de texto que se va a importar  (" + std::to_string(lineas_) + " líneas)";
}

// The list items point at field objects of dataSet_, so they hold only as long as those fields
// exist. manejado_ is left alone: a file already handled is not read again.
void tAsistenteImportar::Mostrar() {
  pagina_ = tPaginaImportar::Intro;
  Izquierda.clear();
  Derecha.clear();
  Izquierda.push_back({kNoImportarCampo, nullptr, false});
  if (dataSet_) {
    std::vector<tCampoLista> campos;
    modulo_.Llenar_Lista_Campos_Importacion(*dataSet_, campos);
    Izquierda.insert(Izquierda.end(), campos.begin(), campos.end());
    // A closed or empty data set has no current record; clave_ then keeps what it had, and if that
    // is nothing Cerrar skips the search.
    if (dataSet_->Active() && !dataSet_->IsEmpty()) {
      if (const platform::dataset::TField* clave = dataSet_->FindField("IdRegistro"))
        clave_ = clave->AsInteger();
    }
  }
  SeleccionIzquierda = SeleccionDerecha = -1;
}

bool tAsistenteImportar::Anterior_Habilitado() const { return !ocupado_ && pagina_ != tPaginaImportar::Intro; }

bool tAsistenteImportar::Siguiente_Habilitado() const {
  return !ocupado_ && !Recortar(Archivo).empty() && pagina_ != tPaginaImportar::Importar;
}

bool tAsistenteImportar::Importar_Habilitado() const { return !ocupado_ && pagina_ == tPaginaImportar::Importar; }

// Reads the whole file as bytes, so that no line end is changed before the conversion. On failure
// the text, count and first line of an earlier file stay as they were.
bool tAsistenteImportar::Cargar() {
  std::ifstream f(Archivo, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  // Copying through rdbuf leaves the state of f alone, so this catches a file that did not open.
  // An empty file puts its failure on s, not on f, and is accepted as empty text.
  if (!f && !f.eof()) return false;
  texto_ = platform::os::Cp1252ToUtf8(s.str());
  const std::vector<std::string> lineas = Separar_Lineas(texto_);
  // This count is also what tImportarTxt receives as its number of lines.
  lineas_ = static_cast<int>(lineas.size());
  primeraLinea_ = lineas.empty() ? std::string() : lineas.front();
  return true;
}

bool tAsistenteImportar::Extraer() {
  // The old result goes first, so that after a refused or failed extraction Texto_Info does not
  // show the count of an earlier file.
  registros_.clear();
  extraido_ = false;
  ++extracciones_;
  const bool hecho = Extraer_Fichero_Exportado(
      Archivo, tabla_, nombreFuncion_, configuracion_, servicios_.Pedir_Palabra,
      [this](TBackupFile&, const std::string&, TPercentage p, bool&) {
        if (servicios_.Porcentaje) servicios_.Porcentaje(p);
      },
      servicios_.Procesar_Mensajes);
  if (!hecho) return false;
  try {
    korvex::components::TKORVEXTable tabla;
    tabla.SetSessionName(korvex::components::GetDefaultSession().SessionName());
    tabla.SetDatabaseName(Directorio_Temp());
    tabla.SetTableName(tabla_);
    tabla.Open();
    for (tabla.First(); !tabla.Eof(); tabla.Next()) {
      // A record without the describing field still adds an entry, an empty one, so the size of
      // the list stays the number of records.
      const platform::dataset::TField* campo = tabla.FindField(campo_);
      registros_.push_back(campo ? campo->AsString() : std::string());
    }
    tabla.Close();
  } catch (const std::exception&) {
    Servicio_Avisos().Mostrar("", "No se han podido extraer los datos contenidos en el siguiente fichero:\r\r" +
                                      Archivo,
                              taError);
    return false;
  }
  extraido_ = true;
  return true;
}

// Checks the current page and moves on. For example, a first "Next" with a.exp extracts it and
// sets manejado_; going back and on again leads straight to DatosPropios; choosing b.exp extracts
// again.
bool tAsistenteImportar::Siguiente() {
  if (!Siguiente_Habilitado()) return false;
  tServicioAvisos& avisos = Servicio_Avisos();
  switch (pagina_) {
    case tPaginaImportar::Intro: {
      std::error_code error;
      if (!fs::is_regular_file(Archivo, error)) {
        avisos.Mostrar("", "No existe el siguiente fichero:\r\r" + Archivo, taError);
        return false;
      }
      if (Archivo != manejado_) {
        // The extraction lets window messages through by way of Procesar_Mensajes, so a click
        // could arrive in the middle of it; ocupado_ makes such a call return at once. It is reset
        // on the exception path too, or the wizard would stay blocked.
        ocupado_ = true;
        bool hecho = false;
        try {
          hecho = formato_ == kFormatoTexto ? Cargar() : Extraer();
        } catch (...) {
          ocupado_ = false;
          throw;
        }
        ocupado_ = false;
        if (hecho) {
          manejado_ = Archivo;
        } else {
          // Forgetting the name makes the next attempt read the file again, even under the same
          // name.
          manejado_.clear();
          // Extraer has its own messages, so only the text format speaks here.
          if (formato_ == kFormatoTexto)
            avisos.Mostrar("", "No se puede leer el siguiente fichero:\r\r" + Archivo, taError);
        }
      }
      if (formato_ == kFormatoTexto) {
        if (manejado_ != Archivo) return false;
        pagina_ = tPaginaImportar::DatosTexto;
        return true;
      }
      if (manejado_ != Archivo) return false;
      pagina_ = tPaginaImportar::DatosPropios;
      return true;
    }
    case tPaginaImportar::DatosTexto:
      pagina_ = tPaginaImportar::FormatoTexto;
      if (SeleccionIzquierda < 0 && !Izquierda.empty()) SeleccionIzquierda = 0;
      return true;
    case tPaginaImportar::FormatoTexto: {
      // A list made up of placeholders alone would skip every column, so at least one item must
      // have a field.
      const bool alguno = std::any_of(Derecha.begin(), Derecha.end(), [](const tCampoLista& c) { return c.Campo; });
      if (!alguno) {
        avisos.Mostrar("", "Hay que seleccionar algún campo de la base de datos", taError);
        return false;
      }
      // The describing field is compared without regard to case: "DESCRIPCION" meets
      // "Descripcion".
      const bool conDescripcion = std::any_of(Derecha.begin(), Derecha.end(), [&](const tCampoLista& c) {
        return c.Campo && Mayusculas(c.Campo->FieldName()) == Mayusculas(campo_);
      });
      if (!conDescripcion) {
        avisos.Mostrar("", "Hay que seleccionar necesariamente el campo \"" + etiqueta_ + "\"", taError);
        return false;
      }
      pagina_ = tPaginaImportar::Importar;
      return true;
    }
    case tPaginaImportar::DatosPropios:
      pagina_ = tPaginaImportar::Importar;
      return true;
    case tPaginaImportar::Importar:
      return false;
  }
  return false;
}

void tAsistenteImportar::Anterior() {
  if (!Anterior_Habilitado()) return;
  switch (pagina_) {
    case tPaginaImportar::Importar:
      pagina_ = formato_ == kFormatoTexto ? tPaginaImportar::FormatoTexto : tPaginaImportar::DatosPropios;
      break;
    case tPaginaImportar::FormatoTexto: pagina_ = tPaginaImportar::DatosTexto; break;
    // Both data pages, DatosTexto and DatosPropios, lead back to the first one.
    default: pagina_ = tPaginaImportar::Intro; break;
  }
}

// ---- The field lists

void tAsistenteImportar::Incluir(const std::vector<int>& seleccion) {
  // The set sorts the positions and drops repeated ones, so fields move in list order, not in
  // click order; positions outside the list match nothing. With [placeholder, A, B, C] and {3, 1},
  // A and C go to the right, [placeholder, B] stays, and the selection is min(1, 1) = 1, which is
  // B.
  const std::set<int> elegidas(seleccion.begin(), seleccion.end());
  std::vector<tCampoLista> quedan;
  for (int i = 0; i < static_cast<int>(Izquierda.size()); ++i) {
    const tCampoLista& c = Izquierda[static_cast<size_t>(i)];
    if (elegidas.count(i)) Derecha.push_back(c);
    // The placeholder stays: the text may have several columns to skip.
    if (!elegidas.count(i) || Es_Marcador(c)) quedan.push_back(c);
  }
  Izquierda = std::move(quedan);
  const int primera = elegidas.empty() ? 0 : *elegidas.begin();
  SeleccionIzquierda = Izquierda.empty() ? -1 : std::min(primera, static_cast<int>(Izquierda.size()) - 1);
}

void tAsistenteImportar::Incluir_Todos() {
  std::vector<int> todas;
  for (int i = 0; i < static_cast<int>(Izquierda.size()); ++i) {
    if (!Es_Marcador(Izquierda[static_cast<size_t>(i)])) todas.push_back(i);
  }
  Incluir(todas);
}

// Fields go back to the end of the left list, not to their old place. Placeholders are just
// dropped, since the left list still has its own.
void tAsistenteImportar::Excluir(const std::vector<int>& seleccion) {
  const std::set<int> elegidas(seleccion.begin(), seleccion.end());
  std::vector<tCampoLista> quedan;
  for (int i = 0; i < static_cast<int>(Derecha.size()); ++i) {
    const tCampoLista& c = Derecha[static_cast<size_t>(i)];
    if (!elegidas.count(i)) {
      quedan.push_back(c);
    } else if (!Es_Marcador(c)) {
      Izquierda.push_back(c);
    }
  }
  Derecha = std::move(quedan);
  const int primera = elegidas.empty() ? 0 : *elegidas.begin();
  SeleccionDerecha = Derecha.empty() ? -1 : std::min(primera, static_cast<int>(Derecha.size()) - 1);
}

void tAsistenteImportar::Excluir_Todos() {
  std::vector<int> todas;
  for (int i = 0; i < static_cast<int>(Derecha.size()); ++i) todas.push_back(i);
  Excluir(todas);
}

void tAsistenteImportar::Subir(int posicion) {
  // The first item cannot go up, and a position of -1 (no selection) is refused by the same test.
  if (posicion <= 0 || posicion >= static_cast<int>(Derecha.size())) return;
  std::swap(Derecha[static_cast<size_t>(posicion)], Derecha[static_cast<size_t>(posicion - 1)]);
  SeleccionDerecha = posicion - 1;
}

void tAsistenteImportar::Bajar(int posicion) {
  if (posicion < 0 || posicion + 1 >= static_cast<int>(Derecha.size())) return;
  std::swap(Derecha[static_cast<size_t>(posicion)], Derecha[static_cast<size_t>(posicion + 1)]);
  SeleccionDerecha = posicion + 1;
}

// ---- The work

bool tAsistenteImportar::Importar() {
  if (!Importar_Habilitado() || !dataSet_) return false;
  ocupado_ = true;
  // Stored before the merge, so the folder is remembered even if the changes are undone.
  configuracion_.Registro().Fijar(cfg::DirExportacion, fs::path(Archivo).parent_path().string());
  if (servicios_.Barra) servicios_.Barra->Fijar_Maximo(0);
  // Both ways out of the try block must reach EnableControls, or the list would stay frozen.
  dataSet_->DisableControls();
  bool cerrar = false;
  try {
    tCursorEspera espera;
    if (formato_ == kFormatoTexto) {
      tImportarTxt importar(*dataSet_, servicios_.Barra, Derecha, Modificar, IgnorarPrimeraLinea,
                            Delimitador_Elegido(ConDelimitador, Delimitador),
                            Separador_Elegido(OpcionSeparador, OtroSeparador), lineas_, Archivo, tabla_, modulo_);
      // When nothing is kept the wizard stays open, with the bar back at zero, so the user can
      // change the columns and try again.
      cerrar = importar.Importar();
      if (!cerrar && servicios_.Barra) servicios_.Barra->Fijar_Maximo(0);
    } else {
      // Kept or not, the merge closes the wizard so that the list is read
      // again.
      cerrar = true;
      tImportar importar(Archivo, servicios_.Barra, Modificar, *dataSet_, tabla_, modulo_);
      // The result is not needed: the merge removes the "Temp" folder, so a second run would have
      // nothing to read.
      importar.Importar();
    }
  } catch (...) {
    dataSet_->EnableControls();
    ocupado_ = false;
    throw;
  }
  dataSet_->EnableControls();
  ocupado_ = false;
  return cerrar;
}

void tAsistenteImportar::Cerrar(bool conOk) {
  // The tables are deleted before their folder. A failure here is swallowed so that closing goes
  // on and the data set is still reopened.
  try {
    Borrar_Tablas_Directorio(Directorio_Temp());
  } catch (...) {
  }
  Borrar_Directorio_Temp();
  if (!conOk || !dataSet_) return;
  tCursorEspera espera;
  dataSet_->DisableControls();
  try {
    // Closing and opening reads the rows again with the merged tasks, but loses the position;
    // Locate restores it from the key noted in Mostrar.
    dataSet_->Close();
    dataSet_->Open();
    if (clave_) dataSet_->Locate("IdRegistro", {platform::dataset::TFieldValue(*clave_)});
  } catch (...) {
    dataSet_->EnableControls();
    throw;
  }
  dataSet_->EnableControls();
}

}  // namespace nrv
