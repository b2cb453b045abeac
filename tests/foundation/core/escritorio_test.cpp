/*
 * Tests what is handed to the desktop: which targets may be opened, how a command line is split
 * and started, which mail is accepted, and how a message is written out as text. The functions
 * that hand something over reach the desktop through the object set by Fijar_Escritorio, so a test
 * creates the fake before it calls them. A refusal then shows twice, as a false result and as a
 * record that did not grow. Functions that only compute a value are checked directly on their
 * result.
 */
#include "foundation/core/escritorio.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "carpeta_prueba.h"

namespace nrv {
namespace {

using prueba::CarpetaPrueba;
using prueba::Escribir;

// Records every hand-off; launches nothing.
class EscritorioFalso : public tEscritorio {
 public:
  // The object is the current desktop from construction to destruction. Keep one alive at a time:
  // the destructor sets null whatever is installed, so a second one would be cut off when the
  // first goes.
  EscritorioFalso() { Fijar_Escritorio(this); }
  ~EscritorioFalso() override { Fijar_Escritorio(nullptr); }
  bool Abrir(const std::string& destino) override {
    abiertos.push_back(destino);
    return true;
  }
  bool Ejecutar(const std::string& programa, const std::vector<std::string>& argumentos,
                const std::string& carpeta) override {
    ejecutados.push_back(programa);
    ultimosArgumentos = argumentos;
    ultimaCarpeta = carpeta;
    return true;
  }
  bool Enviar_Correo(const tMensajeCorreo& mensaje, bool conDialogo) override {
    correos.push_back(mensaje);
    dialogo = conDialogo;
    return true;
  }
  bool Existe_Ventana(const std::string& clase, const std::string&) override {
    // Only the class SciCalc can be found, and only while ventanaAbierta is set.
    return ventanaAbierta && clase == "SciCalc";
  }
  void Mostrar_Ventana(const std::string& clase) override { mostradas.push_back(clase); }
  bool Cerrar_Ventana(const std::string&, const std::string&) override {
    ++cierres;
    // The window goes away at the request numbered cierresHastaCerrar, counted over the life of
    // the object. With 3, two requests report success and leave it open, so a caller has to look
    // again rather than rely on the result.
    if (cierres >= cierresHastaCerrar) ventanaAbierta = false;
    return true;
  }

