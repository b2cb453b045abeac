// Work-order numbering and the task change stamp.
//
// The last number used lives in sUltNumOT of the one BdParam row. Callers
// that number and save a task in the multi-user edition hold semaphore 1 of
// BdParam from Siguiente_Num_OT until Grabar_Ultimo_Num_OT has run; the
// recording itself re-checks the expectation on the locked row, so a number
// recorded by someone else meanwhile is never written back over.
#include "data/numeracion_ot.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#include "data/globales.h"
#include "data/modulo_datos.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/textos.h"
#include "foundation/ui/error_handler.h"
#include "platform/dataset/fields.h"
#include "platform/os/clock.h"

namespace nrv {

namespace {

constexpr int kIntentos = 5;
constexpr std::chrono::milliseconds kPausaIntentos{200};

// A whole number of at most nine digits, or nothing.
std::optional<long long> Entero(const std::string& texto) {
  if (texto.empty() || texto.size() > 18) return std::nullopt;
  long long valor = 0;
  for (char c : texto) {
    if (c < '0' || c > '9') return std::nullopt;
    valor = valor * 10 + (c - '0');
  }
  return valor;
}

int Anio_Actual() {
  int anio = 0, mes = 0, dia = 0;
  DecodeDate(Now(), anio, mes, dia);
  return anio;
}

std::string Siguiente_De_Fila(const platform::dataset::TDataSet& param) {
  return Calcular_Siguiente_Num_OT(param.FieldByName("sUltNumOT").AsString(),
                                   param.FieldByName("fNumOTAuto").AsBoolean(),
                                   param.FieldByName("fNumOTAutoPropio").AsBoolean(), Anio_Actual());
}

}  // namespace

std::string Calcular_Siguiente_Num_OT(const std::string& ultimo, bool automatico, bool propio, int anioActual) {
  if (!automatico) return {};
  const std::string texto = Recortar(ultimo);
  if (propio) {
    long long anio = anioActual, secuencia = 0;
    const size_t barra = texto.find('/');
    if (barra != std::string::npos) {
      const auto a = Entero(texto.substr(0, barra)), s = Entero(texto.substr(barra + 1));
      if (a && s) anio = *a, secuencia = *s;
    }
    return anio == anioActual ? std::to_string(anio) + "/" + std::to_string(secuencia + 1)
                              : std::to_string(anioActual) + "/1";
  }
  size_t inicio = ultimo.size();
  while (inicio > 0 && ultimo[inicio - 1] >= '0' && ultimo[inicio - 1] <= '9') --inicio;
  const std::string digitos = ultimo.substr(inicio);
  // Leading zeros do not count towards the length a number can have.
  const size_t significativo = digitos.find_first_not_of('0');
  const std::string cifras = significativo == std::string::npos ? "0" : digitos.substr(significativo);
  if (!digitos.empty()) {
    if (const auto valor = Entero(cifras)) return ultimo.substr(0, inicio) + std::to_string(*valor + 1);
  }
  if (ultimo.empty()) return "1";
  return ultimo + (ultimo.back() == '/' ? "" : "/") + "1";
}

void TFormModuloDatos::Conectar_Numeracion_OT() {}

void TFormModuloDatos::Siguiente_Num_OT(std::string& numero) {
  numero.clear();
  try {
    TblParam->Refresh();
    numero = Siguiente_De_Fila(*TblParam);
  } catch (const std::exception&) {
    numero.clear();
  }
}

bool TFormModuloDatos::Grabar_Ultimo_Num_OT(const std::string& numero) {
  if (Recortar(numero).empty()) return true;
  tCursorEspera reloj;
  for (int intento = 1; intento <= kIntentos; ++intento) {
    try {
      TblParam->Refresh();
      // Edit locks the row and reads it again: the expectation is checked
      // on what no one else can change until the post.
      TblParam->Edit();
      const std::string siguiente = Siguiente_De_Fila(*TblParam);
      if (siguiente.empty() || Mayusculas(siguiente) == Mayusculas(numero)) {
        TblParam->FieldByName("sUltNumOT").SetAsString(numero);
        TblParam->Post();
      } else {
        TblParam->Cancel();
      }
      return true;
    } catch (const std::exception&) {
      try {
        if (TblParam->State() == platform::dataset::dsEdit) TblParam->Cancel();
      } catch (const std::exception&) {
      }
      if (intento < kIntentos) platform::os::SleepFor(kPausaIntentos);
    }
  }
  char texto[256];
  std::snprintf(texto, sizeof texto, kAvisoNumOTNoGrabado, numero.c_str());
  Servicio_Avisos().Mostrar("", texto, taError);
  return false;
}

bool TFormModuloDatos::Grabar_Param() {
  if (TblParam->State() != platform::dataset::dsEdit) return true;
  tCursorEspera reloj;
  for (int intento = 1; intento <= kIntentos; ++intento) {
    try {
      TblParam->Post();
      return true;
    } catch (const std::exception&) {
      if (intento < kIntentos) platform::os::SleepFor(kPausaIntentos);
    }
  }
  return false;
}

void TFormModuloDatos::Grabar_Fecha_Modif_Tareas() {
  if (!Sesion_Remota_Activa()) return;
  try {
    TblRedConfig->Edit();
    TblRedConfig->FieldByName("FechaModifTarea").SetAsDateTime(Now());
    TblRedConfig->Post();
    FechaModifTareaLeida = TblRedConfig->FieldByName("FechaModifTarea").AsDateTime();
  } catch (const std::exception& error) {
    try {
      if (TblRedConfig->State() == platform::dataset::dsEdit) TblRedConfig->Cancel();
    } catch (const std::exception&) {
    }
    const QString texto =
        QString("Error al grabar fecha de Tareas en red: %1").arg(QString::fromStdString(error.what()));
    // The other users will not see this change until the next stamp: the
    // user is told, and the log keeps it.
    tExcepcion& excepcion = Excepcion_Global();
    excepcion.Clasificar(std::current_exception(), texto);
    excepcion.Registrar_Error(texto);
    if (excepcion.Hay_Error()) {
      (excepcion.Avisos ? *excepcion.Avisos : Servicio_Avisos()).Mostrar("Error", texto.toStdString(), taError);
    }
    excepcion.Limpiar();
  }
}

}  // namespace nrv
