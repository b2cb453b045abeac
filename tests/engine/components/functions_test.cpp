// Custom functions of the engine component and the relays of their calls
// and of server procedures.
#include <gtest/gtest.h>

#include "tests/engine/components/message_of.h"

#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_token.h"
#include "engine/values/byte_order.h"
#include "engine/values/data_types.h"

namespace korvex::components {
namespace {

using namespace platform::dataset;

using testing_support::MessageOf;

// Checks how functions declared on the engine component reach the engine and how calls come back
// to the component's handlers. Declared functions are turned into descriptors, which the engine
// receives when the session opens; a relay then unpacks the arguments, runs the handler and packs
// its result in the declared type. Server procedures take a similar path, with the session's
// remote parameters carrying both request and answer. The component is shared and its handlers
// hold references to a test's locals, so every test ends by shutting it down.
class Funciones : public ::testing::Test {
 protected:
  void TearDown() override { ShutdownEngineComponents(); }
};

TEST_F(Funciones, DescriptorsCarryNameTypesAndParameters) {
  TKORVEXFunctions funciones;
  TKORVEXFunction& doble = funciones.Add("Doble", ftInteger);
  doble.Params().Add(ftInteger);
  doble.Params().Add(ftMemo);
  const std::vector<TFunctionDescriptor> lista = funciones.BuildEngineFunctionList();
  ASSERT_EQ(lista.size(), 1u);
  // The name is stored with its length in front: 5, then the five letters.
  EXPECT_EQ(lista[0][0], 5);
  EXPECT_EQ(std::string(lista[0].begin() + 1, lista[0].begin() + 6), "Doble");
  EXPECT_EQ(lista[0][129], dtInteger);
  // The number of parameters, followed by two bytes for each: its type and its subtype. The second
  // parameter therefore starts at 134, and a memo is a blob type with the memo subtype.
  EXPECT_EQ(lista[0][131], 2);
  EXPECT_EQ(lista[0][132], dtInteger);
  EXPECT_EQ(lista[0][134], dtBlob);
  EXPECT_EQ(lista[0][135], stMemo);
  EXPECT_EQ(&funciones.FunctionByName("DOBLE"), &doble);
  EXPECT_EQ(MessageOf([&] { funciones.FunctionByName("Triple"); }), "Function 'Triple' not found");

  // A function may be declared without a result type; only building the list complains, and names
  // the function.
  funciones.Add("SinTipo");
  EXPECT_EQ(MessageOf([&] { funciones.BuildEngineFunctionList(); }), "No function result type for function 'SinTipo'");
  funciones.Items(1).SetResultType(ftString);
  funciones.Items(1).Params().Add();
  EXPECT_EQ(MessageOf([&] { funciones.BuildEngineFunctionList(); }),
            "Function parameter data type missing for function 'SinTipo'");
  funciones.Items(1).Params().Items(0).SetDataType(ftDate);
  // With the date parameter already there this makes 65.
  for (int i = 0; i < 64; ++i) funciones.Items(1).Params().Add(ftDate);
  EXPECT_EQ(MessageOf([&] { funciones.BuildEngineFunctionList(); }), "Too many parameters for function 'SinTipo'");
}

TEST_F(Funciones, CallsComeBackThroughOnCustomFunctionInTheDeclaredType) {
  TKORVEXEngine& motor = GetEngineComponent();
  // Both functions have to be declared before the session opens, since the list cannot change
  // while the engine is active.
  motor.Functions().Add("Numero", ftInteger).Params().Add(ftString);
  motor.Functions().Add("Texto", ftString).Params().Add(ftInteger);
  std::vector<std::string> llamadas;
  motor.OnCustomFunction = [&](TKORVEXEngine&, const std::string& nombre, TKORVEXParams& params, TVariant& result) {
    llamadas.push_back(nombre + "(" + params.Items(0).AsString() + ")");
    // The handler is called for null arguments too; leaving the result unset makes the function
    // return null.
    if (params.Items(0).IsNull()) return;  // stays null
    // Each branch deliberately answers in the other type, text for an integer function and a
    // number for a text one, so the relay has to convert.
    if (nombre == "NUMERO") result = params.Items(0).AsString();
    else result = int32_t(params.Items(0).AsInteger() * 2);
  };
  GetDefaultSession().Open();
  EXPECT_EQ(MessageOf([&] { motor.Functions().Items(0).SetName("Otro"); }),
            "Cannot perform this operation when the engine is active");
  const TCustomFunctionDef* definicion = FindEngineCustomFunction("numero");
  ASSERT_NE(definicion, nullptr);
  EXPECT_EQ(definicion->DataType, dtInteger);
  ASSERT_EQ(definicion->Params.size(), 1u);
  EXPECT_EQ(definicion->Params[0].DataType, dtString);

  // Plays the engine's part: packs the arguments as descriptors and a value record and passes the
  // call by pointer inside std::any. The call is a local, so the pointer holds only while the
  // relay runs. Names go in upper case, as the handler compares them.
  auto llamar = [&](const std::string& nombre, uint8_t resultado, TKORVEXParams& argumentos) {
    const TEngineParams forma = argumentos.BuildEngineParams();
    TCustomFunctionCall call;
    call.Name = nombre;
    call.ParamCount = static_cast<int32_t>(forma.Descriptors.size());
    call.ResultType = resultado;
    call.Params = forma.Descriptors;
    call.ParamRecord = forma.Values;
    TCustomFunctionCall* puntero = &call;
    return motor.CustomFunctionRelay(nombre, std::any(puntero));
  };
  TKORVEXParams argumentos;
  argumentos.Add("A").SetAsString("123");
  std::any respuesta = llamar("NUMERO", dtInteger, argumentos);
  // The pointer form of any_cast gives null for another type where the value form would throw.
  ASSERT_NE(std::any_cast<std::vector<uint8_t>>(&respuesta), nullptr);
  EXPECT_EQ(static_cast<int32_t>(LoadU32(std::any_cast<std::vector<uint8_t>>(respuesta).data())), 123);
  argumentos.Items(0).SetAsString("doce");
  EXPECT_FALSE(llamar("NUMERO", dtInteger, argumentos).has_value());  // no number: null
  argumentos.Items(0).SetAsString("   ");
  EXPECT_FALSE(llamar("NUMERO", dtInteger, argumentos).has_value());  // sent as null
  argumentos.Items(0).SetAsInteger(21);
  respuesta = llamar("TEXTO", dtString, argumentos);
  // Refers to the bytes inside respuesta, so respuesta must keep its value until the check below.
  const auto& texto = std::any_cast<std::vector<uint8_t>&>(respuesta);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(texto.data())), "42");
  // All four calls reached the handler, including the one whose blank text arrived as null.
  EXPECT_EQ(llamadas, (std::vector<std::string>{"NUMERO(123)", "NUMERO(doce)", "NUMERO()", "TEXTO(21)"}));
}

