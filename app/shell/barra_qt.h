// The progress bar of a window, as the data routines move it: a maximum of 0
// means the count is not known yet and shows a busy bar.
#pragma once

#include <QCoreApplication>
#include <QProgressBar>

#include "data/util_korvex.h"

namespace nrv {

class tBarraQt final : public tBarraProgreso {
 public:
  explicit tBarraQt(QProgressBar* barra) : barra_(barra) {}
  void Fijar_Maximo(int maximo) override {
    barra_->setRange(0, maximo);
    barra_->setValue(0);
  }
  void Avanzar() override {
    barra_->setValue(barra_->value() + 1);
    QCoreApplication::processEvents();
  }

 private:
  QProgressBar* barra_;
};

}  // namespace nrv
