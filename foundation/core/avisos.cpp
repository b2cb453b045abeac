#include "foundation/core/avisos.h"

#include <QString>

#include "foundation/core/servicio_avisos.h"

namespace nrv {
namespace {

// Messages go to the cipher's message box hook (nothing when none is
// installed); a question gets the answer of its default button.
class tAvisosSilenciosos : public tServicioAvisos {
 public:
  void Mostrar(const std::string& titulo, const std::string& texto, int tipo) override {
    Avisar(QString::fromStdString(titulo), QString::fromStdString(texto), tipo);
  }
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
