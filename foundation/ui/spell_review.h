// Checking a whole text on request: the presenter walks the misspelt words
// one at a time and applies what the user answers (skip, skip all, add to
// the dictionary, change, change all); TFormOrtografia shows it.
#pragma once

#include <functional>
#include <vector>

#include <QSet>
#include <QString>
#include <QStringList>

#include "foundation/ui/spell_checker.h"

class QWidget;

namespace nrv {

// What the review needs of a checker.
struct tDiccionario {
  std::function<bool(const QString&)> Correcta;
  std::function<QStringList(const QString&)> Sugerencias;
  std::function<void(const QString&)> Anadir;
  std::function<void(const QString&, const QString&)> Aprender;
};
tDiccionario Diccionario_De(tCorrectorOrtografico& corrector);

class tRevisionOrtografica {
 public:
  tRevisionOrtografica(const QString& texto, tDiccionario diccionario);

  // Moves to the next misspelt word; false at the end of the text.
  bool Siguiente();
  QString Palabra() const { return palabra_; }
  int Posicion() const { return inicio_; }
  QStringList Sugerencias() const;

  void Omitir();
  void Omitir_Todas();
  void Anadir();
  void Cambiar(const QString& reemplazo);
  void Cambiar_Todas(const QString& reemplazo);

  const QString& Texto() const { return texto_; }
  int Cambios() const { return static_cast<int>(cambios_.size()); }

  // The changes in the order they were made; each position is in the text as
  // it was at that moment, so replaying them in order on the original gives
  // Texto().
  struct tCambio {
    int Posicion;
    int Largo;
    QString Reemplazo;
  };
  const std::vector<tCambio>& Lista_Cambios() const { return cambios_; }

 private:
  QString texto_;
  tDiccionario diccionario_;
  QSet<QString> omitidas_;
  QHash<QString, QString> cambiarTodas_;
  QString palabra_;
  int inicio_ = 0;
  int siguiente_ = 0;
  std::vector<tCambio> cambios_;
};

// Reviews the text of a rich or plain text edit with the program's checker;
// no closing message. Returns whether the text changed.
bool Revisar_Ortografia(QWidget* edit);

// The checker's own settings dialog: the options of its options file.
// Returns true when the user accepted and the options were saved (and the
// checked edits follow the new live-spelling choice).
bool Opciones_Ortografia(QWidget* owner);

}  // namespace nrv
