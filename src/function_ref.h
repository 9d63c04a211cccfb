// A callable handed on by reference: a function, kept by its address, or
// any other callable (a lambda), kept by reference, which must then outlive
// every use of this.
#pragma once

#include <type_traits>

template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  FunctionRef(R (*function)(Args...))
      : function_(function), call_([](const FunctionRef& self, Args... args) {
          return self.function_(args...);
        }) {}

  template <typename F, typename = std::enable_if_t<!std::is_same_v<
                            std::remove_cvref_t<F>, FunctionRef>>>
  FunctionRef(F&& callable)
      : target_(const_cast<void*>(static_cast<const void*>(&callable))),
        call_([](const FunctionRef& self, Args... args) {
          return (*static_cast<std::remove_reference_t<F>*>(self.target_))(
              args...);
        }) {}

  R operator()(Args... args) const { return call_(*this, args...); }

 private:
  void* target_ = nullptr;
  R (*function_)(Args...) = nullptr;
  R (*call_)(const FunctionRef&, Args...);
};
