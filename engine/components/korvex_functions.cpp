/*
 * Keeps a list of custom SQL functions and encodes it as the fixed-size descriptors the engine
 * takes. Changes are checked against the engine's active state first, so a refused change leaves
 * the list as it was. Functions that share a name resolve through Ref to the first of them; that
 * lookup is cached in each function, and Update drops the caches when names or items change.
 * BuildEngineFunctionList then reads the finished list and throws on an entry it can't encode.
 */
#include "engine/components/korvex_functions.h"

#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_params.h"
#include "engine/values/byte_order.h"

namespace korvex::components {

namespace {

using platform::dataset::FormatMessage;

// Without an engine there is nothing to ask, so a free-standing collection can be changed at any
// time.
void CheckEngine(const TKORVEXEngine* engine) {
  if (engine) engine->CheckEngineInactive();
}

}  // namespace

void TKORVEXFunctionParam::SetDataType(TFieldType type) {
  // Setting the type it already has returns before the check, so it raises no error even while the
  // engine is active.
  if (type == dataType_) return;
  CheckEngine(engine_);
  dataType_ = type;
}

void TKORVEXFunctionParam::Assign(const TKORVEXFunctionParam& source) {
  CheckEngine(engine_);
  dataType_ = source.dataType_;
}

std::string TKORVEXFunctionParam::DisplayName() const { return "TKORVEXFunctionParam"; }

TKORVEXFunctionParam& TKORVEXFunctionParams::Add(TFieldType type) {
  CheckEngine(engine_);
  items_.push_back(std::make_unique<TKORVEXFunctionParam>(engine_));
  items_.back()->SetDataType(type);
  return *items_.back();
}

void TKORVEXFunctionParams::Assign(const TKORVEXFunctionParams& source) {
  // Clearing the items below would empty the source too if both were the same object.
  if (&source == this) return;
  CheckEngine(engine_);
  items_.clear();
  for (const auto& item : source.items_) Add(item->DataType());
}

void TKORVEXFunction::SetName(const std::string& name) {
  if (name == name_) return;
  CheckEngine(engine_);
  name_ = name;
  collection_.Update();
}

void TKORVEXFunction::SetResultType(TFieldType type) {
  if (type == resultType_) return;
  CheckEngine(engine_);
  resultType_ = type;
}

void TKORVEXFunction::SetParams(const TKORVEXFunctionParams& params) {
  CheckEngine(engine_);
  params_.Assign(params);
}

void TKORVEXFunction::Assign(const TKORVEXFunction& source) {
  if (&source == this) return;
  CheckEngine(engine_);
  name_ = source.name_;
  resultType_ = source.resultType_;
  params_.Assign(source.params_);
  // The name may have changed, which can alter the first match for any function in the collection,
  // not just this one.
  collection_.Update();
}

std::string TKORVEXFunction::DisplayName() const { return name_.empty() ? "TKORVEXFunction" : name_; }

TKORVEXFunction& TKORVEXFunction::Ref() const {
  if (!ref_) {
    ref_ = collection_.FindFunction(name_);
    // With no match the function stands for itself, so callers always get a usable reference.
    if (!ref_) ref_ = const_cast<TKORVEXFunction*>(this);
  }
  return *ref_;
}

void TKORVEXFunctions::CheckInactive() const { CheckEngine(engine_); }

TKORVEXFunction& TKORVEXFunctions::Add(const std::string& name, TFieldType resultType) {
  CheckInactive();
  items_.push_back(std::make_unique<TKORVEXFunction>(*this, engine_));
  TKORVEXFunction& function = *items_.back();
  // The fields are written directly because CheckInactive has already run; the single Update below
  // covers the new name.
  function.name_ = name;
  function.resultType_ = resultType;
  Update();
  return function;
}

void TKORVEXFunctions::Clear() {
  CheckInactive();
  items_.clear();
}

void TKORVEXFunctions::Assign(const TKORVEXFunctions& source) {
  if (&source == this) return;
  CheckInactive();
  items_.clear();
  for (const auto& item : source.items_) Add().Assign(*item);
}

void TKORVEXFunctions::Update() {
  for (const auto& item : items_) item->ref_ = nullptr;
}

TKORVEXFunction* TKORVEXFunctions::FindFunction(const std::string& name) const {
  return FindByName(items_, name, [](const TKORVEXFunction& item) { return item.name_; });
}

TKORVEXFunction& TKORVEXFunctions::FunctionByName(const std::string& name) const {
  TKORVEXFunction* function = FindFunction(name);
  if (!function) throw EComponentError(FormatMessage("Function '%s' not found", name));
  return *function;
}

std::vector<TFunctionDescriptor> TKORVEXFunctions::BuildEngineFunctionList() const {
  std::vector<TFunctionDescriptor> list;
  for (const auto& item : items_) {
    const TKORVEXFunction& function = *item;
    // Zero-filled, so the pairs after the last parameter stay 0.
    TFunctionDescriptor descriptor{};
    // The length byte and 128 characters take bytes 0 to 128, which puts the result type at 129.
    StoreShortText(descriptor.data(), function.Name(), 128);
    uint8_t type = 0;
    uint8_t subType = 0;
    ParamEngineType(function.ResultType(), type, subType);
    if (type == 0) throw EComponentError(FormatMessage("No function result type for function '%s'", function.Name()));
    descriptor[129] = type;
    descriptor[130] = subType;
    const int count = function.Params().Count();
    // Parameter 64 has its pair at 132 + 2 * 63 = 258 and 259, the last two bytes of the
    // descriptor.
    if (count > kMaxFunctionParams) {
      throw EComponentError(FormatMessage("Too many parameters for function '%s'", function.Name()));
    }
    descriptor[131] = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i) {
      ParamEngineType(function.Params().Items(i).DataType(), type, subType);
      if (type == 0) {
        throw EComponentError(FormatMessage("Function parameter data type missing for function '%s'", function.Name()));
      }
      descriptor[static_cast<size_t>(132 + 2 * i)] = type;
      descriptor[static_cast<size_t>(133 + 2 * i)] = subType;
    }
    list.push_back(descriptor);
  }
  return list;
}

}  // namespace korvex::components
