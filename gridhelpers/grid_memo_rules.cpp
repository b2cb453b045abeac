/*
 * Converts memo text to rows of cells and back, and works out the column widths, menu states and
 * row numbers of the grid that shows them. Each result depends on the arguments alone, with no
 * state kept between calls. Filas_Memo and Texto_Memo are two directions of one conversion and
 * must agree on the number of columns. Anchuras_Columnas and Calcular_Porcentajes do the same for
 * widths and shares, though integer rounding keeps that trip from being exact.
 */
#include "gridhelpers/grid_memo_rules.h"

#include <cmath>

#include "foundation/core/textos.h"

namespace nrv {

std::vector<tFilaMemo> Filas_Memo(const std::string& memo, int columnas) {
  // A column count below 1 counts as 1, which keeps the modulo in the loop from dividing by zero.
  const size_t n = static_cast<size_t>(std::max(columnas, 1));
  const std::vector<std::string> lineas = Separar_Lineas(memo);
  std::vector<tFilaMemo> filas;
  for (size_t k = 0; k < lineas.size(); ++k) {
    if (k % n == 0) filas.emplace_back(n);
    filas.back()[k % n] = lineas[k];
  }
  return filas;
}

bool Fila_En_Blanco(const tFilaMemo& fila) {
  std::string junto;
  for (const std::string& celda : fila) junto += celda;
  return Recortar(junto).empty();
}

std::string Texto_Memo(const std::vector<tFilaMemo>& filas, int columnas) {
  const size_t n = static_cast<size_t>(std::max(columnas, 1));
  std::string texto;
  for (const tFilaMemo& fila : filas) {
    if (Fila_En_Blanco(fila)) continue;
    for (size_t c = 0; c < n; ++c) {
      // A short row still gives n CRs; without them the following rows would shift columns on the
      // next load.
      if (c < fila.size()) texto += fila[c];
      texto += '\r';
    }
  }
  return texto;
}

int Anchura_Disponible(int anchoCliente, int anchoNumero, int filas) {
  int disponible = anchoCliente - anchoNumero - 16;
  // With a client width of 500 and a number column of 30, two rows leave 454 and a single row 436.
  if (filas < 2) disponible -= 18;
  return disponible;
}

std::vector<int> Anchuras_Columnas(const std::vector<int>& porcentajes, int disponible) {
  std::vector<int> anchuras;
  int antes = 0;
  for (const int porcentaje : porcentajes) {
    const int w = porcentaje * disponible / 100;
    // Shares 50 and 50 of 200: the first column gets 100, the second would reach 200 and is cut to
    // 200 - 2 - 100 = 98.
    const int ancho = antes + w < disponible - 1 ? w : disponible - 2 - antes;
    anchuras.push_back(ancho);
    antes += ancho;
  }
  return anchuras;
}

std::vector<int> Calcular_Porcentajes(const std::vector<int>& anchuras) {
  long long total = 0;
  for (const int ancho : anchuras) total += ancho;
  std::vector<int> porcentajes;
  for (const int ancho : anchuras) {
    // Widths 1 and 7 are 12.5 and 87.5 percent and round to 12 and 88. A zero sum gives zero
    // shares instead of a division by zero.
    porcentajes.push_back(total > 0 ? static_cast<int>(std::nearbyint(ancho * 100.0 / static_cast<double>(total))) : 0);
  }
  return porcentajes;
}

std::string Texto_Ver_Campo(const std::string& tituloPrimera, const std::string& primera,
                            const std::string& tituloColumna, const std::string& celda) {
  std::string cabecera = primera;
  // Sizes are in bytes: 24 become 30, while 25 to 29 stay as they are.
  if (cabecera.size() < 25) cabecera += std::string(30 - cabecera.size(), ' ');
  return tituloPrimera + ":\r\r" + cabecera + "\r\r\r" + tituloColumna + ":\r\r" + celda;
}

tAccionesMemo Acciones_Menu_Memo(const tEstadoMenuMemo& e) {
  tAccionesMemo a;
  a.Visibles_Edicion = e.Editando;
  a.Pegar = e.Celda_Seleccionada && e.Portapapeles_Con_Texto;
  a.Copiar = e.Celda_Con_Texto;
  a.Ver = e.Celda_Con_Texto;
  a.Borrar = e.Filas > 0 && e.Celda_Seleccionada;
  a.Subir = a.Bajar = e.Filas > 1;
  a.Crear = e.Editando;
  // Outside editing only copying, viewing and restoring can remain enabled.
  if (!e.Editando) a.Borrar = a.Subir = a.Bajar = a.Pegar = false;
  return a;
}

std::vector<int> Renumerar_Tras_Borrar(int filas, int posicion) {
  // Slot 0 is unused so that positions index directly. Deleting position 2 of 4 gives 0, 1, 0, 2,
  // 3; a position outside the range removes nothing.
  std::vector<int> nuevas(static_cast<size_t>(std::max(filas, 0)) + 1, 0);
  int siguiente = 1;
  for (int p = 1; p <= filas; ++p) {
    if (p == posicion) continue;
    nuevas[static_cast<size_t>(p)] = siguiente++;
  }
  return nuevas;
}

}  // namespace nrv
