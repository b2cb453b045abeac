// Spanish texts of the component stand-ins (grids, editors, filters, bars,
// pivot grid, spreadsheet) and of Qt itself.
//
// The stand-ins under platform/ui fetch every user-interface text of theirs
// through Texto_Componente with the identifier of the text; a text the
// catalogue lacks comes back as the fallback the caller gives. Qt's own
// dialogs and context menus speak Spanish once Cargar_Traducciones_Qt has
// installed Qt's Spanish translations, before the first window exists.
#pragma once

#include <span>
#include <string_view>

#include <QString>

class QCoreApplication;

namespace nrv {

struct tTextoComponente {
  const char* Identificador;
  const char* Texto;  // UTF-8
};

// The catalogue, in a fixed order; no identifier repeats.
std::span<const tTextoComponente> Textos_Componentes();

QString Texto_Componente(std::string_view identificador, const QString& defecto = {});

// Installs Qt's Spanish translations; false when they are not installed.
bool Cargar_Traducciones_Qt(QCoreApplication& aplicacion);

}  // namespace nrv