  std::vector<std::string> abiertos, ejecutados, mostradas;
  std::vector<std::string> ultimosArgumentos;
  std::string ultimaCarpeta;
  std::vector<tMensajeCorreo> correos;
  bool dialogo = false;
  bool ventanaAbierta = false;
  int cierres = 0;
  int cierresHastaCerrar = 1;
};

TEST(Escritorio, OnlyWebMailTelephoneAndDocumentsOpen) {
  CarpetaPrueba carpeta;
  Escribir(carpeta / "informe.pdf", "%PDF");
  Escribir(carpeta / "script.sh", "#!/bin/sh");
  Escribir(carpeta / "lanzador.desktop", "[Desktop Entry]");
  Escribir(carpeta / "Programa.EXE", "MZ");
  // The literal is in two parts because the E would otherwise be read as another hex digit of
  // \x7f.
  Escribir(carpeta / "binario", "\x7f" "ELF");
  // With no extension in the name, a refusal has to come from the execute permission or the
  // content.
  chmod((carpeta / "binario").c_str(), 0755);

  struct Caso {
    std::string destino;
    std::string abierto;
  } casos[] = {
      {"https://www.example.org/a?b=1", "https://www.example.org/a?b=1"},
      {"HTTP://example.org", "HTTP://example.org"},
      {"soporte@example.org", "mailto:soporte@example.org"},
      {"mailto:soporte@example.org", "mailto:soporte@example.org"},
      {"MAILTO:soporte@example.org", "MAILTO:soporte@example.org"},
      {"http://usuario@example.org", "http://usuario@example.org"},
      {"tel:+34911234567", "tel:+34911234567"},
      {"www.example.org/tienda", "http://www.example.org/tienda"},
      {"www.ana@example.org", "mailto:www.ana@example.org"},
      {"  https://example.org  ", "https://example.org"},
      {carpeta / "informe.pdf", carpeta / "informe.pdf"},
      {carpeta.Ruta(), carpeta.Ruta()},
      {"", ""},
      {"ftp://example.org/x", ""},
      {"ftp://yo@example.org/x", ""},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"https:relativo", ""},
      {"https://example.org/\nX", ""},
      {carpeta / "script.sh", ""},
      {carpeta / "lanzador.desktop", ""},
      {carpeta / "Programa.EXE", ""},
      {carpeta / "binario", ""},
      {carpeta / "falta.pdf", ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(Destino_Abrible(c.destino, ""), c.abierto) << c.destino;
  // A relative name is looked up in the folder given as second argument.
  EXPECT_EQ(Destino_Abrible("informe.pdf", carpeta.Ruta()), carpeta / "informe.pdf");

  EscritorioFalso escritorio;
  EXPECT_TRUE(Abrir_Documento("soporte@example.org"));
  EXPECT_FALSE(Abrir_Documento(carpeta / "script.sh", "-c evil"));
  EXPECT_FALSE(Abrir_Documento(""));
  // One record for three requests: the script and the empty target were stopped before the
  // desktop, and the address arrives with mailto added.
  EXPECT_EQ(escritorio.abiertos, (std::vector<std::string>{"mailto:soporte@example.org"}));
}

TEST(Escritorio, ProgramsStartWithAnArgumentList) {
  EscritorioFalso escritorio;
  // Quotes hold words together and are dropped, a run of spaces separates once, and the semicolon
  // is an ordinary character. The empty quotes after x add nothing to it.
  EXPECT_EQ(Separar_Argumentos("  -a \"dos palabras\" ;rm  x\"\" "),
            (std::vector<std::string>{"-a", "dos palabras", ";rm", "x"}));
  EXPECT_TRUE(Ejecutar_Programa("editor", "fichero.txt; rm -rf /", "/tmp", 1));
  EXPECT_EQ(escritorio.ejecutados, (std::vector<std::string>{"editor"}));
  // No shell reads the text, so the semicolon stays on the file name and rm is just the second
  // argument.
  EXPECT_EQ(escritorio.ultimosArgumentos, (std::vector<std::string>{"fichero.txt;", "rm", "-rf", "/"}));
  EXPECT_EQ(escritorio.ultimaCarpeta, "/tmp");
  EXPECT_FALSE(Ejecutar_Programa("", "", "", 1));
  // A program name that begins like an option is refused, as is an empty one.
  EXPECT_FALSE(Ejecutar_Programa("--opcion", "", "", 1));
}

TEST(Escritorio, ARunningProgramIsShownOrRestartedHidden) {
  EscritorioFalso escritorio;
  escritorio.ventanaAbierta = true;
  // With 1 as the fourth argument the open window is shown and no second copy starts; with 0,
  // below, it is closed and the program started anew.
  EXPECT_TRUE(Ejecutar_Programa("calc", "", "", 1, "SciCalc", true));
  EXPECT_EQ(escritorio.mostradas, (std::vector<std::string>{"SciCalc"}));
  EXPECT_TRUE(escritorio.ejecutados.empty());

  escritorio.cierresHastaCerrar = 3;
  EXPECT_TRUE(Ejecutar_Programa("calc", "", "", 0, "SciCalc", true));
  // Exactly three: the close is repeated until the window is gone, and showing it earlier sent no
  // close request. The program starts only once.
  EXPECT_EQ(escritorio.cierres, 3);
  EXPECT_EQ(escritorio.ejecutados, (std::vector<std::string>{"calc"}));

  // Without the check the window is not looked for.
  escritorio.ventanaAbierta = true;
  EXPECT_TRUE(Ejecutar_Programa("calc", "", "", 1, "SciCalc", false));
  // Two, because the hidden restart above is already in the list.
  EXPECT_EQ(escritorio.ejecutados.size(), 2u);
}

TEST(Escritorio, MailRefusesUnsafeAddressesAndKeepsExistingAttachments) {
  CarpetaPrueba carpeta;
  Escribir(carpeta / "adjunto.txt", "hola");
  EscritorioFalso escritorio;
  // Each of these three calls puts its bad address in a different list: a line break, a leading
  // dash, a lone space. One bad entry refuses the whole message.
  EXPECT_FALSE(Enviar_Email_MAPI({"a@example.org\r\nBcc: b@example.org"}, {}, {}, {}, {}, {}, {}, "x", "y", true));
  EXPECT_FALSE(Enviar_Email_MAPI({"a@example.org"}, {}, {"--attach=/etc/passwd"}, {}, {}, {}, {}, "x", "y", true));
  EXPECT_FALSE(Enviar_Email_MAPI({"a@example.org"}, {}, {}, {}, {" "}, {}, {}, "x", "y", true));
  EXPECT_TRUE(escritorio.correos.empty());

  EXPECT_TRUE(Enviar_Email_MAPI({"a@example.org"}, {"Ana"}, {"c@example.org"}, {}, {}, {},
                                {carpeta / "adjunto.txt", carpeta / "falta.txt", carpeta.Ruta()}, "Asunto", "Cuerpo",
                                false));
  ASSERT_EQ(escritorio.correos.size(), 1u);
  // The missing file and the folder are dropped from the attachments without failing the mail.
  EXPECT_EQ(escritorio.correos[0].adjuntos, (std::vector<std::string>{carpeta / "adjunto.txt"}));
  EXPECT_EQ(escritorio.correos[0].nombresPara, (std::vector<std::string>{"Ana"}));
  EXPECT_FALSE(escritorio.dialogo);
}

TEST(Correo, Rfc5322MessageWithEncodedHeadersAndAttachments) {
  CarpetaPrueba carpeta;
  // The length is given because the data starts with a zero byte, at which a plain literal would
  // end.
  Escribir(carpeta / "datos.bin", std::string("\x00\x01\x02", 3));
  tMensajeCorreo m;
  m.para = {"ana@example.org", "luis@example.org"};
  // Names pair with addresses by position, and an empty name leaves the bare address in the
  // header.
  m.nombresPara = {"Ana \"la jefa\"", ""};
  m.copia = {"pepe@example.org"};
  m.nombresCopia = {"José Peña"};
  m.asunto = "Informe de año\r\nBcc: intruso@example.org";
  m.cuerpo = "Hola";
  m.adjuntos = {carpeta / "datos.bin"};
  // Date and boundary are passed in, so the text is the same on every run.
  const std::string texto = Mensaje_RFC5322(m, EncodeDate(2018, 4, 30) + EncodeTime(9, 5, 7, 0), "SEP");

  EXPECT_NE(texto.find("Date: Mon, 30 Apr 2018 09:05:07\r\n"), std::string::npos);
  EXPECT_NE(texto.find("To: \"Ana \\\"la jefa\\\"\" <ana@example.org>,\r\n luis@example.org\r\n"), std::string::npos);
  EXPECT_NE(texto.find("Cc: =?UTF-8?B?" + Base64("José Peña") + "?= <pepe@example.org>\r\n"), std::string::npos);
  // The subject stays one header line: no injected header.
  EXPECT_NE(texto.find("Subject: =?UTF-8?B?" + Base64("Informe de año Bcc: intruso@example.org") + "?=\r\n"),
            std::string::npos);
  EXPECT_EQ(texto.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(texto.find("X-Unsent: 1\r\nMIME-Version: 1.0\r\n"), std::string::npos);
  EXPECT_NE(texto.find("Content-Type: multipart/mixed; boundary=\"SEP\""), std::string::npos);
  EXPECT_NE(texto.find(Base64("Hola") + "\r\n"), std::string::npos);
  // Three bytes fill four digits exactly, so 0, 1, 2 become AAEC with no padding.
  EXPECT_NE(texto.find("filename=\"datos.bin\"\r\n\r\nAAEC\r\n--SEP--\r\n"), std::string::npos);

  EXPECT_EQ(Base64(""), "");
  // Lengths 1, 2 and 6 give two padding signs, one and none.
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
}

}  // namespace
}  // namespace nrv
