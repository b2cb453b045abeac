// A callable handed down a call and used only while that call runs: it
// refers to the caller's function object instead of copying it, so passing a
// lambda never allocates. Never keep one past the call it was given to.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace korvex {

template <typename Signature>
class TCallRef;

template <typename Result, typename... Args>
class TCallRef<Result(Args...)> {
 public:
  TCallRef() = default;
  TCallRef(std::nullptr_t) {}  // NOLINT: "no callable", as with std::function
  template <typename Callable>
    requires(!std::is_same_v<std::remove_cvref_t<Callable>, TCallRef> &&
             std::is_invocable_r_v<Result, Callable&, Args...>)
  TCallRef(Callable&& callable)  // NOLINT: built where a std::function was
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, Args... args) -> Result {
          return (*static_cast<std::remove_reference_t<Callable>*>(object))(std::forward<Args>(args)...);
        }) {
    // An empty std::function (or a null function pointer) is no callable.
    if constexpr (std::is_constructible_v<bool, Callable&>) {
      if (!static_cast<bool>(callable)) {
        object_ = nullptr;
        call_ = nullptr;
      }
    }
  }

  explicit operator bool() const { return call_ != nullptr; }
  Result operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_ = nullptr;
  Result (*call_)(void*, Args...) = nullptr;
};

}  // namespace korvex
