// A message service that records every message and question and answers
// questions with a fixed answer.
#pragma once

#include <vector>

#include "foundation/ui/message_box.h"

namespace nrv::prueba {

class tAvisosGrabados : public tServicioAvisos {
 public:
  explicit tAvisosGrabados(bool respuesta = true) : respuesta(respuesta) {}
  void Mostrar(const std::string& titulo, const std::string& texto, int tipo) override {
    avisos.push_back({QString::fromStdString(titulo), QString::fromStdString(texto), tipo, baAceptar, false, 0});
  }
  bool Preguntar(const std::string& titulo, const std::string& texto, bool segundoPorDefecto, int tipo,
                 int botones) override {
    avisos.push_back(
        {QString::fromStdString(titulo), QString::fromStdString(texto), tipo, botones, segundoPorDefecto, 0});
    return respuesta;
  }
  bool respuesta;
  std::vector<tAviso> avisos;
};

}  // namespace nrv::prueba
