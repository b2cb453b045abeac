// A second program adding tasks as the task editor saves them: the number
// shown when the editor opened, then the save under semaphore 1 of BdParam.
//
//   tareas_peer <folder> <count>    adds <count> tasks; one line per task,
//                                   "<number shown> <number saved> ok" or
//                                   "<number shown> - failed: <message>"
//   tareas_peer <folder> muere      takes the semaphore and dies holding it
//
// Exit code 0, 2 when the data cannot be opened, 9 when it dies on purpose.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/tasks/grabacion_tarea.h"
#include "app/tasks/numeracion_tarea.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"

int main(int argc, char** argv) {
  if (argc < 3) return 3;
  nrv::Normalizar_Formato_Fecha();
  const std::string orden = argv[2];
  int resultado = 0;
  {
    nrv::TFormModuloDatos modulo;
    modulo.DbBds->SetDirectoryName(argv[1]);
    nrv::tNumeracionModulo numeracion(modulo);
    try {
      if (orden == "muere") {
        if (!numeracion.Tomar_Semaforo()) return 4;
        std::printf("tomado\n");
        std::fflush(stdout);
        ::_exit(9);
      }
      const int cuenta = std::atoi(argv[2]);
      auto& vivo = *modulo.QryTareasVivo;
      vivo.Open();
      for (int i = 0; i < cuenta; ++i) {
        const std::string mostrado = numeracion.Siguiente();
        vivo.Insert();
        vivo.FieldByName("Descripcion").SetAsString("Tarea " + std::to_string(::getpid()) + "/" + std::to_string(i));
        vivo.FieldByName("FechaIntro").SetAsDateTime(nrv::Date());
        vivo.FieldByName("pEquipo").SetAsInteger(1);
        vivo.FieldByName("sNumOT").SetAsString(mostrado);
        nrv::tEntradaGrabacion entrada;
        entrada.Modo = nrv::meAnadir;
        entrada.HoraEspIni = "10:00";
        entrada.Recurrencia = "";
        nrv::tEntornoGrabacion entorno;
        entorno.Tarea = &vivo;
        entorno.Base = modulo.DbBds;
        entorno.Numeracion = &numeracion;
        const nrv::tResultadoGrabacion r = nrv::Grabar_Tarea(entorno, entrada);
        if (r.Grabada) {
          std::printf("%s %s ok\n", mostrado.c_str(), r.NumOT.c_str());
        } else {
          if (vivo.State() != platform::dataset::dsBrowse) vivo.Cancel();
          std::printf("%s - failed: %s\n", mostrado.c_str(), r.Fallo ? r.Fallo->Mensaje.c_str() : r.Error.c_str());
        }
      }
      vivo.Close();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      resultado = 2;
    }
  }
  korvex::components::ShutdownEngineComponents();
  return resultado;
}