TEST_F(Funciones, AServerProcedureReadsAndAnswersTheSessionsRemoteParams) {
  TKORVEXEngine& motor = GetEngineComponent();
  GetDefaultSession().Open();
  // Read after opening, as the relay identifies the caller by its engine session.
  TDataSession* sesionMotor = GetDefaultSession().EngineSession();
  std::vector<uint8_t> respuesta;
  // The request as bytes, in the written form that the relay has to read back.
  std::vector<uint8_t> parametros = [] {
    TKORVEXParams enviados;
    enviados.Add("Cliente").SetAsInteger(7);
    return enviados.BuildEngineParams().Write();
  }();
  motor.ServerProcedureRelay(sesionMotor, "Saldo", parametros, respuesta);
  EXPECT_TRUE(respuesta.empty());  // nobody answers without a handler

  TKORVEXSession* vista = nullptr;
  motor.OnServerProcedure = [&](TKORVEXEngine&, TKORVEXSession& sesion, const std::string& nombre) {
    vista = &sesion;
    EXPECT_EQ(nombre, "Saldo");
    TKORVEXParams& remotos = sesion.RemoteParams();
    // Read before Clear, because request and answer share this one list.
    const int64_t cliente = remotos.ParamByName("Cliente").AsInteger();
    remotos.Clear();
    remotos.Add("Saldo").SetAsFloat(cliente * 1.5);
  };
  motor.ServerProcedureRelay(sesionMotor, "Saldo", parametros, respuesta);
  TEngineParams leidos;
  ASSERT_TRUE(TEngineParams::Read(respuesta, leidos));
  TKORVEXParams vuelta;
  vuelta.LoadFromEngineParams(leidos);
  // Cliente is 7, and 7 * 1.5 = 10.5.
  EXPECT_DOUBLE_EQ(vuelta.ParamByName("Saldo").AsFloat(), 10.5);
  TKORVEXSession* primera = vista;
  motor.ServerProcedureRelay(sesionMotor, "Saldo", parametros, respuesta);
  EXPECT_EQ(vista, primera);  // one wrapper per engine session
  EXPECT_EQ(vista->EngineSession(), sesionMotor);

  // Half of the bytes no longer make a readable parameter list, so the relay has to raise an
  // engine error.
  parametros.resize(parametros.size() / 2);
  try {
    motor.ServerProcedureRelay(sesionMotor, "Saldo", parametros, respuesta);
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), 11308);
  }
}

}  // namespace
}  // namespace korvex::components
