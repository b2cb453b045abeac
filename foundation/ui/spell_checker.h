// The program's spell checker: Hunspell with the Spanish dictionary, its
// options file, the user's own dictionary and the learning file, all in the
// user's spell-checker folder.
//
// The shell configures one checker at start (Configurar_Ortografia), which
// then is the program's checker (Corrector_Ortografico). The main dictionary
// is "es_ES" (.aff/.dic), looked for in the user folder, the local and the
// installed dictionary folders, then the system's Hunspell folder. Edits
// with the focus get as-you-type checking (rich and plain text edits: the
// misspelt words are underlined in red) when the options say so.
#pragma once

#include <memory>

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

class Hunspell;
class QWidget;

namespace nrv {

class tCorrectorOrtografico {
 public:
  tCorrectorOrtografico();
  ~tCorrectorOrtografico();

  // Folders searched for dictionaries, in order.
  QStringList Carpetas_Diccionarios;
  QString Diccionario_Principal = "es_ES";
  QString Fichero_Opciones;       // "Spell.cfg" in the user folder
  QString Diccionario_Usuario;    // "Diccionario_Usuario.adu": one word a line
  QString Fichero_Aprendizaje;    // "Aprendizaje.adl": "word=replacement" lines
  QString Nombre_Configuracion = "SpellCheck";
  int Ayuda_Ortografia = 0;
  int Ayuda_Opciones = 0;

  // Options kept in the options file.
  bool Revisar_Al_Escribir = true;
  bool Ignorar_Mayusculas = true;  // words all in capitals
  bool Ignorar_Direcciones = true; // Internet addresses

  // Loads the dictionaries and the user's words; false when the main
  // dictionary is missing (then every word passes).
  bool Cargar();
  bool Cargado() const { return static_cast<bool>(hunspell_); }
  QString Fichero_Diccionario() const { return ficheroDic_; }

  bool Correcta(const QString& palabra) const;
  // Learned replacements first, then the dictionary's suggestions.
  QStringList Sugerencias(const QString& palabra) const;
  // Adds a word to the user's dictionary (and its file).
  bool Anadir_Palabra(const QString& palabra);
  // Remembers the replacement the user chose for a word.
  bool Aprender(const QString& palabra, const QString& reemplazo);

  void Leer_Opciones();
  bool Grabar_Opciones() const;

  // As-you-type checking of an edit.
  void Anadir_Control(QWidget* control);
  void Quitar_Control(QWidget* control);
  bool Revisando(const QWidget* control) const;

 private:
  std::unique_ptr<Hunspell> hunspell_;
  QString ficheroDic_;
  QHash<QString, QString> aprendidas_;
  QHash<QWidget*, QPointer<QObject>> resaltadores_;
};

// The program's checker; null until Configurar_Ortografia ran.
tCorrectorOrtografico* Corrector_Ortografico();
void Configurar_Ortografia(tCorrectorOrtografico& corrector, int ayudaOrtografia, int ayudaOpciones);
// Installed: the shared folder's "Spell" (not checked). Otherwise the
// program folder's "Spell" when it exists, else the shared folder's "Spell"
// when it exists, else the program folder.
QString Directorio_Ortografia(bool instalado);
// The user's "Spell" folder in the configuration folder, created when
// missing.
QString Directorio_Ortografia_Usuario();

// Focus handlers: attach and detach as-you-type checking.
void Ortografia_Entrar_Control(QWidget* control);
void Ortografia_Salir_Control(QWidget* control);

}  // namespace nrv
