#include "foundation/core/avisos.h"

namespace nrv {
namespace {

// Shows nothing; a question gets the answer of its default button.
class tAvisosSilenciosos : public tServicioAvisos {
 public:
  void Mostrar(const std::string&, const std::string&, int) override {}
  bool Preguntar(const std::string&, const std::string&, bool segundoPorDefecto, int, int) override {
    return !segundoPorDefecto;
  }
};

tAvisosSilenciosos avisosSilenciosos;
tServicioAvisos* servicioActual = nullptr;

}  // namespace

void Fijar_Servicio_Avisos(tServicioAvisos* servicio) { servicioActual = servicio; }

tServicioAvisos& Servicio_Avisos() { return servicioActual ? *servicioActual : avisosSilenciosos; }

std::string Titulo_Tipo_Aviso(int tipo) {
  switch (tipo) {
    case taInformacion: return "Información";
    case taAtencion: return "Atención";
    case taConfirmacion: return "Confirmación";
    default: return "Error";
  }
}

}  // namespace nrv
