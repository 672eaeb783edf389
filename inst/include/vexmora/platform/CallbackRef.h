// A reference to a callable, for the steps of a run that are called a few
// times per run (a worker's body, the setup of a team), never per event:
// code that takes a CallbackRef is compiled once for every callable passed to
// it, where a template parameter would compile it once per callable type.
// Calling costs one indirect call.  The callable must outlive the reference
// (a lambda passed as an argument lives until the call returns).
#ifndef VEXMORA_PLATFORM_CALLBACKREF_H
#define VEXMORA_PLATFORM_CALLBACKREF_H

#include <memory>
#include <type_traits>
#include <utility>

namespace vexmora {

template <typename Signature>
class CallbackRef;

template <typename ResultType, typename... ArgumentTypes>
class CallbackRef<ResultType(ArgumentTypes...)> {
public:
    template <typename CallableType,
              typename = std::enable_if_t<!std::is_same<std::decay_t<CallableType>, CallbackRef>::value> >
    CallbackRef(CallableType&& callable)  // NOLINT: converts like a std::function
        : object(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          call([](void* o, ArgumentTypes... arguments) -> ResultType {
              return (*static_cast<std::remove_reference_t<CallableType>*>(o))(
                  std::forward<ArgumentTypes>(arguments)...);
          }) {}

    ResultType operator()(ArgumentTypes... arguments) const {
        return call(object, std::forward<ArgumentTypes>(arguments)...);
    }

private:
    void* object;
    ResultType (*call)(void*, ArgumentTypes...);
};

}  // namespace vexmora

#endif
